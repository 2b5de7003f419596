/*
 * Compares the JSON answered by the pyramid route with one built from the level records of the
 * generated slide. The parameterised suite does this slide by slide; the second suite pins single
 * numbers, the colour text and the refusals with literal values. Each suite starts its own plugin
 * through PluginSuite, and a slide reaches the host when Series first asks for it, so a test calls
 * Series before it can request a pyramid.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/viewer/PluginSuite.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace ViewerTests
{
namespace
{
class PyramidRoute : public PluginSuite<::testing::TestWithParam<std::string>>
{
};

// The levels of a slide: those of its one series, or level 0 of each joined part.
std::vector<MorvaneFixtures::LevelRecord> GetLevels(const Slide& slide)
{
  if (slide.parts.size() == 1)
  {
    return slide.GetMain().levels;
  }
  std::vector<MorvaneFixtures::LevelRecord> levels;
  for (const MorvaneFixtures::GeneratedSeries& part : slide.parts)
  {
    levels.push_back(part.levels.front());
  }
  return levels;
}

// The casts matter: JsonCpp compares the kind of number as well as its value, and its parser reads
// small whole numbers as signed, so an unsigned 300 would differ from a parsed 300.
Json::Value Pair(unsigned a, unsigned b)
{
  Json::Value pair(Json::arrayValue);
  pair.append(static_cast<int>(a));
  pair.append(static_cast<int>(b));
  return pair;
}

TEST_P(PyramidRoute, DescribesTheLevelsOfTheSlide)
{
  const Slide& slide = GetSlide(GetParam());
  const std::vector<MorvaneFixtures::LevelRecord> levels = GetLevels(slide);
  const std::string& series = Series(GetParam());
  // Series may just have stored the slide; any calls noted meanwhile are dropped so that the log
  // check at the end sees this request alone.
  Plugin().ClearCalls();

  Json::Value expected(Json::objectValue);
  expected["ID"] = series;
  expected["Resolutions"] = Json::arrayValue;
  expected["Sizes"] = Json::arrayValue;
  expected["TilesCount"] = Json::arrayValue;
  expected["TilesSizes"] = Json::arrayValue;
  for (const MorvaneFixtures::LevelRecord& level : levels)
  {
    expected["Resolutions"].append(
        static_cast<double>(static_cast<float>(levels[0].width) / static_cast<float>(level.width)));
    expected["Sizes"].append(Pair(level.width, level.height));
    expected["TilesCount"].append(Pair(level.tilesX, level.tilesY));
    expected["TilesSizes"].append(Pair(level.tileWidth, level.tileHeight));
  }
  expected["TotalWidth"] = static_cast<int>(levels[0].width);
  expected["TotalHeight"] = static_cast<int>(levels[0].height);

  const MorvaneFixtures::Rgb& background = slide.GetMain().expectedBackground;
  // Room for the hash sign, six hexadecimal digits and the closing null: 236, 226, 240 becomes
  // #ece2f0.
  char color[8];
  snprintf(color, sizeof(color), "#%02x%02x%02x", background.red, background.green,
           background.blue);
  expected["BackgroundColor"] = color;

  const MorvaneStandin::HttpAnswer answer = Plugin().Get("/wsi/pyramids/" + series);
  ASSERT_EQ(200, answer.status);
  EXPECT_EQ("application/json", answer.contentType);
  // A compact writer would put the quote of the first key here. On a body shorter than two
  // characters at() throws instead of reading past the end.
  EXPECT_EQ('\n', answer.body.at(1)) << "not the styled form";
  EXPECT_EQ(expected, ParseJson(answer.body)) << answer.body;
  EXPECT_EQ(std::vector<std::string>{"Accessing whole-slide pyramid of series " + series},
            Plugin().GetTexts(_MorvanePluginService_LogInfo));
}

INSTANTIATE_TEST_SUITE_P(Slides, PyramidRoute,
                         ::testing::Values("jpeg-rgb-full", "jpeg-ybr-full", "jpeg-sparse",
                                           "jpeg-fragments", "j2k-grey", "j2k-rgb", "raw-rgb",
                                           "raw-grey-sparse", "four-levels", "levels-1-2-3-4-x"),
                         [](const ::testing::TestParamInfo<std::string>& info)
                         {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // jpeg-rgb-full becomes jpeg_rgb_full. Slides that differ only in
                           // punctuation would clash, as the names must be unique.
                           std::string name = info.param;
                           for (char& c : name)
                           {
                             c = (isalnum(static_cast<unsigned char>(c)) ? c : '_');
                           }
                           return name;
                         });

class PyramidRouteDetails : public PluginSuite<>
{
};

// The resolutions are single-precision quotients: a double-precision one reads differently.
TEST_F(PyramidRouteDetails, WritesSinglePrecisionResolutionsAndLowerCaseColours)
{
  const Json::Value pyramid =
      ParseJson(Plugin().Get("/wsi/pyramids/" + Series("four-levels")).body);
  ASSERT_EQ(4u, pyramid["Resolutions"].size());
  EXPECT_TRUE(pyramid["Resolutions"][0].isDouble());
  EXPECT_EQ(1.0, pyramid["Resolutions"][0].asDouble());
  EXPECT_EQ(38, pyramid["Sizes"][3][0].asInt());
  EXPECT_EQ(static_cast<double>(300.0f / 38.0f), pyramid["Resolutions"][3].asDouble());
  // Shows that the two precisions really differ for 300 and 38; with equal quotients the check
  // above would prove nothing.
  EXPECT_NE(300.0 / 38.0, pyramid["Resolutions"][3].asDouble());

  // A background of 236, 226, 240 is written with lower-case digits.
  ASSERT_EQ((MorvaneFixtures::Rgb{236, 226, 240}),
            GetSlide("jpeg-ybr-full").GetMain().expectedBackground);
  EXPECT_EQ(
      "#ece2f0",
      ParseJson(Plugin().Get("/wsi/pyramids/" + Series("jpeg-ybr-full")).body)["BackgroundColor"]
          .asString());
}

TEST_F(PyramidRouteDetails, RefusesSeriesWithoutPyramid)
{
  // A stored series without a pyramid and an identifier the host does not hold give the same
  // error.
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
            Plugin().Get("/wsi/pyramids/" + Series("not-wsi")).errorCode);
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
            Plugin().Get("/wsi/pyramids/0123456789abcdef").errorCode);
}
}  // namespace
}  // namespace ViewerTests
