/*
 * Tests the conversions between DICOM background text, L*a*b*, XYZ, sRGB and bytes. Each colour
 * type is constructed from its neighbour, so nesting the constructors carries a colour along the
 * whole chain, as BackgroundOf does. The tests take the chain as a whole first, then the text
 * parser, the 16-bit encoding and the rounding to bytes, and finally round trips that must return
 * the same bytes.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "wsi/ColorSpaces.h"

using namespace MorvaneWSI;

namespace
{
// The road of a slide's background: DICOM text, L*a*b*, XYZ, sRGB, bytes.
bool BackgroundOf(RGBColor& target, const std::string& text)
{
  // Decoding goes into a local, so a refused text leaves target as it was.
  LABColor lab;
  if (!LABColor::DecodeDicomRecommendedAbsentPixelCIELab(lab, text))
  {
    return false;
  }
  target = RGBColor(sRGBColor(XYZColor(lab)));
  return true;
}
}  // namespace

TEST(ColorSpaces, DicomBackgroundToBytes)
{
  // 32896 is the neutral a* and b*: 32896 / 257 - 128 = 0, which is why the three channels come
  // out equal. 32768 gives L* = 32768 / 65535 * 100 = 50.0008.
  const struct
  {
    const char* text;
    uint8_t grey;
  } cases[] = {
      {"65535\\32896\\32896", 255},
      {"0\\32896\\32896", 0},
      {"32768\\32896\\32896", 119},
      {" 32768 \\ 32896\\32896 ", 119},
  };

  for (const auto& c : cases)
  {
    // The start values differ from the expected greys, so a conversion that writes nothing is
    // noticed.
    RGBColor rgb(1, 2, 3);
    ASSERT_TRUE(BackgroundOf(rgb, c.text)) << c.text;
    EXPECT_EQ(c.grey, rgb.GetRed()) << c.text;
    EXPECT_EQ(c.grey, rgb.GetGreen()) << c.text;
    EXPECT_EQ(c.grey, rgb.GetBlue()) << c.text;
  }

  LABColor lab;
  ASSERT_TRUE(LABColor::DecodeDicomRecommendedAbsentPixelCIELab(lab, "32768\\32896\\32896"));
  EXPECT_NEAR(50.0008f, lab.GetL(), 1e-4);
  EXPECT_NEAR(0.0f, lab.GetA(), 1e-4);
  EXPECT_NEAR(0.0f, lab.GetB(), 1e-4);

  ASSERT_TRUE(LABColor::DecodeDicomRecommendedAbsentPixelCIELab(lab, "65535\\32896\\32896"));
  EXPECT_FLOAT_EQ(100.0f, lab.GetL());
}

TEST(ColorSpaces, MalformedDicomTextLeavesTheTarget)
{
  // Covers too few and too many numbers, a trailing separator, values just outside 0 to 65535,
  // letters, and a fraction. Decoding must be all or nothing: in "1\\x\\3" the first number is
  // fine, yet L* must not change.
  const char* cases[] = {
      "1\\2",     "1\\2\\3\\4", "1\\2\\3\\", "",          "65536\\0\\0",
      "-1\\0\\0", "1\\x\\3",    "1\\\\3",    "1.5\\2\\3",
  };

  for (const char* text : cases)
  {
    LABColor lab(1, 2, 3);
    EXPECT_FALSE(LABColor::DecodeDicomRecommendedAbsentPixelCIELab(lab, text)) << text;
    EXPECT_EQ(1.0f, lab.GetL()) << text;
    EXPECT_EQ(2.0f, lab.GetA()) << text;
    EXPECT_EQ(3.0f, lab.GetB()) << text;
  }

  LABColor lab;
  EXPECT_TRUE(LABColor::DecodeDicomRecommendedAbsentPixelCIELab(lab, " 1\\ 2 \\3 "));
  EXPECT_FLOAT_EQ(1.0f / 65535.0f * 100.0f, lab.GetL());
}

TEST(ColorSpaces, DicomNumbers)
{
  // L* is scaled by 65535 / 100, and a* and b* by 257 after adding 128: a* = 1 gives 129 * 257 =
  // 33153. Inputs outside the range are clamped first, so 300 ends as 65535 and -300 as 0. For
  // -127.9 the result 25.7 is rounded to 26, not cut to 25.
  const struct
  {
    float l, a, b;
    uint16_t expected[3];
  } cases[] = {
      {50, 0, 0, {32768, 32896, 32896}},  // 32767.5 rounds away from zero
      {100, 127, -128, {65535, 65535, 0}},  {120, 300, -300, {65535, 65535, 0}},
      {0, -127.9f, 126.9f, {0, 26, 65509}}, {-5, -128, 127, {0, 0, 65535}},
      {25, 1, -1, {16384, 33153, 32639}},
  };

  for (const auto& c : cases)
  {
    uint16_t numbers[3] = {1, 1, 1};
    LABColor(c.l, c.a, c.b).EncodeDicomRecommendedAbsentPixelCIELab(numbers);
    EXPECT_EQ(c.expected[0], numbers[0]) << c.l;
    EXPECT_EQ(c.expected[1], numbers[1]) << c.a;
    EXPECT_EQ(c.expected[2], numbers[2]) << c.b;
  }

  // The number overload is the way back; the ends of the 16-bit range must meet the ends of L* and
  // of a* and b* exactly.
  const LABColor low = LABColor::DecodeDicomRecommendedAbsentPixelCIELab(0, 0, 0);
  EXPECT_FLOAT_EQ(0.0f, low.GetL());
  EXPECT_FLOAT_EQ(-128.0f, low.GetA());
  EXPECT_FLOAT_EQ(-128.0f, low.GetB());

  const LABColor high = LABColor::DecodeDicomRecommendedAbsentPixelCIELab(65535, 65535, 65535);
  EXPECT_FLOAT_EQ(100.0f, high.GetL());
  EXPECT_FLOAT_EQ(127.0f, high.GetA());
  EXPECT_FLOAT_EQ(127.0f, high.GetB());
}

TEST(ColorSpaces, sRGBToBytes)
{
  // 0.5 * 255 = 127.5 is rounded up to 128, while values below 0 or above 1 are clamped to 0 or
  // 255.
  const struct
  {
    float value;
    uint8_t byte;
  } cases[] = {{0.5f, 128}, {-0.01f, 0}, {0.0f, 0}, {1.0f, 255}, {1.2f, 255}, {0.2f, 51}};

  for (const auto& c : cases)
  {
    // Green stays 0 between two equal channels, so a mix-up with a neighbour shows.
    const RGBColor rgb(sRGBColor(c.value, 0.0f, c.value));
    EXPECT_EQ(c.byte, rgb.GetRed()) << c.value;
    EXPECT_EQ(0, rgb.GetGreen());
    EXPECT_EQ(c.byte, rgb.GetBlue()) << c.value;
  }

  // NaN has no place in the range to be clamped to, so it must raise an error instead of yielding
  // some byte.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW(RGBColor(sRGBColor(nan, 0, 0)), std::runtime_error);
}

TEST(ColorSpaces, ChainOfNeighbours)
{
  // sRGB primaries and white through XYZ and L*a*b*, against the standard
  // D65 values.
  const sRGBColor white(RGBColor(255, 255, 255));
  EXPECT_FLOAT_EQ(1.0f, white.GetR());

  const XYZColor xyz(white);
  EXPECT_NEAR(0.950470f, xyz.GetX(), 1e-4);
  EXPECT_NEAR(1.0f, xyz.GetY(), 1e-4);
  EXPECT_NEAR(1.088830f, xyz.GetZ(), 1e-4);

  const XYZColor red(sRGBColor(RGBColor(255, 0, 0)));
  EXPECT_NEAR(0.4124564f, red.GetX(), 1e-6);
  EXPECT_NEAR(0.2126729f, red.GetY(), 1e-6);

  const LABColor redLab(red);
  EXPECT_NEAR(53.24f, redLab.GetL(), 0.01);
  EXPECT_NEAR(80.09f, redLab.GetA(), 0.05);
  EXPECT_NEAR(67.20f, redLab.GetB(), 0.05);

  // Dark values take the linear segments of both transforms.
  const RGBColor dark(sRGBColor(XYZColor(sRGBColor(RGBColor(3, 7, 2)))));
  // The sRGB curve is linear up to 0.04045; the largest byte here, 7, is 7 / 255 = 0.027.
  EXPECT_EQ(3, dark.GetRed());
  EXPECT_EQ(7, dark.GetGreen());
  EXPECT_EQ(2, dark.GetBlue());

  // With blue held at 0, the colours other than black are not neutral, so a* and b* take part in
  // the round trip.
  for (int v : {0, 1, 10, 64, 128, 200, 254, 255})
  {
    const uint8_t byte = static_cast<uint8_t>(v);
    const RGBColor back(
        sRGBColor(XYZColor(LABColor(XYZColor(sRGBColor(RGBColor(byte, byte, 0)))))));
    EXPECT_EQ(byte, back.GetRed()) << v;
    EXPECT_EQ(byte, back.GetGreen()) << v;
    EXPECT_EQ(0, back.GetBlue()) << v;
  }
}
