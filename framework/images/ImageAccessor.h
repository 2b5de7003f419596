#pragma once

#include <stdint.h>

#include <string>

#include <boost/noncopyable.hpp>

#include "framework/core/Enumerations.h"

namespace Morvane
{
// A view on a rectangle of pixels of one format. It owns nothing: the pixel
// memory belongs to whoever assigned it (an Image, a decoder, a caller's
// buffer). Row y starts at the buffer plus y times the pitch; the bytes
// between the end of a row's pixels and the next row are not part of the image.
class ImageAccessor : public boost::noncopyable
{
 public:
  // An empty writable Grayscale8 view of 0 x 0 pixels with a null buffer.
  ImageAccessor();

  virtual ~ImageAccessor() {}

  bool IsReadOnly() const { return readOnly_; }

  PixelFormat GetFormat() const { return format_; }

  unsigned int GetWidth() const { return width_; }

  unsigned int GetHeight() const { return height_; }

  unsigned int GetPitch() const { return pitch_; }

  unsigned int GetBytesPerPixel() const;

  // Pitch times height, truncated to 32 bits.
  unsigned int GetSize() const { return pitch_ * height_; }

  const void* GetConstBuffer() const { return buffer_; }

  // Throws ReadOnly on a read-only view.
  void* GetBuffer();

  // Start of row y (null for a null buffer). The row is not bounded here:
  // callers keep y below the height.
  const void* GetConstRow(unsigned int y) const;

  // Same as GetConstRow, writable; throws ReadOnly on a read-only view.
  void* GetRow(unsigned int y);

  // Becomes a writable empty view of the given format.
  void AssignEmpty(PixelFormat format);

  // Becomes a view of an outside buffer. Throws ParameterOutOfRange when the
  // pitch is below bytes-per-pixel times width (the fields are assigned
  // before the check).
  void AssignReadOnly(PixelFormat format, unsigned int width, unsigned int height,
                      unsigned int pitch, const void* buffer);

  void AssignWritable(PixelFormat format, unsigned int width, unsigned int height,
                      unsigned int pitch, void* buffer);

  // Makes "target" a read-only view of the same pixels.
  void GetReadOnlyAccessor(ImageAccessor& target) const;

  // Makes "target" a writable view of the same pixels; throws ReadOnly on a
  // read-only view.
  void GetWriteableAccessor(ImageAccessor& target) const;

  // Makes "target" a view of the rectangle (x, y, width, height) sharing
  // these pixels and this view's read-only flag. An empty rectangle gives an
  // empty writable view. Throws ParameterOutOfRange, target untouched, when
  // the rectangle leaves the image.
  void GetRegion(ImageAccessor& target, unsigned int x, unsigned int y, unsigned int width,
                 unsigned int height) const;

  // Reinterprets the pixel bytes as another format of the same pixel size.
  // Throws ReadOnly on a read-only view, IncompatibleImageFormat when the
  // bytes per pixel differ.
  void SetFormat(PixelFormat format);

  // The pixels as the text of a MATLAB expression (grey formats and RGB24;
  // NotImplemented otherwise).
  void ToMatlabString(std::string& target) const;

 private:
  void Assign(bool readOnly, PixelFormat format, unsigned int width, unsigned int height,
              unsigned int pitch, uint8_t* buffer);

  bool readOnly_;
  PixelFormat format_;
  unsigned int width_;
  unsigned int height_;
  unsigned int pitch_;
  uint8_t* buffer_;
};
}  // namespace Morvane
