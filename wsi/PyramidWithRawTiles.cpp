/*
 * Decodes a stored tile by reading its bytes through ReadRawTile and choosing the decoder from the
 * compression which that call reports.
 */
#include "wsi/PyramidWithRawTiles.h"

#include "wsi/ImageToolbox.h"

namespace MorvaneWSI
{
Morvane::ImageAccessor* PyramidWithRawTiles::DecodeTile(bool& isEmpty, unsigned int level,
                                                        unsigned int tileX, unsigned int tileY)
{
  std::string tile;
  ImageCompression compression;

  if (!ReadRawTile(tile, compression, level, tileX, tileY))
  {
    isEmpty = true;
    return nullptr;
  }

  isEmpty = false;

  // Uncompressed pixels are decoded with the pyramid's format and the level's tile size, neither
  // of which DecodeTile is given.
  if (compression == ImageCompression_None)
  {
    return ImageToolbox::DecodeRawTile(tile, GetPixelFormat(), GetTileWidth(level),
                                       GetTileHeight(level));
  }
  else
  {
    return ImageToolbox::DecodeTile(tile, compression);
  }
}
}  // namespace MorvaneWSI
