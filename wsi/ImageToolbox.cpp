/*
 * Converts tiles between stored bytes and pixels, and assembles a whole pyramid level from its
 * tiles. DecodeTile and DecodeRawTile turn bytes into a new image, EncodeTile does the reverse,
 * and ChangeTileCompression chains DecodeTile and EncodeTile when the two compressions differ.
 * Render paints a background first, then places the tiles it gets from the pyramid with Embed. No
 * state is kept between calls, and an image being built in a decoder or in Render is held by a
 * unique_ptr until it is complete, so an exception frees it.
 */
#include "wsi/ImageToolbox.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/images/ImageProcessing.h"
#include "framework/images/JpegReader.h"
#include "framework/images/JpegWriter.h"
#include "framework/images/PngReader.h"
#include "framework/images/PngWriter.h"
#include "wsi/DicomPyramid.h"
#include "wsi/Jpeg2000Reader.h"
#include "wsi/Jpeg2000Writer.h"

namespace MorvaneWSI
{
namespace ImageToolbox
{
Morvane::Image* Allocate(Morvane::PixelFormat format, unsigned int width, unsigned int height)
{
  return new Morvane::Image(format, width, height, false);
}

void Embed(Morvane::ImageAccessor& target, const Morvane::ImageAccessor& source, unsigned int x,
           unsigned int y)
{
  if (target.GetFormat() != source.GetFormat())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_IncompatibleImageFormat);
  }

  // This test must come before the subtractions below: they are unsigned and would wrap to huge
  // sizes for a corner outside the target.
  if (x >= target.GetWidth() || y >= target.GetHeight())
  {
    return;
  }

  // On a level 1000 pixels wide with 256-pixel tiles, the last column starts at x = 768, so
  // min(1000 - 768, 256) keeps 232 columns of the tile.
  const unsigned int width = std::min(target.GetWidth() - x, source.GetWidth());
  const unsigned int height = std::min(target.GetHeight() - y, source.GetHeight());

  Morvane::ImageAccessor sourceRegion, targetRegion;
  source.GetRegion(sourceRegion, 0, 0, width, height);
  target.GetRegion(targetRegion, x, y, width, height);
  Morvane::ImageProcessing::Copy(targetRegion, sourceRegion);
}

void Set(Morvane::ImageAccessor& image, uint8_t red, uint8_t green, uint8_t blue)
{
  if (image.GetFormat() != Morvane::PixelFormat_RGB24 &&
      image.GetFormat() != Morvane::PixelFormat_Grayscale8)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented);
  }

  // The alpha argument of 0 has no effect, as neither accepted format has an alpha channel.
  Morvane::ImageProcessing::Set(image, red, green, blue, 0);
}

Morvane::ImageAccessor* DecodeTile(const std::string& tile, ImageCompression compression)
{
  switch (compression)
  {
    case ImageCompression_Jpeg2000:
    {
      // The reader is itself an ImageAccessor that owns its pixels, so it can be returned as the
      // image. Until ReadFromMemory has succeeded the unique_ptr owns it, and a decoding error
      // does not leak it.
      std::unique_ptr<Jpeg2000Reader> reader(new Jpeg2000Reader);
      reader->ReadFromMemory(tile);
      return reader.release();
    }

    case ImageCompression_Jpeg:
    {
      std::unique_ptr<Morvane::JpegReader> reader(new Morvane::JpegReader);
      reader->ReadFromMemory(tile);
      return reader.release();
    }

    case ImageCompression_Png:
    {
      std::unique_ptr<Morvane::PngReader> reader(new Morvane::PngReader);
      reader->ReadFromMemory(tile);
      return reader.release();
    }

    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
}

Morvane::Image* DecodeRawTile(const std::string& tile, Morvane::PixelFormat format,
                              unsigned int width, unsigned int height)
{
  // Sizes are computed in 64 bits: a 32-bit product could wrap and match a
  // short tile, and the copy below would then read past its end.
  const uint64_t pitch = static_cast<uint64_t>(Morvane::GetBytesPerPixel(format)) * width;
  // The first test keeps the pitch within the 32 bits it is cast to below; the second wants the
  // exact size, neither shorter nor longer. A 256x256 RGB24 tile has a pitch of 768 and must hold
  // 768 * 256 = 196608 bytes.
  if (pitch > std::numeric_limits<uint32_t>::max() ||
      pitch * static_cast<uint64_t>(height) != static_cast<uint64_t>(tile.size()))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_IncompatibleImageSize);
  }

  Morvane::ImageAccessor source;
  source.AssignReadOnly(format, width, height, static_cast<unsigned int>(pitch),
                        tile.empty() ? nullptr : tile.data());

  std::unique_ptr<Morvane::Image> target(new Morvane::Image(format, width, height, false));
  Morvane::ImageProcessing::Copy(*target, source);
  return target.release();
}

