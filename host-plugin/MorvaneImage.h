#pragma once

#include "host-plugin/MorvanePluginInterface.h"

#include <stdint.h>
#include <boost/noncopyable.hpp>
#include <cstddef>

namespace MorvanePlugins
{

class MemoryBuffer;

// Owns one image held by the host: decoded from PNG, JPEG or DICOM, or
// created empty or over the caller's pixels. Formats, sizes and pitches are
// the host's. Every operation needs a host context (else
// BadSequenceOfCalls); failures are sent to the host's error log before
// the exception.
class MorvaneImage : public boost::noncopyable
{
 public:
  // Holds none.
  MorvaneImage() : image_(nullptr) {}

  // Takes over the handle.
  explicit MorvaneImage(_MorvanePluginImage_t* image) : image_(image) {}

  // A new image of the host (6012). Failure: InternalError.
  MorvaneImage(MorvanePluginPixelFormat format, uint32_t width, uint32_t height);

  // An image of the host over the caller's pixels, which must outlive it
  // (6013). Failure: InternalError.
  MorvaneImage(MorvanePluginPixelFormat format, uint32_t width, uint32_t height, uint32_t pitch,
               void* buffer);

  // Gives the image back to the host. Without a host context the image is
  // left to the host rather than throwing from a destructor.
  ~MorvaneImage();

  // Gives a held image back to the host (6006); then holds none.
  void Clear();

  // Holding none logs "Trying to access a NULL image" and throws
  // ParameterOutOfRange.
  void CheckImageAvailable() const;

  // The handle, or null; passed as it is to the host's DICOM creation.
  const _MorvanePluginImage_t* GetHandle() const { return image_; }

  // Gives a held image back, then decodes the bytes (6005). A failure
  // holds none, logs "Cannot uncompress a PNG image" (or JPEG) and throws
  // ParameterOutOfRange.
  void UncompressPngImage(const void* data, size_t size);
  void UncompressJpegImage(const void* data, size_t size);

  // Gives a held image back, then decodes one frame of a DICOM file (6014).
  // A failure holds none, logs "Cannot uncompress a DICOM image" and throws
  // ParameterOutOfRange.
  void DecodeDicomImage(const void* data, size_t size, unsigned int frameIndex);

  // Properties of the held image (6000 to 6004). When the host fails they
  // give the unknown format, 0 or null.
  MorvanePluginPixelFormat GetPixelFormat() const;
  unsigned int GetWidth() const;
  unsigned int GetHeight() const;
  unsigned int GetPitch() const;
  void* GetBuffer() const;

  // Encodes the held image (6007) and puts the encoding into target, whose
  // old bytes are given back. The host's result is not examined: a failed
  // encoding leaves in target what the host put there, empty when nothing.
  void CompressPngImage(MemoryBuffer& target) const;
  void CompressJpegImage(MemoryBuffer& target, uint8_t quality) const;

  // Encodes the held image as the answer of a request (2011); the host's
  // result is not examined.
  void AnswerPngImage(_MorvanePluginRestOutput_t* output) const;
  void AnswerJpegImage(_MorvanePluginRestOutput_t* output, uint8_t quality) const;

  // Hands the image over to the caller, and holds none.
  _MorvanePluginImage_t* Release();

 private:
  void Uncompress(const void* data, size_t size, MorvanePluginImageFormat format);

  void Compress(MemoryBuffer& target, MorvanePluginImageFormat format, uint8_t quality) const;

  void Answer(_MorvanePluginRestOutput_t* output, MorvanePluginImageFormat format,
              uint8_t quality) const;

  _MorvanePluginImage_t* image_;
};

}  // namespace MorvanePlugins
