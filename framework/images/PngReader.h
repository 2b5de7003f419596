#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "framework/images/ImageAccessor.h"

namespace Morvane
{
// Decodes a PNG stream into pixels that it holds itself: once a read has
// succeeded, the reader is a writable view of them, in Grayscale8,
// Grayscale16, RGB24, RGBA32 or RGBA64 (16-bit samples in the machine's byte
// order). After a failed read the view is not to be used.
class PngReader : public ImageAccessor
{
 public:
  PngReader() {}

  // Throws BadFileFormat unless the 8 bytes at "header" are the PNG signature.
  static void CheckHeader(const void* header);

  // Throws BadFileFormat for a stream that is not PNG, is corrupt, ends
  // before its image is complete or declares a size that cannot be held;
  // NotImplemented for colour types and depths outside the table above;
  // NotEnoughMemory when the pixels cannot be allocated.
  void ReadFromMemory(const void* buffer, size_t size);

  // An empty string throws BadFileFormat.
  void ReadFromMemory(const std::string& buffer);

  // Throws InexistentFile when the file cannot be opened; otherwise as
  // ReadFromMemory.
  void ReadFromFile(const std::string& path);

 private:
  class PngRabi;

  void Read(PngRabi& rabi);

  std::vector<uint8_t> data_;
};
}  // namespace Morvane