void EncodeTile(std::string& target, const Morvane::ImageAccessor& source,
                ImageCompression compression, uint8_t quality)
{
  switch (compression)
  {
    case ImageCompression_None:
    {
      // Rows are packed without padding, whatever the pitch of "source"; this is the layout that
      // DecodeRawTile expects.
      const size_t rowSize = static_cast<size_t>(source.GetBytesPerPixel()) * source.GetWidth();
      try
      {
        target.resize(rowSize * source.GetHeight());
      }
      catch (std::bad_alloc&)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NotEnoughMemory);
      }
      catch (std::length_error&)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NotEnoughMemory);
      }

      // With a width of zero "target" is already the right, empty string and there is no row to
      // copy.
      if (rowSize > 0)
      {
        for (unsigned int y = 0; y < source.GetHeight(); y++)
        {
          memcpy(&target[y * rowSize], source.GetConstRow(y), rowSize);
        }
      }
      break;
    }

    case ImageCompression_Png:
    {
      Morvane::PngWriter writer;
      Morvane::IImageWriter::WriteToMemory(writer, target, source);
      break;
    }

    case ImageCompression_Jpeg:
    {
      Morvane::JpegWriter writer;
      // Of the encoders here, JPEG is the one that uses "quality"; PNG and JPEG 2000 ignore it.
      writer.SetQuality(quality);
      Morvane::IImageWriter::WriteToMemory(writer, target, source);
      break;
    }

    case ImageCompression_Jpeg2000:
    {
      Jpeg2000Writer writer(true);
      Morvane::IImageWriter::WriteToMemory(writer, target, source);
      break;
    }

    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
}

void ChangeTileCompression(std::string& target, const std::string& source,
                           ImageCompression sourceCompression, ImageCompression targetCompression,
                           uint8_t quality)
{
  // Equal compressions skip the decoder, so the bytes are not checked, and values that DecodeTile
  // refuses, such as ImageCompression_None, are accepted on this path.
  if (sourceCompression == targetCompression)
  {
    target = source;
  }
  else
  {
    // ImageCompression_None works as the target of a conversion but not as its source: DecodeTile
    // throws for it, because raw bytes carry no size or pixel format. DecodeRawTile takes these
    // from its caller.
    std::unique_ptr<Morvane::ImageAccessor> decoded(DecodeTile(source, sourceCompression));
    EncodeTile(target, *decoded, targetCompression, quality);
  }
}

// DecodeTile and DecodeRawTile do not apply this step. The pixel format does not tell YCbCr from
// RGB, so the caller must know which one the image holds and convert it once.
void ConvertJpegYCbCrToRgb(Morvane::ImageAccessor& image)
{
  Morvane::ImageProcessing::ConvertJpegYCbCrToRgb(image);
}

