#pragma once

#include <string>

#include "framework/core/ChunkedBuffer.h"
#include "framework/images/IImageWriter.h"

namespace Morvane
{
// Writes an image as a NumPy array file (format 1.0) of shape (height,
// width, channels), samples in the machine's byte order, which the header
// declares:
//   Grayscale8 "u1" x 1, Grayscale16 "u2" x 1, SignedGrayscale16 "i2" x 1,
//   Float32 "f4" x 1, RGB24 "u1" x 3.
// The header is padded with blanks to a multiple of 64 bytes and ends with
// "\n". Compressed, the file is the one entry "arr_0" of a ZIP archive, as
// NumPy's compressed archives hold their arrays.
class NumpyWriter : public IImageWriter
{
 public:
  // Uncompressed.
  NumpyWriter() : compressed_(false) {}

  void SetCompressed(bool compressed) { compressed_ = compressed; }

  bool IsCompressed() const { return compressed_; }

  // Throws InternalError on a machine of unknown byte order, NotImplemented
  // for a format outside the table, ParameterOutOfRange for a pitch below a
  // row; nothing is written to the target then. Failures of the ZIP writer
  // (CannotWriteFile) leave the target undetermined.
  void WriteToMemoryInternal(std::string& target, unsigned int width, unsigned int height,
                             unsigned int pitch, PixelFormat format, const void* buffer) override;

  // Appends the header of an array of that format and size; a depth other
  // than 0 becomes the first dimension of the shape.
  static void WriteHeader(ChunkedBuffer& target, unsigned int depth, unsigned int width,
                          unsigned int height, PixelFormat format);

  // Appends the image's rows, without the bytes beyond each row.
  static void WritePixels(ChunkedBuffer& target, const ImageAccessor& image);

  // Moves the collected bytes into "target", or a ZIP archive holding them
  // as its entry "arr_0" (ZIP64 from 1 GiB on) when "compress" is set.
  static void Finalize(std::string& target, ChunkedBuffer& source, bool compress);

 private:
  bool compressed_;
};
}  // namespace Morvane
