/*
 * Changes and measures single-channel images sample by sample: shifts, sums, products, linear
 * maps, windowing, inversion, maxima and the search for extreme values. The public functions at
 * the end check the formats, turn the run-time pixel format into a sample type, and call the
 * templates of the unnamed namespace. Those templates either pass a small function to ConvertGrey
 * or walk the rows themselves. Integer linear maps and windowing meet in ShiftScaleSample, which
 * limits the result to the sample type before any inversion. No state is kept between calls;
 * results go into the image itself, a target supplied by the caller, or output references.
 */
#include "framework/images/ImageProcessing.h"

#include <stdint.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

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

// Replaces every sample v of a single-channel image by f(v).
template <typename T, typename Function>
void TransformSamples(ImageAccessor& image, Function f)
{
  // The image is both target and source, so f may depend only on the sample it is given, not on
  // neighbours that may already have been replaced.
  ConvertGrey<T, T>(image, image, f);
}

// Every sample of a single-channel target becomes the larger of itself and
// the source's sample at the same place.
template <typename T>
void MaximumOfSamples(ImageAccessor& target, const ImageAccessor& source)
{
  // The target's size drives both loops, so the source must be at least as large and hold the same
  // sample type; Maximum checks this before calling.
  const unsigned int width = target.GetWidth();
  for (unsigned int y = 0; y < target.GetHeight(); y++)
  {
    T* q = reinterpret_cast<T*>(target.GetRow(y));
    const T* p = reinterpret_cast<const T*>(source.GetConstRow(y));
    for (unsigned int x = 0; x < width; x++)
    {
      q[x] = std::max(q[x], p[x]);
    }
  }
}

// Limits v to the range of T instead of letting the cast wrap: for uint8_t, 300 gives 255 and -5
// gives 0. T's own limits must fit in int64_t, as the comparisons are made there.
template <typename T>
inline T SaturateInteger(int64_t v)
{
  if (v <= static_cast<int64_t>(std::numeric_limits<T>::min()))
  {
    return std::numeric_limits<T>::min();
  }
  else if (v >= static_cast<int64_t>(std::numeric_limits<T>::max()))
  {
    return std::numeric_limits<T>::max();
  }
  else
  {
    return static_cast<T>(v);
  }
}

// x = v x a + b, saturated to the range of T, rounded or floored, then
// inverted against the maximum when asked. Every float reaching an integer
// conversion lies strictly inside T's range, so no conversion is undefined.
template <typename T, bool UseRound, bool Inverted>
inline T ShiftScaleSample(float v, float a, float b)
{
  const float x = v * a + b;
  const float maxValue = static_cast<float>(std::numeric_limits<T>::max());
  const float minValue = static_cast<float>(std::numeric_limits<T>::min());

  int64_t result;
  // Both ends are tested before any conversion, so infinities stop here as well: plus infinity
  // gives the maximum and minus infinity the minimum.
  if (x >= maxValue)
  {
    result = std::numeric_limits<T>::max();
  }
  else if (x <= minValue)
  {
    result = std::numeric_limits<T>::min();
  }
  else if (UseRound)
  {
    // A NaN reaches this point and makes iround throw its rounding error.
    result = boost::math::iround(x);
  }
  else if (std::isnan(x))
  {
    // When Inverted is set, this 0 still goes through the subtraction below and comes out as the
    // maximum of T.
    result = 0;
  }
  else
  {
    // Floor, not truncation, so negative values move away from zero: -1.5 gives -2. As x is
    // strictly above the minimum, its floor cannot fall below it.
    result = static_cast<int64_t>(std::floor(x));
  }

  if (Inverted)
  {
    // Inversion comes after saturation, so for an unsigned T the difference stays within 0 and the
    // maximum. With uint8_t, v = 100, a = 1.5 and b = 0.75, x is 150.75, which floors to 150 and
    // inverts to 105. A signed T would not fit here: its minimum would give a value above its
    // maximum.
    result = static_cast<int64_t>(std::numeric_limits<T>::max()) - result;
  }

  return static_cast<T>(result);
}

