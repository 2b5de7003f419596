#include "wsi/ImageToolbox.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "framework/core/MorvaneException.h"
#include "framework/images/ImageProcessing.h"
#include "framework/images/JpegReader.h"
#include "framework/images/JpegWriter.h"
#include "framework/images/PngReader.h"
#include "framework/images/PngWriter.h"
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

  if (x >= target.GetWidth() || y >= target.GetHeight())
  {
    return;
  }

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

  Morvane::ImageProcessing::Set(image, red, green, blue, 0);
}

Morvane::ImageAccessor* DecodeTile(const std::string& tile, ImageCompression compression)
{
  switch (compression)
  {
    case ImageCompression_Jpeg2000:
    {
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
  if (sourceCompression == targetCompression)
  {
    target = source;
  }
  else
  {
    std::unique_ptr<Morvane::ImageAccessor> decoded(DecodeTile(source, sourceCompression));
    EncodeTile(target, *decoded, targetCompression, quality);
  }
}

void ConvertJpegYCbCrToRgb(Morvane::ImageAccessor& image)
{
  Morvane::ImageProcessing::ConvertJpegYCbCrToRgb(image);
}
}  // namespace ImageToolbox
}  // namespace MorvaneWSI
