#pragma once

#include <stddef.h>

#include <string>

#include "framework/images/ImageAccessor.h"

namespace Morvane
{
// Decodes a JPEG stream into pixels that it holds itself: once a read has
// succeeded, the reader is a writable Grayscale8 or RGB24 view of them.
// After a failed read the view is not to be used.
class JpegReader : public ImageAccessor
{
 public:
  // Throws InexistentFile when the file cannot be opened; otherwise as
  // ReadFromMemory.
  void ReadFromFile(const std::string& path);

  // Throws InternalError ("Error during JPEG decoding: " and the library's
  // text) for a stream the library refuses, NotImplemented for a colour
  // layout other than grey or RGB, BadFileFormat for a declared size that
  // cannot be held and NotEnoughMemory when the pixels cannot be allocated.
  void ReadFromMemory(const void* buffer, size_t size);

  // An empty string is handed to the library as no data, which it refuses.
  void ReadFromMemory(const std::string& buffer);

 private:
  void Read(const void* buffer, size_t size, FILE* file);

  std::string content_;
};
}  // namespace Morvane