// Binds a and b into a per-sample function for ConvertGrey. The sample goes through float, which
// holds all 8-bit and 16-bit integers exactly, so precision can only be lost in the scaling
// itself.
template <typename TargetType, typename SourceType, bool UseRound, bool Inverted>
void ShiftScaleIntegerInternal(ImageAccessor& target, const ImageAccessor& source, float a, float b)
{
  ConvertGrey<TargetType, SourceType>(
      target, source,
      [a, b](SourceType v)
      { return ShiftScaleSample<TargetType, UseRound, Inverted>(static_cast<float>(v), a, b); });
}

// Turns the run-time flag into a template argument, so the choice between rounding and flooring is
// made once per image and not once per sample.
template <typename T>
void ShiftScaleInPlace(ImageAccessor& image, float a, float b, bool useRound)
{
  if (useRound)
  {
    ShiftScaleIntegerInternal<T, T, true, false>(image, image, a, b);
  }
  else
  {
    ShiftScaleIntegerInternal<T, T, false, false>(image, image, a, b);
  }
}

// Windowing always floors, which also means that a NaN yields a value here instead of the
// exception raised when rounding.
template <typename TargetType, typename SourceType>
void ApplyWindowingInternal(ImageAccessor& target, const ImageAccessor& source, float a, float b,
                            bool invert)
{
  if (invert)
  {
    ShiftScaleIntegerInternal<TargetType, SourceType, false, true>(target, source, a, b);
  }
  else
  {
    ShiftScaleIntegerInternal<TargetType, SourceType, false, false>(target, source, a, b);
  }
}

// The default case reads the source as float without checking it, so the caller must already have
// refused formats other than Grayscale8, Grayscale16 and Float32.
template <typename TargetType>
void ApplyWindowingFrom(ImageAccessor& target, const ImageAccessor& source, float a, float b,
                        bool invert)
{
  switch (source.GetFormat())
  {
    case PixelFormat_Grayscale8:
      ApplyWindowingInternal<TargetType, uint8_t>(target, source, a, b, invert);
      break;
    case PixelFormat_Grayscale16:
      ApplyWindowingInternal<TargetType, uint16_t>(target, source, a, b, invert);
      break;
    default:
      ApplyWindowingInternal<TargetType, float>(target, source, a, b, invert);
      break;
  }
}

template <typename T>
void ShiftSamples(ImageAccessor& image, unsigned int shift, bool left)
{
  const unsigned int bits = 8 * sizeof(T);
  // Shifting by the full width of the promoted integer or more is undefined in C++, so such shifts
  // give 0 directly. Below that limit the largest case, 65535 << 15, still fits in a 32-bit int.
  if (shift >= bits)
  {
    TransformSamples<T>(image, [](T) { return T(0); });
  }
  else if (left)
  {
    // Bits pushed past the top are dropped, not saturated: for uint8_t, 200 << 1 is 400, which is
    // stored as 144.
    TransformSamples<T>(image, [shift](T v) { return static_cast<T>(v << shift); });
  }
  else
  {
    TransformSamples<T>(image, [shift](T v) { return static_cast<T>(v >> shift); });
  }
}

void Shift(ImageAccessor& image, unsigned int shift, bool left)
{
  // This exit comes before the format check, so an unsupported format is only reported when there
  // is something to shift.
  if (IsEmpty(image) || shift == 0)
  {
    return;
  }

  switch (image.GetFormat())
  {
    case PixelFormat_Grayscale8:
      ShiftSamples<uint8_t>(image, shift, left);
      break;
    case PixelFormat_Grayscale16:
      ShiftSamples<uint16_t>(image, shift, left);
      break;
    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }
}

template <typename T>
void GetMinMaxSamples(int64_t& minValue, int64_t& maxValue, const ImageAccessor& image)
{
  // The extremes start at the opposite ends of the range, so the first sample replaces both.
  // Without samples they would come out reversed, which is why the caller handles empty images
  // itself.
  T smallest = std::numeric_limits<T>::max();
  T largest = std::numeric_limits<T>::min();
  const unsigned int width = image.GetWidth();
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    const T* p = reinterpret_cast<const T*>(image.GetConstRow(y));
    for (unsigned int x = 0; x < width; x++)
    {
      smallest = std::min(smallest, p[x]);
      largest = std::max(largest, p[x]);
    }
  }
  minValue = static_cast<int64_t>(smallest);
  maxValue = static_cast<int64_t>(largest);
}

