/*
 * Fills, converts, resizes, mirrors, smooths and letterboxes pixels that are reached through
 * ImageAccessor views. The public functions test sizes and formats, then pick a template or helper
 * from the anonymous namespaces; these reinterpret row bytes as the types they are given, so the
 * choice must match the pixel layout. Larger operations are built from smaller ones: FitSize
 * clears with Set, scales with Resize into a temporary image and places the result with Copy,
 * while Resize itself hands equal sizes to Copy and empty sources to Set. Functions that return an
 * Image pointer hold it in a unique_ptr until the work has succeeded.
 */
#include "framework/images/ImageProcessing.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

#include <boost/math/special_functions/round.hpp>

#include "framework/core/MorvaneException.h"
#include "framework/images/ImageProcessingInternals.h"

namespace Morvane
{
namespace ImageProcessing
{
namespace
{
using Internals::CheckSameSize;
using Internals::ConvertGrey;
using Internals::IsEmpty;

// Luma weights of ITU-R BT.709, scaled by 10000, in integer arithmetic.
inline uint8_t GreyOf(uint8_t red, uint8_t green, uint8_t blue)
{
  // The weights add up to 10000, so a grey input keeps its level: 100, 100, 100 gives 1000000 /
  // 10000 = 100. The largest sum, 2550000, fits in 32 bits. The division truncates: pure red gives
  // 542130 / 10000 = 54.
  return static_cast<uint8_t>((2126u * static_cast<uint32_t>(red) +
                               7152u * static_cast<uint32_t>(green) +
                               722u * static_cast<uint32_t>(blue)) /
                              10000u);
}

// A float sample as an integer of maximum "M": v + 0.5 truncated, saturated,
// and 0 for anything that is not a number, so no float-to-integer conversion
// ever sees a value outside the target's range.
template <typename T, unsigned int M>
inline T RoundFloatSample(float v)
{
  const float x = v + 0.5f;
  // Both comparisons are false for NaN, which therefore reaches the last branch. With M = 255, a
  // sample of 99.5 becomes 100.0 and gives 100, 254.7 becomes 255.2 and saturates here, and -0.6
  // becomes -0.1 and gives 0.
  if (x > static_cast<float>(M))
  {
    return static_cast<T>(M);
  }
  else if (x >= 0.0f)
  {
    return static_cast<T>(x);
  }
  else
  {
    return 0;
  }
}

// Applies "f(q, p)" to every pixel, with q and p the first bytes (or samples)
// of the target and source pixels.
template <typename TargetType, unsigned int TargetChannels, typename SourceType,
          unsigned int SourceChannels, typename Function>
void ConvertPixels(ImageAccessor& target, const ImageAccessor& source, Function f)
{
  const unsigned int width = source.GetWidth();
  for (unsigned int y = 0; y < source.GetHeight(); y++)
  {
    // Both pointers restart from their own row address, since either pitch may exceed the bytes
    // used by the pixels. The types and channel counts must agree with the formats that Convert
    // has tested, because they fix how far q and p travel along the row.
    TargetType* q = reinterpret_cast<TargetType*>(target.GetRow(y));
    const SourceType* p = reinterpret_cast<const SourceType*>(source.GetConstRow(y));
    for (unsigned int x = 0; x < width; x++, q += TargetChannels, p += SourceChannels)
    {
      f(q, p);
    }
  }
}

// T must be exactly as wide as one pixel, because the fill writes one T per column. Padding bytes
// after the last column keep their content.
template <typename T>
void FillGrey(ImageAccessor& image, T value)
{
  const unsigned int width = image.GetWidth();
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    T* q = reinterpret_cast<T*>(image.GetRow(y));
    std::fill(q, q + width, value);
  }
}

// Clears or byte-fills whole rows. An image without columns has rows but no
// buffer, which memset must not be given.
void FillBytes(ImageAccessor& image, uint8_t value)
{
  // The width is widened before the multiplication, so the product is formed in size_t rather than
  // in 32 bits.
  const size_t rowSize = static_cast<size_t>(image.GetWidth()) * image.GetBytesPerPixel();
  if (rowSize == 0)
  {
    return;
  }

  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    memset(image.GetRow(y), value, rowSize);
  }
}

// Channels is both the length of the array and the step between pixels, so a pattern of the wrong
// length does not compile. The bytes are written in memory order; the caller arranges them for the
// format.
template <unsigned int Channels>
void FillPattern(ImageAccessor& image, const uint8_t (&pattern)[Channels])
{
  const unsigned int width = image.GetWidth();
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    uint8_t* q = reinterpret_cast<uint8_t*>(image.GetRow(y));
    for (unsigned int x = 0; x < width; x++, q += Channels)
    {
      for (unsigned int c = 0; c < Channels; c++)
      {
        q[c] = pattern[c];
      }
    }
  }
}

