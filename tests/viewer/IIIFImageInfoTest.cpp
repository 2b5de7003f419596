/*
 * Checks the IIIF description of whole slides: which levels it lists, their scale factors, and the
 * warnings for levels left out. CheckDroppedLevels builds the expected JSON and log lines from a
 * table and the fixture's level sizes, then compares both exactly. It runs once on a default
 * plugin and once on one that forces powers of two. A separate suite covers slides whose tiles
 * cannot be described and are refused with an error code.
 */
#include <gtest/gtest.h>

#include "tests/viewer/PluginSuite.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace ViewerTests
{
namespace
{
const char* const IIIF_BASE = "http://localhost:8042/wsi/iiif/";

// Gives an array with a single entry, since one tile size serves all the listed levels. JSON
// arrays compare in order, so the factors must be passed from the finest level to the coarsest.
Json::Value MakeTiles(unsigned width, unsigned height, const std::vector<unsigned>& scaleFactors)
{
  Json::Value tile(Json::objectValue);
  tile["width"] = static_cast<int>(width);
  tile["height"] = static_cast<int>(height);
  // Set explicitly, so that an empty list of factors would give [] and not a missing member.
  tile["scaleFactors"] = Json::arrayValue;
  for (unsigned factor : scaleFactors)
  {
    tile["scaleFactors"].append(static_cast<int>(factor));
  }
  Json::Value tiles(Json::arrayValue);
  tiles.append(tile);
  return tiles;
}

// The members that do not depend on the levels; the caller still has to add "sizes" and "tiles"
// before comparing.
Json::Value MakeInformation(const std::string& id, unsigned width, unsigned height)
{
  Json::Value info(Json::objectValue);
  info["@context"] = "http://iiif.io/api/image/3/context.json";
  info["protocol"] = "http://iiif.io/api/image";
  info["profile"] = "level0";
  info["type"] = "ImageService3";
  info["id"] = id;
  info["width"] = static_cast<int>(width);
  info["height"] = static_cast<int>(height);
  return info;
}

// The level sizes of a slide, level 0 first: of its one series, or level 0 of each part.
std::vector<std::pair<unsigned, unsigned>> GetLevelSizes(const Slide& slide)
{
  // The position in this list serves as the level number in the checks below, so the order of
  // parts and levels must be kept.
  std::vector<std::pair<unsigned, unsigned>> sizes;
  for (const MorvaneFixtures::GeneratedSeries& part : slide.parts)
  {
    for (const MorvaneFixtures::LevelRecord& level : part.levels)
    {
      sizes.emplace_back(level.width, level.height);
    }
  }
  return sizes;
}

// The numbers in listed, notMultiple and notPowerOfTwo are level indexes, while factors holds the
// scale of each listed level, in the same order. Forced powers of two on "levels-1-4-16" list
// level 0 with factor 1 and drop levels 1 and 2.
struct DropCase
{
  const char* slide;
  std::vector<unsigned> listed;   // levels
  std::vector<unsigned> factors;  // of the listed levels
  std::vector<unsigned> notMultiple;
  std::vector<unsigned> notPowerOfTwo;
};

// Runs the cases on a plugin whose powers-of-two switch is as configured.
void CheckDroppedLevels(PluginHarness& plugin, const std::vector<DropCase>& cases)
{
  for (const DropCase& c : cases)
  {
    SCOPED_TRACE(c.slide);
    const std::string series = plugin.AddSlide(c.slide);
    const std::vector<std::pair<unsigned, unsigned>> levels = GetLevelSizes(GetSlide(c.slide));

    Json::Value expected =
        MakeInformation(IIIF_BASE + ("tiles/" + series), levels[0].first, levels[0].second);
    expected["sizes"] = Json::arrayValue;
    // The sizes are expected from small to large, against the order of the levels: listed levels
    // 0, 1, 2 appear as 2, 1, 0. The scale factors keep the level order.
    for (auto level = c.listed.rbegin(); level != c.listed.rend(); ++level)
    {
      Json::Value size(Json::objectValue);
      size["width"] = static_cast<int>(levels[*level].first);
      size["height"] = static_cast<int>(levels[*level].second);
      expected["sizes"].append(size);
    }
    const MorvaneFixtures::LevelRecord& level0 = GetSlide(c.slide).GetMain().levels[0];
    expected["tiles"] = MakeTiles(level0.tileWidth, level0.tileHeight, c.factors);

    std::vector<std::string> warnings;
    // Warnings are collected by rising level number, because the comparison at the end covers
    // their order as well as their text.
    for (unsigned level = 0; level < levels.size(); level++)
    {
      const std::string dropping =
          "IIIF - Dropping level " + std::to_string(level) + " of series " + series;
      if (std::find(c.notMultiple.begin(), c.notMultiple.end(), level) != c.notMultiple.end())
      {
        warnings.push_back(
            dropping + ", as the full width/height (" + std::to_string(levels[0].first) + "x" +
            std::to_string(levels[0].second) +
            ") of the image is not an integer multiple of the level width/height (" +
            std::to_string(levels[level].first) + "x" + std::to_string(levels[level].second) + ")");
      }
      // In the tables no level stands in both lists, so a dropped level is expected to give one
      // warning, with one reason.
      if (std::find(c.notPowerOfTwo.begin(), c.notPowerOfTwo.end(), level) != c.notPowerOfTwo.end())
      {
        warnings.push_back(dropping + ", as it doesn't follow the powers-of-two pattern");
      }
    }

    // Drops what the import logged, so that only warnings from this request are compared.
    plugin.ClearCalls();
    const MorvaneStandin::HttpAnswer answer =
        plugin.Get("/wsi/iiif/tiles/" + series + "/info.json");
    ASSERT_EQ(200, answer.status);
    EXPECT_EQ("application/json", answer.contentType);
    EXPECT_EQ(expected, ParseJson(answer.body)) << answer.body;
    EXPECT_EQ(warnings, plugin.GetTexts(_MorvanePluginService_LogWarning));
  }
}

TEST(IIIFImageInformation, ListsTheLevelsThatDivideTheImage)
{
  PluginHarness plugin;
  ASSERT_EQ(0, plugin.GetInitializeResult());
  // Without the switch a level stays if the full size is a multiple of its size, whatever the
  // factor: "levels-1-2-3-4-x" keeps factor 3 and loses only level 4, whose size does not divide
  // the image.
  CheckDroppedLevels(plugin, {
                                 {"jpeg-rgb-full", {0, 1, 2}, {1, 2, 4}, {}, {}},
                                 {"j2k-grey", {0, 1, 2}, {1, 2, 4}, {}, {}},
                                 {"levels-1-2-3-4-x", {0, 1, 2, 3}, {1, 2, 3, 4}, {4}, {}},
                                 {"levels-1-4-16", {0, 1, 2}, {1, 4, 16}, {}, {}},
                                 {"four-levels", {0, 1, 2}, {1, 2, 4}, {3}, {}},
                             });
}

TEST(IIIFImageInformation, ListsOnlyPowersOfTwoWhenForced)
{
  PluginHarness plugin(
      ParseJson(R"({"WholeSlideImaging": {"ForcePowersOfTwoScaleFactors": true}})"));
  ASSERT_EQ(0, plugin.GetInitializeResult());
  // In these cases each listed factor is twice the one listed before. From 1, 2, 3, 4 the 3 is
  // dropped and 4 still follows 2. From 1, 4, 16 only 1 remains: 4 is a power of two, but 2 would
  // have to come first.
  CheckDroppedLevels(plugin, {
                                 {"jpeg-rgb-full", {0, 1, 2}, {1, 2, 4}, {}, {}},
                                 {"levels-1-2-3-4-x", {0, 1, 3}, {1, 2, 4}, {4}, {2}},
                                 {"levels-1-4-16", {0}, {1}, {}, {1, 2}},
                                 {"four-levels", {0, 1, 2}, {1, 2, 4}, {3}, {}},
                             });
}

class IIIFImageInformationErrors : public PluginSuite<>
{
};

TEST_F(IIIFImageInformationErrors, RefusesTilesThatIIIFCannotDescribe)
{
  // A null text means that only the error code is checked.
  const std::tuple<const char*, Morvane::ErrorCode, const char*> cases[] = {
      {"jpeg-ybr-full", Morvane::ErrorCode_IncompatibleImageFormat,
       "IIIF doesn't support non-isotropic tile sizes"},
      {"varying-tiles", Morvane::ErrorCode_IncompatibleImageFormat,
       "IIIF doesn't support levels with varying tile sizes"},
      {"not-wsi", Morvane::ErrorCode_UnknownResource, nullptr},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::get<0>(c));
    const std::string series = Series(std::get<0>(c));
    Plugin().ClearCalls();
    const MorvaneStandin::HttpAnswer answer =
        Plugin().Get("/wsi/iiif/tiles/" + series + "/info.json");
    EXPECT_EQ(std::get<1>(c), answer.errorCode);
    if (std::get<2>(c) != nullptr)
    {
      const std::vector<std::string> errors = Plugin().GetTexts(_MorvanePluginService_LogError);
      // Exactly one error line is expected; the text may stand anywhere in it, so the rest of the
      // line is not fixed.
      ASSERT_EQ(1u, errors.size());
      EXPECT_NE(std::string::npos, errors[0].find(std::get<2>(c))) << errors[0];
    }
  }
  // An identifier the host does not know gives the same code as the series above that is no whole
  // slide.
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
            Plugin().Get("/wsi/iiif/tiles/0123abcd/info.json").errorCode);
}
}  // namespace
}  // namespace ViewerTests
