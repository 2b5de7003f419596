#pragma once

#include "framework/storage/DeflateBaseCompressor.h"

namespace Morvane
{
// Writes and reads zlib streams (RFC 1950), by default after the 8-byte
// size prefix, which the decoder needs: a zlib stream does not tell its
// uncompressed size.
class ZlibCompressor : public DeflateBaseCompressor
{
 public:
  ZlibCompressor() { SetPrefixWithUncompressedSize(true); }

  // An empty input gives an empty output, without prefix. Throws
  // NotEnoughMemory or InternalError when zlib fails.
  void Compress(std::string& compressed, const void* uncompressed,
                size_t uncompressedSize) override;

  // An empty input gives an empty output. Without the prefix, any other
  // input throws InternalError. An announced size that the stream cannot
  // hold, corrupt data, and a stream that yields fewer bytes than announced
  // throw CorruptedFile; a stream that yields more throws InternalError. The
  // output is empty after a failure of zlib.
  void Uncompress(std::string& uncompressed, const void* compressed,
                  size_t compressedSize) override;
};
}  // namespace Morvane
