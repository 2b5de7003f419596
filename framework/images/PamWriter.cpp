/*
 * Turns pixels in memory into one string holding a text header followed by the packed raster. The
 * format selects a layout, whose numbers go into the header and also give the size of a packed
 * row. An ImageAccessor placed over the caller's buffer checks the geometry and then hands out
 * each source row, so padding implied by the pitch is left behind. The string is sized once and
 * filled in place.
 */
#include "framework/images/PamWriter.h"

#include <stdint.h>
#include <string.h>

#include <new>
#include <stdexcept>

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

namespace Morvane
{
namespace
{
struct PamLayout
{
  const char* tupleType;
  unsigned int depth;
  unsigned int maxValue;
  unsigned int bytesPerSample;
};

PamLayout GetLayout(PixelFormat format)
{
  switch (format)
  {
    case PixelFormat_Grayscale8:
      return {"GRAYSCALE", 1, 255, 1};
    case PixelFormat_Grayscale16:
    case PixelFormat_SignedGrayscale16:
      return {"GRAYSCALE", 1, 65535, 2};
    case PixelFormat_RGB24:
      return {"RGB", 3, 255, 1};
    case PixelFormat_RGB48:
      return {"RGB", 3, 65535, 2};
    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }
}
}  // namespace

void PamWriter::WriteToMemoryInternal(std::string& target, unsigned int width, unsigned int height,
                                      unsigned int pitch, PixelFormat format, const void* buffer)
{
  const PamLayout layout = GetLayout(format);

  // Refuses a pitch narrower than a row, which would read past the pixels.
  ImageAccessor source;
  source.AssignReadOnly(format, width, height, pitch, buffer);

  const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                             std::to_string(height) + "\nDEPTH " + std::to_string(layout.depth) +
                             "\nMAXVAL " + std::to_string(layout.maxValue) + "\nTUPLTYPE " +
                             layout.tupleType + "\nENDHDR\n";

  // Below 2^32 once the pitch check passed, so the raster size cannot wrap.
  const size_t rowSize = static_cast<size_t>(width) * layout.depth * layout.bytesPerSample;
  // Single bytes have no order, and a big-endian machine already holds 16-bit samples most
  // significant byte first.
  const bool swap =
      (layout.bytesPerSample == 2 && Toolbox::DetectEndianness() == Endianness_Little);

  try
  {
    // A 5 x 2 RGB48 image has rows of 5 * 3 * 2 = 30 bytes, so 60 bytes follow the header whatever
    // the pitch is.
    target.resize(header.size() + rowSize * height);
  }
  catch (std::bad_alloc&)
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }
  catch (std::length_error&)
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }

  memcpy(&target[0], header.data(), header.size());
  if (rowSize == 0)
  {
    return;
  }

  uint8_t* q = reinterpret_cast<uint8_t*>(&target[header.size()]);
  for (unsigned int y = 0; y < height; y++, q += rowSize)
  {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(source.GetConstRow(y));
    if (swap)
    {
      // Two-byte samples make rowSize even, so i + 1 stays inside the row.
      for (size_t i = 0; i < rowSize; i += 2)
      {
        q[i] = p[i + 1];
        q[i + 1] = p[i];
      }
    }
    else
    {
      memcpy(q, p, rowSize);
    }
  }
}
}  // namespace Morvane
