#pragma once

#include <stdint.h>

#include <string>

namespace MorvaneWSI
{
class sRGBColor;
class XYZColor;
class LABColor;

// A colour as three bytes. Conversions between spaces only go from one space
// to its neighbour: RGB <-> sRGB <-> XYZ <-> L*a*b*. All arithmetic is single
// precision, in the order the formulas are written, so results are reproducible.
class RGBColor
{
 public:
  RGBColor(uint8_t red, uint8_t green, uint8_t blue) : red_(red), green_(green), blue_(blue) {}

  // Clamps each component to [0, 1] and rounds v * 255 to the nearest byte
  // (ties away from zero). A component that is not a finite number throws
  // boost::math::rounding_error.
  explicit RGBColor(const sRGBColor& color);

  uint8_t GetRed() const { return red_; }
  uint8_t GetGreen() const { return green_; }
  uint8_t GetBlue() const { return blue_; }

 private:
  uint8_t red_;
  uint8_t green_;
  uint8_t blue_;
};

// A companded sRGB colour, components nominally in [0, 1] but never clamped.
class sRGBColor
{
 public:
  sRGBColor(float r, float g, float b) : r_(r), g_(g), b_(b) {}

  // Each byte divided by 255.
  explicit sRGBColor(const RGBColor& color);

  // Linear sRGB matrix (D65), then sRGB companding.
  explicit sRGBColor(const XYZColor& color);

  float GetR() const { return r_; }
  float GetG() const { return g_; }
  float GetB() const { return b_; }

 private:
  float r_;
  float g_;
  float b_;
};

// CIE XYZ relative to a white of y = 1 (D65 white: about 0.950489, 1, 1.08884).
class XYZColor
{
 public:
  XYZColor(float x, float y, float z) : x_(x), y_(y), z_(z) {}

  // Inverse sRGB companding, then the sRGB-to-XYZ matrix.
  explicit XYZColor(const sRGBColor& color);

  // Inverse L*a*b* transform with the D65 white.
  explicit XYZColor(const LABColor& color);

  float GetX() const { return x_; }
  float GetY() const { return y_; }
  float GetZ() const { return z_; }

 private:
  float x_;
  float y_;
  float z_;
};

// CIE L*a*b* with the D65 white; L* nominally 0..100, a* and b* -128..127.
class LABColor
{
 public:
  LABColor() : l_(0), a_(0), b_(0) {}

  LABColor(float l, float a, float b) : l_(l), a_(a), b_(b) {}

  explicit LABColor(const XYZColor& color);

  float GetL() const { return l_; }
  float GetA() const { return a_; }
  float GetB() const { return b_; }

  // The three 16-bit numbers of the DICOM attribute "Recommended Absent Pixel
  // CIELab Value": L* scaled from 0..100, a* and b* from -128..127, each to
  // 0..65535, saturating.
  void EncodeDicomRecommendedAbsentPixelCIELab(uint16_t target[3]) const;

  // The colour of three 16-bit numbers of that attribute.
  static LABColor DecodeDicomRecommendedAbsentPixelCIELab(uint16_t l, uint16_t a, uint16_t b);

  // The colour of the attribute's text, three backslash-separated decimal
  // numbers below 65536. Returns false, leaving the target untouched, on any
  // other text.
  static bool DecodeDicomRecommendedAbsentPixelCIELab(LABColor& target, const std::string& tag);

 private:
  float l_;
  float a_;
  float b_;
};
}  // namespace MorvaneWSI
