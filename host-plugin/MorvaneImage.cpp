/*
 * Carries out image operations by calling services of the host: an operation fills a parameter
 * record on its own stack, and the host writes the result through pointers in that record. The
 * only state is the handle in image_, which the host stores directly during creation and decoding.
 * Decoding gives up the held image before asking for a new one, so a failed decode does not bring
 * the old one back. Property reads turn a host failure into a neutral value, whereas creation and
 * decoding log and throw. Compress and Answer gather their input through those same property
 * reads.
 */
#include "host-plugin/MorvaneImage.h"

#include "host-plugin/MorvanePluginCppWrapper.h"

namespace MorvanePlugins
{
namespace
{
// Throws when no context is stored, because GetGlobalContext() does. The host's result is handed
// back unexamined, so the caller decides whether a failure throws, becomes a default or is
// ignored.
MorvanePluginErrorCode CallService(_MorvanePluginService service, const void* params)
{
  _MorvanePluginContext_t* context = GetGlobalContext();
  return context->callService(context, service, params);
}

// One record type serves creation, the accessor and DICOM decoding, and each fills only its own
// part. Zeroing the fields here keeps indeterminate values out of the ones a caller leaves alone.
// The target is the address of the caller's image_, which the host overwrites.
_MorvanePluginCreateImage MakeCreation(_MorvanePluginImage_t** target)
{
  _MorvanePluginCreateImage params;
  params.target = target;
  params.format = static_cast<MorvanePluginPixelFormat>(0);
  params.width = 0;
  params.height = 0;
  params.pitch = 0;
  params.buffer = nullptr;
  params.dicomData = nullptr;
  params.dicomSize = 0;
  params.frameIndex = 0;
  return params;
}

// Logs before throwing because the exception is built from the code alone, so the text would
// otherwise be lost.
[[noreturn]] void Fail(const char* message, Morvane::ErrorCode code)
{
  LogError(message);
  throw Morvane::MorvaneException(code);
}

// The result pointers start null, and the caller sets just the one that its service fills.
_MorvanePluginImageInfo MakeQuery(_MorvanePluginImage_t* image)
{
  _MorvanePluginImageInfo params;
  params.image = image;
  params.resultUint32 = nullptr;
  params.resultPixelFormat = nullptr;
  params.resultBuffer = nullptr;
  return params;
}
}  // namespace

MorvaneImage::MorvaneImage(MorvanePluginPixelFormat format, uint32_t width, uint32_t height)
    : image_(nullptr)
{
  _MorvanePluginCreateImage params = MakeCreation(&image_);
  params.format = format;
  params.width = width;
  params.height = height;
  // A success code is not enough: the handle arrives through params.target, and one that is still
  // null counts as a failure too.
  if (CallService(_MorvanePluginService_CreateImage, &params) != MorvanePluginErrorCode_Success ||
      image_ == nullptr)
  {
    // The object is not built, so its destructor will not run.
    image_ = nullptr;
    Fail("Cannot create an image", Morvane::ErrorCode_InternalError);
  }
}

MorvaneImage::MorvaneImage(MorvanePluginPixelFormat format, uint32_t width, uint32_t height,
                           uint32_t pitch, void* buffer)
    : image_(nullptr)
{
  _MorvanePluginCreateImage params = MakeCreation(&image_);
  params.format = format;
  params.width = width;
  params.height = height;
  // Pitch and buffer are what the accessor adds; plain creation leaves them at 0 and null.
  params.pitch = pitch;
  params.buffer = buffer;
  if (CallService(_MorvanePluginService_CreateImageAccessor, &params) !=
          MorvanePluginErrorCode_Success ||
      image_ == nullptr)
  {
    image_ = nullptr;
    Fail("Cannot create an image accessor", Morvane::ErrorCode_InternalError);
  }
}

MorvaneImage::~MorvaneImage()
{
  // The context is tested first because GetGlobalContext() throws without one, and an exception
  // leaving a destructor ends the process.
  if (image_ != nullptr && HasGlobalContext())
  {
    _MorvanePluginDisposeImage params;
    params.image = image_;
    _MorvanePluginContext_t* context = GetGlobalContext();
    context->callService(context, _MorvanePluginService_DisposeImage, &params);
  }
}

// Unlike the destructor, this throws when an image is held and no context is stored. The handle is
// reset only after the call, so in that case it is still held.
void MorvaneImage::Clear()
{
  if (image_ != nullptr)
  {
    _MorvanePluginDisposeImage params;
    params.image = image_;
    CallService(_MorvanePluginService_DisposeImage, &params);
    image_ = nullptr;
  }
}

void MorvaneImage::CheckImageAvailable() const
{
  if (image_ == nullptr)
  {
    Fail("Trying to access a NULL image", Morvane::ErrorCode_ParameterOutOfRange);
  }
}

void MorvaneImage::Uncompress(const void* data, size_t size, MorvanePluginImageFormat format)
{
  // The host writes the new handle over image_, so the old one must be given back first or it
  // would be lost.
  Clear();

  _MorvanePluginUncompressImage params;
  params.target = &image_;
  params.data = data;
  // An oversized body throws here, before the decoding service is called. Clear() has already run,
  // so the object then holds none.
  params.size = Internals::CheckedBodySize(size);
  params.format = format;
  if (CallService(_MorvanePluginService_UncompressImage, &params) !=
          MorvanePluginErrorCode_Success ||
      image_ == nullptr)
  {
    image_ = nullptr;
    Fail(format == MorvanePluginImageFormat_Png ? "Cannot uncompress a PNG image"
                                                : "Cannot uncompress a JPEG image",
         Morvane::ErrorCode_ParameterOutOfRange);
  }
}

void MorvaneImage::UncompressPngImage(const void* data, size_t size)
{
  Uncompress(data, size, MorvanePluginImageFormat_Png);
}

void MorvaneImage::UncompressJpegImage(const void* data, size_t size)
{
  Uncompress(data, size, MorvanePluginImageFormat_Jpeg);
}

void MorvaneImage::DecodeDicomImage(const void* data, size_t size, unsigned int frameIndex)
{
  Clear();

  // Format, width and height stay zero in the record; only the DICOM fields are filled in.
  _MorvanePluginCreateImage params = MakeCreation(&image_);
  params.dicomData = data;
  params.dicomSize = Internals::CheckedBodySize(size);
  params.frameIndex = frameIndex;
  if (CallService(_MorvanePluginService_DecodeDicomImage, &params) !=
          MorvanePluginErrorCode_Success ||
      image_ == nullptr)
  {
    image_ = nullptr;
    Fail("Cannot uncompress a DICOM image", Morvane::ErrorCode_ParameterOutOfRange);
  }
}

MorvanePluginPixelFormat MorvaneImage::GetPixelFormat() const
{
  // Holding no image throws, while a failure of the host below only yields the unknown format.
  CheckImageAvailable();

  MorvanePluginPixelFormat format = MorvanePluginPixelFormat_Unknown;
  _MorvanePluginImageInfo params = MakeQuery(image_);
  params.resultPixelFormat = &format;
  if (CallService(_MorvanePluginService_GetPixelFormat, &params) != MorvanePluginErrorCode_Success)
  {
    return MorvanePluginPixelFormat_Unknown;
  }
  return format;
}

namespace
{
// Shared by width, height and pitch, which differ only in the service asked. A failure gives 0,
// which the caller cannot tell from a real 0.
unsigned int QueryUint32(_MorvanePluginImage_t* image, _MorvanePluginService service)
{
  uint32_t value = 0;
  _MorvanePluginImageInfo params = MakeQuery(image);
  params.resultUint32 = &value;
  if (CallService(service, &params) != MorvanePluginErrorCode_Success)
  {
    return 0;
  }
  return value;
}
}  // namespace

unsigned int MorvaneImage::GetWidth() const
{
  CheckImageAvailable();
  return QueryUint32(image_, _MorvanePluginService_GetWidth);
}

unsigned int MorvaneImage::GetHeight() const
{
  CheckImageAvailable();
  return QueryUint32(image_, _MorvanePluginService_GetHeight);
}

unsigned int MorvaneImage::GetPitch() const
{
  CheckImageAvailable();
  return QueryUint32(image_, _MorvanePluginService_GetPitch);
}

void* MorvaneImage::GetBuffer() const
{
  CheckImageAvailable();

  void* buffer = nullptr;
  _MorvanePluginImageInfo params = MakeQuery(image_);
  params.resultBuffer = &buffer;
  if (CallService(_MorvanePluginService_GetBuffer, &params) != MorvanePluginErrorCode_Success)
  {
    return nullptr;
  }
  return buffer;
}

void MorvaneImage::Compress(MemoryBuffer& target, MorvanePluginImageFormat format,
                            uint8_t quality) const
{
  CheckImageAvailable();

  // Starts empty so that the record is well defined for Assign() even when the host writes nothing
  // into it.
  MorvanePluginMemoryBuffer record;
  record.data = nullptr;
  record.size = 0;

  _MorvanePluginCompressImage params;
  params.target = &record;
  params.imageFormat = format;
  // Each getter makes its own host call. One that fails does not stop the encoding: its neutral
  // value, such as a width of 0, goes into the record.
  params.pixelFormat = GetPixelFormat();
  params.width = GetWidth();
  params.height = GetHeight();
  params.pitch = GetPitch();
  params.buffer = GetBuffer();
  params.quality = quality;
  CallService(_MorvanePluginService_CompressImage, &params);

  // The old bytes of target leave with the fresh buffer.
  MemoryBuffer fresh;
  // Filling a separate buffer and swapping last means that target keeps its old bytes if an
  // exception occurs before the swap.
  fresh.Assign(record);
  target.Swap(fresh);
}

void MorvaneImage::CompressPngImage(MemoryBuffer& target) const
{
  // PNG is lossless and takes no quality from the caller, so 0 merely fills the field.
  Compress(target, MorvanePluginImageFormat_Png, 0);
}

void MorvaneImage::CompressJpegImage(MemoryBuffer& target, uint8_t quality) const
{
  Compress(target, MorvanePluginImageFormat_Jpeg, quality);
}

// Gathers the same properties as Compress(), but the encoding goes to the request's output instead
// of coming back in a buffer.
void MorvaneImage::Answer(_MorvanePluginRestOutput_t* output, MorvanePluginImageFormat format,
                          uint8_t quality) const
{
  CheckImageAvailable();

  _MorvanePluginAnswerCompressedImage params;
  params.output = output;
  params.imageFormat = format;
  params.pixelFormat = GetPixelFormat();
  params.width = GetWidth();
  params.height = GetHeight();
  params.pitch = GetPitch();
  params.buffer = GetBuffer();
  params.quality = quality;
  CallService(_MorvanePluginService_AnswerCompressedImage, &params);
}

void MorvaneImage::AnswerPngImage(_MorvanePluginRestOutput_t* output) const
{
  Answer(output, MorvanePluginImageFormat_Png, 0);
}

void MorvaneImage::AnswerJpegImage(_MorvanePluginRestOutput_t* output, uint8_t quality) const
{
  Answer(output, MorvanePluginImageFormat_Jpeg, quality);
}

_MorvanePluginImage_t* MorvaneImage::Release()
{
  CheckImageAvailable();
  // The handle is copied out before the reset; without the reset the destructor would also dispose
  // of the image now owned by the caller.
  _MorvanePluginImage_t* image = image_;
  image_ = nullptr;
  return image;
}

}  // namespace MorvanePlugins
