#pragma once

// Helpers shared by the tests of images and codecs.

#include <cstdint>
#include <cstring>
#include <string>

#include "framework/images/IImageWriter.h"
#include "framework/images/ImageAccessor.h"
#include "tests/common/TestSupport.h"

namespace MorvaneTests
{
// Fills every byte of the pixels with a deterministic pseudo-random sequence.
inline void FillNoise(Morvane::ImageAccessor& image, uint32_t seed)
{
  const unsigned int rowSize = image.GetWidth() * image.GetBytesPerPixel();
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    uint8_t* p = reinterpret_cast<uint8_t*>(image.GetRow(y));
    for (unsigned int i = 0; i < rowSize; i++)
    {
      seed = seed * 1103515245u + 12345u;
      p[i] = static_cast<uint8_t>(seed >> 24);
    }
  }
}

// True when both images have the same size, the same pixel size and the same bytes, whatever
// their pitches and formats (a format may be read back as another of the same layout).
inline bool SameBytes(const Morvane::ImageAccessor& a, const Morvane::ImageAccessor& b)
{
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ||
      a.GetBytesPerPixel() != b.GetBytesPerPixel())
  {
    return false;
  }
  const unsigned int rowSize = a.GetWidth() * a.GetBytesPerPixel();
  for (unsigned int y = 0; rowSize > 0 && y < a.GetHeight(); y++)  // no buffer without columns
  {
    if (memcmp(a.GetConstRow(y), b.GetConstRow(y), rowSize) != 0)
    {
      return false;
    }
  }
  return true;
}

// SameBytes, and the same pixel format.
inline bool SamePixels(const Morvane::ImageAccessor& a, const Morvane::ImageAccessor& b)
{
  return a.GetFormat() == b.GetFormat() && SameBytes(a, b);
}
// The image encoded into memory by a new writer of that type.
template <typename Writer>
std::string EncodeWith(const Morvane::ImageAccessor& image)
{
  Writer writer;
  std::string encoded;
  Morvane::IImageWriter::WriteToMemory(writer, encoded, image);
  return encoded;
}
}  // namespace MorvaneTests