// T supplies nothing but the sample width. The bytes are reversed through a byte pointer, so a
// Float32 image can be handled as uint32_t and no swapped pattern is ever loaded as a float.
template <typename T>
void SwapSamples(ImageAccessor& image, unsigned int samplesPerPixel)
{
  // The unit is the sample, not the pixel: an RGB48 row of 10 pixels holds 30 samples of two
  // bytes. Reversing six-byte pixels instead would also exchange red and blue.
  const size_t count = static_cast<size_t>(image.GetWidth()) * samplesPerPixel;
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    uint8_t* q = reinterpret_cast<uint8_t*>(image.GetRow(y));
    for (size_t i = 0; i < count; i++, q += sizeof(T))
    {
      std::reverse(q, q + sizeof(T));
    }
  }
}

}  // namespace

// Works row by row because the two pitches may differ and because the target may be a region
// inside a larger image, as in FitSize, where the bytes beside the region must survive.
void Copy(ImageAccessor& target, const ImageAccessor& source)
{
  CheckSameSize(target, source);

  if (target.GetFormat() != source.GetFormat())
  {
    throw MorvaneException(ErrorCode_IncompatibleImageFormat);
  }

  const size_t rowSize = static_cast<size_t>(source.GetWidth()) * source.GetBytesPerPixel();
  if (rowSize == 0)
  {
    return;
  }

  for (unsigned int y = 0; y < source.GetHeight(); y++)
  {
    memcpy(target.GetRow(y), source.GetConstRow(y), rowSize);
  }
}

// Integer formats wrap rather than saturate: -1 gives 255 in Grayscale8 and 65535 in Grayscale16,
// and 65537 gives 1 in Grayscale16. RGB48 has no case and is refused, even for a value of 0.
void Set(ImageAccessor& image, int64_t value)
{
  switch (image.GetFormat())
  {
    case PixelFormat_Grayscale8:
      FillBytes(image, static_cast<uint8_t>(value));
      break;

    case PixelFormat_Grayscale16:
    case PixelFormat_SignedGrayscale16:
    case PixelFormat_Grayscale32:
    case PixelFormat_Grayscale64:
      // Zero is made of zero bytes at each of these widths, so one byte fill serves the four
      // formats. The test looks at the full 64-bit value: 65536 takes the typed path and still
      // stores 0 in a 16-bit sample.
      if (value == 0)
      {
        FillBytes(image, 0);
      }
      else if (image.GetFormat() == PixelFormat_Grayscale16)
      {
        FillGrey<uint16_t>(image, static_cast<uint16_t>(value));
      }
      else if (image.GetFormat() == PixelFormat_SignedGrayscale16)
      {
        // The inner cast keeps the low 16 bits, which the outer one then reads as signed: 65535 is
        // stored as -1.
        FillGrey<int16_t>(image, static_cast<int16_t>(static_cast<uint16_t>(value)));
      }
      else if (image.GetFormat() == PixelFormat_Grayscale32)
      {
        FillGrey<uint32_t>(image, static_cast<uint32_t>(value));
      }
      else
      {
        FillGrey<uint64_t>(image, static_cast<uint64_t>(value));
      }
      break;

    case PixelFormat_Float32:
      // A float carries 24 significant bits, so large integers lose their last digits: 16777217 is
      // stored as 16777216.
      FillGrey<float>(image, static_cast<float>(value));
      break;

    case PixelFormat_RGB24:
    case PixelFormat_RGBA32:
    case PixelFormat_BGRA32:
    {
      const uint8_t v = static_cast<uint8_t>(value);
      Set(image, v, v, v, v);
      break;
    }

    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }
}

// This overload and the single-value one call each other, but for disjoint formats: colour formats
// come from there to here, Grayscale8 goes from here to there. Adding a format to both delegating
// branches would recurse without end.
void Set(ImageAccessor& image, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
  switch (image.GetFormat())
  {
    case PixelFormat_RGB24:
    {
      const uint8_t pattern[3] = {red, green, blue};
      FillPattern<3>(image, pattern);
      break;
    }

    case PixelFormat_RGBA32:
    {
      const uint8_t pattern[4] = {red, green, blue, alpha};
      FillPattern<4>(image, pattern);
      break;
    }

    case PixelFormat_BGRA32:
    {
      // Patterns are in memory order, and BGRA32 stores blue first.
      const uint8_t pattern[4] = {blue, green, red, alpha};
      FillPattern<4>(image, pattern);
      break;
    }

    case PixelFormat_Grayscale8:
      Set(image, static_cast<int64_t>(GreyOf(red, green, blue)));
      break;

    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }
}

// The size and format tests finish before the first pixel is written, so a refused call leaves the
// image unchanged.
void Set(ImageAccessor& image, uint8_t red, uint8_t green, uint8_t blue, ImageAccessor& alpha)
{
  CheckSameSize(image, alpha);

  if (alpha.GetFormat() != PixelFormat_Grayscale8)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  // Between the two accepted formats red and blue trade places, while green and alpha stay at
  // bytes 1 and 3. Resolving the order once keeps the format test out of the pixel loop. Each
  // branch assigns both variables or throws, so neither is read unset.
  uint8_t first, third;
  if (image.GetFormat() == PixelFormat_RGBA32)
  {
    first = red;
    third = blue;
  }
  else if (image.GetFormat() == PixelFormat_BGRA32)
  {
    first = blue;
    third = red;
  }
  else
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  const unsigned int width = image.GetWidth();
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    uint8_t* q = reinterpret_cast<uint8_t*>(image.GetRow(y));
    const uint8_t* a = reinterpret_cast<const uint8_t*>(alpha.GetRow(y));
    for (unsigned int x = 0; x < width; x++, q += 4)
    {
      q[0] = first;
      q[1] = green;
      q[2] = third;
      q[3] = a[x];
    }
  }
}

