/*
 * Checks that a new instance in a series drops the pyramid the plugin keeps for it, so that the
 * next request builds it anew. One test uploads a file through the host and looks at the levels
 * and tiles that follow; the other sends notifications by hand and looks at the calls the plugin
 * made. Both rely on the harness's list of calls, so ClearCalls has to run right before the step
 * being observed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/viewer/PluginSuite.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace ViewerTests
{
namespace
{
class ChangeCallback : public PluginSuite<>
{
 protected:
  // Whether the last requests made the plugin read the series from the host again, that is,
  // build its pyramid anew.
  static bool WasRebuilt(const std::string& series)
  {
    // The list reaches back to the last ClearCalls, so an older build would count as well. The
    // path is compared as a whole; longer paths below the series do not match.
    const std::vector<std::string> uris = Plugin().GetTexts(_MorvanePluginService_RestApiGet);
    return std::find(uris.begin(), uris.end(), "/series/" + series) != uris.end();
  }
};

TEST_F(ChangeCallback, MakesTheNextRequestRebuildAnUploadedSeries)
{
  const std::string series = Series("change-base");
  // This request makes the plugin build and keep a pyramid of two levels; without it the upload
  // would have nothing to invalidate.
  ASSERT_EQ(2u, ParseJson(Plugin().Get("/wsi/pyramids/" + series).body)["Sizes"].size());

  const MorvaneFixtures::GeneratedSeries& extra = GetSlide("change-extra").GetMain();
  Plugin().ClearCalls();
  const MorvaneStandin::HttpAnswer upload = Plugin().GetHost().Handle(
      Morvane::HttpMethod_Post, "/instances", {}, extra.instances.at(0).bytes);
  ASSERT_EQ(200, upload.status);
  // The file must join the existing series. In a series of its own it would leave the kept pyramid
  // valid.
  ASSERT_EQ(series, ParseJson(upload.body)["ParentSeries"].asString());

  // The study and the patient are notified too; only the series is acted on.
  EXPECT_EQ(std::vector<std::string>{"New instance has been added to series " + series +
                                     ", invalidating it"},
            Plugin().GetTexts(_MorvanePluginService_LogInfo));

  const Json::Value pyramid = ParseJson(Plugin().Get("/wsi/pyramids/" + series).body);
  // Two levels have become three; the added one is the coarsest, 75 x 50, at index 2.
  ASSERT_EQ(3u, pyramid["Sizes"].size());
  EXPECT_EQ(75, pyramid["Sizes"][2][0].asInt());
  EXPECT_EQ(50, pyramid["Sizes"][2][1].asInt());

  const MorvaneStandin::HttpAnswer tile = Plugin().Get("/wsi/tiles/" + series + "/2/0/0");
  ASSERT_EQ(200, tile.status);
  // Level 2 of the joined series is level 0 of the extra one, which was generated on its own.
  EXPECT_EQ(extra.FindTile(0, 0, 0)->stored, tile.body);
}

struct NotificationCase
{
  int32_t changeType;
  int32_t resourceType;
  bool invalidates;
};

TEST_F(ChangeCallback, ActsOnlyOnNewInstancesOfASeries)
{
  const std::string series = Series("jpeg-rgb-full");
  // Only the first pair invalidates. The others change either the resource or the change type, so
  // each shows that one match is not enough.
  const NotificationCase cases[] = {
      {MorvanePluginChangeType_NewChildInstance, MorvanePluginResourceType_Series, true},
      {MorvanePluginChangeType_NewChildInstance, MorvanePluginResourceType_Study, false},
      {MorvanePluginChangeType_NewChildInstance, MorvanePluginResourceType_Patient, false},
      {MorvanePluginChangeType_NewChildInstance, MorvanePluginResourceType_Instance, false},
      {1, MorvanePluginResourceType_Series, false},
      {3, MorvanePluginResourceType_Series, false},
  };

  for (const NotificationCase& c : cases)
  {
    SCOPED_TRACE("change " + std::to_string(c.changeType) + " of resource " +
                 std::to_string(c.resourceType));
    // Makes sure a pyramid is kept before the notification, so that a rebuild afterwards can only
    // come from it.
    ASSERT_EQ(200, Plugin().Get("/wsi/pyramids/" + series).status);

    Plugin().ClearCalls();
    EXPECT_EQ(0, Plugin().NotifyChange(c.changeType, c.resourceType, series));
    EXPECT_EQ(c.invalidates ? 1u : 0u, Plugin().GetTexts(_MorvanePluginService_LogInfo).size());

    Plugin().ClearCalls();
    ASSERT_EQ(200, Plugin().Get("/wsi/pyramids/" + series).status);
    EXPECT_EQ(c.invalidates, WasRebuilt(series));
  }

  // A series that is not cached is only logged.
  Plugin().ClearCalls();
  EXPECT_EQ(0, Plugin().NotifyChange(MorvanePluginChangeType_NewChildInstance,
                                     MorvanePluginResourceType_Series, "0123456789abcdef"));
  EXPECT_EQ(
      std::vector<std::string>{
          "New instance has been added to series 0123456789abcdef, invalidating it"},
      Plugin().GetTexts(_MorvanePluginService_LogInfo));
  // The last case left the pyramid in place, and a notification for another identifier must not
  // remove it.
  ASSERT_EQ(200, Plugin().Get("/wsi/pyramids/" + series).status);
  EXPECT_FALSE(WasRebuilt(series));
}
}  // namespace
}  // namespace ViewerTests
