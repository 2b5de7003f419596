#pragma once

#include <stddef.h>

#include <memory>
#include <string>

#include "framework/images/Image.h"
#include "framework/images/ImageAccessor.h"

namespace MorvaneWSI
{
enum Jpeg2000Format
{
  Jpeg2000Format_J2K = 0,     // a raw codestream
  Jpeg2000Format_JP2 = 1,     // a JP2 file
  Jpeg2000Format_Unknown = 2  // neither
};

// Decodes an 8-bit JPEG 2000 codestream or JP2 file held in memory. Once a
// read has succeeded, the reader is a writable Grayscale8 (one component)
// or RGB24 (three components) view of the decoded pixels; subsampled
// components are brought to the full size.
class Jpeg2000Reader : public Morvane::ImageAccessor
{
 public:
  Jpeg2000Reader() {}

  // Tells a JP2 file from a raw codestream by their signatures; needs at
  // least 12 bytes. Never fails.
  static Jpeg2000Format DetectFormatFromMemory(const void* data, size_t size);

  // Replaces the decoded image. Throws InternalError for data that is not
  // JPEG 2000 or that the library refuses, BadFileFormat for a declared size
  // that cannot be held, and NotImplemented for a layout other than 8-bit
  // unsigned samples at the origin with 1 or 3 components covering the
  // image. A failed read keeps the previous image.
  void ReadFromMemory(const void* data, size_t size);

  // An empty string throws InternalError.
  void ReadFromMemory(const std::string& content);

  // Reads the whole file, then decodes it as ReadFromMemory does.
  void ReadFromFile(const std::string& path);

 private:
  std::unique_ptr<Morvane::Image> image_;
};
}  // namespace MorvaneWSI
