#pragma once

#include <stdint.h>

#include <string>

#include "framework/images/IImageWriter.h"

namespace Morvane
{
// Encodes Grayscale8 or RGB24 pixels as a baseline JPEG.
class JpegWriter : public IImageWriter
{
 public:
  // Quality 90.
  JpegWriter() : quality_(90) {}

  // Accepts 1 to 100; any other value throws ParameterOutOfRange and keeps
  // the current quality.
  void SetQuality(uint8_t quality);

  uint8_t GetQuality() const { return quality_; }

  // Throws ParameterOutOfRange for a format other than Grayscale8 or RGB24,
  // before anything is written; InternalError ("Error during JPEG encoding: "
  // and the library's text) when the library fails; NotEnoughMemory when the
  // output cannot be held.
  void WriteToMemoryInternal(std::string& target, unsigned int width, unsigned int height,
                             unsigned int pitch, PixelFormat format, const void* buffer) override;

  // As WriteToMemoryInternal; the format is checked before the file is
  // created. Throws CannotWriteFile when the file cannot be created.
  void WriteToFileInternal(const std::string& path, unsigned int width, unsigned int height,
                           unsigned int pitch, PixelFormat format, const void* buffer) override;

 private:
  uint8_t quality_;
};
}  // namespace Morvane