// Dispatches on the ordered pair of target format t and source format s. There is no detour
// through an intermediate format: a pair without a branch, such as SignedGrayscale16 from Float32,
// ends in NotImplemented even when two calls could achieve it.
void Convert(ImageAccessor& target, const ImageAccessor& source)
{
  CheckSameSize(target, source);

  const PixelFormat t = target.GetFormat();
  const PixelFormat s = source.GetFormat();

  // Tested ahead of the pairs, so equal formats need no branch below, and RGB48, which is no
  // branch's target, can still be copied to itself.
  if (t == s)
  {
    Copy(target, source);
    return;
  }

  if (t == PixelFormat_Grayscale16 && s == PixelFormat_Grayscale8)
  {
    ConvertGrey<uint16_t, uint8_t>(target, source, [](uint8_t v) { return uint16_t(v); });
  }
  else if (t == PixelFormat_SignedGrayscale16 && s == PixelFormat_Grayscale8)
  {
    ConvertGrey<int16_t, uint8_t>(target, source, [](uint8_t v) { return int16_t(v); });
  }
  else if (t == PixelFormat_Grayscale8 && s == PixelFormat_Grayscale16)
  {
    // Clamping comes before the narrowing cast: 300 gives 255, where the cast alone would keep the
    // low byte, 44.
    ConvertGrey<uint8_t, uint16_t>(target, source,
                                   [](uint16_t v) { return uint8_t(std::min<uint16_t>(v, 255)); });
  }
  else if (t == PixelFormat_SignedGrayscale16 && s == PixelFormat_Grayscale16)
  {
    // The upper half of the unsigned range has no signed counterpart. 40000 gives 32767, where a
    // bare cast would turn it into a negative sample.
    ConvertGrey<int16_t, uint16_t>(
        target, source, [](uint16_t v) { return int16_t(std::min<uint16_t>(v, 32767)); });
  }
  else if (t == PixelFormat_Grayscale8 && s == PixelFormat_SignedGrayscale16)
  {
    ConvertGrey<uint8_t, int16_t>(
        target, source, [](int16_t v) { return uint8_t(v <= 0 ? 0 : (v > 255 ? 255 : v)); });
  }
  else if (t == PixelFormat_Grayscale16 && s == PixelFormat_SignedGrayscale16)
  {
    ConvertGrey<uint16_t, int16_t>(target, source,
                                   [](int16_t v) { return uint16_t(v < 0 ? 0 : v); });
  }
  else if (t == PixelFormat_Grayscale8 && s == PixelFormat_RGB24)
  {
    ConvertPixels<uint8_t, 1, uint8_t, 3>(
        target, source, [](uint8_t* q, const uint8_t* p) { q[0] = GreyOf(p[0], p[1], p[2]); });
  }
  else if (t == PixelFormat_Grayscale16 && s == PixelFormat_RGB24)
  {
    // The grey level stays on the 0 to 255 scale and is not spread over 16 bits: white gives 255,
    // not 65535. The signed target below behaves the same way.
    ConvertPixels<uint16_t, 1, uint8_t, 3>(
        target, source, [](uint16_t* q, const uint8_t* p) { q[0] = GreyOf(p[0], p[1], p[2]); });
  }
  else if (t == PixelFormat_SignedGrayscale16 && s == PixelFormat_RGB24)
  {
    ConvertPixels<int16_t, 1, uint8_t, 3>(
        target, source, [](int16_t* q, const uint8_t* p) { q[0] = GreyOf(p[0], p[1], p[2]); });
  }
  else if (t == PixelFormat_Float32 && s == PixelFormat_Grayscale8)
  {
    ConvertGrey<float, uint8_t>(target, source, [](uint8_t v) { return float(v); });
  }
  else if (t == PixelFormat_Float32 && s == PixelFormat_Grayscale16)
  {
    ConvertGrey<float, uint16_t>(target, source, [](uint16_t v) { return float(v); });
  }
  else if (t == PixelFormat_Float32 && s == PixelFormat_Grayscale32)
  {
    // Samples above 2^24 may be rounded, since a float cannot hold each 32-bit integer: 16777217
    // becomes 16777216.
    ConvertGrey<float, uint32_t>(target, source, [](uint32_t v) { return float(v); });
  }
  else if (t == PixelFormat_Float32 && s == PixelFormat_SignedGrayscale16)
  {
    ConvertGrey<float, int16_t>(target, source, [](int16_t v) { return float(v); });
  }
  else if (t == PixelFormat_Grayscale8 && s == PixelFormat_RGBA32)
  {
    ConvertPixels<uint8_t, 1, uint8_t, 4>(
        target, source, [](uint8_t* q, const uint8_t* p) { q[0] = GreyOf(p[0], p[1], p[2]); });
  }
  else if (t == PixelFormat_Grayscale8 && s == PixelFormat_BGRA32)
  {
    // Blue is at byte 0 here, so the arguments are reversed. The order matters because the weights
    // differ: pure blue gives 184110 / 10000 = 18, but would give 54 if it were taken for red.
    ConvertPixels<uint8_t, 1, uint8_t, 4>(
        target, source, [](uint8_t* q, const uint8_t* p) { q[0] = GreyOf(p[2], p[1], p[0]); });
  }
  else if (t == PixelFormat_RGB24 && s == PixelFormat_RGBA32)
  {
    ConvertPixels<uint8_t, 3, uint8_t, 4>(target, source,
                                          [](uint8_t* q, const uint8_t* p)
                                          {
                                            q[0] = p[0];
                                            q[1] = p[1];
                                            q[2] = p[2];
                                          });
  }
  else if (t == PixelFormat_RGB24 && s == PixelFormat_BGRA32)
  {
    ConvertPixels<uint8_t, 3, uint8_t, 4>(target, source,
                                          [](uint8_t* q, const uint8_t* p)
                                          {
                                            q[0] = p[2];
                                            q[1] = p[1];
                                            q[2] = p[0];
                                          });
  }
  else if (t == PixelFormat_RGBA32 && s == PixelFormat_RGB24)
  {
    // The source has no alpha, so the pixel is made opaque with 255.
    ConvertPixels<uint8_t, 4, uint8_t, 3>(target, source,
                                          [](uint8_t* q, const uint8_t* p)
                                          {
                                            q[0] = p[0];
                                            q[1] = p[1];
                                            q[2] = p[2];
                                            q[3] = 255;
                                          });
  }
  else if (t == PixelFormat_RGB24 && s == PixelFormat_Grayscale8)
  {
    ConvertPixels<uint8_t, 3, uint8_t, 1>(target, source,
                                          [](uint8_t* q, const uint8_t* p)
                                          {
                                            q[0] = p[0];
                                            q[1] = p[0];
                                            q[2] = p[0];
                                          });
  }
  else if ((t == PixelFormat_RGBA32 || t == PixelFormat_BGRA32) && s == PixelFormat_Grayscale8)
  {
    // With three equal components the order of red and blue makes no difference, so one branch
    // serves both four-byte targets.
    ConvertPixels<uint8_t, 4, uint8_t, 1>(target, source,
                                          [](uint8_t* q, const uint8_t* p)
                                          {
                                            q[0] = p[0];
                                            q[1] = p[0];
                                            q[2] = p[0];
                                            q[3] = 255;
                                          });
  }
  else if (t == PixelFormat_BGRA32 && s == PixelFormat_Grayscale16)
  {
    // Samples are cut at 255 rather than scaled down, so 256 and 65535 both come out white.
    ConvertPixels<uint8_t, 4, uint16_t, 1>(target, source,
                                           [](uint8_t* q, const uint16_t* p)
                                           {
                                             const uint8_t c =
                                                 uint8_t(std::min<uint16_t>(p[0], 255));
                                             q[0] = c;
                                             q[1] = c;
                                             q[2] = c;
                                             q[3] = 255;
                                           });
  }
  else if (t == PixelFormat_BGRA32 && s == PixelFormat_SignedGrayscale16)
  {
    ConvertPixels<uint8_t, 4, int16_t, 1>(target, source,
                                          [](uint8_t* q, const int16_t* p)
                                          {
                                            const uint8_t c =
                                                uint8_t(p[0] < 0 ? 0 : (p[0] > 255 ? 255 : p[0]));
                                            q[0] = c;
                                            q[1] = c;
                                            q[2] = c;
                                            q[3] = 255;
                                          });
  }
  else if (t == PixelFormat_BGRA32 && s == PixelFormat_RGB24)
  {
    ConvertPixels<uint8_t, 4, uint8_t, 3>(target, source,
                                          [](uint8_t* q, const uint8_t* p)
                                          {
                                            q[0] = p[2];
                                            q[1] = p[1];
                                            q[2] = p[0];
                                            q[3] = 255;
                                          });
  }
  else if ((t == PixelFormat_BGRA32 && s == PixelFormat_RGBA32) ||
           (t == PixelFormat_RGBA32 && s == PixelFormat_BGRA32))
  {
    // Exchanging bytes 0 and 2 is its own inverse, so the same code serves both directions. It
    // needs source and target in separate memory: if q and p were the same pixel, p[0] would
    // already be overwritten when q[2] is assigned.
    ConvertPixels<uint8_t, 4, uint8_t, 4>(target, source,
                                          [](uint8_t* q, const uint8_t* p)
                                          {
                                            q[0] = p[2];
                                            q[1] = p[1];
                                            q[2] = p[0];
                                            q[3] = p[3];
                                          });
  }
  else if (t == PixelFormat_RGB24 && s == PixelFormat_RGB48)
  {
    // Keeps the high byte of each sample instead of saturating, unlike the 16-bit grey
    // conversions: 65535 gives 255, 511 gives 1, and anything below 256 gives 0.
    ConvertPixels<uint8_t, 3, uint16_t, 3>(target, source,
                                           [](uint8_t* q, const uint16_t* p)
                                           {
                                             q[0] = uint8_t(p[0] >> 8);
                                             q[1] = uint8_t(p[1] >> 8);
                                             q[2] = uint8_t(p[2] >> 8);
                                           });
  }
  else if (t == PixelFormat_Grayscale16 && s == PixelFormat_Float32)
  {
    // The second template argument has to be the maximum of the target type. A float represents
    // 65535 exactly, so the saturation test is not blurred by rounding.
    ConvertGrey<uint16_t, float>(target, source,
                                 [](float v) { return RoundFloatSample<uint16_t, 65535>(v); });
  }
  else if (t == PixelFormat_Grayscale8 && s == PixelFormat_Float32)
  {
    ConvertGrey<uint8_t, float>(target, source,
                                [](float v) { return RoundFloatSample<uint8_t, 255>(v); });
  }
  else if (t == PixelFormat_RGB24 && s == PixelFormat_Float32)
  {
    ConvertPixels<uint8_t, 3, float, 1>(target, source,
                                        [](uint8_t* q, const float* p)
                                        {
                                          const uint8_t v = RoundFloatSample<uint8_t, 255>(p[0]);
                                          q[0] = v;
                                          q[1] = v;
                                          q[2] = v;
                                        });
  }
  else
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }
}

