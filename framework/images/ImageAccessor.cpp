/*
 * Implements a view that points at pixels it does not own, plus an export of those pixels as
 * MATLAB text. Assign is the one place that sets all the fields after construction, so views built
 * from buffers, other views or regions pass the same pitch check. Write access goes through
 * GetBuffer, GetRow or a writable accessor, which test the read-only flag first. A view holds a
 * bare pointer and must not be used after the memory's owner frees it.
 */
#include "framework/images/ImageAccessor.h"

#include <stdio.h>

#include "framework/core/ChunkedBuffer.h"
#include "framework/core/MorvaneException.h"

namespace Morvane
{
namespace
{
void ThrowReadOnlyWrite()
{
  throw MorvaneException(ErrorCode_ReadOnly, "Trying to write to a read-only image", true);
}

// Seventeen significant digits let a double be read back exactly: the float 0.1 prints as
// 0.10000000149011612. 64-bit integers also pass through double, so those above 2^53 may be
// rounded.
template <typename T>
void AddGreyRow(ChunkedBuffer& target, const void* row, unsigned int width)
{
  const T* p = reinterpret_cast<const T*>(row);
  char text[64];
  for (unsigned int x = 0; x < width; x++)
  {
    int length = snprintf(text, sizeof(text), "%.*g ", 17, static_cast<double>(p[x]));
    target.AddChunk(text, static_cast<size_t>(length));
  }
}

// Semicolons separate the matrix rows: a 2 x 2 image holding 1, 2 and 3, 4 gives "double([ 1 2 ; 3
// 4 ])".
template <typename T>
void AddGreyImage(ChunkedBuffer& target, const ImageAccessor& image)
{
  target.AddChunk("double([ ");
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    if (y > 0)
    {
      target.AddChunk("; ");
    }
    AddGreyRow<T>(target, image.GetConstRow(y), image.GetWidth());
  }
  target.AddChunk("])");
}

// Lists the samples flat and leaves the shape to MATLAB. Two pixels side by side, (1,2,3) and
// (4,5,6), give "double(permute(reshape([ 1 2 3 4 5 6 ], [ 3 2 1 ]), [ 3 2 1 ]))".
void AddRgbImage(ChunkedBuffer& target, const ImageAccessor& image)
{
  target.AddChunk("double(permute(reshape([ ");
  char text[16];
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(image.GetConstRow(y));
    for (unsigned int i = 0; i < 3 * image.GetWidth(); i++)
    {
      int length = snprintf(text, sizeof(text), "%u ", static_cast<unsigned int>(p[i]));
      target.AddChunk(text, static_cast<size_t>(length));
    }
  }

  // MATLAB reshapes column-major: (channel, column, row), then puts rows first.
  char dimensions[64];
  int length = snprintf(dimensions, sizeof(dimensions), "], [ 3 %u %u ]), [ 3 2 1 ]))",
                        image.GetWidth(), image.GetHeight());
  target.AddChunk(dimensions, static_cast<size_t>(length));
}
}  // namespace

ImageAccessor::ImageAccessor()
    : readOnly_(false),
      format_(PixelFormat_Grayscale8),
      width_(0),
      height_(0),
      pitch_(0),
      buffer_(nullptr)
{
}

unsigned int ImageAccessor::GetBytesPerPixel() const
{
  return ::Morvane::GetBytesPerPixel(format_);
}

void* ImageAccessor::GetBuffer()
{
  if (readOnly_)
  {
    ThrowReadOnlyWrite();
  }
  return buffer_;
}

const void* ImageAccessor::GetConstRow(unsigned int y) const
{
  if (buffer_ == nullptr)
  {
    return nullptr;
  }
  // Computed in 64 bits because offsets can pass the 32-bit range: row 40000 at a pitch of 120000
  // starts at byte 4800000000.
  return buffer_ + static_cast<uint64_t>(y) * static_cast<uint64_t>(pitch_);
}

void* ImageAccessor::GetRow(unsigned int y)
{
  // Tested before the null buffer, so a read-only view throws even when it is empty.
  if (readOnly_)
  {
    ThrowReadOnlyWrite();
  }
  if (buffer_ == nullptr)
  {
    return nullptr;
  }
  return buffer_ + static_cast<uint64_t>(y) * static_cast<uint64_t>(pitch_);
}

