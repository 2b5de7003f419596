/*
 * Adapts the pointer-and-size operations to strings by forwarding to the virtual overloads of the
 * given compressor, whose exceptions pass through. Implementations must accept a null pointer with
 * size 0, which stands for an empty string.
 */
#include "framework/storage/IBufferCompressor.h"

namespace Morvane
{
void IBufferCompressor::Compress(std::string& compressed, IBufferCompressor& compressor,
                                 const std::string& uncompressed)
{
  compressor.Compress(compressed, uncompressed.empty() ? nullptr : uncompressed.data(),
                      uncompressed.size());
}

void IBufferCompressor::Uncompress(std::string& uncompressed, IBufferCompressor& compressor,
                                   const std::string& compressed)
{
  compressor.Uncompress(uncompressed, compressed.empty() ? nullptr : compressed.data(),
                        compressed.size());
}
}  // namespace Morvane