void ConvertJpegYCbCrToRgb(ImageAccessor& image)
{
  // The pitch test ensures that the three bytes written per column stay within their row. The
  // multiplication is done in 64 bits because 3 x width could wrap in 32.
  if (image.GetFormat() != PixelFormat_RGB24 ||
      static_cast<uint64_t>(image.GetPitch()) < 3 * static_cast<uint64_t>(image.GetWidth()))
  {
    throw MorvaneException(ErrorCode_IncompatibleImageFormat);
  }

  const unsigned int width = image.GetWidth();
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    uint8_t* q = reinterpret_cast<uint8_t*>(image.GetRow(y));
    for (unsigned int x = 0; x < width; x++, q += 3)
    {
      // The conversion is in place, so the three inputs are read, and the three results computed,
      // before the first byte of the pixel is overwritten.
      const float luma = static_cast<float>(q[0]);
      const float cb = static_cast<float>(q[1]) - 128.0f;
      const float cr = static_cast<float>(q[2]) - 128.0f;

      // Chroma is stored with an offset of 128, so 90, 128, 128 gives the grey 90, 90, 90. For
      // 100, 128, 255, cr is 127: red is 278.05 and clamps to 255, green is 9.3 and is stored as
      // 9, and blue stays 100.
      const float rgb[3] = {luma + 1.402f * cr, (luma - 0.344136f * cb) - 0.714136f * cr,
                            luma + 1.772f * cb};

      for (unsigned int c = 0; c < 3; c++)
      {
        if (rgb[c] < 0.0f)
        {
          q[c] = 0;
        }
        else if (rgb[c] > 255.0f)
        {
          q[c] = 255;
        }
        else
        {
          q[c] = static_cast<uint8_t>(rgb[c]);
        }
      }
    }
  }
}

