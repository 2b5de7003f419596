/*
 * Checks the IIIF routes for single frames, which present a frame of an instance as an image with
 * one tile. The description is compared with JSON built by hand, and the picture with the preview
 * the host itself renders. The last test hands captured values straight to the handlers, to see
 * that malformed ones make no REST call. Slides are imported through Series before their instance
 * identifiers are asked for, and ClearCalls separates the plugin's calls from the preparation.
 */
#include <gtest/gtest.h>

#include "tests/viewer/PluginSuite.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace ViewerTests
{
namespace
{
class IIIFFrame : public PluginSuite<>
{
};

TEST_F(IIIFFrame, DescribesOneFrameAsOneTile)
{
  // Called for the import alone; the identifiers it returns are not needed, as the cases work with
  // instances.
  Series("not-wsi");
  Series("jpeg-rgb-full");
  const std::tuple<std::string, const char*, unsigned, unsigned> cases[] = {
      {Plugin().GetInstanceIds("not-wsi")[0], "0", 64, 48},
      {Plugin().GetInstanceIds("not-wsi")[3], "3", 64, 48},
      // The frame number is only copied into the identifier.
      {Plugin().GetInstanceIds("not-wsi")[0], "99", 64, 48},
      {Plugin().GetInstanceIds("jpeg-rgb-full")[0], "0", 64, 64},
  };

  for (const auto& c : cases)
  {
    const std::string& instance = std::get<0>(c);
    SCOPED_TRACE(instance + " frame " + std::get<1>(c));

    Json::Value tile(Json::objectValue);
    tile["width"] = static_cast<int>(std::get<2>(c));
    tile["height"] = static_cast<int>(std::get<3>(c));
    // Appending to a member that does not exist yet turns it into an array, here [1].
    tile["scaleFactors"].append(1);
    Json::Value expected(Json::objectValue);
    expected["@context"] = "http://iiif.io/api/image/3/context.json";
    expected["protocol"] = "http://iiif.io/api/image";
    expected["profile"] = "level0";
    expected["type"] = "ImageService3";
    expected["id"] = "http://localhost:8042/wsi/iiif/frames/" + instance + "/" + std::get<1>(c);
    expected["width"] = tile["width"];
    expected["height"] = tile["height"];
    // The only tile is as large as the frame and has scale factor 1, so a viewer needs no other
    // picture than the whole frame, which the full/max route gives.
    expected["tiles"].append(tile);

    const MorvaneStandin::HttpAnswer answer =
        Plugin().Get("/wsi/iiif/frames/" + instance + "/" + std::get<1>(c) + "/info.json");
    ASSERT_EQ(200, answer.status);
    EXPECT_EQ("application/json", answer.contentType);
    EXPECT_EQ(expected, ParseJson(answer.body)) << answer.body;
  }

  EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
            Plugin().Get("/wsi/iiif/frames/0123456789abcdef/0/info.json").errorCode);
}

TEST_F(IIIFFrame, PassesOnTheHostsRenderingOfTheFrame)
{
  Series("not-wsi");
  const std::vector<std::string>& instances = Plugin().GetInstanceIds("not-wsi");
  const std::pair<std::string, const char*> cases[] = {
      {instances[0], "0"}, {instances[1], "0"}, {instances[3], "2"}};

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.first + " frame " + c.second);
    const std::string frame = "/instances/" + c.first + "/frames/" + c.second + "/preview";
    // The reference is fetched from the host before ClearCalls, so the call list checked below
    // holds only what the plugin asked for.
    const MorvaneStandin::HttpAnswer preview = Plugin().Get(frame, {{"accept", "image/jpeg"}});
    ASSERT_EQ(200, preview.status);

    Plugin().ClearCalls();
    const MorvaneStandin::HttpAnswer answer =
        Plugin().Get("/wsi/iiif/frames/" + c.first + "/" + c.second + "/full/max/0/default.jpg");
    ASSERT_EQ(200, answer.status);
    EXPECT_EQ("image/jpeg", answer.contentType);
    EXPECT_EQ(preview.body, answer.body);
    // Exactly one call, for the same path, shows that the plugin forwards the host's picture and
    // does not render one itself.
    EXPECT_EQ(std::vector<std::string>{frame},
              Plugin().GetTexts(_MorvanePluginService_RestApiGetWithHeaders));

    // The decoded size must agree with the 64 x 48 that the description gives for this slide.
    std::unique_ptr<Morvane::ImageAccessor> image = DecodeImage(answer.body, "image/jpeg");
    EXPECT_EQ(64u, image->GetWidth());
    EXPECT_EQ(48u, image->GetHeight());
  }

  // The frame is asked for as written, leading zeros included.
  const std::string padded = "/instances/" + instances[3] + "/frames/02/preview";
  const MorvaneStandin::HttpAnswer direct = Plugin().Get(padded, {{"accept", "image/jpeg"}});
  Plugin().ClearCalls();
  const MorvaneStandin::HttpAnswer answer =
      Plugin().Get("/wsi/iiif/frames/" + instances[3] + "/02/full/max/0/default.jpg");
  EXPECT_EQ(std::vector<std::string>{padded},
            Plugin().GetTexts(_MorvanePluginService_RestApiGetWithHeaders));
  // The test leaves open how the host treats "02"; it only requires the same status through the
  // plugin and, on 200, the same bytes.
  EXPECT_EQ(direct.status, answer.status);
  if (direct.status == 200)
  {
    EXPECT_EQ(direct.body, answer.body);
  }

  // Unlike the description, which accepts even frame 99, the picture needs a frame that exists.
  // Number 4 is unknown in this instance.
  EXPECT_EQ(
      Morvane::ErrorCode_UnknownResource,
      Plugin().Get("/wsi/iiif/frames/" + instances[3] + "/4/full/max/0/default.jpg").errorCode);
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
            Plugin().Get("/wsi/iiif/frames/0123456789abcdef/0/full/max/0/default.jpg").errorCode);
}

