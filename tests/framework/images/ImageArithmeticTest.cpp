/*
 * Checks per-sample image arithmetic: shifts, adding and multiplying constants, scaling,
 * inversion, extremes, maximum of two images and windowing. In most tests the samples start as a
 * vector of doubles, Row packs them into a one-row image of the wanted format, an ImageProcessing
 * function works on it, and Samples unpacks the row for comparison with a second vector. Doubles
 * hold the integers used here and the 32-bit floats exactly, so one table type serves signed,
 * unsigned and floating-point formats. Rejected calls go through CodeOf, which turns the exception
 * into an error code that can be compared like a value. The tests share no state beyond these
 * helpers, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <boost/math/policies/error_handling.hpp>

#include "framework/core/MorvaneException.h"
#include "framework/images/Image.h"
#include "framework/images/ImageProcessing.h"
#include "tests/common/ImageTestSupport.h"

using namespace Morvane;

using MorvaneTests::CodeOf;

namespace
{
// A one-row image of a grey format holding the samples.
std::unique_ptr<Image> Row(PixelFormat format, const std::vector<double>& samples)
{
  // The width comes from the number of samples, so an empty vector would give an image of width 0
  // whose row is not written.
  std::unique_ptr<Image> image(
      new Image(format, static_cast<unsigned int>(samples.size()), 1, false));
  void* row = image->GetRow(0);
  for (size_t i = 0; i < samples.size(); i++)
  {
    // A sample must lie in the range of the format: converting a double outside the range of the
    // integer type is undefined in C++, it does not wrap or saturate.
    switch (format)
    {
      case PixelFormat_Grayscale8:
        static_cast<uint8_t*>(row)[i] = static_cast<uint8_t>(samples[i]);
        break;
      case PixelFormat_Grayscale16:
        static_cast<uint16_t*>(row)[i] = static_cast<uint16_t>(samples[i]);
        break;
      case PixelFormat_SignedGrayscale16:
        static_cast<int16_t*>(row)[i] = static_cast<int16_t>(samples[i]);
        break;
      case PixelFormat_Grayscale32:
        static_cast<uint32_t*>(row)[i] = static_cast<uint32_t>(samples[i]);
        break;
      case PixelFormat_Float32:
        static_cast<float*>(row)[i] = static_cast<float>(samples[i]);
        break;
      default:
        // ADD_FAILURE marks the test as failed but does not leave the function, so the loop goes
        // on and the image is still returned.
        ADD_FAILURE() << "no grey format";
    }
  }
  return image;
}

// Reads back row 0 alone, widened to double. Grayscale32 has no case here although Row can write
// it, so images of that format can be fed to a function but not compared through this helper.
std::vector<double> Samples(const ImageAccessor& image)
{
  std::vector<double> samples;
  const void* row = image.GetConstRow(0);
  for (unsigned int i = 0; i < image.GetWidth(); i++)
  {
    switch (image.GetFormat())
    {
      case PixelFormat_Grayscale8:
        samples.push_back(static_cast<const uint8_t*>(row)[i]);
        break;
      case PixelFormat_Grayscale16:
        samples.push_back(static_cast<const uint16_t*>(row)[i]);
        break;
      case PixelFormat_SignedGrayscale16:
        samples.push_back(static_cast<const int16_t*>(row)[i]);
        break;
      case PixelFormat_Float32:
        samples.push_back(static_cast<const float*>(row)[i]);
        break;
      default:
        ADD_FAILURE() << "no grey format";
    }
  }
  return samples;
}

// FLT_EPSILON is the distance from 1 to the next float, so this is the smallest float greater than
// 1.
const float FLOAT_ABOVE_ONE_ = 1.0f + FLT_EPSILON;

// One row of the table below: the operation changes the image built from the input in place. The
// expected vector needs as many entries as the input, since comparing vectors compares their
// lengths too.
struct InPlaceCase
{
  const char* name;
  PixelFormat format;
  std::vector<double> input;
  std::function<void(ImageAccessor&)> operation;
  std::vector<double> expected;
};
}  // namespace

// Runs each operation on a small image and compares the whole row. The table covers the places
// where results leave the format's range: left shifts and inversion keep the low bits, while
// addition, multiplication and scaling saturate in the integer formats.
TEST(ImageArithmetic, InPlaceOperations)
{
  using namespace ImageProcessing;
  const PixelFormat G8 = PixelFormat_Grayscale8;
  const PixelFormat G16 = PixelFormat_Grayscale16;
  const PixelFormat S16 = PixelFormat_SignedGrayscale16;
  const PixelFormat F32 = PixelFormat_Float32;

  // Left shift: 200 * 2 = 400, and 400 - 256 = 144. Inversion wraps likewise: 100 - 200 = -100,
  // stored as 156; a maximum above the format's own is first cut to it, so 1000 gives 255 - 30 =
  // 225. ShiftScale2 multiplies before it adds, 10 * 1 + 0.5 = 10.5, giving 10 or, rounded, 11;
  // ShiftScale adds first, (100 + 10) * 2 = 220. Scaling without rounding floors, so -1.5 becomes
  // -2. An infinite factor times 0 is NaN, which is stored as 0.
  const InPlaceCase cases[] = {
      {"shift right by 3", G8, {200, 7}, [](ImageAccessor& i) { ShiftRight(i, 3); }, {25, 0}},
      {"shift left truncates to 8 bits",
       G8,
       {200},
       [](ImageAccessor& i) { ShiftLeft(i, 1); },
       {144}},
      {"shift left truncates to 16 bits",
       G16,
       {40000},
       [](ImageAccessor& i) { ShiftLeft(i, 1); },
       {14464}},
      {"shift of the sample's width",
       G16,
       {40000},
       [](ImageAccessor& i) { ShiftRight(i, 16); },
       {0}},
      {"shift beyond 32 bits", G8, {255}, [](ImageAccessor& i) { ShiftLeft(i, 40); }, {0}},

      {"add saturates at 255",
       G8,
       {0, 250},
       [](ImageAccessor& i) { AddConstant(i, 10); },
       {10, 255}},
      {"add saturates at 0", G8, {5}, [](ImageAccessor& i) { AddConstant(i, -10); }, {0}},
      {"add saturates at -32768",
       S16,
       {-32000, 100},
       [](ImageAccessor& i) { AddConstant(i, -1000); },
       {-32768, -900}},
      {"add of a constant near the 64-bit limit",
       G16,
       {0, 65535},
       [](ImageAccessor& i) { AddConstant(i, std::numeric_limits<int64_t>::max()); },
       {65535, 65535}},
      {"subtract a constant near the 64-bit limit",
       S16,
       {32767},
       [](ImageAccessor& i) { AddConstant(i, std::numeric_limits<int64_t>::min()); },
       {-32768}},

      {"multiply with rounding, halves away from zero",
       G8,
       {3, 5},
       [](ImageAccessor& i) { MultiplyConstant(i, 0.5f, true); },
       {2, 3}},
      {"multiply truncates",
       G8,
       {3, 5},
       [](ImageAccessor& i) { MultiplyConstant(i, 0.5f, false); },
       {1, 2}},
      {"multiply of signed samples rounds away from zero",
       S16,
       {-3, -5},
       [](ImageAccessor& i) { MultiplyConstant(i, 0.5f, true); },
       {-2, -3}},
      {"multiply saturates",
       G16,
       {40000},
       [](ImageAccessor& i) { MultiplyConstant(i, 2, true); },
       {65535}},
      {"multiply by the float above 1 changes nothing",
       G8,
       {255},
       [](ImageAccessor& i) { MultiplyConstant(i, FLOAT_ABOVE_ONE_ * 300, false); },
       {255}},
      {"multiply by an infinite factor without rounding saturates",
       S16,
       {2, -2, 0},
       [](ImageAccessor& i) { MultiplyConstant(i, INFINITY, false); },
       {32767, -32768, 0}},

      {"shift-scale floors",
       G8,
       {10},
       [](ImageAccessor& i) { ShiftScale2(i, 0.5f, 1, false); },
       {10}},
      {"shift-scale rounds",
       G8,
       {10},
       [](ImageAccessor& i) { ShiftScale2(i, 0.5f, 1, true); },
       {11}},
      {"shift-scale saturates signed samples",
       S16,
       {-20000, 20000},
       [](ImageAccessor& i) { ShiftScale2(i, 0, 2, false); },
       {-32768, 32767}},
      {"shift-scale floors negative values",
       S16,
       {-3},
       [](ImageAccessor& i) { ShiftScale2(i, 0, 0.5f, false); },
       {-2}},
      {"shift-scale of floats is not saturated",
       F32,
       {40000, -2},
       [](ImageAccessor& i) { ShiftScale2(i, 1, 10, false); },
       {400001, -19}},
      {"shift-scale of a NaN without rounding stores 0",
       G8,
       {10},
       [](ImageAccessor& i) { ShiftScale2(i, NAN, 1, false); },
       {0}},
      {"shift before scale",
       G8,
       {100, 120},
       [](ImageAccessor& i) { ShiftScale(i, 10, 2, false); },
       {220, 255}},

      {"invert against a smaller maximum wraps",
       G8,
       {30, 200},
       [](ImageAccessor& i) { Invert(i, 100); },
       {70, 156}},
      {"invert against a larger maximum uses 255",
       G8,
       {30},
       [](ImageAccessor& i) { Invert(i, 1000); },
       {225}},
      {"invert of 16-bit samples",
       G16,
       {1, 65535},
       [](ImageAccessor& i) { Invert(i, 70000); },
       {65534, 0}},
      {"invert against a negative maximum",
       G8,
       {0},
       [](ImageAccessor& i) { Invert(i, -1); },
       {255}},
      {"plain invert", G8, {0, 1, 255}, [](ImageAccessor& i) { Invert(i); }, {255, 254, 0}},
  };

  for (const InPlaceCase& c : cases)
  {
    // The image is built anew for each case, so no result carries over into the next one.
    std::unique_ptr<Image> image = Row(c.format, c.input);
    c.operation(*image);
    // The case's name is streamed into the message because the line number is the same for the
    // whole table.
    EXPECT_EQ(c.expected, Samples(*image)) << c.name;
  }
}

// Pins down which calls succeed without work and which are refused for their format. Both kinds
// must leave the pixels as they were, so one loop can check them together.
TEST(ImageArithmetic, FormatsAndShortcuts)
{
  using namespace ImageProcessing;

  // The shortcuts differ between operations. A shift by 0, a shift of an empty image and a scaling
  // with offset 0 and factor 1 succeed even for RGB24, whereas adding 0 to RGB24 or multiplying
  // Float32 by 1 is still refused. A caller therefore can't rely on a neutral constant to get past
  // the format check.
  const struct
  {
    const char* name;
    PixelFormat format;
    unsigned int width;
    std::function<void(ImageAccessor&)> operation;
    ErrorCode expected;
  } cases[] = {
      {"shift by 0 of RGB24", PixelFormat_RGB24, 2, [](ImageAccessor& i) { ShiftRight(i, 0); },
       ErrorCode_Success},
      {"shift of an empty RGB24 image", PixelFormat_RGB24, 0,
       [](ImageAccessor& i) { ShiftLeft(i, 3); }, ErrorCode_Success},
      {"shift by 1 of RGB24", PixelFormat_RGB24, 2, [](ImageAccessor& i) { ShiftRight(i, 1); },
       ErrorCode_NotImplemented},
      {"shift of signed samples", PixelFormat_SignedGrayscale16, 2,
       [](ImageAccessor& i) { ShiftRight(i, 1); }, ErrorCode_NotImplemented},
      {"add of 0 to RGB24", PixelFormat_RGB24, 2, [](ImageAccessor& i) { AddConstant(i, 0); },
       ErrorCode_NotImplemented},
      {"multiply by 1 of Float32", PixelFormat_Float32, 2,
       [](ImageAccessor& i) { MultiplyConstant(i, 1, false); }, ErrorCode_NotImplemented},
      {"identity shift-scale of RGB24", PixelFormat_RGB24, 2,
       [](ImageAccessor& i) { ShiftScale2(i, 0, 1, true); }, ErrorCode_Success},
      {"shift-scale of RGB24", PixelFormat_RGB24, 2,
       [](ImageAccessor& i) { ShiftScale2(i, 1, 1, true); }, ErrorCode_NotImplemented},
      {"invert of signed samples", PixelFormat_SignedGrayscale16, 2,
       [](ImageAccessor& i) { Invert(i, 10); }, ErrorCode_NotImplemented},
      {"plain invert of 16-bit samples", PixelFormat_Grayscale16, 2,
       [](ImageAccessor& i) { Invert(i); }, ErrorCode_NotImplemented},
  };

  for (const auto& c : cases)
  {
    Image image(c.format, c.width, 1, false);
    // The noise has to be written before the clone is taken, as the clone is the reference for the
    // comparison after the operation.
    MorvaneTests::FillNoise(image, 8);
    std::unique_ptr<Image> before(Image::Clone(image));
    // CodeOf gives ErrorCode_Success when the call returns without throwing, so successes and
    // failures fit the same column.
    EXPECT_EQ(c.expected, CodeOf([&] { c.operation(image); })) << c.name;
    // Nothing changed, whether it succeeded or failed.
    EXPECT_TRUE(MorvaneTests::SamePixels(*before, image)) << c.name;
  }

  // A read-only view fails on the write, as every writer of pixels does.
  Image image(PixelFormat_Grayscale8, 2, 1, false);
  ImageAccessor readOnly;
  // The view refers to the pixels of the image, which must therefore outlive it.
  image.GetReadOnlyAccessor(readOnly);
  EXPECT_EQ(ErrorCode_ReadOnly, CodeOf([&] { AddConstant(readOnly, 1); }));
}

// With rounding on, a value that can't be rounded to an integer raises boost's own exception, not
// a MorvaneException, so these checks use EXPECT_THROW in place of CodeOf. Without rounding, the
// same NaN offset stores 0, as the table of in-place operations shows.
TEST(ImageArithmetic, RoundingErrorsOfBoostPassThrough)
{
  std::unique_ptr<Image> image = Row(PixelFormat_Grayscale8, {10});
  EXPECT_THROW(ImageProcessing::ShiftScale2(*image, NAN, 1, true), boost::math::rounding_error);

  std::unique_ptr<Image> big = Row(PixelFormat_Grayscale16, {60000});
  // 60000 * 1e18 is 6e22, beyond even a 64-bit integer at about 9.2e18. A product that merely
  // exceeds the pixel format, such as 40000 * 2, saturates and does not throw.
  EXPECT_THROW(ImageProcessing::MultiplyConstant(*big, 1e18f, true), boost::math::rounding_error);
}

// Covers the integer and the float search for extremes. They accept different formats, and both
// report 0 and 0 for an image without pixels.
TEST(ImageArithmetic, MinimumAndMaximum)
{
  // The two outputs are reused by all the integer checks, so a call that left them untouched would
  // show the values of the call before.
  int64_t minValue = 1, maxValue = 1;

  const struct
  {
    PixelFormat format;
    std::vector<double> samples;
    int64_t expectedMin;
    int64_t expectedMax;
  } cases[] = {
      {PixelFormat_Grayscale8, {9, 3, 200}, 3, 200},
      {PixelFormat_Grayscale16, {65535, 12}, 12, 65535},
      {PixelFormat_SignedGrayscale16, {-5, 7}, -5, 7},
      {PixelFormat_Grayscale32, {4000000000.0, 1}, 1, 4000000000},
  };
  for (const auto& c : cases)
  {
    // The temporary image returned by Row lives until the end of this full expression, long enough
    // for the call.
    ImageProcessing::GetMinMaxIntegerValue(minValue, maxValue, *Row(c.format, c.samples));
    EXPECT_EQ(c.expectedMin, minValue);
    EXPECT_EQ(c.expectedMax, maxValue);
  }

  // Width 0 with three rows is empty as well. The expected zeros can't be leftovers, because the
  // last case of the table put 1 and 4000000000 into the outputs.
  Image empty(PixelFormat_Grayscale16, 0, 3, false);
  ImageProcessing::GetMinMaxIntegerValue(minValue, maxValue, empty);
  EXPECT_EQ(0, minValue);
  EXPECT_EQ(0, maxValue);

  for (PixelFormat format : {PixelFormat_Float32, PixelFormat_Grayscale64, PixelFormat_RGB24})
  {
    // One pixel is enough to keep the image from being empty, so the result depends on the format
    // and not on the handling of empty images.
    Image image(format, 1, 1, false);
    EXPECT_EQ(ErrorCode_NotImplemented,
              CodeOf([&] { ImageProcessing::GetMinMaxIntegerValue(minValue, maxValue, image); }));
  }

  float minFloat = 1, maxFloat = 1;
  // NaN samples are passed over, even in first place, where a search that starts from the first
  // sample would get stuck: comparisons with NaN are false.
  ImageProcessing::GetMinMaxFloatValue(minFloat, maxFloat,
                                       *Row(PixelFormat_Float32, {NAN, 2.5, -1, NAN}));
  EXPECT_EQ(-1.0f, minFloat);
  EXPECT_EQ(2.5f, maxFloat);

  // With nothing but NaN the starting bounds remain, so the minimum is greater than the maximum.
  // This tells the case apart from an empty image, which gives 0 and 0.
  ImageProcessing::GetMinMaxFloatValue(minFloat, maxFloat, *Row(PixelFormat_Float32, {NAN, NAN}));
  EXPECT_EQ(FLT_MAX, minFloat);
  EXPECT_EQ(-FLT_MAX, maxFloat);

  Image emptyFloat(PixelFormat_Float32, 3, 0, false);
  ImageProcessing::GetMinMaxFloatValue(minFloat, maxFloat, emptyFloat);
  EXPECT_EQ(0.0f, minFloat);
  EXPECT_EQ(0.0f, maxFloat);

  // The float search refuses an integer format, just as the integer search above refuses Float32.
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf(
                                          [&] {
                                            ImageProcessing::GetMinMaxFloatValue(
                                                minFloat, maxFloat,
                                                *Row(PixelFormat_Grayscale8, {1}));
                                          }));
}

// Covers operations that read a second image. The first argument receives the result, and the
// sizes must agree; which pairs of formats are accepted depends on the operation.
TEST(ImageArithmetic, TwoImageOperations)
{
  std::unique_ptr<Image> source = Row(PixelFormat_Float32, {-3, 0.4f, 0.5f, 254.6f, 300});
  std::unique_ptr<Image> target = Row(PixelFormat_Grayscale8, {0, 0, 0, 0, 0});

  // Without rounding 254.6 becomes 254 and 0.5 becomes 0, while -3 and 300 saturate at 0 and 255.
  ImageProcessing::ShiftScale2(*target, *source, 0, 1, false);
  EXPECT_EQ(std::vector<double>({0, 0, 0, 254, 255}), Samples(*target));
  // The same source with rounding: 0.5 goes up to 1 and 254.6 to 255, but 0.4 stays at 0.
  ImageProcessing::ShiftScale2(*target, *source, 0, 1, true);
  EXPECT_EQ(std::vector<double>({0, 0, 1, 255, 255}), Samples(*target));
  // The offset is added before the factor is applied: (0.4 + 1) * 2 = 2.8 gives 2, (0.5 + 1) * 2
  // gives 3, and (-3 + 1) * 2 = -4 saturates at 0.
  ImageProcessing::ShiftScale(*target, *source, 1, 2, false);
  EXPECT_EQ(std::vector<double>({0, 2, 3, 255, 255}), Samples(*target));

  // The identity between equal formats is a copy, whatever the format.
  Image rgb(PixelFormat_RGB24, 2, 2, false), copy(PixelFormat_RGB24, 2, 2, false);
  MorvaneTests::FillNoise(rgb, 4);
  ImageProcessing::ShiftScale2(copy, rgb, 0, 1, false);
  EXPECT_TRUE(MorvaneTests::SamePixels(rgb, copy));

  // Five samples wide like the target, so that the pair of formats is the sole reason for the
  // refusal.
  std::unique_ptr<Image> grey16 = Row(PixelFormat_Grayscale16, {1, 2, 3, 4, 5});
  EXPECT_EQ(ErrorCode_NotImplemented,
            CodeOf([&] { ImageProcessing::ShiftScale2(*target, *grey16, 1, 2, false); }));
  std::unique_ptr<Image> narrow = Row(PixelFormat_Float32, {1});
  EXPECT_EQ(ErrorCode_IncompatibleImageSize,
            CodeOf([&] { ImageProcessing::ShiftScale2(*target, *narrow, 1, 2, false); }));

  // The larger sample of each pair ends up in the first image; the equal pair of 7 stays 7.
  std::unique_ptr<Image> a = Row(PixelFormat_Grayscale16, {5, 60000, 7});
  ImageProcessing::Maximum(*a, *Row(PixelFormat_Grayscale16, {6, 100, 7}));
  EXPECT_EQ(std::vector<double>({6, 60000, 7}), Samples(*a));

  std::unique_ptr<Image> b = Row(PixelFormat_Grayscale8, {200, 1});
  // The samples must be compared as unsigned: as signed bytes 200 would be -56 and lose to 100,
  // and 128 would be -128 and lose to 1.
  ImageProcessing::Maximum(*b, *Row(PixelFormat_Grayscale8, {100, 128}));
  EXPECT_EQ(std::vector<double>({200, 128}), Samples(*b));

  EXPECT_EQ(ErrorCode_IncompatibleImageSize,
            CodeOf(
                [&] {
                  ImageProcessing::Maximum(*a, *Row(PixelFormat_Grayscale16, {1, 2}));
                }));
  // Both images are two samples wide, so the differing formats alone cause the error.
  EXPECT_EQ(ErrorCode_IncompatibleImageFormat,
            CodeOf(
                [&] {
                  ImageProcessing::Maximum(*b, *Row(PixelFormat_Grayscale16, {1, 2}));
                }));
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf(
                                          [&]
                                          {
                                            ImageProcessing::Maximum(
                                                *Row(PixelFormat_SignedGrayscale16, {1}),
                                                *Row(PixelFormat_SignedGrayscale16, {1}));
                                          }));
}

// Maps a window of the rescaled values onto the full range of the target. The numbers after the
// two images are the window's centre and width, then the slope and intercept of the rescaling; the
// final flag inverts the result.
TEST(ImageArithmetic, Windowing)
{
  std::vector<double> all(256);
  std::vector<double> inverted(256);
  for (int i = 0; i < 256; i++)
  {
    all[i] = i;
    inverted[i] = 255 - i;
  }

  std::unique_ptr<Image> source = Row(PixelFormat_Grayscale8, all);
  std::unique_ptr<Image> target = Row(PixelFormat_Grayscale8, std::vector<double>(256, 0));

  // Centre 128 and width 256 give the window [0, 256), which has as many values as the target has
  // grey levels, so each of the 256 inputs maps to itself.
  ImageProcessing::ApplyWindowing_Deprecated(*target, *source, 128, 256, 1, 0, false);
  EXPECT_EQ(all, Samples(*target));
  ImageProcessing::ApplyWindowing_Deprecated(*target, *source, 128, 256, 1, 0, true);
  EXPECT_EQ(inverted, Samples(*target));

  // Rescaled values 2 v - 100 in the window [0, 100) onto 16 bits: the window's bottom gives
  // 0, its top saturates at 65535.
  std::unique_ptr<Image> raw = Row(PixelFormat_Grayscale16, {10, 50, 75, 100});
  std::unique_ptr<Image> wide = Row(PixelFormat_Grayscale16, {1, 1, 1, 1});
  // Sample 75 rescales to 2 * 75 - 100 = 50, the middle of the window, and 50 / 100 * 65536 =
  // 32768. Sample 10 rescales to -80, below the window, and saturates at 0.
  ImageProcessing::ApplyWindowing_Deprecated(*wide, *raw, 50, 100, 2, -100, false);
  EXPECT_EQ(std::vector<double>({0, 0, 32768, 65535}), Samples(*wide));

  std::unique_ptr<Image> floats = Row(PixelFormat_Float32, {-1, 0.5f, 2});
  std::unique_ptr<Image> grey = Row(PixelFormat_Grayscale8, {1, 1, 1});
  // The window is [0, 1): 0.5 * 256 = 128, while -1 and 2 lie outside and saturate at either end.
  ImageProcessing::ApplyWindowing_Deprecated(*grey, *floats, 0.5f, 1, 1, 0, false);
  EXPECT_EQ(std::vector<double>({0, 128, 255}), Samples(*grey));

  // A window of no width gives infinite or undefined values, none of which may reach an
  // integer conversion: each saturates or, not being a number, stores 0.
  ImageProcessing::ApplyWindowing_Deprecated(*grey, *floats, 0.5f, 0, 1, 0, false);
  // Even 2, above the centre, gives 0 and not 255. That fits an infinite factor with an offset of
  // minus infinity: their sum for 2 is infinity minus infinity, which is NaN.
  EXPECT_EQ(std::vector<double>({0, 0, 0}), Samples(*grey));

  // Three pixels wide like the other images, so the next two checks fail for the format, first as
  // the target and then as the source.
  Image rgb(PixelFormat_RGB24, 3, 1, false);
  EXPECT_EQ(
      ErrorCode_NotImplemented,
      CodeOf([&] { ImageProcessing::ApplyWindowing_Deprecated(rgb, *floats, 1, 1, 1, 0, false); }));
  EXPECT_EQ(
      ErrorCode_NotImplemented,
      CodeOf([&] { ImageProcessing::ApplyWindowing_Deprecated(*grey, rgb, 1, 1, 1, 0, false); }));
  EXPECT_EQ(
      ErrorCode_IncompatibleImageSize,
      CodeOf([&]
             { ImageProcessing::ApplyWindowing_Deprecated(*grey, *source, 1, 1, 1, 0, false); }));
}
