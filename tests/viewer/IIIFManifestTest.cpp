/*
 * Checks the IIIF manifests that the plugin answers for a series by building the expected JSON by
 * hand and comparing both as whole values, so that an extra or missing member fails as much as a
 * wrong one. MakeManifest gives a manifest without canvases, and the tests append what MakeCanvas
 * builds. A whole-slide series is shown on one canvas served by its tiles, another series on one
 * canvas per frame. The last tests cover empty tags and refused input.
 */
#include <gtest/gtest.h>

#include "tests/viewer/PluginSuite.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace ViewerTests
{
namespace
{
const std::string IIIF_BASE = "http://localhost:8042/wsi/iiif/";

class IIIFManifest : public PluginSuite<>
{
};

Json::Value MakeLabel(const std::string& text)
{
  Json::Value label(Json::objectValue);
  label["en"].append(text);
  return label;
}

// The objects are built from the innermost outwards, because appending or assigning a Json::Value
// copies it: a member set on the image after it became the annotation's body would be lost. The
// owner prefixes the ids of canvas, page and annotation, while the image service has a path of its
// own.
Json::Value MakeCanvas(const std::string& owner, const std::string& servicePath, unsigned number,
                       unsigned width, unsigned height)
{
  const std::string p = IIIF_BASE + owner;
  const std::string s = IIIF_BASE + servicePath;
  const std::string n = std::to_string(number);

  Json::Value service(Json::objectValue);
  service["id"] = s;
  service["type"] = "ImageService3";
  service["profile"] = "level0";

  Json::Value image(Json::objectValue);
  image["id"] = s + "/full/max/0/default.jpg";
  image["type"] = "Image";
  image["format"] = "image/jpeg";
  // JsonCpp's equality compares the stored type too, and its parser keeps small whole numbers as
  // signed, so an unsigned 300 here would differ from a parsed 300.
  image["width"] = static_cast<int>(width);
  image["height"] = static_cast<int>(height);
  image["service"].append(service);

  Json::Value annotation(Json::objectValue);
  annotation["id"] = p + "/annotation/p" + n + "-image";
  annotation["type"] = "Annotation";
  annotation["motivation"] = "painting";
  annotation["target"] = p + "/canvas/p" + n;
  annotation["body"] = image;

  Json::Value page(Json::objectValue);
  page["id"] = p + "/page/p" + n + "/1";
  page["type"] = "AnnotationPage";
  page["items"].append(annotation);

  Json::Value canvas(Json::objectValue);
  canvas["id"] = p + "/canvas/p" + n;
  canvas["type"] = "Canvas";
  canvas["width"] = static_cast<int>(width);
  canvas["height"] = static_cast<int>(height);
  canvas["label"] = MakeLabel("");
  canvas["items"].append(page);
  return canvas;
}

Json::Value MakeManifest(const std::string& series, const std::string& label)
{
  Json::Value manifest(Json::objectValue);
  manifest["@context"] = "http://iiif.io/api/presentation/3/context.json";
  manifest["id"] = IIIF_BASE + "series/" + series + "/manifest.json";
  manifest["type"] = "Manifest";
  manifest["label"] = MakeLabel(label);
  manifest["items"] = Json::arrayValue;
  return manifest;
}

TEST_F(IIIFManifest, ShowsAWholeSlideSeriesOnOneCanvas)
{
  const std::string series = Series("jpeg-rgb-full");
  Json::Value expected =
      MakeManifest(series, "20240105 - SM - Synthetic slides - Fixture jpeg-rgb-full");
  expected["items"].append(MakeCanvas(series, "tiles/" + series, 1, 300, 200));

  const MorvaneStandin::HttpAnswer answer =
      Plugin().Get("/wsi/iiif/series/" + series + "/manifest.json");
  ASSERT_EQ(200, answer.status);
  EXPECT_EQ("application/json", answer.contentType);
  EXPECT_EQ(expected, ParseJson(answer.body)) << answer.body;
}

// One canvas per frame of the ordered slices, numbered across instances, each at the size of
// the first instance.
TEST_F(IIIFManifest, ShowsEveryFrameOfAnotherSeries)
{
  const std::string series = Series("not-wsi");
  const std::vector<std::string>& instances = Plugin().GetInstanceIds("not-wsi");
  const Json::Value slices = ParseJson(Plugin().Get("/series/" + series + "/ordered-slices").body);
  ASSERT_EQ(instances.size(), slices["SlicesShort"].size());

  Json::Value expected = MakeManifest(series, "20240105 - OT - Synthetic slides - Fixture not-wsi");
  // The whole-slide test expects no behavior member at all.
  expected["behavior"].append("individuals");
  unsigned number = 1;
  for (const Json::Value& slice : slices["SlicesShort"])
  {
    const std::string instance = slice[0].asString();
    // A slice is [instance, first frame, count], so [id, 0, 4] gives frames 0 to 3. The frame
    // restarts with each slice while the canvas number runs on, from 1 to 7 over the whole series.
    for (int frame = slice[1].asInt(); frame < slice[1].asInt() + slice[2].asInt(); frame++)
    {
      expected["items"].append(MakeCanvas(
          instance, "frames/" + instance + "/" + std::to_string(frame), number++, 64, 48));
    }
  }
  // Three one-frame instances and one of four frames.
  ASSERT_EQ(7u, expected["items"].size());

  const MorvaneStandin::HttpAnswer answer =
      Plugin().Get("/wsi/iiif/series/" + series + "/manifest.json");
  ASSERT_EQ(200, answer.status);
  EXPECT_EQ(expected, ParseJson(answer.body)) << answer.body;
}

// The label joins date, modality, study and series description with " - ". The separators stay
// where a part is empty, hence the leading space and the two spaces in the middle.
TEST_F(IIIFManifest, LeavesMissingStudyTagsEmptyInTheLabel)
{
  const std::string series = Series("plain-no-study");
  const Json::Value manifest =
      ParseJson(Plugin().Get("/wsi/iiif/series/" + series + "/manifest.json").body);
  EXPECT_EQ(MakeLabel(" - OT -  - Plain"), manifest["label"]);
  EXPECT_EQ(1u, manifest["items"].size());
}

// Ordered slices that no host of ours writes: a frame number must be written as an integer.
TEST(IIIFManifestSlices, RefuseFrameNumbersOfAnotherShape)
{
  // The answers overridden below stay in the harness, so this test takes one of its own instead of
  // the suite's.
  PluginHarness plugin;
  const std::string series = plugin.AddSlide("not-wsi");
  const std::string instance = plugin.GetInstanceIds("not-wsi").front();

  // Whole values are not enough: 3.0 and 1.0 are refused for being written as decimals, 2147483648
  // is one above the largest signed 32-bit integer, and "3" is a string.
  const std::pair<std::string, int> cases[] = {
      {"[\"" + instance + "\", 0, 3]", 200},     {"[\"" + instance + "\", 0, 3.0]", 500},
      {"[\"" + instance + "\", 1.0, 2]", 500},   {"[\"" + instance + "\", 0, 2147483648]", 500},
      {"[\"" + instance + "\", 0, \"3\"]", 500},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.first);
    plugin.OverrideGet("/series/" + series + "/ordered-slices",
                       "{\"SlicesShort\": [" + c.first + "]}");
    const MorvaneStandin::HttpAnswer answer =
        plugin.Get("/wsi/iiif/series/" + series + "/manifest.json");
    ASSERT_EQ(c.second, answer.status);
    if (c.second == 200)
    {
      EXPECT_EQ(3u, ParseJson(answer.body)["items"].size());
    }
    else
    {
      EXPECT_EQ(Morvane::ErrorCode_InternalError, answer.errorCode);
    }
  }
}

TEST_F(IIIFManifest, RefusesSeriesItCannotDescribe)
{
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
            Plugin().Get("/wsi/iiif/series/0123456789abcdef/manifest.json").errorCode);
}
}  // namespace
}  // namespace ViewerTests
