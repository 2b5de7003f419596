#pragma once

// Helpers shared by the source files of ImageProcessing; not part of its
// interface.

#include "framework/core/MorvaneException.h"
#include "framework/images/ImageAccessor.h"

namespace Morvane
{
namespace ImageProcessing
{
namespace Internals
{
inline void CheckSameSize(const ImageAccessor& a, const ImageAccessor& b)
{
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
  {
    throw MorvaneException(ErrorCode_IncompatibleImageSize);
  }
}

inline bool IsEmpty(const ImageAccessor& image)
{
  return image.GetWidth() == 0 || image.GetHeight() == 0;
}

// Applies "f" to every sample of a single-channel source, writing a
// single-channel target of the same size (which may be the source itself).
template <typename TargetType, typename SourceType, typename Function>
void ConvertGrey(ImageAccessor& target, const ImageAccessor& source, Function f)
{
  const unsigned int width = source.GetWidth();
  for (unsigned int y = 0; y < source.GetHeight(); y++)
  {
    TargetType* q = reinterpret_cast<TargetType*>(target.GetRow(y));
    const SourceType* p = reinterpret_cast<const SourceType*>(source.GetConstRow(y));
    for (unsigned int x = 0; x < width; x++)
    {
      q[x] = f(p[x]);
    }
  }
}
}  // namespace Internals
}  // namespace ImageProcessing
}  // namespace Morvane
