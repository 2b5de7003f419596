#pragma once

#include "wsi/DicomPyramidLevel.h"
#include "wsi/PyramidWithRawTiles.h"

#include <memory>
#include <vector>

namespace MorvaneWSI
{
// The pyramid of one whole-slide series held by the host, built from the
// series' instances: the widest instance is level 0, and instances of equal
// width share a level. Immutable once built, apart from the compression
// each instance reads lazily and safely: any number of threads may read it
// at once.
class DicomPyramid : public PyramidWithRawTiles
{
 public:
  // Reads the series and its instances. Instances that are not whole-slide
  // or cannot be read are skipped with an ERROR line; thumbnails and
  // overviews are dropped. Throws UnknownResource when no instance is left,
  // NetworkProtocol for a series answer without an "Instances" array of
  // strings, IncompatibleImageFormat when the instances do not nest.
  DicomPyramid(MorvaneTolva::IMorvaneConnection& connection, const std::string& seriesId,
               bool useCache);

  ~DicomPyramid() override;

  const std::string& GetSeriesId() const { return seriesId_; }

  unsigned int GetLevelCount() const override { return static_cast<unsigned int>(levels_.size()); }

  // ParameterOutOfRange for a level at or beyond the count.
  uint32_t GetLevelWidth(unsigned int level) const override;
  uint32_t GetLevelHeight(unsigned int level) const override;
  uint32_t GetTileWidth(unsigned int level) const override;
  uint32_t GetTileHeight(unsigned int level) const override;

  // Downloads the tile's frame from the host. A tile outside the level's
  // grid throws BadFileFormat; a tile that no frame holds gives false.
  bool ReadRawTile(std::string& tile, ImageCompression& compression, unsigned int level,
                   unsigned int tileX, unsigned int tileY) override;

  // The same, the frame kept in the buffer the host filled.
  bool ReadRawTileBytes(RawBytes& tile, ImageCompression& compression, unsigned int level,
                        unsigned int tileX, unsigned int tileY) override;

  // Those of the widest instance, which all instances share.
  Morvane::PixelFormat GetPixelFormat() const override;
  Morvane::PhotometricInterpretation GetPhotometricInterpretation() const override;

  // White unless an instance gives a background colour; the last such
  // instance of the series wins.
  uint8_t GetBackgroundRed() const { return backgroundRed_; }
  uint8_t GetBackgroundGreen() const { return backgroundGreen_; }
  uint8_t GetBackgroundBlue() const { return backgroundBlue_; }

 private:
  // Orders instances by decreasing total width.
  struct Comparator
  {
    bool operator()(const std::unique_ptr<DicomPyramidInstance>& a,
                    const std::unique_ptr<DicomPyramidInstance>& b) const
    {
      return a->GetTotalWidth() > b->GetTotalWidth();
    }
  };

  void RegisterInstances(const std::string& seriesId, bool useCache);

  void Check(const std::string& seriesId) const;

  void CheckLevel(size_t level) const;

  void Clear();

  MorvaneTolva::IMorvaneConnection& connection_;
  std::string seriesId_;
  std::vector<std::unique_ptr<DicomPyramidInstance>> instances_;
  std::vector<std::unique_ptr<DicomPyramidLevel>> levels_;
  uint8_t backgroundRed_;
  uint8_t backgroundGreen_;
  uint8_t backgroundBlue_;
};
}  // namespace MorvaneWSI
