/*
 * Creates, inspects, encodes and frees images on behalf of a plugin. An image crosses over as an
 * opaque handle, which is an ImageAccessor pointer under another type: Create() and Uncompress()
 * build an object and give up its ownership, GetImageInfo() and GetImage() reach it through the
 * handle, and Dispose() deletes it. Compress() needs no handle and works on a raw buffer. Bad
 * arguments are reported by exceptions, and a target handle is set to null before the work starts,
 * so that a failure leaves it null.
 */
#include "standin/ImageServices.h"

#include "framework/core/MorvaneException.h"
#include "framework/images/Image.h"
#include "framework/images/JpegReader.h"
#include "framework/images/JpegWriter.h"
#include "framework/images/PngReader.h"
#include "framework/images/PngWriter.h"
#include "standin/FrameRenderer.h"
#include "standin/StoredInstance.h"

#include <memory>

namespace MorvaneStandin
{

namespace
{

struct FormatPair
{
  MorvanePluginPixelFormat host;
  Morvane::PixelFormat framework;
};

// Read in both directions by the two ConvertPixelFormat() overloads. Each value stands once in its
// column, so a format converted there and back stays the same; with a duplicate, the first row
// would win.
const FormatPair FORMATS[] = {
    {MorvanePluginPixelFormat_Grayscale8, Morvane::PixelFormat_Grayscale8},
    {MorvanePluginPixelFormat_Grayscale16, Morvane::PixelFormat_Grayscale16},
    {MorvanePluginPixelFormat_SignedGrayscale16, Morvane::PixelFormat_SignedGrayscale16},
    {MorvanePluginPixelFormat_RGB24, Morvane::PixelFormat_RGB24},
    {MorvanePluginPixelFormat_RGBA32, Morvane::PixelFormat_RGBA32},
    {MorvanePluginPixelFormat_RGB48, Morvane::PixelFormat_RGB48},
    {MorvanePluginPixelFormat_Grayscale32, Morvane::PixelFormat_Grayscale32},
    {MorvanePluginPixelFormat_Float32, Morvane::PixelFormat_Float32},
    {MorvanePluginPixelFormat_BGRA32, Morvane::PixelFormat_BGRA32},
    {MorvanePluginPixelFormat_Grayscale64, Morvane::PixelFormat_Grayscale64}};

// Null is the one bad handle caught here: any other value is taken as a pointer that ToHandle()
// made.
Morvane::ImageAccessor* GetMutableImage(_MorvanePluginImage_t* handle)
{
  if (handle == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  return reinterpret_cast<Morvane::ImageAccessor*>(handle);
}

// The parameter type matters: a reader or Image pointer is converted to its ImageAccessor base
// before the cast. Casting a derived pointer straight to the handle would skip that step, while
// the casts back assume an ImageAccessor address.
_MorvanePluginImage_t* ToHandle(Morvane::ImageAccessor* image)
{
  return reinterpret_cast<_MorvanePluginImage_t*>(image);
}

Morvane::PixelFormat GetFrameworkFormat(MorvanePluginPixelFormat format)
{
  Morvane::PixelFormat result;
  if (!ImageServices::ConvertPixelFormat(result, format))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange,
                                    "Unknown pixel format: " + std::to_string(format), false);
  }
  return result;
}

}  // namespace

// When the format is unknown, target is left as it was and false is the only sign.
bool ImageServices::ConvertPixelFormat(Morvane::PixelFormat& target,
                                       MorvanePluginPixelFormat source)
{
  for (const FormatPair& pair : FORMATS)
  {
    if (pair.host == source)
    {
      target = pair.framework;
      return true;
    }
  }
  return false;
}

// An unlisted format gives Unknown instead of an exception, and GetImageInfo() passes that value
// on to the plugin.
MorvanePluginPixelFormat ImageServices::ConvertPixelFormat(Morvane::PixelFormat source)
{
  for (const FormatPair& pair : FORMATS)
  {
    if (pair.framework == source)
    {
      return pair.host;
    }
  }
  return MorvanePluginPixelFormat_Unknown;
}

