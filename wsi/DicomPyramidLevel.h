#pragma once

#include "wsi/DicomPyramidInstance.h"
#include "wsi/RawBytes.h"

#include <vector>

namespace MorvaneWSI
{
// One resolution of a DICOM pyramid: its tile grid and, for each cell, the
// instance and frame that hold the tile. The instances are not owned.
class DicomPyramidLevel : public boost::noncopyable
{
 public:
  struct TileContent
  {
    DicomPyramidInstance* instance = nullptr;  // null: no frame holds the tile
    uint32_t frame = 0;
  };

  // Takes its sizes from the instance and registers the instance's frames.
  // A total width or height of 0 throws ParameterOutOfRange.
  explicit DicomPyramidLevel(DicomPyramidInstance& instance);

  // Registers the frames of another instance of the same sizes (otherwise
  // IncompatibleImageSize). Two frames on one tile, or a frame off the
  // grid, throw BadFileFormat.
  void AddInstance(DicomPyramidInstance& instance);

  uint32_t GetTotalWidth() const { return totalWidth_; }
  uint32_t GetTotalHeight() const { return totalHeight_; }
  uint32_t GetTileWidth() const { return tileWidth_; }
  uint32_t GetTileHeight() const { return tileHeight_; }
  uint32_t GetCountTilesX() const { return countTilesX_; }
  uint32_t GetCountTilesY() const { return countTilesY_; }

  // Copies the cell; false when no frame holds the tile. A tile outside
  // the grid throws BadFileFormat.
  bool LookupTile(TileContent& content, unsigned int tileX, unsigned int tileY) const;

  // Downloads the stored bytes of a tile with its compression and pixel
  // format; false, outputs untouched, when no frame holds the tile. The
  // first tile of an instance also reads its header.
  bool DownloadRawTile(RawBytes& raw, Morvane::PixelFormat& format, ImageCompression& compression,
                       MorvaneTolva::IMorvaneConnection& connection, unsigned int tileX,
                       unsigned int tileY) const;

 private:
  void RegisterFrame(DicomPyramidInstance& instance, unsigned int frame);

  TileContent& GetTileContent(unsigned int tileX, unsigned int tileY);
  const TileContent& GetTileContent(unsigned int tileX, unsigned int tileY) const;

  uint32_t totalWidth_;
  uint32_t totalHeight_;
  uint32_t tileWidth_;
  uint32_t tileHeight_;
  uint32_t countTilesX_;
  uint32_t countTilesY_;
  std::vector<TileContent> tiles_;
};
}  // namespace MorvaneWSI