// The sum is formed in 64 bits and then saturated, so 200 + 100 gives 255 in an 8-bit image. The
// value must be small enough for that sum not to overflow; AddConstant bounds it beforehand.
template <typename T>
void AddToSamples(ImageAccessor& image, int64_t value)
{
  TransformSamples<T>(image,
                      [value](T v) { return SaturateInteger<T>(static_cast<int64_t>(v) + value); });
}

template <typename T>
void MultiplySamples(ImageAccessor& image, float factor, bool useRound)
{
  if (useRound)
  {
    TransformSamples<T>(image,
                        [factor](T v)
                        {
                          const float p = static_cast<float>(v) * factor;
                          // Rounds to the nearest integer with halves away from zero, then
                          // saturates: 3 x 1.5 = 4.5 gives 5, where the other branch gives 4. A
                          // product that is NaN or outside the range of long long makes llround
                          // throw.
                          return SaturateInteger<T>(boost::math::llround(p));
                        });
  }
  else
  {
    // Saturated before the conversion, so that no product outside the
    // 64-bit range (or not a number) reaches it.
    const float low = static_cast<float>(std::numeric_limits<T>::min());
    // Both limits are exact in float for 8-bit and 16-bit types, so clamping to them cannot leave
    // a value just outside T.
    const float high = static_cast<float>(std::numeric_limits<T>::max());
    TransformSamples<T>(image,
                        [factor, low, high](T v)
                        {
                          const float p = static_cast<float>(v) * factor;
                          if (std::isnan(p))
                          {
                            // A NaN arises from a NaN factor, or from a sample of 0 times an
                            // infinite factor.
                            return T(0);
                          }
                          // Truncation goes towards zero, unlike the floor in ShiftScaleSample:
                          // for int16_t, -7 x 0.5 = -3.5 gives -3 here and -4 there.
                          return static_cast<T>(std::max(low, std::min(high, std::trunc(p))));
                        });
  }
}

template <typename T>
void InvertSamples(ImageAccessor& image, int64_t maxValue)
{
  const int64_t top = std::numeric_limits<T>::max();
  // A maximum above the range of T is lowered to T's own, so 1000 acts as 255 on 8-bit samples.
  const T m = static_cast<T>(static_cast<uint64_t>(maxValue < top ? maxValue : top));
  // The difference is not saturated: with m = 100, a sample of 30 gives 70, but a uint8_t sample
  // of 150 gives -50, which wraps to 206.
  TransformSamples<T>(image, [m](T v) { return static_cast<T>(m - v); });
}

// The tolerance is about 1.2e-6 on each parameter. A NaN fails both comparisons and so never
// counts as the identity.
bool IsIdentity(float offset, float scaling)
{
  return std::abs(offset) <= 10.0f * FLT_EPSILON && std::abs(scaling - 1.0f) <= 10.0f * FLT_EPSILON;
}
}  // namespace

void ShiftRight(ImageAccessor& image, unsigned int shift)
{
  Shift(image, shift, false);
}

void ShiftLeft(ImageAccessor& image, unsigned int shift)
{
  Shift(image, shift, true);
}

void GetMinMaxIntegerValue(int64_t& minValue, int64_t& maxValue, const ImageAccessor& image)
{
  // The format is checked before the emptiness test, so an unsupported format throws even for an
  // empty image.
  switch (image.GetFormat())
  {
    case PixelFormat_Grayscale8:
    case PixelFormat_Grayscale16:
    case PixelFormat_SignedGrayscale16:
    case PixelFormat_Grayscale32:
      break;
    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }

  if (IsEmpty(image))
  {
    minValue = 0;
    maxValue = 0;
    return;
  }

  switch (image.GetFormat())
  {
    case PixelFormat_Grayscale8:
      GetMinMaxSamples<uint8_t>(minValue, maxValue, image);
      break;
    case PixelFormat_Grayscale16:
      GetMinMaxSamples<uint16_t>(minValue, maxValue, image);
      break;
    case PixelFormat_SignedGrayscale16:
      GetMinMaxSamples<int16_t>(minValue, maxValue, image);
      break;
    // Only Grayscale32 can reach the default, as the first switch has refused the other formats.
    default:
      GetMinMaxSamples<uint32_t>(minValue, maxValue, image);
      break;
  }
}