// Formats are grouped by the width and number of their samples. A second call restores the image,
// since reversing the bytes twice changes nothing.
void SwapEndianness(ImageAccessor& image)
{
  switch (image.GetFormat())
  {
    case PixelFormat_Grayscale16:
    case PixelFormat_SignedGrayscale16:
      SwapSamples<uint16_t>(image, 1);
      break;

    case PixelFormat_RGB48:
      SwapSamples<uint16_t>(image, 3);
      break;

    case PixelFormat_Float32:
    case PixelFormat_Grayscale32:
      SwapSamples<uint32_t>(image, 1);
      break;

    // Single-byte samples have no byte order, so these formats succeed without any work instead of
    // being refused.
    case PixelFormat_RGB24:
    case PixelFormat_RGBA32:
    case PixelFormat_Grayscale8:
    case PixelFormat_BGRA32:
      break;

    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }
}

namespace
{
// Nearest source index of every target index: the centre of target pixel i
// falls at (i + 0.5) x ratio in the source.
void ComputeSamplingTable(std::vector<uint32_t>& table, unsigned int targetSize,
                          unsigned int sourceSize)
{
  table.resize(targetSize);
  const float ratio = static_cast<float>(sourceSize) / static_cast<float>(targetSize);
  // sourceSize must be at least 1, or this would wrap to the largest 32-bit value. Resize returns
  // on an empty source before it gets here.
  const uint32_t last = sourceSize - 1;

  for (unsigned int i = 0; i < targetSize; i++)
  {
    // Shrinking 4 to 2 gives a ratio of 2 and positions 1 and 3. Enlarging 2 to 4 gives a ratio of
    // 0.5 and 0.25, 0.75, 1.25, 1.75, which floor to 0, 0, 1, 1. The clamp that follows keeps a
    // product rounded upwards from passing the last index.
    const float position = std::floor((static_cast<float>(i) + 0.5f) * ratio);
    if (position <= 0.0f)
    {
      table[i] = 0;
    }
    else if (position >= static_cast<float>(last))
    {
      table[i] = last;
    }
    else
    {
      table[i] = static_cast<uint32_t>(position);
    }
  }
}

// Both index tables are computed once, so the pixel loop is reduced to look-ups. Whole pixels are
// copied as bytes without blending, which is why one template serves RGB24 and Float32 and why
// float bit patterns arrive unchanged.
template <unsigned int BytesPerPixel>
void ResizeNearest(ImageAccessor& target, const ImageAccessor& source)
{
  std::vector<uint32_t> columns, rows;
  ComputeSamplingTable(columns, target.GetWidth(), source.GetWidth());
  ComputeSamplingTable(rows, target.GetHeight(), source.GetHeight());

  uint8_t* targetBuffer = reinterpret_cast<uint8_t*>(target.GetBuffer());
  const uint8_t* sourceBuffer = reinterpret_cast<const uint8_t*>(source.GetConstBuffer());
  const size_t targetPitch = target.GetPitch();
  const size_t sourcePitch = source.GetPitch();
  const unsigned int width = target.GetWidth();

  for (unsigned int y = 0; y < target.GetHeight(); y++)
  {
    uint8_t* q = targetBuffer + y * targetPitch;
    const uint8_t* p = sourceBuffer + rows[y] * sourcePitch;
    for (unsigned int x = 0; x < width; x++, q += BytesPerPixel)
    {
      memcpy(q, p + static_cast<size_t>(columns[x]) * BytesPerPixel, BytesPerPixel);
    }
  }
}

template <unsigned int BytesPerPixel>
void FlipRowsX(ImageAccessor& image)
{
  uint8_t* buffer = reinterpret_cast<uint8_t*>(image.GetBuffer());
  const size_t pitch = image.GetPitch();
  const unsigned int width = image.GetWidth();

  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    uint8_t* row = buffer + y * pitch;
    // Stops at half the width, since going further would swap the pairs back. A width of 5
    // exchanges columns 0 and 4, then 1 and 3, and leaves column 2 in place.
    for (unsigned int x = 0; x < width / 2; x++)
    {
      uint8_t* a = row + static_cast<size_t>(x) * BytesPerPixel;
      uint8_t* b = row + static_cast<size_t>(width - 1 - x) * BytesPerPixel;
      std::swap_ranges(a, a + BytesPerPixel, b);
    }
  }
}