void ImageAccessor::Assign(bool readOnly, PixelFormat format, unsigned int width,
                           unsigned int height, unsigned int pitch, uint8_t* buffer)
{
  readOnly_ = readOnly;
  format_ = format;
  width_ = width;
  height_ = height;
  pitch_ = pitch;
  buffer_ = buffer;

  // With three bytes per pixel and a width of 10, a pitch of 30 is the least accepted, and 32
  // leaves two padding bytes per row. The buffer's length is unknown here: the caller must supply
  // enough memory for the rows.
  const uint64_t minimalPitch =
      static_cast<uint64_t>(::Morvane::GetBytesPerPixel(format)) * static_cast<uint64_t>(width);
  if (static_cast<uint64_t>(pitch) < minimalPitch)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

void ImageAccessor::AssignEmpty(PixelFormat format)
{
  Assign(false, format, 0, 0, 0, nullptr);
}

void ImageAccessor::AssignReadOnly(PixelFormat format, unsigned int width, unsigned int height,
                                   unsigned int pitch, const void* buffer)
{
  // The flag keeps writers away; the pointer is stored without its const.
  Assign(true, format, width, height, pitch,
         const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(buffer)));
}

void ImageAccessor::AssignWritable(PixelFormat format, unsigned int width, unsigned int height,
                                   unsigned int pitch, void* buffer)
{
  Assign(false, format, width, height, pitch, reinterpret_cast<uint8_t*>(buffer));
}

void ImageAccessor::GetReadOnlyAccessor(ImageAccessor& target) const
{
  target.AssignReadOnly(format_, width_, height_, pitch_, buffer_);
}

void ImageAccessor::GetWriteableAccessor(ImageAccessor& target) const
{
  if (readOnly_)
  {
    throw MorvaneException(ErrorCode_ReadOnly);
  }
  target.AssignWritable(format_, width_, height_, pitch_, buffer_);
}

void ImageAccessor::GetRegion(ImageAccessor& target, unsigned int x, unsigned int y,
                              unsigned int width, unsigned int height) const
{
  // Summed in 64 bits: x = 1 with width = 4294967295 would wrap to 0 in 32 bits and pass. A
  // rectangle ending exactly at the image's edge is accepted.
  if (static_cast<uint64_t>(x) + static_cast<uint64_t>(width) > width_ ||
      static_cast<uint64_t>(y) + static_cast<uint64_t>(height) > height_)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  // An image without pixels accepts only empty rectangles, so this branch also keeps the pointer
  // arithmetic below away from its null buffer.
  if (width == 0 || height == 0)
  {
    target.AssignEmpty(format_);
  }
  else
  {
    // The region keeps the parent's pitch, so its rows step over the parent's full rows. At four
    // bytes per pixel and a pitch of 100, the region at (2, 1) starts at byte 100 + 8 = 108.
    uint8_t* p = buffer_ + static_cast<uint64_t>(y) * static_cast<uint64_t>(pitch_) +
                 static_cast<uint64_t>(x) * static_cast<uint64_t>(GetBytesPerPixel());
    target.Assign(readOnly_, format_, width, height, pitch_, p);
  }
}

void ImageAccessor::SetFormat(PixelFormat format)
{
  if (readOnly_)
  {
    throw MorvaneException(ErrorCode_ReadOnly, "Trying to modify the format of a read-only image",
                           true);
  }

  // An equal pixel size keeps the pitch and row layout valid, so no byte has to move. Other views
  // of the same pixels keep their own format.
  if (::Morvane::GetBytesPerPixel(format) != GetBytesPerPixel())
  {
    throw MorvaneException(ErrorCode_IncompatibleImageFormat);
  }

  format_ = format;
}

void ImageAccessor::ToMatlabString(std::string& target) const
{
  ChunkedBuffer buffer;

  // The case picks the type through which the bytes are read. An unsupported format throws before
  // target is touched, as the text is gathered apart and copied out last.
  switch (format_)
  {
    case PixelFormat_Grayscale8:
      AddGreyImage<uint8_t>(buffer, *this);
      break;
    case PixelFormat_Grayscale16:
      AddGreyImage<uint16_t>(buffer, *this);
      break;
    case PixelFormat_SignedGrayscale16:
      AddGreyImage<int16_t>(buffer, *this);
      break;
    case PixelFormat_Grayscale32:
      AddGreyImage<uint32_t>(buffer, *this);
      break;
    case PixelFormat_Grayscale64:
      AddGreyImage<uint64_t>(buffer, *this);
      break;
    case PixelFormat_Float32:
      AddGreyImage<float>(buffer, *this);
      break;
    case PixelFormat_RGB24:
      AddRgbImage(buffer, *this);
      break;
    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }

  buffer.Flatten(target);
}
}  // namespace Morvane
