/*
 * Tests how a pyramid level is assembled into one image. GreyPyramid gives each tile a value
 * derived from its position, so a misplaced tile shows in a single pixel, and it records the
 * decoding order to reveal extra or missing reads. Errors must pass through Render(), holes must
 * take the background colour, and a pyramid built from fake DICOM instances checks the latter with
 * a colour of its own. The last test covers the check for constant tile sizes.
 */
#include "wsi/DicomPyramid.h"
#include "wsi/ImageToolbox.h"

#include "framework/images/Image.h"
#include "framework/images/ImageProcessing.h"
#include "tests/wsi/FakeMorvaneConnection.h"
#include "tests/wsi/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

using namespace WsiTests;
using MorvaneWSI::ImageToolbox::CheckConstantTileSize;
using MorvaneWSI::ImageToolbox::Render;

namespace
{
struct Level
{
  unsigned int width;
  unsigned int height;
  unsigned int tileWidth;
  unsigned int tileHeight;
};

// A Grayscale8 pyramid whose tile (x, y) is filled with 10 x y + x + 1, full-size even at the
// edges; the tiles listed as missing are not held. Records the tiles decoded.
class GreyPyramid : public MorvaneWSI::ITiledPyramid
{
 public:
  explicit GreyPyramid(const std::vector<Level>& levels) : levels_(levels) {}

  unsigned int GetLevelCount() const override { return static_cast<unsigned int>(levels_.size()); }
  uint32_t GetLevelWidth(unsigned int level) const override { return levels_.at(level).width; }
  uint32_t GetLevelHeight(unsigned int level) const override { return levels_.at(level).height; }
  uint32_t GetTileWidth(unsigned int level) const override { return levels_.at(level).tileWidth; }
  uint32_t GetTileHeight(unsigned int level) const override { return levels_.at(level).tileHeight; }

  bool ReadRawTile(std::string&, MorvaneWSI::ImageCompression&, unsigned int, unsigned int,
                   unsigned int) override
  {
    // Render() is expected to go through DecodeTile(), so a raw read fails the test without
    // stopping it.
    ADD_FAILURE() << "rendering decodes tiles";
    return false;
  }

  Morvane::ImageAccessor* DecodeTile(bool& isEmpty, unsigned int level, unsigned int tileX,
                                     unsigned int tileY) override
  {
    // Recorded before the outcome is chosen, so missing and failing tiles are counted too.
    decoded.push_back(std::make_pair(tileX, tileY));
    if (missing.count(std::make_pair(tileX, tileY)) > 0)
    {
      // A hole is told by the flag together with a null result; it is not an error.
      isEmpty = true;
      return nullptr;
    }

    if (failing.count(std::make_pair(tileX, tileY)) > 0)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
    }

    isEmpty = false;
    std::unique_ptr<Morvane::Image> tile(new Morvane::Image(format, levels_.at(level).tileWidth,
                                                            levels_.at(level).tileHeight, false));
    // Tile (3, 2) gets 20 + 3 + 1 = 24. The final 1 keeps tile (0, 0) apart from a black,
    // unpainted area.
    Morvane::ImageProcessing::Set(*tile, 10 * tileY + tileX + 1);
    // Ownership passes to the caller; until here the smart pointer frees the tile if filling it
    // throws.
    return tile.release();
  }

  Morvane::PixelFormat GetPixelFormat() const override { return Morvane::PixelFormat_Grayscale8; }

  Morvane::PhotometricInterpretation GetPhotometricInterpretation() const override
  {
    return Morvane::PhotometricInterpretation_Monochrome2;
  }

  std::set<std::pair<unsigned int, unsigned int>> missing;
  std::set<std::pair<unsigned int, unsigned int>> failing;
  std::vector<std::pair<unsigned int, unsigned int>> decoded;
  // The format of the decoded tiles, separate from the one announced by GetPixelFormat(), so that
  // a test can make them disagree.
  Morvane::PixelFormat format = Morvane::PixelFormat_Grayscale8;

 private:
  std::vector<Level> levels_;
};

uint8_t At(const Morvane::ImageAccessor& image, unsigned int x, unsigned int y)
{
  // Reads the first channel of the pixel, which is the whole pixel in greyscale.
  return static_cast<const uint8_t*>(image.GetConstRow(y))[x * image.GetBytesPerPixel()];
}

}  // namespace

TEST(PyramidRender, AssemblesEveryTileOfALevel)
{
  // Level 1 needs 4 columns (1000 / 256 rounded up) and 3 rows (700 / 256 rounded up). Level 0 has
  // other sizes, so mixing up the levels would change the results.
  GreyPyramid pyramid({{2000, 1400, 512, 512}, {1000, 700, 256, 256}});
  pyramid.missing.insert(std::make_pair(1, 1));

  std::unique_ptr<Morvane::Image> image;
  {
    LogCapture log;
    image.reset(Render(pyramid, 1));
    EXPECT_NE(std::string::npos, log.GetText().find("Rendering a tiled image of size 1000x700"));
  }

  ASSERT_EQ(Morvane::PixelFormat_Grayscale8, image->GetFormat());
  ASSERT_EQ(1000u, image->GetWidth());
  ASSERT_EQ(700u, image->GetHeight());
  // 4 x 3 tiles, the missing one included, each asked once and ending with the bottom right one.
  EXPECT_EQ(12u, pyramid.decoded.size());
  EXPECT_EQ(std::make_pair(3u, 2u), pyramid.decoded.back());

  EXPECT_EQ(1, At(*image, 0, 0));
  EXPECT_EQ(1, At(*image, 255, 255));
  EXPECT_EQ(2, At(*image, 256, 0));
  EXPECT_EQ(11, At(*image, 0, 256));
  EXPECT_EQ(24, At(*image, 999, 699));  // the last tile, cut at the level's edge

  // The hole of the missing tile is in the background colour, white by default.
  EXPECT_EQ(255, At(*image, 256, 256));
  // The last pixel of the hole; its right neighbour below already belongs to tile (2, 1), filled
  // with 10 + 2 + 1 = 13.
  EXPECT_EQ(255, At(*image, 511, 511));
  EXPECT_EQ(13, At(*image, 512, 511));
}