// Both flips call this before their shortcut for tiny images, so an unsupported format is refused
// even when there would be nothing to swap.
void CheckFlipFormat(const ImageAccessor& image)
{
  if (image.GetFormat() != PixelFormat_RGB24 && image.GetFormat() != PixelFormat_Grayscale8)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }
}

float SumOf(const std::vector<float>& kernel)
{
  float sum = 0.0f;
  for (size_t k = 0; k < kernel.size(); k++)
  {
    sum += kernel[k];
  }
  return sum;
}

// The bounds are tested before the cast, which keeps the conversion within a byte. 254.6 is stored
// as 255 with rounding and as 254 without.
inline uint8_t StoreConvolved(float x, bool useRound)
{
  if (x >= 255.0f)
  {
    return 255;
  }
  else if (x > 0.0f)
  {
    return static_cast<uint8_t>(useRound ? std::round(x) : x);
  }
  else
  {
    // Zero, negative, or not a number.
    return 0;
  }
}

// Horizontal pass of one row of "channels" interleaved samples into floats.
void ConvolveRow(float* output, const uint8_t* input, unsigned int width, unsigned int channels,
                 const std::vector<float>& kernel, size_t anchor)
{
  const size_t size = kernel.size();
  const int64_t last = static_cast<int64_t>(width) - 1;

  // Outputs whose whole kernel falls inside the row: [anchor, width - (size - anchor)].
  const int64_t interiorBegin = static_cast<int64_t>(anchor);
  // An exclusive bound. With a width of 10, a kernel of 5 and an anchor of 2 it is 10 - 3 + 1 = 8,
  // so outputs 2 to 7 are interior, and output 7 reads samples 5 to 9. A kernel wider than the row
  // leaves the range empty, and each output takes the clamped path.
  const int64_t interiorEnd = static_cast<int64_t>(width) - static_cast<int64_t>(size - anchor) + 1;

  for (int64_t x = 0; x < static_cast<int64_t>(width); x++)
  {
    const bool interior = (x >= interiorBegin && x < interiorEnd);
    for (unsigned int c = 0; c < channels; c++)
    {
      float sum = 0.0f;
      if (interior)
      {
        // Starts at the sample that lies anchor pixels to the left, then steps by whole pixels so
        // that each colour component is summed separately. No index is clamped here, which is
        // valid only for interior outputs.
        const uint8_t* p = input + (x - interiorBegin) * channels + c;
        for (size_t k = 0; k < size; k++, p += channels)
        {
          sum += kernel[k] * static_cast<float>(*p);
        }
      }
      else
      {
        for (size_t k = 0; k < size; k++)
        {
          int64_t i = x + static_cast<int64_t>(k) - static_cast<int64_t>(anchor);
          // Repeats the edge sample: with an anchor of 2 and a kernel of 5, output 0 asks for
          // samples -2, -1, 0, 1, 2 and reads 0, 0, 0, 1, 2.
          i = (i < 0 ? 0 : (i > last ? last : i));
          sum += kernel[k] * static_cast<float>(input[i * channels + c]);
        }
      }
      output[x * channels + c] = sum;
    }
  }
}
}  // namespace

