/*
 * Encodes and decodes whole buffers with zlib's one-call functions, optionally behind an
 * eight-byte uncompressed size. Compress reserves the worst case, encodes after the prefix and
 * trims the result; Uncompress uses the prefix to size its output before decoding, then checks
 * that the stream filled it exactly.
 */
#include "framework/storage/ZlibCompressor.h"

#include "framework/core/MorvaneException.h"

#include <zlib.h>

namespace Morvane
{
static const size_t COMPRESSION_MARGIN = 1024;

void ZlibCompressor::Compress(std::string& compressed, const void* uncompressed,
                              size_t uncompressedSize)
{
  if (uncompressedSize == 0)
  {
    compressed.clear();
    return;
  }

  const size_t prefix = HasPrefixWithUncompressedSize() ? sizeof(uint64_t) : 0;
  // On input, produced is the room for the stream alone, without the prefix; compress2 replaces it
  // with the length written. A 40-byte stream with a prefix thus ends as 48 bytes.
  uLongf produced = compressBound(uncompressedSize) + COMPRESSION_MARGIN;
  compressed.resize(produced + prefix);

  const int result = compress2(reinterpret_cast<Bytef*>(&compressed[prefix]), &produced,
                               reinterpret_cast<const Bytef*>(uncompressed), uncompressedSize,
                               GetCompressionLevel());
  if (result != Z_OK)
  {
    compressed.clear();
    throw MorvaneException(result == Z_MEM_ERROR ? ErrorCode_NotEnoughMemory
                                                 : ErrorCode_InternalError);
  }

  if (prefix != 0)
  {
    // The prefix records the input size, not the stream's, and fills the bytes left free before
    // the stream.
    WriteUncompressedSizePrefix(&compressed[0], uncompressedSize);
  }
  compressed.resize(produced + prefix);
}

void ZlibCompressor::Uncompress(std::string& uncompressed, const void* compressed,
                                size_t compressedSize)
{
  if (compressedSize == 0)
  {
    uncompressed.clear();
    return;
  }

  if (!HasPrefixWithUncompressedSize())
  {
    throw MorvaneException(ErrorCode_InternalError,
                           "Cannot guess the uncompressed size of a zlib-encoded buffer", true);
  }

  const uint64_t size = ReadUncompressedSizePrefix(compressed, compressedSize);
  const size_t streamSize = compressedSize - sizeof(uint64_t);
  // This must precede decoding: it gives the output the size that zlib is told it may fill, and
  // refuses an implausible announcement first.
  ResizeToAnnouncedSize(uncompressed, size, streamSize, ErrorCode_CorruptedFile,
                        "The uncompressed size announced by a zlib-encoded buffer exceeds "
                        "what its stream can hold");

  // uncompress() needs a valid destination even for an empty output.
  Bytef scratch;
  uLongf produced = size;
  const int result =
      ::uncompress(size == 0 ? &scratch : reinterpret_cast<Bytef*>(&uncompressed[0]), &produced,
                   reinterpret_cast<const Bytef*>(compressed) + sizeof(uint64_t), streamSize);
  if (result != Z_OK)
  {
    uncompressed.clear();
    switch (result)
    {
      case Z_MEM_ERROR:
        throw MorvaneException(ErrorCode_NotEnoughMemory);
      case Z_DATA_ERROR:
        throw MorvaneException(ErrorCode_CorruptedFile);
      // A stream that yields more than announced runs out of room, which zlib reports as
      // Z_BUF_ERROR, and ends here.
      default:
        throw MorvaneException(ErrorCode_InternalError);
    }
  }

  // The prefix announced more than the stream holds: the tail would be
  // zeros that were never stored.
  if (produced != size)
  {
    // With 100 bytes announced and 60 decoded, zlib still returns Z_OK, so only this comparison
    // notices.
    uncompressed.clear();
    throw MorvaneException(ErrorCode_CorruptedFile,
                           "The zlib-encoded buffer holds fewer bytes than its prefix announces",
                           true);
  }
}
}  // namespace Morvane
