#pragma once

#include <stdint.h>

#include <boost/noncopyable.hpp>

#include "framework/images/ImageAccessor.h"

namespace Morvane
{
// Owns one block of pixel memory, allocated lazily when an accessor is first
// asked for after the format or size changed. Rows are always packed (the
// pitch is bytes-per-pixel times width); the old pixels are never kept
// across a reallocation.
class ImageBuffer : public boost::noncopyable
{
 public:
  // Grayscale8, 0 x 0, no block.
  ImageBuffer();

  // "forceMinimalPitch" has no effect on the layout: the pitch is always minimal.
  ImageBuffer(PixelFormat format, unsigned int width, unsigned int height, bool forceMinimalPitch);

  ~ImageBuffer() { Deallocate(); }

  PixelFormat GetFormat() const { return format_; }

  unsigned int GetWidth() const { return width_; }

  unsigned int GetHeight() const { return height_; }

  unsigned int GetBytesPerPixel() const;

  bool IsMinimalPitchForced() const { return forceMinimalPitch_; }

  // Each setter marks the block for reallocation only when the value differs.
  void SetFormat(PixelFormat format);

  void SetWidth(unsigned int width);

  void SetHeight(unsigned int height);

  // Allocates if needed, then makes "target" a view of the block. Throws
  // NotEnoughMemory when the block cannot be allocated; the buffer then keeps
  // its new size, no block, and retries on the next request.
  void GetReadOnlyAccessor(ImageAccessor& target);

  void GetWriteableAccessor(ImageAccessor& target);

  // Takes over the block of "other" (allocating it first if it had a pending
  // change); "other" is left in the initial state.
  void AcquireOwnership(ImageBuffer& other);

  // Frees the block; the next request allocates again.
  void Deallocate();

 private:
  void Initialize();

  void Allocate();

  bool changed_;
  bool forceMinimalPitch_;
  PixelFormat format_;
  unsigned int width_;
  unsigned int height_;
  unsigned int pitch_;
  void* buffer_;
};
}  // namespace Morvane
