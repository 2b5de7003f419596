// Compressed attachments and bodies come from disk and from the network: the first byte of
// the input picks a decoder (gzip with or without the size prefix, zlib with it), the rest is
// decoded. Any input either fails with the framework's error, or gives bytes that the stream
// could really hold and that survive being encoded and decoded again.

#include "framework/core/MorvaneException.h"
#include "framework/storage/GzipCompressor.h"
#include "framework/storage/ZlibCompressor.h"
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
[[noreturn]] void Fail(const char* what)
{
  fprintf(stderr, "%s\n", what);
  abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
  {
    return 0;
  }

  std::unique_ptr<Morvane::DeflateBaseCompressor> compressor;
  switch (data[0] % 3)
  {
    case 0:
      compressor.reset(new Morvane::GzipCompressor);
      break;
    case 1:
      compressor.reset(new Morvane::GzipCompressor);
      compressor->SetPrefixWithUncompressedSize(true);
      break;
    default:
      compressor.reset(new Morvane::ZlibCompressor);
      break;
  }

  std::string uncompressed;
  try
  {
    compressor->Uncompress(uncompressed, data + 1, size - 1);
  }
  catch (Morvane::MorvaneException&)
  {
    return 0;
  }

  if (uncompressed.size() / 1032 > size)
  {
    Fail("more bytes than a deflate stream of this size can hold");
  }

  std::string again, back;
  try
  {
    Morvane::IBufferCompressor::Compress(again, *compressor, uncompressed);
    Morvane::IBufferCompressor::Uncompress(back, *compressor, again);
  }
  catch (Morvane::MorvaneException&)
  {
    Fail("decoded bytes cannot be encoded and decoded again");
  }
  if (back != uncompressed)
  {
    Fail("decoded bytes change through encoding and decoding");
  }
  return 0;
}
