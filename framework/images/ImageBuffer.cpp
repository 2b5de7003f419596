/*
 * Manages a malloc block whose allocation waits until pixels are requested. The setters and
 * Deallocate raise changed_, and Allocate acts on it and clears it on success. Views handed out
 * hold the raw pointer, so they dangle once a reallocation or Deallocate frees the block.
 */
#include "framework/images/ImageBuffer.h"

#include <stdint.h>
#include <stdlib.h>

#include <limits>
#include <string>

#include "framework/core/MorvaneException.h"

namespace Morvane
{
ImageBuffer::ImageBuffer()
{
  Initialize();
}

ImageBuffer::ImageBuffer(PixelFormat format, unsigned int width, unsigned int height,
                         bool /* forceMinimalPitch */)
{
  // Must come first: the setters compare against these initial values, and Allocate frees any
  // non-null buffer_.
  Initialize();
  SetFormat(format);
  SetWidth(width);
  SetHeight(height);
}

void ImageBuffer::Initialize()
{
  changed_ = false;
  forceMinimalPitch_ = true;
  format_ = PixelFormat_Grayscale8;
  width_ = 0;
  height_ = 0;
  pitch_ = 0;
  buffer_ = nullptr;
}

unsigned int ImageBuffer::GetBytesPerPixel() const
{
  return ::Morvane::GetBytesPerPixel(format_);
}

void ImageBuffer::SetFormat(PixelFormat format)
{
  if (format != format_)
  {
    changed_ = true;
    format_ = format;
  }
}

void ImageBuffer::SetWidth(unsigned int width)
{
  if (width != width_)
  {
    changed_ = true;
    width_ = width;
  }
}

void ImageBuffer::SetHeight(unsigned int height)
{
  if (height != height_)
  {
    changed_ = true;
    height_ = height;
  }
}

void ImageBuffer::Allocate()
{
  if (!changed_)
  {
    return;
  }

  // Frees the old block before asking for the new one and leaves changed_ set, so a failure below
  // stays pending.
  Deallocate();

  const uint64_t pitch = static_cast<uint64_t>(GetBytesPerPixel()) * static_cast<uint64_t>(width_);
  // This product can wrap only if the pitch exceeds 32 bits, which the pitch test below refuses by
  // itself.
  const uint64_t size = pitch * static_cast<uint64_t>(height_);

  // A pitch beyond 32 bits cannot be described by an accessor, and a block
  // beyond the address space cannot be asked of malloc.
  const bool representable = pitch <= std::numeric_limits<uint32_t>::max() &&
                             size <= static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max());

  pitch_ = representable ? static_cast<unsigned int>(pitch) : 0;

  // malloc(0) may return null, which would be mistaken for a failed allocation.
  if (representable && size == 0)
  {
    buffer_ = nullptr;
  }
  else
  {
    buffer_ = representable ? malloc(static_cast<size_t>(size)) : nullptr;
    if (buffer_ == nullptr)
    {
      changed_ = true;
      throw MorvaneException(ErrorCode_NotEnoughMemory,
                             "Failed to allocate an image buffer of size " +
                                 std::to_string(width_) + "x" + std::to_string(height_),
                             true);
    }
  }

  changed_ = false;
}

void ImageBuffer::GetReadOnlyAccessor(ImageAccessor& target)
{
  Allocate();
  target.AssignReadOnly(format_, width_, height_, pitch_, buffer_);
}

void ImageBuffer::GetWriteableAccessor(ImageAccessor& target)
{
  Allocate();
  target.AssignWritable(format_, width_, height_, pitch_, buffer_);
}

void ImageBuffer::AcquireOwnership(ImageBuffer& other)
{
  Deallocate();
  // If this throws, the current buffer has lost its block but keeps its size and allocates again
  // on request.
  other.Allocate();

  forceMinimalPitch_ = other.forceMinimalPitch_;
  format_ = other.format_;
  width_ = other.width_;
  height_ = other.height_;
  pitch_ = other.pitch_;
  buffer_ = other.buffer_;
  changed_ = false;

  // Resets the pointer without freeing it, leaving the block with a single owner.
  other.Initialize();
}

void ImageBuffer::Deallocate()
{
  if (buffer_ != nullptr)
  {
    free(buffer_);
    buffer_ = nullptr;
  }
  changed_ = true;
}
}  // namespace Morvane