TEST(PyramidRender, ErrorsPassThrough)
{
  GreyPyramid pyramid({{300, 300, 100, 100}});
  pyramid.failing.insert(std::make_pair(1, 1));
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, CatchCode([&] { delete Render(pyramid, 0); }));
  // Tiles are walked row by row in a 3 x 3 grid, so (1, 1) comes fifth, after the first row and
  // (0, 1).
  EXPECT_EQ(5u, pyramid.decoded.size());  // nothing decoded after the failure

  // A tile of another format than the pyramid's.
  GreyPyramid mixed({{100, 100, 100, 100}});
  // The pyramid still announces Grayscale8, so the mismatch appears once a tile has been decoded.
  mixed.format = Morvane::PixelFormat_RGB24;
  EXPECT_EQ(Morvane::ErrorCode_IncompatibleImageFormat,
            CatchCode([&] { delete Render(mixed, 0); }));

  // Tiles without size would never end the walk.
  GreyPyramid flat({{100, 100, 0, 100}});
  EXPECT_EQ(Morvane::ErrorCode_IncompatibleImageSize, CatchCode([&] { delete Render(flat, 0); }));
}

TEST(PyramidRender, HolesOfADicomPyramidTakeItsBackgroundColour)
{
  FakeMorvaneConnection host;
  InstanceTags tags;
  tags.totalWidth = 4;
  tags.totalHeight = 2;
  tags.tileWidth = 2;
  tags.tileHeight = 2;
  // Positions count from 1 in pixels: column 3 is where the second tile of width 2 starts. The
  // left tile thus has no frame.
  tags.positions = std::vector<std::pair<int, int>>{{3, 1}};  // only the right tile
  tags.cielab = "32768\\32896\\32896";
  AddInstance(host, "a", tags, "1.2.840.10008.1.2.1");
  // One tile of 2 x 2 pixels in RGB, hence 12 bytes.
  host.SetResource("/instances/a/frames/0/raw", std::string(12, '\x07'));
  AddSeries(host, "s", {"a"});

  std::unique_ptr<MorvaneWSI::DicomPyramid> pyramid;
  {
    ErrorLogCapture log;
    pyramid.reset(new MorvaneWSI::DicomPyramid(host, "s", true));
  }
  // The background must differ from the white default, otherwise the checks below could pass with
  // the colour ignored.
  ASSERT_NE(255, pyramid->GetBackgroundRed());

  std::unique_ptr<Morvane::Image> image;
  {
    LogCapture log;
    image.reset(Render(*pyramid, 0));
  }
  ASSERT_EQ(Morvane::PixelFormat_RGB24, image->GetFormat());

  // Row 1 has two background pixels, then two from the tile. Bytes 0, 4 and 5 sample red of the
  // first pixel and green and blue of the second; bytes 6 to 11 belong to the tile.
  const uint8_t* row = static_cast<const uint8_t*>(image->GetConstRow(1));
  EXPECT_EQ(pyramid->GetBackgroundRed(), row[0]);
  EXPECT_EQ(pyramid->GetBackgroundGreen(), row[4]);
  EXPECT_EQ(pyramid->GetBackgroundBlue(), row[5]);
  EXPECT_EQ(7, row[6]);
  EXPECT_EQ(7, row[11]);
}

TEST(PyramidRender, ConstantTileSize)
{
  ErrorLogCapture log;

  CheckConstantTileSize(GreyPyramid({{1024, 1024, 256, 256}, {512, 512, 256, 256}}));
  // The level sizes differ but the tile size does not, so nothing is logged.
  EXPECT_EQ(0u, log.CountLines());

  // The first case varies at the last level, so comparing the first two is not enough; the second
  // varies in height alone.
  const struct
  {
    const char* name;
    std::vector<Level> levels;
  } varying[] = {
      {"level 2 of larger tiles",
       {{2048, 2048, 256, 256}, {1024, 1024, 256, 256}, {512, 512, 512, 512}}},
      {"level 1 of taller tiles", {{2048, 2048, 256, 256}, {1024, 1024, 256, 512}}},
  };
  for (const auto& c : varying)
  {
    EXPECT_EQ(Morvane::ErrorCode_IncompatibleImageSize,
              CatchCode([&] { CheckConstantTileSize(GreyPyramid(c.levels)); }))
        << c.name;
  }
  // One message for each of the two cases above.
  EXPECT_EQ(2u, log.Count("The Vaskorel requires that the input pyramid has constant tile sizes "
                          "across all its levels, which is not the case"));

  // A pyramid without levels gives the same error code, so the log line is what tells the two
  // situations apart.
  EXPECT_EQ(Morvane::ErrorCode_IncompatibleImageSize,
            CatchCode([&] { CheckConstantTileSize(GreyPyramid({})); }));
  EXPECT_EQ(1u, log.Count("Input pyramid has no level"));
}
