#pragma once

#include "framework/images/ImageAccessor.h"
#include "framework/images/ImageBuffer.h"

namespace Morvane
{
// An image that owns its pixels: a writable view of its own buffer, whose
// rows are packed. The pixels are not initialised.
class Image : public ImageAccessor
{
 public:
  // Allocates at once; throws NotEnoughMemory when the pixels cannot be held.
  // "forceMinimalPitch" has no effect: rows are always packed.
  Image(PixelFormat format, unsigned int width, unsigned int height, bool forceMinimalPitch);

  // A new image (owned by the caller) with the format, size and pixels of
  // "source", rows packed.
  static Image* Clone(const ImageAccessor& source);

 private:
  ImageBuffer pixels_;
};
}  // namespace Morvane
