#pragma once

#include "framework/core/DicomTag.h"
#include "framework/core/Enumerations.h"
#include "wsi/IMorvaneConnection.h"
#include "wsi/ImageCompression.h"

#include <boost/noncopyable.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace MorvaneWSI
{
// Tags of the whole-slide modules that the pyramid reads.
constexpr Morvane::DicomTag DICOM_TAG_COLUMN_POSITION_IN_TOTAL_IMAGE_PIXEL_MATRIX(0x0048, 0x021e);
constexpr Morvane::DicomTag DICOM_TAG_PER_FRAME_FUNCTIONAL_GROUPS_SEQUENCE(0x5200, 0x9230);
constexpr Morvane::DicomTag DICOM_TAG_PLANE_POSITION_SLIDE_SEQUENCE(0x0048, 0x021a);
constexpr Morvane::DicomTag DICOM_TAG_ROW_POSITION_IN_TOTAL_IMAGE_PIXEL_MATRIX(0x0048, 0x021f);
constexpr Morvane::DicomTag DICOM_TAG_TOTAL_PIXEL_MATRIX_COLUMNS(0x0048, 0x0006);
constexpr Morvane::DicomTag DICOM_TAG_TOTAL_PIXEL_MATRIX_ROWS(0x0048, 0x0007);
constexpr Morvane::DicomTag DICOM_TAG_IMAGE_TYPE(0x0008, 0x0008);
constexpr Morvane::DicomTag DICOM_TAG_RECOMMENDED_ABSENT_PIXEL_CIELAB(0x0048, 0x0015);

// What the pyramid needs to know of one whole-slide instance: its tiling,
// pixel layout, where each frame lies in the tile grid, the compression of
// its frames, its image type and its optional background colour.
//
// The description is derived from the instance's tags once, then cached in
// the host as the instance metadata "4201"; later builds read the cached
// document. The compression is read lazily from the instance's header on
// the first tile read and kept in memory only.
//
// Built by one thread; once built, any number of threads may read it at
// once, GetImageCompression included.
class DicomPyramidInstance : public boost::noncopyable
{
 public:
  // Builds the description; with "useCache", from the metadata entry when
  // it is usable, else from the tags, then stores the entry. Throws
  // ParameterOutOfRange for an instance that is not whole-slide,
  // NotImplemented for an unsupported colour model or pixel layout,
  // BadFileFormat or InexistentTag for missing or inconsistent tags.
  DicomPyramidInstance(MorvaneTolva::IMorvaneConnection& connection, const std::string& instanceId,
                       bool useCache);

  // The compression of the frames, read from the header on the first
  // successful call; concurrent first calls share one read. An unsupported
  // transfer syntax throws NotImplemented and is tried again on the next
  // call.
  ImageCompression GetImageCompression(MorvaneTolva::IMorvaneConnection& connection);

  const std::string& GetInstanceId() const { return instanceId_; }
  Morvane::PixelFormat GetPixelFormat() const { return format_; }
  unsigned int GetTileWidth() const { return tileWidth_; }
  unsigned int GetTileHeight() const { return tileHeight_; }
  unsigned int GetTotalWidth() const { return totalWidth_; }
  unsigned int GetTotalHeight() const { return totalHeight_; }
  size_t GetFrameCount() const { return frames_.size(); }
  Morvane::PhotometricInterpretation GetPhotometricInterpretation() const { return photometric_; }
  const std::string& GetImageType() const { return imageType_; }
  bool HasBackgroundColor() const { return hasBackgroundColor_; }

  // Size of the tile grid: ceil(total / tile) in each direction. A built
  // instance guarantees that the product fits in 32 bits.
  uint32_t GetTileCountX() const
  {
    return totalWidth_ / tileWidth_ + (totalWidth_ % tileWidth_ != 0);
  }
  uint32_t GetTileCountY() const
  {
    return totalHeight_ / tileHeight_ + (totalHeight_ % tileHeight_ != 0);
  }

  // False for a frame whose position in the tags was off the tile grid: it
  // holds no tile. "frame" must be below GetFrameCount().
  bool HasFrameLocation(size_t frame) const;

  // The tile column and row of a frame that has a location.
  uint32_t GetFrameLocationX(size_t frame) const { return frames_[frame].first; }
  uint32_t GetFrameLocationY(size_t frame) const { return frames_[frame].second; }

  // BadSequenceOfCalls when the instance has no background colour.
  uint8_t GetBackgroundRed() const;
  uint8_t GetBackgroundGreen() const;
  uint8_t GetBackgroundBlue() const;

 private:
  void Load(MorvaneTolva::IMorvaneConnection& connection, const std::string& instanceId);

  void Deserialize(const std::string& content);

  void Serialize(std::string& content) const;

  // Refuses, with BadFileFormat, a tile side of 0, which would break the
  // tile lookups, and a grid of more than 2^22 tiles, whose index would
  // take memory out of proportion with any slide.
  void CheckGeometry() const;

  std::string instanceId_;
  std::atomic<bool> hasCompression_;  // set once compression_ holds what the header gave
  std::mutex compressionMutex_;       // held while the header is read
  ImageCompression compression_;
  Morvane::PixelFormat format_;
  uint32_t tileWidth_;
  uint32_t tileHeight_;
  uint32_t totalWidth_;
  uint32_t totalHeight_;
  std::vector<std::pair<uint32_t, uint32_t>> frames_;
  Morvane::PhotometricInterpretation photometric_;
  std::string imageType_;
  bool hasBackgroundColor_;
  uint8_t backgroundRed_;
  uint8_t backgroundGreen_;
  uint8_t backgroundBlue_;
};
}  // namespace MorvaneWSI