void Resize(ImageAccessor& target, const ImageAccessor& source)
{
  if (target.GetFormat() != source.GetFormat())
  {
    throw MorvaneException(ErrorCode_IncompatibleImageFormat);
  }

  // Comes before the test of supported formats, so an image of any format can be "resized" to its
  // own size.
  if (target.GetWidth() == source.GetWidth() && target.GetHeight() == source.GetHeight())
  {
    Copy(target, source);
    return;
  }

  const PixelFormat format = source.GetFormat();
  if (format != PixelFormat_RGB24 && format != PixelFormat_Float32 &&
      format != PixelFormat_Grayscale8)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  if (IsEmpty(target))
  {
    return;
  }

  // Must precede the sampling, which would divide up a source of size 0 and look for its last
  // index. The target is known to have pixels at this point.
  if (IsEmpty(source))
  {
    Set(target, 0);
    return;
  }

  switch (format)
  {
    case PixelFormat_RGB24:
      ResizeNearest<3>(target, source);
      break;
    case PixelFormat_Float32:
      ResizeNearest<4>(target, source);
      break;
    // Can only be Grayscale8, as the other formats were refused above.
    default:
      ResizeNearest<1>(target, source);
      break;
  }
}

// An odd size loses its remainder: 5 x 3 gives 2 x 1. A side of 1 gives an image without pixels,
// which Resize leaves alone. If Resize refuses the format, the unique_ptr frees the new image.
Image* Halve(const ImageAccessor& source, bool forceMinimalPitch)
{
  std::unique_ptr<Image> target(new Image(source.GetFormat(), source.GetWidth() / 2,
                                          source.GetHeight() / 2, forceMinimalPitch));
  Resize(*target, source);
  return target.release();
}

void FlipX(ImageAccessor& image)
{
  CheckFlipFormat(image);

  if (image.GetWidth() < 2)
  {
    return;
  }

  if (image.GetFormat() == PixelFormat_RGB24)
  {
    FlipRowsX<3>(image);
  }
  else
  {
    FlipRowsX<1>(image);
  }
}

void FlipY(ImageAccessor& image)
{
  CheckFlipFormat(image);

  if (image.GetHeight() < 2)
  {
    return;
  }

  uint8_t* buffer = reinterpret_cast<uint8_t*>(image.GetBuffer());
  const size_t pitch = image.GetPitch();
  const size_t rowSize = static_cast<size_t>(image.GetWidth()) * image.GetBytesPerPixel();
  const unsigned int height = image.GetHeight();

  // Exchanges rows from the outside inwards and leaves the middle row of an odd height in place.
  // Only the pixel bytes are swapped, so padding stays where it was.
  for (unsigned int y = 0; y < height / 2; y++)
  {
    uint8_t* a = buffer + y * pitch;
    uint8_t* b = buffer + (height - 1 - y) * pitch;
    std::swap_ranges(a, a + rowSize, b);
  }
}

void SeparableConvolution(ImageAccessor& image, const std::vector<float>& horizontal,
                          size_t horizontalAnchor, const std::vector<float>& vertical,
                          size_t verticalAnchor, bool useRound)
{
  if (horizontal.empty() || horizontalAnchor >= horizontal.size() || vertical.empty() ||
      verticalAnchor >= vertical.size())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  // The kernels are validated before this return and the format after it, so an empty image
  // accepts any format but not a bad kernel or anchor.
  if (IsEmpty(image))
  {
    return;
  }

  const float sumHorizontal = SumOf(horizontal);
  const float sumVertical = SumOf(vertical);

  // The result is divided by the product of both sums, so a kernel such as -1, 0, 1, which adds up
  // to 0, cannot be normalised.
  if (std::abs(sumHorizontal) <= FLT_EPSILON || std::abs(sumVertical) <= FLT_EPSILON)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange, "Singular convolution kernel", true);
  }

  unsigned int channels;
  switch (image.GetFormat())
  {
    case PixelFormat_Grayscale8:
      channels = 1;
      break;
    case PixelFormat_RGB24:
      channels = 3;
      break;
    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }

  // Both passes accumulate unnormalised sums, and this one factor corrects them together at the
  // end. Flat areas keep their level: with the kernel 1, 4, 6, 4, 1 in both directions, a constant
  // 80 sums to 80 x 256 and is scaled back to 80.
  const float normalization = 1.0f / (sumHorizontal * sumVertical);
  const unsigned int width = image.GetWidth();
  const unsigned int height = image.GetHeight();
  const unsigned int samples = channels * width;

  // The horizontal sums stay floats, so nothing is rounded between the passes.
  Image intermediate(PixelFormat_Float32, samples, height, false);
  for (unsigned int y = 0; y < height; y++)
  {
    ConvolveRow(reinterpret_cast<float*>(intermediate.GetRow(y)),
                reinterpret_cast<const uint8_t*>(image.GetConstRow(y)), width, channels, horizontal,
                horizontalAnchor);
  }

  // Holds, for the current output row, the intermediate row that each vertical coefficient applies
  // to. Near the top and bottom the same row appears several times, which repeats the edge without
  // any index test in the sample loop.
  std::vector<const float*> rows(vertical.size());
  const int64_t lastRow = static_cast<int64_t>(height) - 1;

  for (unsigned int y = 0; y < height; y++)
  {
    for (size_t k = 0; k < vertical.size(); k++)
    {
      int64_t i =
          static_cast<int64_t>(y) + static_cast<int64_t>(k) - static_cast<int64_t>(verticalAnchor);
      i = (i < 0 ? 0 : (i > lastRow ? lastRow : i));
      rows[k] =
          reinterpret_cast<const float*>(intermediate.GetConstRow(static_cast<unsigned int>(i)));
    }

    // Overwriting the image here is possible because the horizontal pass has finished for the
    // whole image, and the sums below read the intermediate rows alone. Merging the two loops
    // would feed smoothed rows back into the filter.
    uint8_t* q = reinterpret_cast<uint8_t*>(image.GetRow(y));
    for (unsigned int i = 0; i < samples; i++)
    {
      float sum = 0.0f;
      for (size_t k = 0; k < vertical.size(); k++)
      {
        sum += vertical[k] * rows[k][i];
      }
      q[i] = StoreConvolved(sum * normalization, useRound);
    }
  }
}

