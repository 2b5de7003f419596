#pragma once

#include "framework/core/Enumerations.h"
#include "framework/images/ImageAccessor.h"
#include "host-plugin/MorvanePluginInterface.h"

#include <string>

namespace MorvaneStandin
{

// The image services: images the host decodes, creates or wraps for a
// plugin, their properties, and encoding to PNG or JPEG. An image handle is
// the address of a framework image (an ImageAccessor, owning its pixels or
// viewing the caller's), deleted by DisposeImage. Every failure throws
// MorvaneException.
class ImageServices
{
 public:
  // GetPixelFormat, GetWidth, GetHeight, GetPitch, GetBuffer.
  static void GetImageInfo(_MorvanePluginService service, const _MorvanePluginImageInfo& record);

  // UncompressImage: a PNG or JPEG decoded into a new image.
  static void Uncompress(const _MorvanePluginUncompressImage& record);

  static void Dispose(const _MorvanePluginDisposeImage& record);

  // CreateImage, CreateImageAccessor and DecodeDicomImage (frame of a DICOM
  // file, rendered for display as 8 bits a sample).
  static void Create(_MorvanePluginService service, const _MorvanePluginCreateImage& record);

  // Encodes pixels as PNG or JPEG (quality 1 to 100); sets mimeType.
  static void Compress(std::string& encoded, std::string& mimeType,
                       MorvanePluginImageFormat imageFormat, MorvanePluginPixelFormat pixelFormat,
                       uint32_t width, uint32_t height, uint32_t pitch, const void* buffer,
                       uint8_t quality);

  // The framework image of a handle; null throws NullPointer.
  static const Morvane::ImageAccessor& GetImage(const _MorvanePluginImage_t* handle);

  // The host's pixel numbering against the framework's; false when the
  // format has no counterpart.
  static bool ConvertPixelFormat(Morvane::PixelFormat& target, MorvanePluginPixelFormat source);
  static MorvanePluginPixelFormat ConvertPixelFormat(Morvane::PixelFormat source);
};

}  // namespace MorvaneStandin
