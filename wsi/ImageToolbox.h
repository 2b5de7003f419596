#pragma once

#include <stdint.h>

#include <string>

#include "framework/images/Image.h"
#include "framework/images/ImageAccessor.h"
#include "wsi/ITiledPyramid.h"
#include "wsi/ImageCompression.h"

namespace MorvaneWSI
{
// Turns the stored bytes of a tile into an image and back. Every function
// that returns an image returns a new object owned by the caller. The
// uncompressed layout (ImageCompression_None) is the rows one after the
// other from the top, each exactly width x bytes-per-pixel bytes.
namespace ImageToolbox
{
// A new image of that format and size, pixels not initialised.
Morvane::Image* Allocate(Morvane::PixelFormat format, unsigned int width, unsigned int height);

// Copies "source" onto "target" with its top left corner at (x, y), cut at
// the target's edges. Throws IncompatibleImageFormat for different formats.
void Embed(Morvane::ImageAccessor& target, const Morvane::ImageAccessor& source, unsigned int x,
           unsigned int y);

// Fills an RGB24 or Grayscale8 image with the colour (NotImplemented otherwise).
void Set(Morvane::ImageAccessor& image, uint8_t red, uint8_t green, uint8_t blue);

// Decodes JPEG, PNG or JPEG 2000 bytes; the decoder is the returned image.
// Any other compression, uncompressed included, throws ParameterOutOfRange.
Morvane::ImageAccessor* DecodeTile(const std::string& tile, ImageCompression compression);

// Copies uncompressed tile bytes into a new image. Throws
// IncompatibleImageSize unless the tile holds exactly width x height x
// bytes-per-pixel bytes.
Morvane::Image* DecodeRawTile(const std::string& tile, Morvane::PixelFormat format,
                              unsigned int width, unsigned int height);

// Encodes "source" as uncompressed bytes, PNG, JPEG (at "quality") or
// lossless JPEG 2000 into "target". Any other compression throws
// ParameterOutOfRange.
void EncodeTile(std::string& target, const Morvane::ImageAccessor& source,
                ImageCompression compression, uint8_t quality);

// Transcodes tile bytes; equal compressions copy the bytes unchanged.
void ChangeTileCompression(std::string& target, const std::string& source,
                           ImageCompression sourceCompression, ImageCompression targetCompression,
                           uint8_t quality);

// Converts an RGB24 image in place from JPEG's YCbCr to RGB.
void ConvertJpegYCbCrToRgb(Morvane::ImageAccessor& image);

// A new image of the whole level, assembled from its tiles. Areas of tiles
// that the pyramid does not hold are in the slide's background colour (a
// DICOM pyramid's own, white otherwise). Decoding errors pass on; a level
// whose tiles have no size throws IncompatibleImageSize.
Morvane::Image* Render(ITiledPyramid& pyramid, unsigned int level);

// Throws IncompatibleImageSize (logged) unless the pyramid has a level and
// every level has the tile size of level 0.
void CheckConstantTileSize(const ITiledPyramid& pyramid);
}  // namespace ImageToolbox
}  // namespace MorvaneWSI
