#pragma once

#include "framework/core/Enumerations.h"

#include <cstddef>
#include <cstdint>

namespace Morvane
{
class DicomMap;

// The attributes of the image pixel module of a map, read and checked once:
// size, frames, samples, bit depths, sign, planar layout and photometric
// interpretation.
class DicomImageInformation
{
 public:
  // Reads and checks the attributes. Attributes that are absent where
  // required, or that are not numbers, throw NotImplemented; layouts that
  // the framework does not handle throw IncompatibleImageFormat; a High Bit
  // outside the stored bits and an inconsistent one-bit image throw
  // BadFileFormat.
  explicit DicomImageInformation(const DicomMap& values);

  // A new copy, owned by the caller.
  DicomImageInformation* Clone() const;

  uint32_t GetWidth() const { return width_; }
  uint32_t GetHeight() const { return height_; }
  uint32_t GetNumberOfFrames() const { return numberOfFrames_; }
  uint32_t GetChannelCount() const { return samplesPerPixel_; }
  uint32_t GetBitsAllocated() const { return bitsAllocated_; }
  uint32_t GetBitsStored() const { return bitsStored_; }
  uint32_t GetHighBit() const { return highBit_; }
  bool IsSigned() const { return isSigned_; }
  bool IsPlanar() const { return isPlanar_; }
  PhotometricInterpretation GetPhotometricInterpretation() const { return photometric_; }

  // A one-bit image throws BadSequenceOfCalls.
  size_t GetBytesPerValue() const;

  // The position of the lowest stored bit.
  uint32_t GetShift() const { return highBit_ + 1 - bitsStored_; }

  // The bytes of one frame. A multi-channel one-bit image throws
  // IncompatibleImageFormat; a size beyond the address space throws
  // BadFileFormat.
  size_t GetFrameSize() const;

  // The in-memory layout that holds the pixels, or false. With
  // ignorePhotometricInterpretation, grey and colour layouts are chosen from
  // the depths and channels alone.
  bool ExtractPixelFormat(PixelFormat& format, bool ignorePhotometricInterpretation) const;

  static uint32_t GetUsefulTagLength() { return 256; }

  static ValueRepresentation GuessPixelDataValueRepresentation(
      const DicomTransferSyntax& transferSyntax, unsigned int bitsAllocated);

 private:
  uint32_t width_;
  uint32_t height_;
  uint32_t samplesPerPixel_;
  uint32_t numberOfFrames_;
  bool isPlanar_;
  bool isSigned_;
  uint64_t bytesPerValue_;
  uint32_t bitsAllocated_;
  uint32_t bitsStored_;
  uint32_t highBit_;
  PhotometricInterpretation photometric_;
};
}  // namespace Morvane
