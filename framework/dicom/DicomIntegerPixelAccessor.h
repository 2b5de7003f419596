#pragma once

#include "framework/dicom/DicomImageInformation.h"

#include <cstddef>
#include <cstdint>

namespace Morvane
{
class DicomMap;

// Reads integer samples straight out of uncompressed pixel data (all frames
// one after the other, little-endian): 1 to 31 bits stored in 1 to 4 bytes,
// signed or not, interleaved or planar, and one-bit images. The pixel bytes
// are not owned and must outlive the accessor.
class DicomIntegerPixelAccessor
{
 public:
  // Errors of the image information pass through; 32 bits stored or more
  // throw NotImplemented; fewer bytes than all the frames throw
  // BadFileFormat.
  DicomIntegerPixelAccessor(const DicomMap& values, const void* pixelData, size_t size);

  DicomIntegerPixelAccessor(const DicomIntegerPixelAccessor&) = delete;
  DicomIntegerPixelAccessor& operator=(const DicomIntegerPixelAccessor&) = delete;

  // One sample of the current frame, sign-extended for a signed image; a
  // one-bit image gives 0 or 255. The coordinates are the caller's to check.
  int32_t GetValue(unsigned int x, unsigned int y, unsigned int channel) const;

  // Over every sample of the current frame; both 0 for an empty image.
  void GetExtremeValues(int32_t& minValue, int32_t& maxValue) const;

  // A frame not below the number of frames throws ParameterOutOfRange.
  void SetCurrentFrame(unsigned int frame);

 private:
  DicomImageInformation information_;
  uint32_t signMask_;
  uint32_t mask_;
  const uint8_t* pixelData_;
  uint64_t size_;
  uint32_t frame_;
  uint64_t frameOffset_;
  uint64_t rowOffset_;
};
}  // namespace Morvane
