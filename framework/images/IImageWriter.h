#pragma once

#include <string>

#include <boost/noncopyable.hpp>

#include "framework/images/ImageAccessor.h"

namespace Morvane
{
// The interface of image encoders.
class IImageWriter : public boost::noncopyable
{
 public:
  virtual ~IImageWriter() {}

  // Encodes "image" into "target", replacing its content.
  static void WriteToMemory(IImageWriter& writer, std::string& target, const ImageAccessor& image);

  // Encodes "image" into the file at "path" (created or truncated).
  static void WriteToFile(IImageWriter& writer, const std::string& path,
                          const ImageAccessor& image);

  virtual void WriteToMemoryInternal(std::string& target, unsigned int width, unsigned int height,
                                     unsigned int pitch, PixelFormat format,
                                     const void* buffer) = 0;

  // By default encodes to memory, then writes the file (CannotWriteFile on
  // failure).
  virtual void WriteToFileInternal(const std::string& path, unsigned int width, unsigned int height,
                                   unsigned int pitch, PixelFormat format, const void* buffer);
};
}  // namespace Morvane
