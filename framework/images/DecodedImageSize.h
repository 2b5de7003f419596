#pragma once

#include <stddef.h>

namespace Morvane
{
namespace Internals
{
// Computes the pitch and byte count of a decoded image with packed rows,
// from the sizes a stream declares. Throws BadFileFormat when they cannot be
// described by an ImageAccessor (pitch or total size beyond 32 bits): such a
// header is refused as absurd instead of being taken as a request for memory.
void ComputeDecodedImageSize(unsigned int& pitch, size_t& size, unsigned int width,
                             unsigned int height, unsigned int bytesPerPixel);
}  // namespace Internals
}  // namespace Morvane
