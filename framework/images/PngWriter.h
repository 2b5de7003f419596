#pragma once

#include <string>

#include "framework/images/IImageWriter.h"

namespace Morvane
{
// Encodes RGB24, RGBA32, Grayscale8, Grayscale16, SignedGrayscale16 (bit
// patterns as they are) and RGBA64 pixels as PNG; 16-bit samples are read
// in the machine's byte order and written most significant byte first.
class PngWriter : public IImageWriter
{
 public:
  PngWriter() {}

  // Throws NotImplemented for another format, before anything is written;
  // InternalError when the library fails (for example on an empty image);
  // NotEnoughMemory when the output cannot be held.
  void WriteToMemoryInternal(std::string& target, unsigned int width, unsigned int height,
                             unsigned int pitch, PixelFormat format, const void* buffer) override;

  // As WriteToMemoryInternal, except that a file that cannot be created or
  // a library failure throws CannotWriteFile; a refused format creates no file.
  void WriteToFileInternal(const std::string& path, unsigned int width, unsigned int height,
                           unsigned int pitch, PixelFormat format, const void* buffer) override;

 private:
  class Context;
};
}  // namespace Morvane