void GetMinMaxFloatValue(float& minValue, float& maxValue, const ImageAccessor& image)
{
  if (image.GetFormat() != PixelFormat_Float32)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  if (IsEmpty(image))
  {
    minValue = 0;
    maxValue = 0;
    return;
  }

  // If every sample is NaN, these starting values are returned unchanged, with the minimum above
  // the maximum.
  float smallest = FLT_MAX;
  float largest = -FLT_MAX;
  const unsigned int width = image.GetWidth();
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    const float* p = reinterpret_cast<const float*>(image.GetConstRow(y));
    for (unsigned int x = 0; x < width; x++)
    {
      // Comparisons with a NaN are false, so NaN samples change nothing.
      if (p[x] < smallest)
      {
        smallest = p[x];
      }
      // Not an else branch: the first ordinary sample has to be able to set both extremes.
      if (p[x] > largest)
      {
        largest = p[x];
      }
    }
  }
  minValue = smallest;
  maxValue = largest;
}

void AddConstant(ImageAccessor& image, int64_t value)
{
  const PixelFormat format = image.GetFormat();
  // Checked before the shortcut for 0, so an unsupported format throws whatever the constant.
  if (format != PixelFormat_Grayscale8 && format != PixelFormat_Grayscale16 &&
      format != PixelFormat_SignedGrayscale16)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  if (value == 0)
  {
    return;
  }

  // Any constant beyond 2^32 saturates every sample alike; bounding it keeps
  // the 64-bit sum from overflowing.
  const int64_t bound = int64_t(1) << 32;
  value = std::max(-bound, std::min(bound, value));

  switch (format)
  {
    case PixelFormat_Grayscale8:
      AddToSamples<uint8_t>(image, value);
      break;
    case PixelFormat_Grayscale16:
      AddToSamples<uint16_t>(image, value);
      break;
    default:
      AddToSamples<int16_t>(image, value);
      break;
  }
}

void MultiplyConstant(ImageAccessor& image, float factor, bool useRound)
{
  const PixelFormat format = image.GetFormat();
  if (format != PixelFormat_Grayscale8 && format != PixelFormat_Grayscale16 &&
      format != PixelFormat_SignedGrayscale16)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  // Besides saving work, this keeps truncation from lowering samples when the factor is a hair
  // under 1: 100 x 0.99999994 comes to just below 100 in float and would be cut to 99.
  if (std::abs(factor - 1.0f) <= FLT_EPSILON)
  {
    return;
  }

  switch (format)
  {
    case PixelFormat_Grayscale8:
      MultiplySamples<uint8_t>(image, factor, useRound);
      break;
    case PixelFormat_Grayscale16:
      MultiplySamples<uint16_t>(image, factor, useRound);
      break;
    default:
      MultiplySamples<int16_t>(image, factor, useRound);
      break;
  }
}

// Computes v x scaling + offset in place. The helpers take the factor first, hence the swapped
// arguments below. A near-identity returns before the format is looked at.
void ShiftScale2(ImageAccessor& image, float offset, float scaling, bool useRound)
{
  if (IsIdentity(offset, scaling))
  {
    return;
  }

  switch (image.GetFormat())
  {
    case PixelFormat_Grayscale8:
      ShiftScaleInPlace<uint8_t>(image, scaling, offset, useRound);
      break;
    case PixelFormat_Grayscale16:
      ShiftScaleInPlace<uint16_t>(image, scaling, offset, useRound);
      break;
    case PixelFormat_SignedGrayscale16:
      ShiftScaleInPlace<int16_t>(image, scaling, offset, useRound);
      break;
    case PixelFormat_Float32:
      // Float samples are neither rounded nor saturated, so useRound has no effect on them.
      TransformSamples<float>(image, [offset, scaling](float v) { return v * scaling + offset; });
      break;
    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }
}

