/*
 * Locates a sample inside the caller's buffer of raw pixels and turns its bytes into a 32-bit
 * integer. The constructor checks the buffer size and prepares the strides and bit masks; GetValue
 * combines them with the current frame, and GetExtremeValues calls it for each sample.
 * SetCurrentFrame moves all later reads to another frame; the first one is selected at the start.
 */
#include "framework/dicom/DicomIntegerPixelAccessor.h"

#include "framework/core/MorvaneException.h"
#include "framework/dicom/DicomMap.h"

#include <limits>

namespace Morvane
{
DicomIntegerPixelAccessor::DicomIntegerPixelAccessor(const DicomMap& values, const void* pixelData,
                                                     size_t size)
    : information_(values),
      signMask_(0),
      mask_(0),
      pixelData_(static_cast<const uint8_t*>(pixelData)),
      size_(size),
      frame_(0),
      frameOffset_(0),
      rowOffset_(0)
{
  // At most 31 bits, so that an unsigned sample still fits the int32_t result.
  if (information_.GetBitsAllocated() > 32 || information_.GetBitsStored() >= 32)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  frameOffset_ = information_.GetFrameSize();

  // Checked so that no frame index can address bytes beyond the buffer.
  const uint64_t frames = information_.GetNumberOfFrames();
  // Tested by division, because a wrapped product could pass the size check below.
  if (frameOffset_ != 0 && frames > std::numeric_limits<uint64_t>::max() / frameOffset_)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
  if (frames * frameOffset_ > size_)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  const uint32_t bits = information_.GetBitsStored();
  // For 12 signed bits, signMask_ is 0x800 and mask_ is 0x7FF. For 12 unsigned bits, mask_ is
  // 0xFFF and the zero signMask_ turns sign extension off.
  if (information_.IsSigned())
  {
    signMask_ = 1u << ((bits - 1) & 31);
    mask_ = signMask_ - 1;
  }
  else
  {
    mask_ = (1u << (bits & 31)) - 1;
    signMask_ = 0;
  }

  const uint64_t width = information_.GetWidth();
  if (information_.IsPlanar())
  {
    rowOffset_ = information_.GetBytesPerValue() * width;
  }
  else if (bits == 1)
  {
    if (information_.GetChannelCount() != 1 || information_.GetBitsAllocated() != 1)
    {
      throw MorvaneException(ErrorCode_IncompatibleImageFormat,
                             "Image not supported (multi-channel black-and-image image)", true);
    }
    rowOffset_ = width / 8;
  }
  else
  {
    rowOffset_ = width * information_.GetBytesPerValue() * information_.GetChannelCount();
  }
}

int32_t DicomIntegerPixelAccessor::GetValue(unsigned int x, unsigned int y,
                                            unsigned int channel) const
{
  const uint8_t* row = pixelData_ + y * rowOffset_ + frame_ * frameOffset_;

  // Comes first because GetBytesPerValue throws for one-bit images. The leftmost pixel is the
  // lowest bit: a byte 0x05 gives 255 for pixels 0 and 2.
  if (information_.GetBitsStored() == 1)
  {
    return (row[x / 8] & (1u << (x % 8))) ? 255 : 0;
  }

  const uint64_t bytesPerValue = information_.GetBytesPerValue();
  const uint8_t* pixel;
  if (information_.IsPlanar())
  {
    // The planes follow one another within a frame: with three 8-bit channels of 100 by 50, a
    // frame has 15000 bytes and channel 2 starts at 10000.
    pixel = row + channel * frameOffset_ / information_.GetChannelCount() + x * bytesPerValue;
  }
  else
  {
    pixel =
        row + (static_cast<uint64_t>(x) * information_.GetChannelCount() + channel) * bytesPerValue;
  }

  uint32_t v = 0;
  for (uint64_t i = 0; i < bytesPerValue; i++)
  {
    v |= static_cast<uint32_t>(pixel[i]) << (8 * i);
  }

  // Drops the bits below the stored ones; the mask then removes those above.
  v >>= (information_.GetShift() & 31);

  uint32_t result = v & mask_;
  if (v & signMask_)
  {
    // Fills the upper bits with ones: 12 signed bits of 0xFFF give 0x7FF + 0xFFFFF800, which is
    // -1.
    result += ~mask_;
  }
  return static_cast<int32_t>(result);
}

void DicomIntegerPixelAccessor::GetExtremeValues(int32_t& minValue, int32_t& maxValue) const
{
  const unsigned int width = information_.GetWidth();
  const unsigned int height = information_.GetHeight();
  if (width == 0 || height == 0)
  {
    minValue = 0;
    maxValue = 0;
    return;
  }

  minValue = std::numeric_limits<int32_t>::max();
  maxValue = std::numeric_limits<int32_t>::min();

  const unsigned int channels = information_.GetChannelCount();
  for (unsigned int y = 0; y < height; y++)
  {
    for (unsigned int x = 0; x < width; x++)
    {
      for (unsigned int c = 0; c < channels; c++)
      {
        const int32_t v = GetValue(x, y, c);
        // Two separate tests, as the first sample may have to replace both starting values.
        if (v < minValue)
        {
          minValue = v;
        }
        if (v > maxValue)
        {
          maxValue = v;
        }
      }
    }
  }
}

void DicomIntegerPixelAccessor::SetCurrentFrame(unsigned int frame)
{
  if (frame >= information_.GetNumberOfFrames())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  frame_ = frame;
}
}  // namespace Morvane
