#pragma once

#include <stdint.h>

#include <vector>

#include <boost/noncopyable.hpp>

#include "framework/images/Image.h"
#include "framework/images/ImageAccessor.h"

namespace Morvane
{
// Stateless operations on image views. The image written comes first and
// the image read second; sizes are tested before formats
// (IncompatibleImageSize before IncompatibleImageFormat); a format or pair
// of formats that a function does not handle is NotImplemented. Only the
// first width x bytes-per-pixel bytes of each row are read or written.
namespace ImageProcessing
{
// Copies the pixels of "source" into "target" (same size, same format). The
// two views must not share pixels.
void Copy(ImageAccessor& target, const ImageAccessor& source);

// Fills every pixel with "value" converted to the pixel type: the low bits
// for the integer grey formats, the nearest float for Float32, and the low
// byte as red, green, blue and alpha for RGB24, RGBA32 and BGRA32.
void Set(ImageAccessor& image, int64_t value);

// Fills RGB24, RGBA32 and BGRA32 with the colour, and Grayscale8 with its
// grey level (2126 R + 7152 G + 722 B) / 10000; alpha is ignored where the
// format has none.
void Set(ImageAccessor& image, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);

// Fills an RGBA32 or BGRA32 image with the colour, taking each pixel's alpha
// from the Grayscale8 image "alpha" of the same size.
void Set(ImageAccessor& image, uint8_t red, uint8_t green, uint8_t blue, ImageAccessor& alpha);

// Writes the pixels of "source" into "target" in the target's format.
// Integer targets saturate; float samples are rounded half up, NaN giving 0.
void Convert(ImageAccessor& target, const ImageAccessor& source);

// Converts an RGB24 image in place from JPEG's YCbCr samples to RGB.
// Throws IncompatibleImageFormat for another format or a pitch below 3 x width.
void ConvertJpegYCbCrToRgb(ImageAccessor& image);

// Reverses the bytes of every multi-byte sample in place (16- and 32-bit
// formats); single-byte formats are left alone.
void SwapEndianness(ImageAccessor& image);

// Nearest-neighbour resampling of "source" to the size of "target" (RGB24,
// Float32 or Grayscale8; any format when the sizes are equal). A source
// without pixels clears the target.
void Resize(ImageAccessor& target, const ImageAccessor& source);

// A new image (owned by the caller) of half the width and height, rounded down.
Image* Halve(const ImageAccessor& source, bool forceMinimalPitch);

// Mirror RGB24 or Grayscale8 images in place, left to right and top to bottom.
void FlipX(ImageAccessor& image);

void FlipY(ImageAccessor& image);

// In-place separable convolution of a Grayscale8 or RGB24 image, edge
// samples repeated; the coefficient of index k weighs the sample k - anchor
// away. The result is normalised by the sums of both kernels, clamped to
// 0..255 and rounded (halves away from zero) or truncated. Throws
// ParameterOutOfRange for an empty kernel, an anchor outside it, or a
// kernel whose sum is zero ("Singular convolution kernel").
void SeparableConvolution(ImageAccessor& image, const std::vector<float>& horizontal,
                          size_t horizontalAnchor, const std::vector<float>& vertical,
                          size_t verticalAnchor, bool useRound);

// The 5 x 5 Gaussian 1, 4, 6, 4, 1 in both directions.
void SmoothGaussian5x5(ImageAccessor& image, bool useRound);

// Fits the whole of "source" into "target" without distortion, centred on a
// zero background.
void FitSize(ImageAccessor& target, const ImageAccessor& source);

// A new image (owned by the caller) of the given size holding FitSize of "source".
Image* FitSize(const ImageAccessor& source, unsigned int width, unsigned int height);

// A new image (owned by the caller) of the given size holding "source"
// scaled to fit and centred on a zero background.
Image* FitSizeKeepAspectRatio(const ImageAccessor& source, unsigned int width, unsigned int height);

// ---------------------------------------------------------------------------
// Arithmetic on grey samples

// Shifts Grayscale8 and Grayscale16 samples right (logically) or left,
// keeping the sample's width; a shift of the sample's width or more gives 0.
// An empty image or a shift of 0 is left alone whatever its format.
void ShiftRight(ImageAccessor& image, unsigned int shift);

void ShiftLeft(ImageAccessor& image, unsigned int shift);

// The smallest and largest sample of a Grayscale8, Grayscale16,
// SignedGrayscale16 or Grayscale32 image; 0 and 0 for an empty image.
void GetMinMaxIntegerValue(int64_t& minValue, int64_t& maxValue, const ImageAccessor& image);

// The smallest and largest sample of a Float32 image, NaN samples ignored:
// an image of NaN only gives the largest finite float and its negative.
// An empty image gives 0 and 0.
void GetMinMaxFloatValue(float& minValue, float& maxValue, const ImageAccessor& image);

// Adds "value" to every Grayscale8, Grayscale16 or SignedGrayscale16
// sample, saturating at the format's bounds.
void AddConstant(ImageAccessor& image, int64_t value);

// Multiplies every Grayscale8, Grayscale16 or SignedGrayscale16 sample by
// "factor" in single precision, rounded (halves away from zero) or
// truncated toward zero, then saturated; a factor within the float epsilon
// of 1 changes nothing. With rounding, a product that is not a number or
// lies outside the 64-bit range throws boost::math::rounding_error.
void MultiplyConstant(ImageAccessor& image, float factor, bool useRound);

// x = v x scaling + offset in place. Integer grey samples are saturated,
// then rounded (halves away from zero) or floored; Float32 samples take x
// as it is. Nothing happens, whatever the format, when offset and scaling
// are within ten float epsilons of 0 and 1. With rounding, a NaN x throws
// boost::math::rounding_error; floored, it stores 0.
void ShiftScale2(ImageAccessor& image, float offset, float scaling, bool useRound);

// The same mapping from a Float32 source into a Grayscale8 target of the
// same size, or a Copy when the mapping is the identity between equal
// formats.
void ShiftScale2(ImageAccessor& target, const ImageAccessor& source, float offset, float scaling,
                 bool useRound);

// x = (v + offset) x scaling, through ShiftScale2 with the offset scaled.
void ShiftScale(ImageAccessor& image, float offset, float scaling, bool useRound);

void ShiftScale(ImageAccessor& target, const ImageAccessor& source, float offset, float scaling,
                bool useRound);

// Grayscale8 or Grayscale16: each sample becomes (m - v) modulo 2^bits,
// with m the smaller of maxValue and the format's maximum, itself taken
// modulo 2^bits; samples above m wrap around.
void Invert(ImageAccessor& image, int64_t maxValue);

// Grayscale8 only: 255 - v.
void Invert(ImageAccessor& image);

// Each Grayscale8 or Grayscale16 sample of "target" becomes the larger of
// itself and the sample of "source" (same size, same format) at its place.
void Maximum(ImageAccessor& target, const ImageAccessor& source);

// Maps the values of a Grayscale8, Grayscale16 or Float32 source, rescaled
// by slope and intercept, linearly through the window onto the range of a
// Grayscale8 or Grayscale16 target of the same size: the window's bottom
// gives 0, its full width spans the whole range, saturated and floored;
// with "invert", the maximum minus that value.
void ApplyWindowing_Deprecated(ImageAccessor& target, const ImageAccessor& source,
                               float windowCenter, float windowWidth, float rescaleSlope,
                               float rescaleIntercept, bool invert);

// ---------------------------------------------------------------------------
// Drawing

// A pixel position: column x, row y (rows grow downwards).
class ImagePoint
{
 public:
  ImagePoint(int32_t x, int32_t y) : x_(x), y_(y) {}

