#pragma once

#include "framework/storage/DeflateBaseCompressor.h"

namespace Morvane
{
// Writes and reads gzip streams (RFC 1952), by default without the size
// prefix, so that the output is a standard gzip body.
class GzipCompressor : public DeflateBaseCompressor
{
 public:
  GzipCompressor() {}

  // The gzip trailer's ISIZE, the little-endian value of the last 4 bytes.
  // Throws BadFileFormat for 3 bytes or less.
  static uint64_t GuessUncompressedSize(const void* compressed, size_t size);

  // An empty input gives a complete stream of an empty body. Throws
  // NotEnoughMemory beyond 32-bit sizes, InternalError when zlib fails.
  void Compress(std::string& compressed, const void* uncompressed,
                size_t uncompressedSize) override;

  // The expected size comes from the prefix when it is on, otherwise from
  // the trailer; an announced size that the stream cannot hold throws
  // BadFileFormat before anything is allocated. A truncated or corrupt
  // stream throws BadFileFormat or InternalError, and a stream that yields
  // fewer bytes than announced NotImplemented; the output is then empty.
  void Uncompress(std::string& uncompressed, const void* compressed,
                  size_t compressedSize) override;
};
}  // namespace Morvane
