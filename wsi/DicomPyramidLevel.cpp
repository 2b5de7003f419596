/*
 * Maps each tile position of one pyramid resolution to the instance and frame that store it, and
 * downloads the stored bytes on request. The constructor fixes the sizes and the grid from a first
 * instance; later instances of the same sizes fill more cells through AddInstance. Registration
 * and lookups both pass through GetTileContent, which checks the bounds. Cells keep plain
 * pointers, so the instances must outlive the level. Nothing here locks, so AddInstance must not
 * run alongside lookups.
 */
#include "wsi/DicomPyramidLevel.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <limits>

namespace MorvaneWSI
{
DicomPyramidLevel::DicomPyramidLevel(DicomPyramidInstance& instance)
    : totalWidth_(instance.GetTotalWidth()),
      totalHeight_(instance.GetTotalHeight()),
      tileWidth_(instance.GetTileWidth()),
      tileHeight_(instance.GetTileHeight()),
      countTilesX_(0),
      countTilesY_(0)
{
  // A total of 0 would give 0 tile columns or rows, hence a grid without cells.
  if (totalWidth_ == 0 || totalHeight_ == 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }

  countTilesX_ = instance.GetTileCountX();
  countTilesY_ = instance.GetTileCountY();

  // The instance has refused grids whose cell index would overflow; the
  // test stays here since every cell address below relies on it.
  const uint64_t count = static_cast<uint64_t>(countTilesX_) * countTilesY_;
  // A grid of 65536 by 65536 tiles makes 2^32 cells, one above the limit; widening before the
  // multiplication keeps that product from wrapping to 0.
  if (count > std::numeric_limits<uint32_t>::max())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
  }

  // New cells start with a null instance, which marks them as free. The grid must exist before
  // AddInstance writes into it.
  tiles_.resize(static_cast<size_t>(count));

  AddInstance(instance);
}

void DicomPyramidLevel::AddInstance(DicomPyramidInstance& instance)
{
  // Equal totals and equal tile sizes give equal tile counts, so the frame locations of both
  // instances address the same grid.
  if (instance.GetTotalWidth() != totalWidth_ || instance.GetTotalHeight() != totalHeight_ ||
      instance.GetTileWidth() != tileWidth_ || instance.GetTileHeight() != tileHeight_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_IncompatibleImageSize);
  }

  for (size_t frame = 0; frame < instance.GetFrameCount(); frame++)
  {
    // A skipped frame keeps its number: if frame 1 has no location, frame 2 is still registered as
    // 2.
    if (instance.HasFrameLocation(frame))
    {
      RegisterFrame(instance, static_cast<unsigned int>(frame));
    }
  }
}

void DicomPyramidLevel::RegisterFrame(DicomPyramidInstance& instance, unsigned int frame)
{
  const uint32_t x = instance.GetFrameLocationX(frame);
  const uint32_t y = instance.GetFrameLocationY(frame);

  TileContent& cell = GetTileContent(x, y);

  if (cell.instance != nullptr)
  {
    LOG(ERROR) << "Tile with location (" << x << "," << y << ") is indexed twice in level of size "
               << totalWidth_ << "x" << totalHeight_;
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
  }

  cell.instance = &instance;
  cell.frame = frame;
}

const DicomPyramidLevel::TileContent& DicomPyramidLevel::GetTileContent(unsigned int tileX,
                                                                        unsigned int tileY) const
{
  // Each coordinate needs its own test: in a grid 4 tiles wide, (5,0) would otherwise give index
  // 5, which is the cell of (1,1).
  if (tileX >= countTilesX_ || tileY >= countTilesY_)
  {
    LOG(ERROR) << "Tile location (" << tileX << "," << tileY << ") is outside the image";
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
  }

  // Fits in 32 bits: the grid has at most 2^32 - 1 cells.
  return tiles_[tileX + tileY * countTilesX_];
}

DicomPyramidLevel::TileContent& DicomPyramidLevel::GetTileContent(unsigned int tileX,
                                                                  unsigned int tileY)
{
  return const_cast<TileContent&>(
      static_cast<const DicomPyramidLevel&>(*this).GetTileContent(tileX, tileY));
}

bool DicomPyramidLevel::LookupTile(TileContent& content, unsigned int tileX,
                                   unsigned int tileY) const
{
  const TileContent& cell = GetTileContent(tileX, tileY);
  if (cell.instance == nullptr)
  {
    return false;
  }

  content = cell;
  return true;
}

bool DicomPyramidLevel::DownloadRawTile(RawBytes& raw, Morvane::PixelFormat& format,
                                        ImageCompression& compression,
                                        MorvaneTolva::IMorvaneConnection& connection,
                                        unsigned int tileX, unsigned int tileY) const
{
  const TileContent& cell = GetTileContent(tileX, tileY);
  if (cell.instance == nullptr)
  {
    return false;
  }

  // Built in one buffer: every tile request comes here.
  const std::string& id = cell.instance->GetInstanceId();
  const std::string frame = std::to_string(cell.frame);
  std::string uri;
  // The 23 is the fixed text: 11 characters for "/instances/", 8 for "/frames/" and 4 for "/raw".
  uri.reserve(id.size() + frame.size() + 23);
  uri.append("/instances/").append(id).append("/frames/").append(frame).append("/raw");
  connection.RestApiGetBytes(raw, uri);

  compression = cell.instance->GetImageCompression(connection);
  format = cell.instance->GetPixelFormat();
  return true;
}
}  // namespace MorvaneWSI
