#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/viewer/PluginHarness.h"
#include "tests/viewer/ViewerSlides.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace ViewerTests
{
namespace
{
struct HttpCase
{
  std::string path;
  const char* accept;  // null: no header
  int status;
  const char* contentType;  // null: no body expected
};

// The plugin's answers and error codes as a browser receives them from the host.
TEST(HttpAnswers, CarryTheStatusOfEachErrorCode)
{
  PluginHarness plugin(ParseJson(R"({"HttpPort": 0})"));
  ASSERT_EQ(0, plugin.GetInitializeResult());
  const std::string jpeg = plugin.AddSlide("jpeg-rgb-full");
  const std::string grey = plugin.AddSlide("j2k-grey");
  plugin.GetHost().StartHttp();

  const HttpCase cases[] = {
      {"/wsi/tiles/" + jpeg + "/0/1/1", nullptr, 200, "image/jpeg"},
      {"/wsi/tiles/" + jpeg + "/0/1/1", "image/png", 200, "image/png"},
      {"/wsi/tiles/" + jpeg + "/0/1/1", "image/webp", 406, nullptr},
      {"/wsi/tiles/" + jpeg + "/0/1-/1", nullptr, 400, "application/json"},
      {"/wsi/tiles/" + jpeg + "/0/-1/1", nullptr, 400, "application/json"},
      {"/wsi/tiles/" + jpeg + "/0/5/1", nullptr, 400, "application/json"},
      {"/wsi/tiles/0123456789abcdef/0/0/0", nullptr, 404, "application/json"},
      {"/wsi/pyramids/" + jpeg, nullptr, 200, "application/json"},
      {"/wsi/app/ol.css", nullptr, 200, "text/css"},
      {"/wsi/app/olXcss", nullptr, 404, "application/json"},
      {"/wsi/app/mirador.html", nullptr, 404, "application/json"},
      {"/wsi/iiif/tiles/" + jpeg + "/0,0,64,64/64,64/90/default.jpg", nullptr, 500,
       "application/json"},
      {"/wsi/iiif/tiles/" + jpeg + "/1,0,64,64/64,64/0/default.jpg", nullptr, 400,
       "application/json"},
      {"/wsi/iiif/tiles/" + grey + "/full/max/0/default.jpg", nullptr, 500, "application/json"},
  };

  httplib::Client client("127.0.0.1", plugin.GetHost().GetHttpPort());
  for (const HttpCase& c : cases)
  {
    SCOPED_TRACE(c.path + (c.accept == nullptr ? "" : std::string(" accepting ") + c.accept));
    httplib::Headers headers;
    if (c.accept != nullptr)
    {
      headers.emplace("Accept", c.accept);
    }
    const httplib::Result result = client.Get(c.path.c_str(), headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(c.status, result->status);
    if (c.contentType == nullptr)
    {
      EXPECT_TRUE(result->body.empty());
      continue;
    }
    EXPECT_EQ(c.contentType, result->get_header_value("Content-Type"));

    // The same bytes as in process: the tile is the stored frame, an error names its code.
    const MorvaneStandin::HttpAnswer local =
        plugin.Get(c.path, c.accept == nullptr ? MorvaneStandin::HttpHeaders()
                                               : MorvaneStandin::HttpHeaders{{"accept", c.accept}});
    if (c.status == 200)
    {
      EXPECT_EQ(local.body, result->body);
    }
    else
    {
      EXPECT_EQ(static_cast<int>(local.errorCode), ParseJson(result->body)["ErrorCode"].asInt());
    }
  }

  const std::string stored = GetSlide("jpeg-rgb-full").GetMain().FindTile(0, 1, 1)->stored;
  EXPECT_EQ(stored, client.Get(("/wsi/tiles/" + jpeg + "/0/1/1").c_str())->body);
}
}  // namespace
}  // namespace ViewerTests