// Whatever a host hands the handlers, only identifiers of the patterns' forms reach a resource
// path of the host.
TEST_F(IIIFFrame, BuildsHostPathsOnlyFromIdentifiers)
{
  // The comma runs the import first and drops its result; only then is the instance identifier
  // read.
  const std::string instance = (Series("not-wsi"), Plugin().GetInstanceIds("not-wsi")[0]);
  // Each case names a route by its pattern and gives the captures directly. Most of these values
  // could never match the pattern, for example "../series/..." against [0-9a-f-]+, so the handler
  // itself has to refuse them.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"/wsi/iiif/frames/([0-9a-f-]+)/([0-9]+)/info.json", {"../series/" + Series("not-wsi"), "0"}},
      {"/wsi/iiif/frames/([0-9a-f-]+)/([0-9]+)/info.json", {instance, "0/../../../series"}},
      {"/wsi/iiif/frames/([0-9a-f-]+)/([0-9]+)/info.json", {instance + "?short", "0"}},
      {"/wsi/iiif/frames/([0-9a-f-]+)/([0-9]+)/full/max/0/default.jpg",
       {instance, "0/../../../../tags"}},
      {"/wsi/iiif/frames/([0-9a-f-]+)/([0-9]+)/full/max/0/default.jpg", {"", "0"}},
      {"/wsi/iiif/frames/([0-9a-f-]+)/([0-9]+)/full/max/0/default.jpg", {instance, "-1"}},
      {"/wsi/iiif/series/([0-9a-f-]+)/manifest.json", {"ABCDEF"}},
      {"/wsi/iiif/tiles/([0-9a-f-]+)/info.json", {Series("jpeg-rgb-full") + "/../x"}},
      {"/wsi/pyramids/([0-9a-f-]+)", {"%2e%2e"}},
  };

  for (const auto& c : cases)
  {
    // Shows both captures, or the only one twice: 1 % 2 is 1, while 1 % 1 is 0, so the index stays
    // inside the list.
    SCOPED_TRACE(c.second[0] + " " + c.second[1 % c.second.size()]);
    Plugin().ClearCalls();
    const RouteResult result = Plugin().CallRoute(c.first, c.second);
    EXPECT_EQ(Morvane::ErrorCode_UnknownResource, result.code);
    EXPECT_FALSE(result.answered);
    for (const ServiceCall& call : Plugin().GetCalls())
    {
      // Relies on the order of the service numbers: those below RestApiGet, such as logging, are
      // allowed, and from RestApiGet on a call counts as a request to the host.
      EXPECT_TRUE(call.service < _MorvanePluginService_RestApiGet)
          << "asked the host for " << call.text;
    }
  }
}
}  // namespace
}  // namespace ViewerTests
