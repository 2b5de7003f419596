/*
 * Converts colors along the chain of 8-bit RGB, floating-point sRGB, XYZ and L*a*b*, with one
 * constructor for each step in each direction, so a longer conversion is made by chaining them.
 * Nominal sRGB components and the Y of XYZ run from 0 to 1, while the reference white is stored on
 * a scale of 100. Values outside the nominal range pass through the floating-point steps and are
 * clamped only on conversion to integers. The last step links L*a*b* to the three 16-bit numbers
 * of a DICOM attribute. Nothing is shared between calls except constants.
 */
#include "wsi/ColorSpaces.h"

#include <cmath>
#include <vector>

#include <boost/math/special_functions/round.hpp>

#include "framework/core/SerializationToolbox.h"
#include "framework/core/Toolbox.h"

namespace MorvaneWSI
{
namespace
{
// D65 reference white, in the 0..100 scale of the L*a*b* formulas.
const float WHITE_X_ = 95.0489f;
const float WHITE_Y_ = 100.0f;
const float WHITE_Z_ = 108.884f;

// Breakpoints of the CIE L*a*b* transform: (6/29)^3 and 6/29, and 4/29.
const float LAB_EPSILON_ = 0.008856453f;
const float LAB_DELTA_ = 0.20689656f;
const float LAB_OFFSET_ = 0.13793103f;

// Removes the sRGB transfer curve: 0.5 becomes about 0.214. Negative input takes the straight
// segment, so the power never sees a negative base.
float ToLinear(float v)
{
  if (v <= 0.04045f)
  {
    return v / 12.92f;
  }
  else
  {
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
  }
}

// Inverse of ToLinear. A negative value, from a color that sRGB cannot represent, stays negative
// here.
float ToCompanded(float v)
{
  if (v <= 0.0031308f)
  {
    return 12.92f * v;
  }
  else
  {
    return 1.055f * std::pow(v, 0.41666666f) - 0.055f;
  }
}

float LabForward(float t)
{
  if (t > LAB_EPSILON_)
  {
    return std::pow(t, 0.33333334f);
  }
  else
  {
    // The factor is 1 / (6/29)^2, which makes the line meet the cube root at the breakpoint, where
    // both give about 0.2069.
    return t / 3.0f * 23.361109f + LAB_OFFSET_;
  }
}

float LabInverse(float t)
{
  if (t > LAB_DELTA_)
  {
    return std::pow(t, 3.0f);
  }
  else
  {
    // The factor is 3 * (6/29)^2, which undoes the straight segment of LabForward.
    return (t - LAB_OFFSET_) * 0.12841856f;
  }
}

// Clamps before rounding, so the cast always receives 0 to 255. A value of 0.5 gives 127.5,
// rounded to 128.
uint8_t ToByte(float v)
{
  if (v < 0.0f)
  {
    return 0;
  }
  else if (v >= 1.0f)
  {
    return 255;
  }
  else
  {
    return static_cast<uint8_t>(boost::math::iround(v * 255.0f));
  }
}

// Maps [low, high] onto 0..65535, saturating outside.
uint16_t ToDicomNumber(float v, float low, float high)
{
  if (v <= low)
  {
    return 0;
  }
  else if (v >= high)
  {
    return 65535;
  }
  else
  {
    return static_cast<uint16_t>(boost::math::iround((v - low) / (high - low) * 65535.0f));
  }
}
}  // namespace

RGBColor::RGBColor(const sRGBColor& color)
    : red_(ToByte(color.GetR())), green_(ToByte(color.GetG())), blue_(ToByte(color.GetB()))
{
}

sRGBColor::sRGBColor(const RGBColor& color)
    : r_(static_cast<float>(color.GetRed()) / 255.0f),
      g_(static_cast<float>(color.GetGreen()) / 255.0f),
      b_(static_cast<float>(color.GetBlue()) / 255.0f)
{
}

sRGBColor::sRGBColor(const XYZColor& color)
{
  const float x = color.GetX();
  const float y = color.GetY();
  const float z = color.GetZ();

  // Inverse of the matrix in the XYZ constructor below, so the two sets of coefficients must
  // change together.
  const float r = 3.2404542f * x - 1.5371385f * y - 0.4985314f * z;
  const float g = -0.969266f * x + 1.8760108f * y + 0.041556f * z;
  const float b = 0.0556434f * x - 0.2040259f * y + 1.0572252f * z;

  r_ = ToCompanded(r);
  g_ = ToCompanded(g);
  b_ = ToCompanded(b);
}

XYZColor::XYZColor(const sRGBColor& color)
{
  const float r = ToLinear(color.GetR());
  const float g = ToLinear(color.GetG());
  const float b = ToLinear(color.GetB());

  // The parentheses fix the order of the additions, and another order could change the last bits
  // of the result. The Y coefficients sum to 1, so white gives a Y of about 1.
  x_ = (0.4124564f * r + 0.3575761f * g) + 0.1804375f * b;
  y_ = (0.2126729f * r + 0.7151522f * g) + 0.072175f * b;
  z_ = (0.0193339f * r + 0.119192f * g) + 0.9503041f * b;
}

XYZColor::XYZColor(const LABColor& color)
{
  const float fy = (color.GetL() + 16.0f) / 116.0f;
  const float fx = color.GetA() / 500.0f + fy;
  const float fz = color.GetB() / -200.0f + fy;

  // The division by 100 brings the result back to the scale of XYZColor. With L = 100 and a = b =
  // 0, all three arguments are 1 and the result is the reference white.
  x_ = LabInverse(fx) * WHITE_X_ / 100.0f;
  y_ = LabInverse(fy) * WHITE_Y_ / 100.0f;
  z_ = LabInverse(fz) * WHITE_Z_ / 100.0f;
}

LABColor::LABColor(const XYZColor& color)
{
  const float fx = LabForward(color.GetX() * 100.0f / WHITE_X_);
  const float fy = LabForward(color.GetY() * 100.0f / WHITE_Y_);
  const float fz = LabForward(color.GetZ() * 100.0f / WHITE_Z_);

  l_ = 116.0f * fy - 16.0f;
  a_ = (fx - fy) * 500.0f;
  b_ = (fy - fz) * 200.0f;
}

void LABColor::EncodeDicomRecommendedAbsentPixelCIELab(uint16_t target[3]) const
{
  target[0] = ToDicomNumber(l_, 0.0f, 100.0f);
  // The range is 255 wide, so each unit takes 257 steps, and a neutral 0 is stored as 128 * 257 =
  // 32896.
  target[1] = ToDicomNumber(a_, -128.0f, 127.0f);
  target[2] = ToDicomNumber(b_, -128.0f, 127.0f);
}

// Reverses the encoding up to its rounding: 65535 gives L = 100, and 32896 gives about 0 for a or
// b.
LABColor LABColor::DecodeDicomRecommendedAbsentPixelCIELab(uint16_t l, uint16_t a, uint16_t b)
{
  return LABColor(static_cast<float>(l) / 65535.0f * 100.0f,
                  static_cast<float>(a) / 65535.0f * 255.0f - 128.0f,
                  static_cast<float>(b) / 65535.0f * 255.0f - 128.0f);
}

// Reads three numbers separated by backslashes. On any failure it returns false and leaves the
// target untouched.
bool LABColor::DecodeDicomRecommendedAbsentPixelCIELab(LABColor& target, const std::string& tag)
{
  std::vector<std::string> tokens;
  Morvane::Toolbox::TokenizeString(tokens, tag, '\\');

  if (tokens.size() != 3)
  {
    return false;
  }

  uint32_t values[3];
  for (size_t i = 0; i < 3; i++)
  {
    // The value is compared only after a successful parse. Without the upper limit, the cast below
    // would wrap 65536 to 0.
    if (!Morvane::SerializationToolbox::ParseUnsignedInteger32(values[i], tokens[i]) ||
        values[i] > 65535)
    {
      return false;
    }
  }

  target = DecodeDicomRecommendedAbsentPixelCIELab(static_cast<uint16_t>(values[0]),
                                                   static_cast<uint16_t>(values[1]),
                                                   static_cast<uint16_t>(values[2]));
  return true;
}
}  // namespace MorvaneWSI