const Morvane::ImageAccessor& ImageServices::GetImage(const _MorvanePluginImage_t* handle)
{
  if (handle == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  return *reinterpret_cast<const Morvane::ImageAccessor*>(handle);
}

// The handle is checked first, then the one result pointer that the service fills, so the others
// may be null.
void ImageServices::GetImageInfo(_MorvanePluginService service,
                                 const _MorvanePluginImageInfo& record)
{
  Morvane::ImageAccessor* image = GetMutableImage(record.image);
  switch (service)
  {
    case _MorvanePluginService_GetPixelFormat:
      if (record.resultPixelFormat == nullptr)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
      }
      *record.resultPixelFormat = ConvertPixelFormat(image->GetFormat());
      return;
    case _MorvanePluginService_GetBuffer:
      if (record.resultBuffer == nullptr)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
      }
      *record.resultBuffer = image->GetBuffer();
      return;
    default:
      break;
  }

  // The services handled below all write a 32-bit number, so one check does for them. An unknown
  // service with a null pointer here thus ends as NullPointer, not ParameterOutOfRange.
  if (record.resultUint32 == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  switch (service)
  {
    case _MorvanePluginService_GetWidth:
      *record.resultUint32 = image->GetWidth();
      return;
    case _MorvanePluginService_GetHeight:
      *record.resultUint32 = image->GetHeight();
      return;
    case _MorvanePluginService_GetPitch:
      *record.resultUint32 = image->GetPitch();
      return;
    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
}

void ImageServices::Uncompress(const _MorvanePluginUncompressImage& record)
{
  // Null data passes when size is 0, and the reader then gets the empty input.
  if (record.target == nullptr || (record.data == nullptr && record.size > 0))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  *record.target = nullptr;

  switch (record.format)
  {
    case MorvanePluginImageFormat_Png:
    {
      std::unique_ptr<Morvane::PngReader> reader(new Morvane::PngReader);
      // The reader is itself the image handed out. If decoding throws, unique_ptr frees it;
      // release() comes only after success, and from then on Dispose() must free it.
      reader->ReadFromMemory(record.data, record.size);
      *record.target = ToHandle(reader.release());
      return;
    }
    case MorvanePluginImageFormat_Jpeg:
    {
      std::unique_ptr<Morvane::JpegReader> reader(new Morvane::JpegReader);
      reader->ReadFromMemory(record.data, record.size);
      *record.target = ToHandle(reader.release());
      return;
    }
    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
}

// A null handle does nothing, as delete ignores null. Any other handle must be disposed of once
// and not used afterwards.
void ImageServices::Dispose(const _MorvanePluginDisposeImage& record)
{
  // ImageAccessor has a virtual destructor: readers and images free their pixels.
  delete reinterpret_cast<Morvane::ImageAccessor*>(record.image);
}

void ImageServices::Create(_MorvanePluginService service, const _MorvanePluginCreateImage& record)
{
  if (record.target == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  *record.target = nullptr;

  switch (service)
  {
    case _MorvanePluginService_CreateImage:
    {
      std::unique_ptr<Morvane::Image> image(new Morvane::Image(GetFrameworkFormat(record.format),
                                                               record.width, record.height, false));
      *record.target = ToHandle(image.release());
      return;
    }

    case _MorvanePluginService_CreateImageAccessor:
    {
      // Null pixels are accepted only for an image without any, such as 0 x 512.
      if (record.buffer == nullptr && record.width > 0 && record.height > 0)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
      }
      std::unique_ptr<Morvane::ImageAccessor> image(new Morvane::ImageAccessor);
      image->AssignWritable(GetFrameworkFormat(record.format), record.width, record.height,
                            record.pitch, record.buffer);
      *record.target = ToHandle(image.release());
      return;
    }

    case _MorvanePluginService_DecodeDicomImage:
    {
      // Unlike in Uncompress(), an empty input is refused here, with the same error as a null one.
      if (record.dicomData == nullptr || record.dicomSize == 0)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
      }
      std::string content(static_cast<const char*>(record.dicomData), record.dicomSize);
      std::shared_ptr<StoredInstance> instance =
          StoredInstance::Parse(StoredFile::FromMemory(content));
      // Only the rendered image goes to the plugin; the copied bytes and this hold on the parsed
      // instance end on return.
      std::unique_ptr<Morvane::Image> image = FrameRenderer::Render(*instance, record.frameIndex);
      *record.target = ToHandle(image.release());
      return;
    }

    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
}

// The pixel format is converted before the image format is looked at. mimeType is set after the
// writer has returned, so it keeps its old value when encoding throws.
void ImageServices::Compress(std::string& encoded, std::string& mimeType,
                             MorvanePluginImageFormat imageFormat,
                             MorvanePluginPixelFormat pixelFormat, uint32_t width, uint32_t height,
                             uint32_t pitch, const void* buffer, uint8_t quality)
{
  if (buffer == nullptr && width > 0 && height > 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }

  Morvane::ImageAccessor source;
  source.AssignReadOnly(GetFrameworkFormat(pixelFormat), width, height, pitch, buffer);

  switch (imageFormat)
  {
    case MorvanePluginImageFormat_Png:
    {
      Morvane::PngWriter writer;
      Morvane::IImageWriter::WriteToMemory(writer, encoded, source);
      mimeType = "image/png";
      return;
    }
    case MorvanePluginImageFormat_Jpeg:
    {
      Morvane::JpegWriter writer;
      // Only JPEG uses quality; the PNG branch ignores it.
      writer.SetQuality(quality);
      Morvane::IImageWriter::WriteToMemory(writer, encoded, source);
      mimeType = "image/jpeg";
      return;
    }
    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
}

}  // namespace MorvaneStandin
