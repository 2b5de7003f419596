#pragma once

// Helpers shared by the source files of ImageProcessing; not part of its
// interface.

#include <stdint.h>

#include <vector>

#include "framework/core/MorvaneException.h"
#include "framework/images/ImageAccessor.h"
#include "framework/images/ImageProcessing.h"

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

// The spans that FillPolygon(filler, points) gives on the rows firstRow to
// lastRow, in the same order, without visiting the rows outside them.
void FillPolygonRows(IPolygonFiller& filler, const std::vector<ImagePoint>& points,
                     int64_t firstRow, int64_t lastRow);
}  // namespace Internals
}  // namespace ImageProcessing
}  // namespace Morvane
