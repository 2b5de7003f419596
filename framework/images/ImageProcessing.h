#pragma once

#include <stdint.h>

#include <vector>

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
}  // namespace ImageProcessing
}  // namespace Morvane
