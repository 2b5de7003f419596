#include "framework/images/Image.h"

#include <string.h>

#include <memory>

namespace Morvane
{
Image::Image(PixelFormat format, unsigned int width, unsigned int height, bool forceMinimalPitch)
    : pixels_(format, width, height, forceMinimalPitch)
{
  ImageAccessor accessor;
  pixels_.GetWriteableAccessor(accessor);
  AssignWritable(format, width, height, accessor.GetPitch(), accessor.GetBuffer());
}

Image* Image::Clone(const ImageAccessor& source)
{
  std::unique_ptr<Image> target(
      new Image(source.GetFormat(), source.GetWidth(), source.GetHeight(), false));

  // Copied here rather than through the pixel operations, so that the image
  // model stands on its own.
  const size_t rowSize = static_cast<size_t>(source.GetBytesPerPixel()) * source.GetWidth();
  if (rowSize > 0)
  {
    for (unsigned int y = 0; y < source.GetHeight(); y++)
    {
      memcpy(target->GetRow(y), source.GetConstRow(y), rowSize);
    }
  }

  return target.release();
}
}  // namespace Morvane
