/*
 * Requests the plugin's routes through the host's real HTTP server and checks status, content type
 * and body. The tests share one course: initialise a plugin, add slides, start HTTP, then ask with
 * a client on the port the host reports. Expected values come from the fixture records, that is,
 * stored tiles, pixels and labels, or from the same request made in process. The last test adds
 * several client threads and a stream of change notifications.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/viewer/PluginHarness.h"
#include "tests/viewer/ViewerSlides.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace ViewerTests
{
namespace
{
// One request and what must come back. A null contentType means that the body must be empty, as
// with the 406 case.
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
  // Port 0 lets the system choose a free port, so that tests do not collide; the client asks
  // GetHttpPort for it after StartHttp.
  PluginHarness plugin(ParseJson(R"({"HttpPort": 0})"));
  ASSERT_EQ(0, plugin.GetInitializeResult());
  const std::string jpeg = plugin.AddSlide("jpeg-rgb-full");
  const std::string grey = plugin.AddSlide("j2k-grey");
  plugin.GetHost().StartHttp();

  // The cases pair near misses with valid requests. "1-" and "-1" are no column numbers, and 5 is
  // one that is refused. "olXcss" would be found if the dot of "ol.css" were taken as a wildcard.
  // In the IIIF paths, a rotation of 90 gives 500, while a region starting at x = 1 gives 400, as
  // it is not on the grid of 64 x 64 tiles.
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
      {"/wsi/iiif/tiles/" + grey + "/full/max/0/default.jpg", nullptr, 200, "image/jpeg"},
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
    // A false result means that no HTTP answer arrived, so there would be nothing to read below.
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
      // In process the code is a field of the answer; over HTTP it is read from the JSON body.
      // Only the code is compared, not the whole text.
      EXPECT_EQ(static_cast<int>(local.errorCode), ParseJson(result->body)["ErrorCode"].asInt());
    }
  }

  // Without an Accept header the JPEG tile must arrive as it was stored, not encoded again.
  const std::string stored = GetSlide("jpeg-rgb-full").GetMain().FindTile(0, 1, 1)->stored;
  EXPECT_EQ(stored, client.Get(("/wsi/tiles/" + jpeg + "/0/1/1").c_str())->body);
}
// The full region of a grey slide is its coarsest level composed in grey, of the level's size,
// with white where no tile is stored.
TEST(HttpAnswers, ComposeTheFullRegionOfGreySlides)
{
  PluginHarness plugin(ParseJson(R"({"HttpPort": 0})"));
  ASSERT_EQ(0, plugin.GetInitializeResult());
  const std::vector<std::string> names = {"jpeg-grey", "raw-grey-sparse", "j2k-grey"};
  std::vector<std::string> series;
  for (const std::string& name : names)
  {
    series.push_back(plugin.AddSlide(name));
  }
  plugin.GetHost().StartHttp();

  httplib::Client client("127.0.0.1", plugin.GetHost().GetHttpPort());
  for (size_t i = 0; i < names.size(); i++)
  {
    SCOPED_TRACE(names[i]);
    const MorvaneFixtures::GeneratedSeries& slide = GetSlide(names[i]).GetMain();
    // Levels run from the finest at index 0 to the coarsest at the end.
    const unsigned coarsest = static_cast<unsigned>(slide.levels.size() - 1);
    const MorvaneFixtures::LevelRecord& level = slide.levels[coarsest];

    const httplib::Result result =
        client.Get(("/wsi/iiif/tiles/" + series[i] + "/full/max/0/default.jpg").c_str());
    ASSERT_TRUE(result);
    ASSERT_EQ(200, result->status);
    ASSERT_EQ("image/jpeg", result->get_header_value("Content-Type"));
    std::unique_ptr<Morvane::ImageAccessor> image = DecodeImage(result->body, "image/jpeg");
    // Asserted, since the regions cut out below lie inside the image only if it has the level's
    // size.
    ASSERT_EQ(level.width, image->GetWidth());
    ASSERT_EQ(level.height, image->GetHeight());

    for (unsigned row = 0; row < level.tilesY; row++)
    {
      for (unsigned column = 0; column < level.tilesX; column++)
      {
        SCOPED_TRACE("tile " + std::to_string(column) + ", " + std::to_string(row));
        const unsigned x = column * level.tileWidth;
        const unsigned y = row * level.tileHeight;
        // Tiles in the last column or row may reach beyond the level. With a width of 75 and tiles
        // 64 wide, column 1 starts at x = 64 and min(75 - 64, 64) leaves 11 pixels to compare.
        const unsigned w = std::min(level.width - x, level.tileWidth);
        const unsigned h = std::min(level.height - y, level.tileHeight);
        const MorvaneFixtures::TileRecord* tile = slide.FindTile(coarsest, column, row);
        // Always a full tile at one byte per pixel, even at the border, where w and h limit the
        // comparison. A position without a stored tile expects the value 255 throughout.
        const std::string expected =
            (tile != nullptr
                 ? tile->pixels
                 : std::string(level.tileWidth * level.tileHeight, static_cast<char>(255)));
        Morvane::ImageAccessor part;
        image->GetRegion(part, x, y, w, h);
        // JPEG is lossy, so the pixels are compared with a tolerance and not for equality.
        EXPECT_LT(CompareWithTile(part, expected, level.tileWidth, 1, w, h), 8.0);
      }
    }
  }
}

// Browsers ask for many tiles at once while the host notifies changes: every answer is still
// the right tile in the asked format.
TEST(HttpAnswers, ServeManyTilesAtOnce)
{
  PluginHarness plugin(ParseJson(R"({"HttpPort": 0})"));
  ASSERT_EQ(0, plugin.GetInitializeResult());

  // The tile pointer refers to the fixture's own record, not to a copy, so the slides' tile lists
  // must stay unchanged until the threads have ended. With passThrough the body must equal the
  // stored bytes; otherwise the picture is decoded and its label read.
  struct Request
  {
    std::string path;
    std::string accept;
    const MorvaneFixtures::TileRecord* tile;
    bool passThrough;
  };
  std::vector<Request> requests;
  std::string series;  // of the last slide, whose pyramid is invalidated meanwhile
  for (const char* name : {"jpeg-rgb-full", "raw-rgb", "j2k-rgb"})
  {
    series = plugin.AddSlide(name);
    const MorvaneFixtures::GeneratedSeries& slide = GetSlide(name).GetMain();
    for (const MorvaneFixtures::TileRecord& tile : slide.tiles)
    {
      // Only tiles of level instances are asked for; those of instances with another role are left
      // out.
      if (slide.instances[tile.instance].role != MorvaneFixtures::InstanceRole::Level)
      {
        continue;
      }
      const std::string path = "/wsi/tiles/" + series + "/" + std::to_string(tile.level) + "/" +
                               std::to_string(tile.column) + "/" + std::to_string(tile.row);
      // Each tile is asked for in both formats. Only a JPEG slide asked for as JPEG can return its
      // stored bytes; the other combinations need a conversion.
      const bool jpeg = (slide.description.compression == MorvaneFixtures::Compression::Jpeg);
      requests.push_back(Request{path, "image/jpeg", &tile, jpeg});
      requests.push_back(Request{path, "image/png", &tile, false});
    }
  }
  plugin.GetHost().StartHttp();
  const uint16_t port = plugin.GetHost().GetHttpPort();

  const unsigned THREADS = 6;
  // The threads only count what went wrong; the one check follows after they are joined. The
  // counter is atomic because all of them add to it.
  std::atomic<unsigned> wrong(0);
  std::atomic<bool> done(false);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < THREADS; t++)
  {
    threads.emplace_back(
        [&, t]()
        {
          httplib::Client client("127.0.0.1", port);
          for (size_t i = 0; i < requests.size(); i++)
          {
            // Gives each thread another order: thread 0 starts with requests 0, 7, 14 and thread 1
            // with 13, 20, 27, wrapping at the end. If the number of requests is no multiple of 7,
            // a thread meets each request exactly once.
            const Request& request = requests[(i * 7 + t * 13) % requests.size()];
            const httplib::Result result =
                client.Get(request.path.c_str(), {{"Accept", request.accept}});
            if (!result || result->status != 200 ||
                result->get_header_value("Content-Type") != request.accept)
            {
              wrong++;
              continue;
            }
            if (request.passThrough)
            {
              // The comparison adds 1 for a differing body and 0 for an equal one.
              wrong += (result->body != request.tile->stored);
              continue;
            }
            MorvaneFixtures::TileLabel label;
            std::unique_ptr<Morvane::ImageAccessor> image =
                DecodeImage(result->body, request.accept);
            // A converted tile cannot be compared byte by byte, so it is recognised by the level,
            // column and row readable in its picture. An unreadable label counts as wrong too.
            wrong += (!ReadLabel(label, *image) ||
                      label != MorvaneFixtures::TileLabel{request.tile->level, request.tile->column,
                                                          request.tile->row});
          }
        });
  }
  // Invalidates the last slide's pyramid again and again, so that tiles are asked for while it is
  // being dropped and rebuilt. The other two slides are not notified.
  std::thread notifier(
      [&]()
      {
        while (!done)
        {
          plugin.NotifyChange(MorvanePluginChangeType_NewChildInstance,
                              MorvanePluginResourceType_Series, series);
          std::this_thread::yield();
        }
      });

  for (std::thread& thread : threads)
  {
    thread.join();
  }
  // Set after the clients have finished, so that notifications last as long as the requests, and
  // before the join, which would otherwise wait forever.
  done = true;
  notifier.join();
  EXPECT_EQ(0u, wrong.load()) << "of " << THREADS * requests.size() << " answers";
}
}  // namespace
}  // namespace ViewerTests