void ShiftScale2(ImageAccessor& target, const ImageAccessor& source, float offset, float scaling,
                 bool useRound)
{
  // The identity is handed to Copy for any format the two images share. Every other request,
  // including an identity between different formats, must go from Float32 to Grayscale8.
  if (IsIdentity(offset, scaling) && target.GetFormat() == source.GetFormat())
  {
    Copy(target, source);
    return;
  }

  CheckSameSize(target, source);

  if (target.GetFormat() != PixelFormat_Grayscale8 || source.GetFormat() != PixelFormat_Float32)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  if (useRound)
  {
    ShiftScaleIntegerInternal<uint8_t, float, true, false>(target, source, scaling, offset);
  }
  else
  {
    ShiftScaleIntegerInternal<uint8_t, float, false, false>(target, source, scaling, offset);
  }
}

void ShiftScale(ImageAccessor& image, float offset, float scaling, bool useRound)
{
  // The offset is applied before the scaling here, and (v + offset) x scaling equals v x scaling +
  // offset x scaling. With v = 5, offset 10 and scaling 2, both give 30.
  ShiftScale2(image, offset * scaling, scaling, useRound);
}

void ShiftScale(ImageAccessor& target, const ImageAccessor& source, float offset, float scaling,
                bool useRound)
{
  ShiftScale2(target, source, offset * scaling, scaling, useRound);
}

void Invert(ImageAccessor& image, int64_t maxValue)
{
  switch (image.GetFormat())
  {
    case PixelFormat_Grayscale8:
      InvertSamples<uint8_t>(image, maxValue);
      break;
    case PixelFormat_Grayscale16:
      InvertSamples<uint16_t>(image, maxValue);
      break;
    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }
}

void Invert(ImageAccessor& image)
{
  // The maximum of 255 belongs to 8-bit samples; a 16-bit image needs its maximum given through
  // the other overload.
  if (image.GetFormat() != PixelFormat_Grayscale8)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  Invert(image, 255);
}

void Maximum(ImageAccessor& target, const ImageAccessor& source)
{
  if (target.GetFormat() != PixelFormat_Grayscale8 && target.GetFormat() != PixelFormat_Grayscale16)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  // Size and format must both match before the loops start, since they read the source with the
  // target's dimensions and sample type.
  CheckSameSize(target, source);

  if (target.GetFormat() != source.GetFormat())
  {
    throw MorvaneException(ErrorCode_IncompatibleImageFormat);
  }

  if (target.GetFormat() == PixelFormat_Grayscale8)
  {
    MaximumOfSamples<uint8_t>(target, source);
  }
  else
  {
    MaximumOfSamples<uint16_t>(target, source);
  }
}

void ApplyWindowing_Deprecated(ImageAccessor& target, const ImageAccessor& source,
                               float windowCenter, float windowWidth, float rescaleSlope,
                               float rescaleIntercept, bool invert)
{
  CheckSameSize(target, source);

  const PixelFormat s = source.GetFormat();
  const PixelFormat t = target.GetFormat();
  if ((s != PixelFormat_Grayscale8 && s != PixelFormat_Grayscale16 && s != PixelFormat_Float32) ||
      (t != PixelFormat_Grayscale8 && t != PixelFormat_Grayscale16))
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  // A window of width 0 makes the factor infinite: every value then
  // saturates to one end of the range, or gives 0 where it is not a number.
  const float range = (t == PixelFormat_Grayscale8 ? 256.0f : 65536.0f);
  // The lower edge of the window maps to 0 and the upper edge to the full range, 256 or 65536,
  // which then saturates to the largest sample.
  const float windowMin = windowCenter + (-0.5f * windowWidth);
  // Folds rescaling and windowing into one linear map, ((v x slope + intercept) - windowMin) x
  // range / width. With an 8-bit target, center 64, width 128, slope 1 and intercept -1000,
  // windowMin is 0, a is 2 and b is -2000. A sample of 1064 then gives 128, or 127 when inverted,
  // and 1128 gives 256, which saturates to 255.
  const float a = rescaleSlope * (range / windowWidth);
  const float b = (rescaleIntercept - windowMin) * (range / windowWidth);

  if (t == PixelFormat_Grayscale8)
  {
    ApplyWindowingFrom<uint8_t>(target, source, a, b, invert);
  }
  else
  {
    ApplyWindowingFrom<uint16_t>(target, source, a, b, invert);
  }
}
}  // namespace ImageProcessing
}  // namespace Morvane