void SmoothGaussian5x5(ImageAccessor& image, bool useRound)
{
  // The anchor of 2 is the centre coefficient, so the image does not shift. The coefficients add
  // up to 16, and the normalisation is therefore 1 / 256.
  const std::vector<float> kernel = {1.0f, 4.0f, 6.0f, 4.0f, 1.0f};
  SeparableConvolution(image, kernel, 2, kernel, 2, useRound);
}

void FitSize(ImageAccessor& target, const ImageAccessor& source)
{
  if (IsEmpty(target))
  {
    return;
  }

  if (target.GetWidth() == source.GetWidth() && target.GetHeight() == source.GetHeight())
  {
    Copy(target, source);
    return;
  }

  Set(target, 0);

  // The smaller of the two ratios makes both sides fit. A 200 x 100 source in a 50 x 50 target has
  // ratios 0.25 and 0.5; 0.25 gives 50 x 25, whereas 0.5 would be 100 wide.
  const float ratio =
      std::min(static_cast<float>(target.GetWidth()) / static_cast<float>(source.GetWidth()),
               static_cast<float>(target.GetHeight()) / static_cast<float>(source.GetHeight()));

  // A source without pixels gives a NaN here, which iround refuses.
  const unsigned int width = std::min<unsigned int>(
      boost::math::iround(static_cast<float>(source.GetWidth()) * ratio), target.GetWidth());
  const unsigned int height = std::min<unsigned int>(
      boost::math::iround(static_cast<float>(source.GetHeight()) * ratio), target.GetHeight());

  // Takes the target's format, so Resize refuses a source of another format, and the final Copy
  // always sees equal formats.
  Image resized(target.GetFormat(), width, height, false);
  Resize(resized, source);

  // A very thin source can round down to nothing: 1000 x 1 into 100 x 100 has a ratio of 0.1 and a
  // height of 0. The target then stays entirely zero.
  if (width > 0 && height > 0)
  {
    ImageAccessor region;
    // Centres the picture; an odd remainder leaves the extra row or column at the bottom or right.
    // The region is a view of the target, so Copy writes straight into it. The limits applied to
    // width and height above keep both subtractions from wrapping.
    target.GetRegion(region, (target.GetWidth() - width) / 2, (target.GetHeight() - height) / 2,
                     width, height);
    Copy(region, resized);
  }
}

Image* FitSize(const ImageAccessor& source, unsigned int width, unsigned int height)
{
  // The pixels need no clearing here, because the FitSize overload called next either copies over
  // the whole target or zeroes it first.
  std::unique_ptr<Image> target(new Image(source.GetFormat(), width, height, false));
  FitSize(*target, source);
  return target.release();
}

Image* FitSizeKeepAspectRatio(const ImageAccessor& source, unsigned int width, unsigned int height)
{
  std::unique_ptr<Image> target(new Image(source.GetFormat(), width, height, false));
  Set(*target, 0);

  // Returns the cleared image for an empty source, which the divisions below could not handle. Set
  // has already run, so a format that it does not support is refused even when there is nothing to
  // draw.
  if (width == 0 || height == 0 || IsEmpty(source))
  {
    return target.release();
  }

  // A 200 x 100 source in 50 x 50 gives min(0.5, 0.25) = 0.25, hence w = 50 and h = 25, and the
  // picture is placed at column 0, row (50 - 25) / 2 = 12.
  const float ratio = std::min(static_cast<float>(height) / static_cast<float>(source.GetHeight()),
                               static_cast<float>(width) / static_cast<float>(source.GetWidth()));
  const unsigned int w = boost::math::iround(static_cast<float>(source.GetWidth()) * ratio);
  const unsigned int h = boost::math::iround(static_cast<float>(source.GetHeight()) * ratio);

  Image resized(source.GetFormat(), w, h, false);
  FitSize(resized, source);

  ImageAccessor region;
  target->GetRegion(region, (width - w) / 2, (height - h) / 2, w, h);
  Copy(region, resized);

  return target.release();
}
}  // namespace ImageProcessing
}  // namespace Morvane
