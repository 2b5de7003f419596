#include <gtest/gtest.h>

#include "tests/viewer/PluginSuite.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace ViewerTests
{
namespace
{
const char* const IIIF_TILE_ROUTE =
    "/wsi/iiif/tiles/([0-9a-f-]+)/([0-9a-z,:]+)/([0-9a-z,!:]+)/([0-9,!]+)/([a-z]+)\\.([a-z]+)";

class IIIFTileCrop : public PluginSuite<>
{
 protected:
  static RouteResult CallTile(const std::string& region, const std::string& size)
  {
    return Plugin().CallRoute(IIIF_TILE_ROUTE,
                              {Series("jpeg-sparse"), region, size, "0", "default", "jpg"});
  }
};

struct CropCase
{
  const char* region;  // level 0 of "jpeg-sparse", 64 x 64 tiles: (0, 0) stored, (1, 0) a hole
  const char* size;
  unsigned width, height;  // of the answered image; 0: refused with BadRequest
};

// A crop without pixels or taller than the tile is the client's error, whether the tile is
// stored or a hole; otherwise a hole would be answered at whatever height was asked.
TEST_F(IIIFTileCrop, KeepsTheCropWithinTheTile)
{
  const CropCase cases[] = {
      {"0,0,64,64", "0,", 0, 0},           {"0,0,64,64", "32,0", 0, 0},
      {"64,0,64,64", "0,32", 0, 0},        {"64,0,64,64", "32,65", 0, 0},
      {"64,0,64,64", "32,10000000", 0, 0}, {"0,0,64,64", "32,16", 32, 16},
      {"64,0,64,64", "32,64", 32, 64},     {"64,0,64,64", "64,", 64, 64},
  };

  for (const CropCase& c : cases)
  {
    SCOPED_TRACE(std::string(c.region) + " size " + c.size);
    const RouteResult result = CallTile(c.region, c.size);
    if (c.width == 0)
    {
      EXPECT_EQ(8, result.code);  // BadRequest
      EXPECT_FALSE(result.answered);
      continue;
    }

    ASSERT_EQ(0, result.code);
    ASSERT_EQ(200, result.answer.status);
    std::unique_ptr<Morvane::ImageAccessor> image =
        DecodeImage(result.answer.body, result.answer.contentType);
    EXPECT_EQ(c.width, image->GetWidth());
    EXPECT_EQ(c.height, image->GetHeight());
  }
}
}  // namespace
}  // namespace ViewerTests