namespace
{
// The colour of the pixels that no tile covers.
void FillBackground(Morvane::ImageAccessor& image, const ITiledPyramid& pyramid)
{
  uint8_t red = 255, green = 255, blue = 255;
  // The background colour is not part of ITiledPyramid, hence the cast; any other kind of pyramid
  // keeps the white set above.
  const DicomPyramid* dicom = dynamic_cast<const DicomPyramid*>(&pyramid);
  if (dicom != nullptr)
  {
    red = dicom->GetBackgroundRed();
    green = dicom->GetBackgroundGreen();
    blue = dicom->GetBackgroundBlue();
  }

  switch (image.GetFormat())
  {
    case Morvane::PixelFormat_Grayscale8:
    case Morvane::PixelFormat_RGB24:
    case Morvane::PixelFormat_RGBA32:
    case Morvane::PixelFormat_BGRA32:
      // The alpha of 255 makes the background opaque in the two formats that have an alpha
      // channel.
      Morvane::ImageProcessing::Set(image, red, green, blue, 255);
      break;

    default:
    {
      // No colour has a meaning here; the holes are at least never garbage.
      const size_t rowSize = static_cast<size_t>(image.GetWidth()) * image.GetBytesPerPixel();
      for (unsigned int y = 0; rowSize > 0 && y < image.GetHeight(); y++)
      {
        memset(image.GetRow(y), 0, rowSize);
      }
      break;
    }
  }
}
}  // namespace

Morvane::Image* Render(ITiledPyramid& pyramid, unsigned int level)
{
  const unsigned int width = pyramid.GetLevelWidth(level);
  const unsigned int height = pyramid.GetLevelHeight(level);
  const unsigned int tileWidth = pyramid.GetTileWidth(level);
  const unsigned int tileHeight = pyramid.GetTileHeight(level);

  // A zero tile size would divide by zero in the tile indices and keep the loops below from
  // advancing.
  if (tileWidth == 0 || tileHeight == 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_IncompatibleImageSize);
  }

  std::unique_ptr<Morvane::Image> rendered(
      new Morvane::Image(pyramid.GetPixelFormat(), width, height, false));
  // The image is allocated uninitialised, so the fill has to come before the tiles: whatever no
  // tile covers keeps this colour.
  FillBackground(*rendered, pyramid);

  LOG(INFO) << "Rendering a tiled image of size " << width << "x" << height;

  // 64-bit positions: the last step may pass 2^32 on a level that large.
  for (uint64_t y = 0; y < height; y += tileHeight)
  {
    for (uint64_t x = 0; x < width; x += tileWidth)
    {
      bool isEmpty = false;
      // The positions are multiples of the tile size, so the divisions are exact: at a width of
      // 1000 and tiles of 256, x takes 0, 256, 512 and 768, which gives the columns 0 to 3.
      std::unique_ptr<Morvane::ImageAccessor> tile(
          pyramid.DecodeTile(isEmpty, level, static_cast<unsigned int>(x / tileWidth),
                             static_cast<unsigned int>(y / tileHeight)));
      // A missing tile is skipped and leaves the background visible. A tile whose pixel format
      // differs from the pyramid's makes Embed throw, which ends the rendering.
      if (!isEmpty && tile)
      {
        Embed(*rendered, *tile, static_cast<unsigned int>(x), static_cast<unsigned int>(y));
      }
    }
  }

  return rendered.release();
}

void CheckConstantTileSize(const ITiledPyramid& pyramid)
{
  if (pyramid.GetLevelCount() == 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_IncompatibleImageSize,
                                    "Input pyramid has no level", true);
  }

  // Comparing with level 0 is enough to prove all levels equal; a pyramid with a single level
  // passes without any comparison.
  for (unsigned int level = 1; level < pyramid.GetLevelCount(); level++)
  {
    if (pyramid.GetTileWidth(level) != pyramid.GetTileWidth(0) ||
        pyramid.GetTileHeight(level) != pyramid.GetTileHeight(0))
    {
      throw Morvane::MorvaneException(
          Morvane::ErrorCode_IncompatibleImageSize,
          "The Vaskorel requires that the input pyramid has constant tile sizes across all its "
          "levels, which is not the case",
          true);
    }
  }
}
}  // namespace ImageToolbox
}  // namespace MorvaneWSI
