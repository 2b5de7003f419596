/*
 * Asks the plugin for IIIF tiles over its HTTP routes and compares the decoded pixels with the
 * tiles the fixtures stored. A region in level 0 pixels has to lead to one stored tile, which is
 * answered whole or cropped; a hole gives a transparent PNG, and the full region is composed from
 * the coarsest level. Other tests check the error code and the log line of refused requests. The
 * last one runs one client more than there are transcoder slots and measures, through the
 * harness's observer, how many compositions overlap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/viewer/PluginSuite.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace ViewerTests
{
namespace
{
const char* const IIIF_TILE_ROUTE =
    "/wsi/iiif/tiles/([0-9a-f-]+)/([0-9a-z,:]+)/([0-9a-z,!:]+)/([0-9,!]+)/([a-z]+)\\.([a-z]+)";

class IIIFTile : public PluginSuite<>
{
 protected:
  // The default rest asks for rotation 0, default quality and JPEG, which the tests of accepted
  // requests share.
  static MorvaneStandin::HttpAnswer GetTile(const std::string& slide, const std::string& region,
                                            const std::string& size,
                                            const std::string& rest = "0/default.jpg")
  {
    return Plugin().Get("/wsi/iiif/tiles/" + Series(slide) + "/" + region + "/" + size + "/" +
                        rest);
  }
};

struct RegionCase
{
  const char* slide;
  // Region is x,y,width,height in level 0 pixels; size is the width and height of the answer,
  // where the height may be left out as in "64,".
  const char* region;
  const char* size;
  MorvaneFixtures::TileLabel tile;  // the stored tile that answers
  unsigned width, height;           // of the answer
};

// "jpeg-rgb-full": levels of 300 x 200, 150 x 100 and 75 x 50 in 64 x 64 tiles, so that one
// tile covers 64, 128 and 256 pixels of level 0.
TEST_F(IIIFTile, FindsTheLevelWhoseTilesCoverTheRegion)
{
  // The region's width picks the level and its origin the tile: 128,0,128,128 spans one level 1
  // tile, and 128 / 128 = 1 gives column 1. At the right edge 300 - 256 = 44 columns remain, which
  // are 22 pixels at level 1, so "256,0,44,128" with size "22,50" is tile (2, 0) of that level
  // cropped to 22 x 50.
  const RegionCase cases[] = {
      {"jpeg-rgb-full", "0,0,64,64", "64,", {0, 0, 0}, 64, 64},
      {"jpeg-rgb-full", "192,128,64,64", "64,64", {0, 3, 2}, 64, 64},
      {"jpeg-rgb-full", "128,0,128,128", "64,64", {1, 1, 0}, 64, 64},
      {"jpeg-rgb-full", "0,0,256,200", "64,64", {2, 0, 0}, 64, 64},
      // The crop height is not compared when the tile is answered whole.
      {"jpeg-rgb-full", "64,0,64,64", "64,100", {0, 1, 0}, 64, 64},
      // Edge tiles are asked by the part within the image, and cropped to it.
      {"jpeg-rgb-full", "256,0,44,64", "44,64", {0, 4, 0}, 44, 64},
      {"jpeg-rgb-full", "256,128,44,64", "44,64", {0, 4, 2}, 44, 64},
      {"jpeg-rgb-full", "0,192,64,8", "64,8", {0, 0, 3}, 64, 8},
      {"jpeg-rgb-full", "256,0,44,128", "22,50", {1, 2, 0}, 22, 50},
      {"jpeg-rgb-full", "0,0,64,64", "48,40", {0, 0, 0}, 48, 40},
      {"jpeg-ybr-full", "0,0,96,64", "96,64", {0, 0, 0}, 96, 64},
      {"raw-rgb", "64,64,64,64", "64,64", {0, 1, 1}, 64, 64},
      {"j2k-rgb", "128,0,128,128", "64,64", {1, 1, 0}, 64, 64},
      {"j2k-grey", "256,0,256,256", "128,128", {1, 1, 0}, 128, 128},
  };

  for (const RegionCase& c : cases)
  {
    SCOPED_TRACE(std::string(c.slide) + " region " + c.region + " size " + c.size);
    const MorvaneFixtures::GeneratedSeries& series = GetSlide(c.slide).GetMain();
    const MorvaneFixtures::TileRecord* stored =
        series.FindTile(c.tile.level, c.tile.column, c.tile.row);
    ASSERT_NE(nullptr, stored);
    const MorvaneFixtures::LevelRecord& level = series.levels[c.tile.level];

    const MorvaneStandin::HttpAnswer answer = GetTile(c.slide, c.region, c.size);
    ASSERT_EQ(200, answer.status);
    ASSERT_EQ("image/jpeg", answer.contentType);

    // A whole JPEG tile must come back byte for byte as stored, without a second lossy encoding.
    // Crops and the other compressions are encoded anew, so only their pixels can be compared.
    const bool whole = (c.width == level.tileWidth && c.height == level.tileHeight);
    if (whole && series.description.compression == MorvaneFixtures::Compression::Jpeg)
    {
      EXPECT_EQ(stored->stored, answer.body) << "not the stored frame";
    }

    std::unique_ptr<Morvane::ImageAccessor> image = DecodeImage(answer.body, "image/jpeg");
    ASSERT_EQ(c.width, image->GetWidth());
    ASSERT_EQ(c.height, image->GetHeight());
    const unsigned channels =
        (series.description.photometric == MorvaneFixtures::Photometric::Monochrome2 ? 1 : 3);
    // The stored pixels keep the full tile width as their row length even when only the top left
    // part is compared; the tolerance leaves room for JPEG losses.
    EXPECT_LT(CompareWithTile(*image, stored->pixels, level.tileWidth, channels, c.width, c.height),
              10.0);
    MorvaneFixtures::TileLabel label;
    // A smaller crop would cut the label off, so such cases rest on the pixel comparison alone.
    if (c.width >= MorvaneFixtures::TILE_LABEL_WIDTH &&
        c.height >= MorvaneFixtures::TILE_LABEL_HEIGHT)
    {
      ASSERT_TRUE(ReadLabel(label, *image));
      EXPECT_EQ(c.tile, label);
    }
  }
}

// The pixels compared above could come from a neighbour that looks alike: they do not.
TEST_F(IIIFTile, CroppedEdgeTilesAreNotTheirNeighbours)
{
  const MorvaneFixtures::GeneratedSeries& series = GetSlide("jpeg-rgb-full").GetMain();
  std::unique_ptr<Morvane::ImageAccessor> image =
      DecodeImage(GetTile("jpeg-rgb-full", "256,0,44,64", "44,64").body, "image/jpeg");
  EXPECT_LT(CompareWithTile(*image, series.FindTile(0, 4, 0)->pixels, 64, 3, 44, 64), 6.0);
  // Both neighbours differ by more than 12, above the 10 that the test of the regions tolerates,
  // so neither could pass there for this crop.
  EXPECT_GT(CompareWithTile(*image, series.FindTile(0, 3, 0)->pixels, 64, 3, 44, 64), 12.0);
  EXPECT_GT(CompareWithTile(*image, series.FindTile(0, 4, 1)->pixels, 64, 3, 44, 64), 12.0);
}

TEST_F(IIIFTile, AnswersAHoleWithATransparentPngOfTheCrop)
{
  const std::tuple<const char*, const char*, unsigned> cases[] = {
      {"64,0,64,64", "32,32", 32},
      {"64,0,64,64", "64,", 64},
      {"64,0,64,64", "64,64", 64},
  };
  // The fixture must really lack this tile, or the cases below would not reach a hole.
  ASSERT_EQ(nullptr, GetSlide("jpeg-sparse").GetMain().FindTile(0, 1, 0));
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::get<1>(c));
    const MorvaneStandin::HttpAnswer answer =
        GetTile("jpeg-sparse", std::get<0>(c), std::get<1>(c));
    ASSERT_EQ(200, answer.status);
    ASSERT_EQ("image/png", answer.contentType);
    std::unique_ptr<Morvane::ImageAccessor> image = DecodeImage(answer.body, "image/png");
    EXPECT_EQ(Morvane::PixelFormat_RGBA32, image->GetFormat());
    EXPECT_EQ(std::get<2>(c), image->GetWidth());
    EXPECT_EQ(std::get<2>(c), image->GetHeight());
    // In RGBA32 the fourth byte of a pixel is its alpha; the first pixel is taken as the sample.
    EXPECT_EQ(0, static_cast<const uint8_t*>(image->GetConstRow(0))[3]);
  }
}

// Both answers are 75 x 50, the size of level 2, so the "64,64" of the second case neither scales
// nor crops. Tile (0, 0) fills the first 64 columns and tile (1, 0) the other 75 - 64 = 11.
TEST_F(IIIFTile, ComposesTheFullRegionFromTheCoarsestLevel)
{
  const std::pair<const char*, const char*> cases[] = {{"jpeg-rgb-full", "max"},
                                                       {"sparse-coarsest", "64,64"}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.first);
    const MorvaneFixtures::GeneratedSeries& series = GetSlide(c.first).GetMain();
    const MorvaneStandin::HttpAnswer answer = GetTile(c.first, "full", c.second);
    ASSERT_EQ(200, answer.status);
    ASSERT_EQ("image/jpeg", answer.contentType);

    std::unique_ptr<Morvane::ImageAccessor> image = DecodeImage(answer.body, "image/jpeg");
    ASSERT_EQ(75u, image->GetWidth());
    ASSERT_EQ(50u, image->GetHeight());
    MorvaneFixtures::TileLabel label;
    ASSERT_TRUE(ReadLabel(label, *image));
    EXPECT_EQ((MorvaneFixtures::TileLabel{2, 0, 0}), label);
    EXPECT_LT(CompareWithTile(*image, series.FindTile(2, 0, 0)->pixels, 64, 3, 64, 50), 6.0);

    // Columns 64 to 74 come from tile (1, 0): its pixels, or white where it is missing.
    const MorvaneFixtures::TileRecord* right = series.FindTile(2, 1, 0);
    Morvane::ImageAccessor part;
    image->GetRegion(part, 64, 0, 11, 50);
    if (right != nullptr)
    {
      EXPECT_LT(CompareWithTile(part, right->pixels, 64, 3, 11, 50), 8.0);
    }
    else
    {
      // The white reference is laid out like a tile, 64 pixels to a row and 50 rows, because the
      // comparison steps through it with that row length.
      EXPECT_LT(
          CompareWithTile(part, std::string(64 * 50 * 3, static_cast<char>(255)), 64, 3, 11, 50),
          3.0);
    }
  }
}

struct RefusalCase
{
  const char* slide;
  const char* path;  // region/size/rotation/quality.format
  Morvane::ErrorCode expected;
};

// NotImplemented answers a form or feature that is not offered, BadRequest a well-formed request
// that fits no tile, and UnknownResource a series that is not a whole slide.
TEST_F(IIIFTile, RefusesWhatTheLevelZeroProfileDoesNotOffer)
{
  // 4294967296 is 2^32 and does not fit 32 bits, so it fails as a malformed region. 4294967232 is
  // 2^32 - 64: it fits and lies on a tile boundary, but adding the width of 64 would wrap to 0 in
  // 32 bits, and it must still count as outside the image. "256,128,64,64" asks for an edge tile
  // beyond the image, since 256 + 64 exceeds 300. "32,100" is refused for its height, whereas
  // "64,100" above is accepted because that tile is answered whole.
  const RefusalCase cases[] = {
      {"jpeg-rgb-full", "0,0,64,64/64,64/90/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "0,0,64,64/64,64/0/color.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "0,0,64,64/64,64/0/default.png", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "full/max/90/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "0,0,64/64,64/0/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "0,0,64,64,64/64,64/0/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "square/64,64/0/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "pct:0,0,10,10/64,64/0/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "0,0,64,64/max/0/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "0,0,64,64/!64,64/0/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "0,0,64,64/pct:50/0/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "0,0,64,64/,64/0/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "0,0,64,64,0/64,64/0/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "0,,64,64/64,64/0/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "4294967296,0,64,64/64,64/0/default.jpg",
       Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "0,0,64,64/64,64,64/0/default.jpg", Morvane::ErrorCode_NotImplemented},
      {"jpeg-rgb-full", "1,0,64,64/64,64/0/default.jpg", Morvane::ErrorCode_BadRequest},
      {"jpeg-rgb-full", "0,0,257,64/64,64/0/default.jpg", Morvane::ErrorCode_BadRequest},
      {"jpeg-rgb-full", "256,128,64,64/64,64/0/default.jpg", Morvane::ErrorCode_BadRequest},
      {"jpeg-rgb-full", "0,0,512,512/64,64/0/default.jpg", Morvane::ErrorCode_BadRequest},
      {"jpeg-rgb-full", "4294967232,0,64,64/64,64/0/default.jpg", Morvane::ErrorCode_BadRequest},
      {"jpeg-rgb-full", "0,0,64,64/65,64/0/default.jpg", Morvane::ErrorCode_BadRequest},
      {"jpeg-rgb-full", "0,0,64,64/32,100/0/default.jpg", Morvane::ErrorCode_BadRequest},
      {"not-wsi", "0,0,64,64/64,64/0/default.jpg", Morvane::ErrorCode_UnknownResource},
  };

  for (const RefusalCase& c : cases)
  {
    SCOPED_TRACE(std::string(c.slide) + " " + c.path);
    const MorvaneStandin::HttpAnswer answer =
        Plugin().Get("/wsi/iiif/tiles/" + Series(c.slide) + "/" + c.path);
    EXPECT_EQ(c.expected, answer.errorCode);
    EXPECT_EQ(Morvane::ConvertErrorCodeToHttpStatus(c.expected), answer.status);
  }
}

// The checks of the parameters name the offending one in the error line.
TEST_F(IIIFTile, LogsTheParameterItRefuses)
{
  const std::pair<const char*, const char*> cases[] = {
      {"0,0,64,64/64,64/90/default.jpg", "IIIF - Unsupported rotation: 90"},
      {"0,0,64,64/64,64/0/color.jpg", "IIIF - Unsupported quality: color"},
      {"0,0,64,64/64,64/0/default.png", "IIIF - Unsupported format: png"},
      {"0,0,64/64,64/0/default.jpg", "IIIF - Invalid (x,y,width,height) region, found: 0,0,64"},
      {"0,0,64,64/max/0/default.jpg", "IIIF - Invalid (width,height) crop, found: max"},
      {"1,0,64,64/64,64/0/default.jpg", "IIIF - Cannot locate the level of interest"},
      {"0,0,64,64/65,64/0/default.jpg",
       "IIIF - Request for a cropping that is too large for the tile size"},
      {"0,0,64,64/32,100/0/default.jpg", "IIIF - Asking to crop outside of the tile size"},
  };
  const std::string series = Series("jpeg-rgb-full");
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.first);
    // Without this the error lines of earlier cases would be counted as well.
    Plugin().ClearCalls();
    Plugin().Get("/wsi/iiif/tiles/" + series + "/" + c.first);
    const std::vector<std::string> errors = Plugin().GetTexts(_MorvanePluginService_LogError);
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find(c.second)) << errors[0];
  }
}
}  // namespace
}  // namespace ViewerTests

namespace ViewerTests
{
namespace
{
// Counts the full-region compositions under way at once. Each composition is held at its first
// frame read (boundedly) until one more than the transcoder has slots is held beside it, which
// can happen only if nothing bounds them; a held composition is surely under way, whereas one
// that is finishing may have given its slot back before its answer.
class CompositionGate
{
 public:
  explicit CompositionGate(size_t slots) : slots_(slots) {}

  // Runs on the thread that makes the service call. The harness calls it after releasing its own
  // mutex, so a thread blocked here does not stop the others from calling services.
  void Observe(const ServiceCall& call)
  {
    if (call.service != _MorvanePluginService_RestApiGet ||
        call.text.find("/frames/") == std::string::npos)
    {
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // A composition reads several frames, but each client thread makes one request, so a thread
    // counts at its first frame read and passes freely afterwards.
    if (!open_ || !started_.insert(std::this_thread::get_id()).second)
    {
      return;
    }
    held_++;
    most_ = std::max(most_, held_);
    changed_.notify_all();
    // Waiting releases the mutex, so further compositions can enter and be counted. With 4 slots
    // and 5 clients, four are held and the fifth never arrives; after three seconds the first to
    // time out ends the holding for all, and most_ stays 4. Without a bound the fifth raises most_
    // to 5, which frees everyone at once.
    if (!changed_.wait_for(lock, std::chrono::seconds(3),
                           [this] { return !open_ || most_ > slots_; }))
    {
      open_ = false;  // the others wait for a slot: let these finish
      changed_.notify_all();
    }
    held_--;
  }

  size_t GetMost() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }

 private:
  const size_t slots_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::thread::id> started_;
  size_t held_ = 0;
  size_t most_ = 0;
  // True while compositions are held; once false it stays so, and later frame reads pass
  // uncounted.
  bool open_ = true;
};

// Takes the number from the warning recorded by the harness, so it must run before ClearCalls.
// std::stoul stops at the first character after the digits, so text may follow the number.
size_t ReadTranscoderSlots(const PluginHarness& plugin)
{
  const std::string prefix = "The whole-slide imaging plugin will use at most ";
  for (const std::string& line : plugin.GetTexts(_MorvanePluginService_LogWarning))
  {
    if (line.compare(0, prefix.size(), prefix) == 0)
    {
      return std::stoul(line.substr(prefix.size()));
    }
  }
  throw std::runtime_error("the plugin did not say how many transcoder slots it has");
}
}  // namespace

TEST(IIIFFullRegion, CompositionsAreBoundedByTheTranscoderSlots)
{
  PluginHarness plugin;
  ASSERT_EQ(0, plugin.GetInitializeResult());
  const size_t slots = ReadTranscoderSlots(plugin);
  const std::string uri =
      "/wsi/iiif/tiles/" + plugin.AddSlide("jpeg-rgb-full") + "/full/max/0/default.jpg";
  ASSERT_EQ(200, plugin.Get(uri).status);  // the pyramid and its instances are read once

  CompositionGate gate(slots);
  plugin.SetObserver([&gate](const ServiceCall& call) { gate.Observe(call); });
  // Sized before the threads start, so that each writes its own element without a lock and none is
  // moved.
  std::vector<int> statuses(slots + 1);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < statuses.size(); i++)
  {
    clients.emplace_back([&, i] { statuses[i] = plugin.Get(uri).status; });
  }
  for (std::thread& client : clients)
  {
    client.join();
  }
  // The observer refers to the gate, which is destroyed before the plugin, so it is removed once
  // the clients have ended.
  plugin.SetObserver(nullptr);

  EXPECT_EQ(std::vector<int>(slots + 1, 200), statuses);
  // Shows that the gate saw frame reads at all; otherwise the upper bound would hold for an empty
  // count.
  EXPECT_GE(gate.GetMost(), 1u);
  EXPECT_LE(gate.GetMost(), slots);
}
}  // namespace ViewerTests
