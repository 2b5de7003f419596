#pragma once

#include "wsi/ITiledPyramid.h"

namespace MorvaneWSI
{
// A pyramid whose tiles are stored encoded: decoding sits on top of
// ReadRawTile.
class PyramidWithRawTiles : public ITiledPyramid
{
 public:
  Morvane::ImageAccessor* DecodeTile(bool& isEmpty, unsigned int level, unsigned int tileX,
                                     unsigned int tileY) override;
};
}  // namespace MorvaneWSI
