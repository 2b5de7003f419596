#pragma once

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <string>

namespace Morvane
{
// A one-shot compressor of whole buffers. Both operations replace the whole
// content of their output string.
class IBufferCompressor : public boost::noncopyable
{
 public:
  virtual ~IBufferCompressor() {}

  virtual void Compress(std::string& compressed, const void* uncompressed,
                        size_t uncompressedSize) = 0;

  virtual void Uncompress(std::string& uncompressed, const void* compressed,
                          size_t compressedSize) = 0;

  // The operations above on the bytes of a string (a null pointer and 0 for
  // an empty one).
  static void Compress(std::string& compressed, IBufferCompressor& compressor,
                       const std::string& uncompressed);

  static void Uncompress(std::string& uncompressed, IBufferCompressor& compressor,
                         const std::string& compressed);
};
}  // namespace Morvane