  int32_t GetX() const { return x_; }

  int32_t GetY() const { return y_; }

  void Set(int32_t x, int32_t y)
  {
    x_ = x;
    y_ = y;
  }

  // Brings x into [minX, maxX] and y into [minY, maxY], the upper bound
  // applied first (so an empty range gives its lower bound).
  void ClipTo(int32_t minX, int32_t maxX, int32_t minY, int32_t maxY);

  double GetDistanceTo(const ImagePoint& other) const;

  // Distance to the line a.x + b.y + c = 0.
  double GetDistanceToLine(double a, double b, double c) const;

 private:
  int32_t x_;
  int32_t y_;
};

// Receives the horizontal spans of a filled polygon: row y, columns x1 to
// x2 both included, x1 <= x2. Spans may lie outside any image.
class IPolygonFiller : public boost::noncopyable
{
 public:
  virtual ~IPolygonFiller() {}

  virtual void Fill(int y, int x1, int x2) = 0;
};

// Draws the one-pixel-wide segment from (x0, y0) to (x1, y1), both ends
// included, in a Grayscale8, Grayscale16 or SignedGrayscale16 image; the
// value is clamped to the format's range. Pixels outside the image are
// skipped: the segment is drawn where it lies inside, as on a larger image.
void DrawLineSegment(ImageAccessor& image, int x0, int y0, int x1, int y1, int64_t value);

// The same in an RGB24 (alpha unused), RGBA32 or BGRA32 image.
void DrawLineSegment(ImageAccessor& image, int x0, int y0, int x1, int y1, uint8_t red,
                     uint8_t green, uint8_t blue, uint8_t alpha);

// Hands "filler" every span of the polygon through the points, closed from
// the last point back to the first. Fewer than two points give nothing;
// points all on one row give one span. Pixels that the outline touches are
// included.
void FillPolygon(IPolygonFiller& filler, const std::vector<ImagePoint>& points);

// Fills the polygon in a Grayscale8, Grayscale16 or SignedGrayscale16 image
// with the low bits of "value" (as Set does, without clamping); spans are
// cut at the image's edges.
void FillPolygon(ImageAccessor& image, const std::vector<ImagePoint>& points, int64_t value);
}  // namespace ImageProcessing

// The bounding box of the points; an empty vector leaves the minima at the
// largest 32-bit integer and the maxima at the smallest.
void ComputePolygonExtent(int& minX, int& maxX, int& minY, int& maxY,
                          const std::vector<ImageProcessing::ImagePoint>& points);
}  // namespace Morvane
