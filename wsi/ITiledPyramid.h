#pragma once

#include "framework/core/Enumerations.h"
#include "framework/images/ImageAccessor.h"
#include "wsi/ImageCompression.h"
#include "wsi/RawBytes.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <string>

namespace MorvaneWSI
{
// Read-only view of a tiled, multi-resolution image. Level 0 is the full
// resolution; tile (x, y) of a level covers the pixels from
// (x * tile width, y * tile height), and the last column and row of tiles
// may reach past the level's edge.
class ITiledPyramid : public boost::noncopyable
{
 public:
  virtual ~ITiledPyramid() {}

  virtual unsigned int GetLevelCount() const = 0;

  // Size in pixels of the whole image at that level.
  virtual uint32_t GetLevelWidth(unsigned int level) const = 0;
  virtual uint32_t GetLevelHeight(unsigned int level) const = 0;

  virtual uint32_t GetTileWidth(unsigned int level) const = 0;
  virtual uint32_t GetTileHeight(unsigned int level) const = 0;

  // The stored bytes of a tile and how they are encoded; false when the
  // pyramid holds no such tile.
  virtual bool ReadRawTile(std::string& tile, ImageCompression& compression, unsigned int level,
                           unsigned int tileX, unsigned int tileY) = 0;

  // The same, the bytes kept where the pyramid received them (no copy of a
  // host's answer). By default, read as a string.
  virtual bool ReadRawTileBytes(RawBytes& tile, ImageCompression& compression, unsigned int level,
                                unsigned int tileX, unsigned int tileY)
  {
    std::string bytes;
    if (!ReadRawTile(bytes, compression, level, tileX, tileY))
    {
      return false;
    }
    tile.Assign(bytes);
    return true;
  }

  // The decoded tile, owned by the caller; null with "isEmpty" set when the
  // pyramid holds no such tile.
  virtual Morvane::ImageAccessor* DecodeTile(bool& isEmpty, unsigned int level, unsigned int tileX,
                                             unsigned int tileY) = 0;

  virtual Morvane::PixelFormat GetPixelFormat() const = 0;

  virtual Morvane::PhotometricInterpretation GetPhotometricInterpretation() const = 0;
};
}  // namespace MorvaneWSI
