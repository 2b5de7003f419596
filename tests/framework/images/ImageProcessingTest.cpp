/*
 * Feeds small hand-made images to the ImageProcessing functions and compares the resulting bytes
 * with values worked out beforehand. Many sources are single rows that MakeRow builds from raw
 * bytes, with BytesOf turning wider samples into bytes first. Results come back through RowBytes,
 * Samples or Grey8, which read pixels row by row and leave out any padding. Tables of cases are
 * run in loops, and refusals are checked by passing the call in a lambda to CodeOf and comparing
 * the error code. Each test builds its own images, so the tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/MorvaneException.h"
#include "framework/images/Image.h"
#include "framework/images/ImageProcessing.h"
#include "tests/common/TestSupport.h"

using namespace Morvane;

using MorvaneTests::CodeOf;

namespace
{
// A one-row image holding the given bytes.
std::unique_ptr<Image> MakeRow(PixelFormat format, const std::vector<uint8_t>& bytes)
{
  // The byte count must be a whole number of pixels: the division rounds down, while the copy
  // below takes the full vector. Twelve RGB24 bytes give a width of 4.
  const unsigned int width = static_cast<unsigned int>(bytes.size() / GetBytesPerPixel(format));
  std::unique_ptr<Image> image(new Image(format, width, 1, false));
  // An empty vector gives an image of width 0, which has no buffer to copy into.
  if (!bytes.empty())
  {
    memcpy(image->GetBuffer(), bytes.data(), bytes.size());
  }
  return image;
}

// Reinterprets typed samples as raw bytes in the byte order of the host, so that tables can hold
// 16-bit, 32-bit and float pixels in the same vector type as 8-bit ones. The type has to be named
// at the call, as in BytesOf<uint16_t>({7, 255}), because a braced list alone does not let the
// compiler deduce it.
template <typename T>
std::vector<uint8_t> BytesOf(const std::vector<T>& samples)
{
  std::vector<uint8_t> bytes(samples.size() * sizeof(T));
  if (!samples.empty())
  {
    memcpy(bytes.data(), samples.data(), bytes.size());
  }
  return bytes;
}

// Copies one row, taking width times pixel size rather than the pitch, so the result is the same
// for a packed image and for a view into a wider one.
std::vector<uint8_t> RowBytes(const ImageAccessor& image, unsigned int y = 0)
{
  const uint8_t* p = reinterpret_cast<const uint8_t*>(image.GetConstRow(y));
  return std::vector<uint8_t>(p, p + image.GetWidth() * image.GetBytesPerPixel());
}

// Like RowBytes, but gives the row as samples of type T. T must match the channel type of the
// format, and a pixel of several channels yields several samples, since the byte count is divided
// by the sample size and not by the pixel size.
template <typename T>
std::vector<T> Samples(const ImageAccessor& image, unsigned int y = 0)
{
  const T* p = reinterpret_cast<const T*>(image.GetConstRow(y));
  return std::vector<T>(p, p + image.GetWidth() * image.GetBytesPerPixel() / sizeof(T));
}

// Joins the rows from top to bottom into one vector. It goes through RowBytes, so it also serves
// for formats of several bytes per pixel, as in the vertical convolution test on an RGB24 column.
std::vector<uint8_t> Grey8(const ImageAccessor& image)
{
  std::vector<uint8_t> all;
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    const std::vector<uint8_t> row = RowBytes(image, y);
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}
}  // namespace

TEST(ImageProcessing, ConvertPairs)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();

  // Each entry names the target first and the source second, in the argument order of Convert. The
  // input fixes the width, and the expected bytes cover the whole target row. The grey results
  // come from weights of 2126, 7152 and 722 out of 10000 with truncation: pure green gives 7152 x
  // 255 / 10000 = 182.4, stored as 182. The value 16777217 is 2^24 + 1, which a 32-bit float
  // cannot hold, hence 16777216.
  const struct
  {
    PixelFormat target;
    PixelFormat source;
    std::vector<uint8_t> input;
    std::vector<uint8_t> expected;
  } cases[] = {
      {PixelFormat_Grayscale16,
       PixelFormat_Grayscale8,
       {0, 200, 255},
       BytesOf<uint16_t>({0, 200, 255})},
      {PixelFormat_SignedGrayscale16, PixelFormat_Grayscale8, {0, 255}, BytesOf<int16_t>({0, 255})},
      {PixelFormat_Grayscale8,
       PixelFormat_Grayscale16,
       BytesOf<uint16_t>({7, 255, 256, 65535}),
       {7, 255, 255, 255}},
      {PixelFormat_SignedGrayscale16, PixelFormat_Grayscale16,
       BytesOf<uint16_t>({5, 32767, 32768, 65535}), BytesOf<int16_t>({5, 32767, 32767, 32767})},
      {PixelFormat_Grayscale8,
       PixelFormat_SignedGrayscale16,
       BytesOf<int16_t>({-5, 0, 1, 255, 256}),
       {0, 0, 1, 255, 255}},
      {PixelFormat_Grayscale16, PixelFormat_SignedGrayscale16,
       BytesOf<int16_t>({-32768, -1, 0, 32767}), BytesOf<uint16_t>({0, 0, 0, 32767})},
      // Grey weights: white, pure red, pure green, pure blue.
      {PixelFormat_Grayscale8,
       PixelFormat_RGB24,
       {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255},
       {255, 54, 182, 18}},
      {PixelFormat_Grayscale16,
       PixelFormat_RGB24,
       {255, 255, 255, 255, 0, 0},
       BytesOf<uint16_t>({255, 54})},
      {PixelFormat_SignedGrayscale16, PixelFormat_RGB24, {0, 255, 0}, BytesOf<int16_t>({182})},
      {PixelFormat_Float32, PixelFormat_Grayscale8, {3, 255}, BytesOf<float>({3, 255})},
      {PixelFormat_Float32, PixelFormat_Grayscale16, BytesOf<uint16_t>({65535}),
       BytesOf<float>({65535})},
      {PixelFormat_Float32, PixelFormat_Grayscale32, BytesOf<uint32_t>({16777217u, 7}),
       BytesOf<float>({16777216.0f, 7})},
      {PixelFormat_Float32, PixelFormat_SignedGrayscale16, BytesOf<int16_t>({-300}),
       BytesOf<float>({-300})},
      {PixelFormat_Grayscale8, PixelFormat_RGBA32, {0, 255, 0, 9}, {182}},
      {PixelFormat_Grayscale8, PixelFormat_BGRA32, {255, 0, 0, 9}, {18}},
      {PixelFormat_RGB24, PixelFormat_RGBA32, {1, 2, 3, 4}, {1, 2, 3}},
      {PixelFormat_RGB24, PixelFormat_BGRA32, {1, 2, 3, 4}, {3, 2, 1}},
      {PixelFormat_RGBA32, PixelFormat_RGB24, {1, 2, 3}, {1, 2, 3, 255}},
      {PixelFormat_RGB24, PixelFormat_Grayscale8, {9}, {9, 9, 9}},
      {PixelFormat_RGBA32, PixelFormat_Grayscale8, {9}, {9, 9, 9, 255}},
      {PixelFormat_BGRA32, PixelFormat_Grayscale8, {9}, {9, 9, 9, 255}},
      {PixelFormat_BGRA32,
       PixelFormat_Grayscale16,
       BytesOf<uint16_t>({200, 300}),
       {200, 200, 200, 255, 255, 255, 255, 255}},
      {PixelFormat_BGRA32,
       PixelFormat_SignedGrayscale16,
       BytesOf<int16_t>({-4, 300, 17}),
       {0, 0, 0, 255, 255, 255, 255, 255, 17, 17, 17, 255}},
      {PixelFormat_BGRA32, PixelFormat_RGB24, {1, 2, 3}, {3, 2, 1, 255}},
      {PixelFormat_BGRA32, PixelFormat_RGBA32, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {PixelFormat_RGBA32, PixelFormat_BGRA32, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {PixelFormat_RGB24,
       PixelFormat_RGB48,
       BytesOf<uint16_t>({0x12ff, 0x00ff, 0xffff}),
       {0x12, 0x00, 0xff}},
      // Float samples: v + 0.5 truncated, saturated, NaN and negatives giving 0.
      {PixelFormat_Grayscale8,
       PixelFormat_Float32,
       BytesOf<float>({-0.7f, -0.3f, 0.49f, 254.5f, 300.0f, nan, 1e30f}),
       {0, 0, 0, 255, 255, 0, 255}},
      {PixelFormat_Grayscale16, PixelFormat_Float32, BytesOf<float>({70000.0f, 1.5f, -1e30f, nan}),
       BytesOf<uint16_t>({65535, 2, 0, 0})},
      {PixelFormat_RGB24,
       PixelFormat_Float32,
       BytesOf<float>({127.5f, nan}),
       {128, 128, 128, 0, 0, 0}},
  };

  for (const auto& c : cases)
  {
    std::unique_ptr<Image> source = MakeRow(c.source, c.input);
    Image target(c.target, source->GetWidth(), 1, false);
    ImageProcessing::Convert(target, *source);
    // The formats are printed because the table has no case names; without them a failure could
    // not be tied to its entry.
    EXPECT_EQ(c.expected, RowBytes(target)) << "target " << c.target << " from source " << c.source;
  }
}

TEST(ImageProcessing, ConvertChecks)
{
  Image a(PixelFormat_RGB24, 3, 2, false);
  Image b(PixelFormat_RGB24, 3, 3, false);
  // The formats are equal here, so this also shows that the size is checked before the plain copy
  // used for equal formats.
  EXPECT_EQ(ErrorCode_IncompatibleImageSize, CodeOf([&] { ImageProcessing::Convert(a, b); }));

  Image grey16(PixelFormat_Grayscale16, 3, 2, false);
  Image rgba(PixelFormat_RGBA32, 3, 2, false);
  // The sizes match, so the refusal comes from the pair itself: Grayscale16 converts to BGRA32 in
  // the table above, but not to RGBA32.
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { ImageProcessing::Convert(rgba, grey16); }));

  // Equal formats are copied, whatever the format.
  Image g64a(PixelFormat_Grayscale64, 2, 1, false), g64b(PixelFormat_Grayscale64, 2, 1, false);
  // Distinct bytes throughout the 64-bit value would reveal a copy that truncated or reordered a
  // sample.
  ImageProcessing::Set(g64b, 0x123456789abcdefLL);
  ImageProcessing::Convert(g64a, g64b);
  EXPECT_EQ(std::vector<uint64_t>({0x123456789abcdefULL, 0x123456789abcdefULL}),
            Samples<uint64_t>(g64a));

  // Images without pixels pass every check.
  Image e1(PixelFormat_RGB24, 0, 5, false), e2(PixelFormat_Float32, 0, 5, false);
  EXPECT_EQ(ErrorCode_Success, CodeOf([&] { ImageProcessing::Convert(e1, e2); }));
}

TEST(ImageProcessing, CopyWritesOnlyTheRegion)
{
  Image target(PixelFormat_RGB24, 4, 3, false);
  // A background of 1 makes any write outside the region visible in the comparisons below. The
  // fourth argument is alpha, which RGB24 has no room for.
  ImageProcessing::Set(target, 1, 1, 1, 1);

  Image source(PixelFormat_RGB24, 2, 2, false);
  ImageProcessing::Set(source, 9, 8, 7, 0);

  ImageAccessor region;
  // The region covers columns 1 and 2 of rows 1 and 2. Its rows are 6 bytes of pixels, but they
  // lie 12 bytes apart in the parent, so the copy has to advance by each image's own pitch.
  target.GetRegion(region, 1, 1, 2, 2);
  ImageProcessing::Copy(region, source);

  EXPECT_EQ(std::vector<uint8_t>(12, 1), RowBytes(target, 0));
  EXPECT_EQ(std::vector<uint8_t>({1, 1, 1, 9, 8, 7, 9, 8, 7, 1, 1, 1}), RowBytes(target, 1));
  EXPECT_EQ(std::vector<uint8_t>({1, 1, 1, 9, 8, 7, 9, 8, 7, 1, 1, 1}), RowBytes(target, 2));

  Image other(PixelFormat_Grayscale8, 2, 2, false);
  Image smaller(PixelFormat_RGB24, 2, 1, false);
  // Both images are 2x2, so the format is the one thing that differs.
  EXPECT_EQ(ErrorCode_IncompatibleImageFormat,
            CodeOf([&] { ImageProcessing::Copy(other, source); }));
  // Here both the height and the format differ, and the size error is the one reported: the size
  // check comes first.
  EXPECT_EQ(ErrorCode_IncompatibleImageSize,
            CodeOf([&] { ImageProcessing::Copy(smaller, other); }));

  ImageAccessor readOnly;
  target.GetReadOnlyAccessor(readOnly);
  ImageAccessor readOnlyRegion;
  // A region taken from a read-only view is itself read-only. It has the size and format of the
  // source, which leaves write access as the sole reason to refuse.
  readOnly.GetRegion(readOnlyRegion, 0, 0, 2, 2);
  EXPECT_EQ(ErrorCode_ReadOnly, CodeOf([&] { ImageProcessing::Copy(readOnlyRegion, source); }));
}

TEST(ImageProcessing, SetValue)
{
  // The value is narrowed to the channel type by keeping its low bits, not by saturating: 300 -
  // 256 = 44 for 8 bits, and 40000 - 65536 = -25536 for signed 16 bits. For the 8-bit colour
  // formats the low byte goes into each channel, alpha included, so 0x107 fills RGB24 with 7.
  const struct
  {
    PixelFormat format;
    int64_t value;
    std::vector<uint8_t> expected;  // one pixel
  } cases[] = {
      {PixelFormat_Grayscale8, 300, {44}},
      {PixelFormat_Grayscale8, 0, {0}},
      {PixelFormat_Grayscale16, -1, BytesOf<uint16_t>({65535})},
      {PixelFormat_SignedGrayscale16, 40000, BytesOf<int16_t>({-25536})},
      {PixelFormat_Grayscale32, 0x100000005LL, BytesOf<uint32_t>({5})},
      {PixelFormat_Grayscale64, -2, BytesOf<uint64_t>({0xfffffffffffffffeULL})},
      {PixelFormat_Float32, 16777217, BytesOf<float>({16777216.0f})},
      {PixelFormat_RGB24, 0x107, {7, 7, 7}},
      {PixelFormat_RGBA32, 7, {7, 7, 7, 7}},
      {PixelFormat_BGRA32, 7, {7, 7, 7, 7}},
  };

  for (const auto& c : cases)
  {
    Image image(c.format, 3, 2, false);
    ImageProcessing::Set(image, c.value);
    // Two rows of three pixels are checked in full, so that a fill stopping after the first pixel
    // or the first row would fail.
    for (unsigned int y = 0; y < 2; y++)
    {
      std::vector<uint8_t> expected;
      for (int i = 0; i < 3; i++)
      {
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
      }
      EXPECT_EQ(expected, RowBytes(image, y)) << c.format << " " << c.value;
    }
  }

  Image rgb48(PixelFormat_RGB48, 1, 1, false);
  Image rgba64(PixelFormat_RGBA64, 1, 1, false);
  // Formats with 16-bit colour channels are refused, although both can be allocated as images.
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { ImageProcessing::Set(rgb48, 1); }));
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { ImageProcessing::Set(rgba64, 1); }));
}

TEST(ImageProcessing, SetColour)
{
  // The colour is passed as red, green, blue, alpha whatever the memory layout, so BGRA32 stores
  // 30, 20, 10, 40. Grayscale8 stores the weighted sum: (21260 + 143040 + 21660) / 10000 = 18.596,
  // truncated to 18.
  const struct
  {
    PixelFormat format;
    std::vector<uint8_t> expected;
  } cases[] = {
      {PixelFormat_RGB24, {10, 20, 30}},
      {PixelFormat_RGBA32, {10, 20, 30, 40}},
      {PixelFormat_BGRA32, {30, 20, 10, 40}},
      {PixelFormat_Grayscale8, {(2126 * 10 + 7152 * 20 + 722 * 30) / 10000}},
  };

  for (const auto& c : cases)
  {
    Image image(c.format, 1, 1, false);
    ImageProcessing::Set(image, 10, 20, 30, 40);
    EXPECT_EQ(c.expected, RowBytes(image)) << c.format;
  }

  Image grey16(PixelFormat_Grayscale16, 1, 1, false);
  // The grey reduction applies to Grayscale8 but not to Grayscale16.
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { ImageProcessing::Set(grey16, 1, 2, 3, 4); }));
}

TEST(ImageProcessing, SetColourWithAlphaImage)
{
  Image alpha(PixelFormat_Grayscale8, 2, 1, false);
  uint8_t* a = reinterpret_cast<uint8_t*>(alpha.GetBuffer());
  // Two different alphas, one of them 0, show that alpha is read for each pixel and that the
  // colour is written even where the pixel is fully transparent.
  a[0] = 0;
  a[1] = 200;

  Image rgba(PixelFormat_RGBA32, 2, 1, false);
  ImageProcessing::Set(rgba, 1, 2, 3, alpha);
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 0, 1, 2, 3, 200}), RowBytes(rgba));

  Image bgra(PixelFormat_BGRA32, 2, 1, false);
  ImageProcessing::Set(bgra, 1, 2, 3, alpha);
  EXPECT_EQ(std::vector<uint8_t>({3, 2, 1, 0, 3, 2, 1, 200}), RowBytes(bgra));
  // The alpha image is an input and must come out unchanged.
  EXPECT_EQ(std::vector<uint8_t>({0, 200}), RowBytes(alpha));

  // Size first, then the alpha format, then the image format.
  Image wrongSize(PixelFormat_Grayscale16, 3, 1, false);
  Image wrongAlpha(PixelFormat_Grayscale16, 2, 1, false);
  Image rgb(PixelFormat_RGB24, 2, 1, false);
  // This call breaks all three rules at once, so getting the size error proves that the size is
  // tested first.
  EXPECT_EQ(ErrorCode_IncompatibleImageSize,
            CodeOf([&] { ImageProcessing::Set(rgb, 1, 2, 3, wrongSize); }));
  EXPECT_EQ(ErrorCode_NotImplemented,
            CodeOf([&] { ImageProcessing::Set(rgba, 1, 2, 3, wrongAlpha); }));
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { ImageProcessing::Set(rgb, 1, 2, 3, alpha); }));
}

// Conversion happens in place on RGB24 storage, whose three bytes hold Y, Cb and Cr before the
// call and red, green and blue after it. Results are clamped to 0..255 and truncated. For {63, 94,
// 230}, red is 63 + 1.402 x 102 = 206.004, giving 206, and blue is 63 - 1.772 x 34 = 2.752, giving
// 2 where rounding would give 3.
TEST(ImageProcessing, ConvertJpegYCbCrToRgb)
{
  const struct
  {
    std::vector<uint8_t> ycbcr;
    std::vector<uint8_t> rgb;
  } cases[] = {
      {{128, 128, 128}, {128, 128, 128}},
      {{255, 128, 255}, {255, 164, 255}},
      {{0, 0, 0}, {0, 135, 0}},
      {{76, 85, 255}, {254, 0, 0}},
      // A channel just beside an integer: a coefficient changed in its fourth
      // digit, either way, moves one of these bytes.
      {{63, 94, 230}, {206, 1, 2}},
      {{60, 95, 220}, {188, 5, 1}},
      {{60, 101, 92}, {9, 95, 12}},
      {{60, 106, 126}, {57, 68, 21}},
      {{60, 99, 198}, {158, 19, 8}},
      {{60, 106, 133}, {67, 64, 21}},
      {{60, 185, 86}, {1, 70, 161}},
      {{60, 207, 86}, {1, 62, 199}},
  };

  for (const auto& c : cases)
  {
    std::unique_ptr<Image> image = MakeRow(PixelFormat_RGB24, c.ycbcr);
    ImageProcessing::ConvertJpegYCbCrToRgb(*image);
    EXPECT_EQ(c.rgb, RowBytes(*image));
  }

  // A region view converts only its own pixels.
  Image parent(PixelFormat_RGB24, 3, 1, false);
  ImageProcessing::Set(parent, 255, 128, 255, 0);
  ImageAccessor region;
  // The region is the middle pixel alone; its neighbours must keep 255, 128, 255.
  parent.GetRegion(region, 1, 0, 1, 1);
  ImageProcessing::ConvertJpegYCbCrToRgb(region);
  EXPECT_EQ(std::vector<uint8_t>({255, 128, 255, 255, 164, 255, 255, 128, 255}), RowBytes(parent));

  Image rgba(PixelFormat_RGBA32, 1, 1, false);
  // A four-channel image is refused rather than converted with its alpha skipped.
  EXPECT_EQ(ErrorCode_IncompatibleImageFormat,
            CodeOf([&] { ImageProcessing::ConvertJpegYCbCrToRgb(rgba); }));
}

TEST(ImageProcessing, SwapEndianness)
{
  std::unique_ptr<Image> grey16 = MakeRow(PixelFormat_Grayscale16, {0x12, 0x34, 0x56, 0x78});
  ImageProcessing::SwapEndianness(*grey16);
  EXPECT_EQ(std::vector<uint8_t>({0x34, 0x12, 0x78, 0x56}), RowBytes(*grey16));

  // The swap works on each 16-bit channel separately, so the order of the channels in the pixel
  // stays as it was.
  std::unique_ptr<Image> rgb48 = MakeRow(PixelFormat_RGB48, {1, 2, 3, 4, 5, 6});
  ImageProcessing::SwapEndianness(*rgb48);
  EXPECT_EQ(std::vector<uint8_t>({2, 1, 4, 3, 6, 5}), RowBytes(*rgb48));

  // Two floats show that four-byte samples are reversed one by one, not the row as a whole.
  std::unique_ptr<Image> f32 = MakeRow(PixelFormat_Float32, {1, 2, 3, 4, 5, 6, 7, 8});
  ImageProcessing::SwapEndianness(*f32);
  EXPECT_EQ(std::vector<uint8_t>({4, 3, 2, 1, 8, 7, 6, 5}), RowBytes(*f32));

  // Single-byte formats are left alone, even through a read-only view.
  std::unique_ptr<Image> rgb = MakeRow(PixelFormat_RGB24, {1, 2, 3});
  ImageAccessor readOnly;
  rgb->GetReadOnlyAccessor(readOnly);
  // With one-byte samples there is nothing to write, and the call must return before asking for a
  // writable buffer, which a read-only view would refuse with an exception.
  EXPECT_EQ(ErrorCode_Success, CodeOf([&] { ImageProcessing::SwapEndianness(readOnly); }));
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), RowBytes(*rgb));

  Image g64(PixelFormat_Grayscale64, 1, 1, false);
  // Eight-byte samples are not handled, and the call says so instead of leaving the data silently
  // unswapped.
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { ImageProcessing::SwapEndianness(g64); }));
}

// Each target pixel takes the source pixel under its centre, at (x + 0.5) x source width / target
// width, rounded down. Going from 4 to 2 columns, the centres fall at 1.0 and 3.0, which picks 20
// and 40 rather than 10 and 30. Going from 4 to 8, they fall at 0.25, 0.75, 1.25 and so on, so
// each value appears twice.
TEST(ImageProcessing, ResizeNearestNeighbour)
{
  std::unique_ptr<Image> row = MakeRow(PixelFormat_Grayscale8, {10, 20, 30, 40});

  Image half(PixelFormat_Grayscale8, 2, 1, false);
  ImageProcessing::Resize(half, *row);
  EXPECT_EQ(std::vector<uint8_t>({20, 40}), RowBytes(half));

  Image twice(PixelFormat_Grayscale8, 8, 1, false);
  ImageProcessing::Resize(twice, *row);
  EXPECT_EQ(std::vector<uint8_t>({10, 10, 20, 20, 30, 30, 40, 40}), RowBytes(twice));

  // Whole pixels and rows are sampled, in 2D and for every handled format.
  Image rgb(PixelFormat_RGB24, 2, 2, false);
  uint8_t* p = reinterpret_cast<uint8_t*>(rgb.GetBuffer());
  // Rows are packed, so byte i belongs to row i / 6, and each pixel holds three consecutive
  // numbers that identify it in the results.
  for (unsigned int i = 0; i < 12; i++)
  {
    p[i] = static_cast<uint8_t>(i);
  }
  Image rgbLarge(PixelFormat_RGB24, 3, 4, false);
  ImageProcessing::Resize(rgbLarge, rgb);
  // Columns 0, 1, 1 (centres at 0.33, 1.0, 1.67) and rows 0, 0, 1, 1.
  EXPECT_EQ(std::vector<uint8_t>({0, 1, 2, 3, 4, 5, 3, 4, 5}), RowBytes(rgbLarge, 0));
  EXPECT_EQ(std::vector<uint8_t>({0, 1, 2, 3, 4, 5, 3, 4, 5}), RowBytes(rgbLarge, 1));
  EXPECT_EQ(std::vector<uint8_t>({6, 7, 8, 9, 10, 11, 9, 10, 11}), RowBytes(rgbLarge, 2));
  EXPECT_EQ(std::vector<uint8_t>({6, 7, 8, 9, 10, 11, 9, 10, 11}), RowBytes(rgbLarge, 3));

  // Values are copied and never blended: averaging 1.5 and -2.0 would produce numbers absent from
  // the source.
  std::unique_ptr<Image> floats = MakeRow(PixelFormat_Float32, BytesOf<float>({1.5f, -2.0f}));
  Image floatsLarge(PixelFormat_Float32, 4, 1, false);
  ImageProcessing::Resize(floatsLarge, *floats);
  EXPECT_EQ(std::vector<float>({1.5f, 1.5f, -2.0f, -2.0f}), Samples<float>(floatsLarge));
}

TEST(ImageProcessing, ResizeChecks)
{
  Image g8(PixelFormat_Grayscale8, 2, 2, false);
  Image rgb(PixelFormat_RGB24, 2, 2, false);
  EXPECT_EQ(ErrorCode_IncompatibleImageFormat, CodeOf([&] { ImageProcessing::Resize(rgb, g8); }));

  std::unique_ptr<Image> g16 = MakeRow(PixelFormat_Grayscale16, BytesOf<uint16_t>({1000, 2000}));
  // Grayscale16 is accepted when the sizes are equal, since no sampling is needed and the pixels
  // are just copied. The same format with another width is refused further down.
  Image g16Same(PixelFormat_Grayscale16, 2, 1, false);
  ImageProcessing::Resize(g16Same, *g16);
  EXPECT_EQ(std::vector<uint16_t>({1000, 2000}), Samples<uint16_t>(g16Same));

  Image g16Other(PixelFormat_Grayscale16, 3, 1, false);
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { ImageProcessing::Resize(g16Other, *g16); }));

  Image empty(PixelFormat_RGB24, 0, 0, false);
  Image target(PixelFormat_RGB24, 2, 2, false);
  // Filling with 9 first proves that the zeros seen afterwards were written by Resize. With an
  // empty source there is no pixel to sample, so the target is cleared.
  ImageProcessing::Set(target, 9);
  ImageProcessing::Resize(target, empty);
  EXPECT_EQ(std::vector<uint8_t>(6, 0), RowBytes(target, 0));
  EXPECT_EQ(std::vector<uint8_t>(6, 0), RowBytes(target, 1));
}

TEST(ImageProcessing, Halve)
{
  Image one(PixelFormat_Grayscale8, 1, 1, false);
  // Halve returns a new image that the caller must delete, hence the unique_ptr. Both dimensions
  // are divided by two and rounded down, so a 1x1 image gives 0x0 and not an error.
  std::unique_ptr<Image> nothing(ImageProcessing::Halve(one, false));
  EXPECT_EQ(0u, nothing->GetWidth());
  EXPECT_EQ(0u, nothing->GetHeight());

  Image source(PixelFormat_Grayscale8, 5, 3, false);
  uint8_t* p = reinterpret_cast<uint8_t*>(source.GetBuffer());
  for (unsigned int i = 0; i < 15; i++)
  {
    p[i] = static_cast<uint8_t>(i);
  }
  // The size 5x3 becomes 2x1. Rounding the centres down selects columns 1 and 3 of row 1, that is
  // 1 x 5 + 1 = 6 and 1 x 5 + 3 = 8.
  std::unique_ptr<Image> half(ImageProcessing::Halve(source, true));
  EXPECT_EQ(2u, half->GetWidth());
  EXPECT_EQ(1u, half->GetHeight());
  // Centres at source columns 1.25 and 3.75, row 1.5.
  EXPECT_EQ(std::vector<uint8_t>({6, 8}), RowBytes(*half));
}

TEST(ImageProcessing, Flips)
{
  std::unique_ptr<Image> row = MakeRow(PixelFormat_Grayscale8, {1, 2, 3});
  ImageProcessing::FlipX(*row);
  EXPECT_EQ(std::vector<uint8_t>({3, 2, 1}), RowBytes(*row));
  // FlipY exchanges rows, so a single row stays as FlipX left it.
  ImageProcessing::FlipY(*row);
  EXPECT_EQ(std::vector<uint8_t>({3, 2, 1}), RowBytes(*row));

  std::unique_ptr<Image> rgb = MakeRow(PixelFormat_RGB24, {1, 2, 3, 4, 5, 6});
  // Pixels move as units of three bytes; reversing the bytes themselves would give 6, 5, 4 and
  // swap red with blue.
  ImageProcessing::FlipX(*rgb);
  EXPECT_EQ(std::vector<uint8_t>({4, 5, 6, 1, 2, 3}), RowBytes(*rgb));

  Image column(PixelFormat_Grayscale8, 1, 3, false);
  uint8_t* p = reinterpret_cast<uint8_t*>(column.GetBuffer());
  p[0] = 1;
  p[1] = 2;
  p[2] = 3;
  // On an image one pixel wide FlipX changes nothing, so the reversed order below comes from
  // FlipY. With three rows the middle one stays in place.
  ImageProcessing::FlipX(column);
  ImageProcessing::FlipY(column);
  EXPECT_EQ(std::vector<uint8_t>({3, 2, 1}), Grey8(column));

  Image floats(PixelFormat_Float32, 2, 2, false);
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { ImageProcessing::FlipX(floats); }));
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { ImageProcessing::FlipY(floats); }));
}

TEST(ImageProcessing, SeparableConvolution)
{
  // The horizontal kernel is divided by the sum of its weights, and its anchor is the index of the
  // weight that falls on the current pixel. Pixels beyond the ends repeat the edge value. With {1,
  // 2, 1}, a neighbour of 255 gives 255 / 4 = 63.75: 63 when truncated, 64 when rounded. With {0,
  // 1} and anchor 0 each pixel takes its right neighbour, so {1, 2, 3} becomes {2, 3, 3}.
  const struct
  {
    std::vector<uint8_t> row;
    std::vector<float> horizontal;
    size_t anchor;
    bool useRound;
    std::vector<uint8_t> expected;
  } cases[] = {
      {{0, 0, 255, 0, 0}, {1, 2, 1}, 1, false, {0, 63, 127, 63, 0}},
      {{0, 0, 255, 0, 0}, {1, 2, 1}, 1, true, {0, 64, 128, 64, 0}},
      {{1, 2, 3}, {0, 1}, 0, false, {2, 3, 3}},
      {{1, 2, 3}, {1, 0}, 1, false, {1, 1, 2}},
      // A kernel longer than the row takes the tested path everywhere.
      {{10, 20}, {1, 1, 1, 1, 1}, 2, true, {14, 16}},
      // Negative results clamp to 0.
      {{0, 100, 0}, {-1, 3, -1}, 1, false, {0, 255, 0}},
  };

  for (const auto& c : cases)
  {
    std::unique_ptr<Image> image = MakeRow(PixelFormat_Grayscale8, c.row);
    // The vertical kernel {1} with anchor 0 has no effect, which leaves the horizontal pass alone
    // to be observed.
    ImageProcessing::SeparableConvolution(*image, c.horizontal, c.anchor, {1}, 0, c.useRound);
    EXPECT_EQ(c.expected, RowBytes(*image));
  }

  // Vertical pass, with the edge rows repeated, on each RGB channel apart.
  Image column(PixelFormat_RGB24, 1, 3, false);
  uint8_t* p = reinterpret_cast<uint8_t*>(column.GetBuffer());
  const uint8_t values[9] = {0, 30, 90, 0, 60, 90, 255, 90, 90};
  memcpy(p, values, 9);
  // Red is 0, 0, 255 down the column: the middle gives (0 + 0 + 255) / 4 = 63.75, rounded to 64,
  // and the last row, with its edge repeated, gives (0 + 510 + 255) / 4 = 191.25, or 191. Green
  // starts with (30 + 60 + 60) / 4 = 37.5, rounded to 38.
  ImageProcessing::SeparableConvolution(column, {1}, 0, {1, 2, 1}, 1, true);
  EXPECT_EQ(std::vector<uint8_t>({0, 38, 90, 64, 60, 90, 191, 83, 90}), Grey8(column));
}

TEST(ImageProcessing, SeparableConvolutionChecks)
{
  Image image(PixelFormat_Grayscale8, 4, 4, false);

  try
  {
    // The weights add up to 0, and since the kernel is normalised by its sum, there is nothing
    // valid to divide by.
    ImageProcessing::SeparableConvolution(image, {1, -1}, 0, {1}, 0, false);
    FAIL();
  }
  catch (MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
    EXPECT_STREQ("Singular convolution kernel", e.GetDetails());
  }

  // Malformed kernels: an empty one on either axis, or an anchor equal to the kernel's length, one
  // past its last index. They share their error code with the singular kernel, so the missing
  // details are what tells the two refusals apart.
  const struct
  {
    std::vector<float> horizontal;
    size_t horizontalAnchor;
    std::vector<float> vertical;
    size_t verticalAnchor;
  } refused[] = {
      {{}, 0, {1}, 0},
      {{1}, 0, {}, 0},
      {{1, 2}, 2, {1}, 0},
      {{1}, 0, {1, 2, 3}, 3},
  };

  for (const auto& c : refused)
  {
    try
    {
      ImageProcessing::SeparableConvolution(image, c.horizontal, c.horizontalAnchor, c.vertical,
                                            c.verticalAnchor, false);
      // Unlike FAIL, this records the failure without leaving the test, so the remaining entries
      // still run.
      ADD_FAILURE();
    }
    catch (MorvaneException& e)
    {
      EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
      EXPECT_FALSE(e.HasDetails());
    }
  }

  Image floats(PixelFormat_Float32, 2, 2, false);
  EXPECT_EQ(ErrorCode_NotImplemented,
            CodeOf([&] { ImageProcessing::SeparableConvolution(floats, {1}, 0, {1}, 0, false); }));

  // NaN coefficients give 0 rather than an undefined conversion.
  std::unique_ptr<Image> row = MakeRow(PixelFormat_Grayscale8, {1, 2, 3});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (bool useRound : {false, true})
  {
    // The sum of 1 and NaN is NaN, which does not count as a zero sum, so no exception is raised.
    // The second round starts from the zeros left by the first; 0 x NaN is still NaN, so it tests
    // the rounding path all the same.
    ImageProcessing::SeparableConvolution(*row, {1, nan}, 0, {1}, 0, useRound);
    EXPECT_EQ(std::vector<uint8_t>({0, 0, 0}), RowBytes(*row));
  }
}

TEST(ImageProcessing, SmoothGaussianKeepsUniformImages)
{
  // Size 1 is smaller than the 5x5 kernel, so each weight outside the centre falls on a repeated
  // edge pixel. Size 7 also has interior pixels. In both, a uniform colour must come back exactly,
  // which requires the weights to sum to 1.
  for (unsigned int size : {1u, 7u})
  {
    Image image(PixelFormat_RGB24, size, size, false);
    ImageProcessing::Set(image, 200, 17, 3, 0);
    ImageProcessing::SmoothGaussian5x5(image, true);
    for (unsigned int y = 0; y < size; y++)
    {
      const std::vector<uint8_t> row = RowBytes(image, y);
      for (unsigned int x = 0; x < size; x++)
      {
        EXPECT_EQ(200, row[3 * x]);
        EXPECT_EQ(17, row[3 * x + 1]);
        EXPECT_EQ(3, row[3 * x + 2]);
      }
    }
  }

  // A single bright pixel spreads by the binomial weights.
  Image dot(PixelFormat_Grayscale8, 5, 5, false);
  ImageProcessing::Set(dot, 0);
  // The bright pixel sits in the centre, so the five columns of row 0 are weighted by 1, 4, 6, 4,
  // 1. The corner gets 255 / 256, which truncates to 0.
  reinterpret_cast<uint8_t*>(dot.GetRow(2))[2] = 255;
  ImageProcessing::SmoothGaussian5x5(dot, false);
  EXPECT_EQ(std::vector<uint8_t>({0, 3, 5, 3, 0}), RowBytes(dot, 0));  // 255 x {4,6,4} / 256
  EXPECT_EQ(35, RowBytes(dot, 2)[2]);                                  // 255 x 36 / 256
}

TEST(ImageProcessing, FitSize)
{
  Image source(PixelFormat_Grayscale8, 4, 2, false);
  ImageProcessing::Set(source, 9);

  Image target(PixelFormat_Grayscale8, 4, 4, false);
  // The background of 1 shows that FitSize clears what the source does not cover. The 4x2 source
  // already fits the width, so it is centred with one blank row above and one below.
  ImageProcessing::Set(target, 1);
  ImageProcessing::FitSize(target, source);
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0}), Grey8(target));

  // Fitting 4x2 into 2x4 halves it to 2x1. Three rows are left over, and (4 - 1) / 2 rounded down
  // puts the image on row 1.
  std::unique_ptr<Image> made(ImageProcessing::FitSize(source, 2, 4));
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 9, 9, 0, 0, 0, 0}), Grey8(*made));

  // A source without pixels divides by zero: the rounding refuses the NaN.
  Image empty(PixelFormat_Grayscale8, 0, 0, false);
  EXPECT_THROW(ImageProcessing::FitSize(target, empty), std::runtime_error);
}

TEST(ImageProcessing, FitSizeKeepAspectRatio)
{
  Image source(PixelFormat_RGB24, 100, 50, false);
  ImageProcessing::Set(source, 50, 60, 70, 0);

  std::unique_ptr<Image> fitted(ImageProcessing::FitSizeKeepAspectRatio(source, 60, 60));
  // Assertions stop the test here if the size is wrong, because the loops below would then read
  // outside the image.
  ASSERT_EQ(60u, fitted->GetWidth());
  ASSERT_EQ(60u, fitted->GetHeight());

  for (unsigned int y = 0; y < 60; y++)
  {
    const std::vector<uint8_t> row = RowBytes(*fitted, y);
    // The scale is the smaller of 60 / 100 and 60 / 50, so the image becomes 60x30 and starts at
    // row (60 - 30) / 2 = 15. It fills the full width, so the band does not depend on x.
    const bool band = (y >= 15 && y < 45);
    for (unsigned int x = 0; x < 60; x++)
    {
      EXPECT_EQ(band ? 50 : 0, row[3 * x]) << x << "," << y;
      EXPECT_EQ(band ? 70 : 0, row[3 * x + 2]) << x << "," << y;
    }
  }

  // A requested width of 0 leaves nothing to draw, yet the result still has the requested size.
  std::unique_ptr<Image> none(ImageProcessing::FitSizeKeepAspectRatio(source, 0, 10));
  EXPECT_EQ(0u, none->GetWidth());
  EXPECT_EQ(10u, none->GetHeight());
}
