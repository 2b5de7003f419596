/*
 * Checks the static files that the plugin answers under /wsi/app/. One test fetches them through
 * the host and compares status, type and bytes with the sources on disk; the other asks for names
 * that the route patterns match but the handler has to refuse. Both stop at once if the plugin did
 * not initialize.
 */
#include <gtest/gtest.h>

#include "tests/viewer/PluginHarness.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace ViewerTests
{
namespace
{
struct WebFile
{
  const char* name;
  std::string source;
  const char* mime;
};

TEST(WebFiles, AreServedUnchangedWithTheirTypes)
{
  // Both optional viewers are switched on because their pages are in the list below.
  PluginHarness plugin(
      ParseJson(R"({"WholeSlideImaging": {"ServeMirador": true, "ServeOpenSeadragon": true}})"));
  ASSERT_EQ(0, plugin.GetInitializeResult());

  // The paths are joined by the compiler as adjacent string literals, so both macros must expand
  // to quoted strings.
  const WebFile files[] = {
      {"viewer.html", MORVANE_VIEWER_RESOURCES "/viewer.html", "text/html"},
      {"viewer.js", MORVANE_VIEWER_RESOURCES "/viewer.js", "application/javascript"},
      {"ol.js", MORVANE_OPENLAYERS_DIST "/ol.js", "application/javascript"},
      {"ol.css", MORVANE_OPENLAYERS_DIST "/ol.css", "text/css"},
      {"mirador.html", MORVANE_VIEWER_RESOURCES "/mirador.html", "text/html"},
      {"openseadragon.html", MORVANE_VIEWER_RESOURCES "/openseadragon.html", "text/html"},
  };
  for (const WebFile& file : files)
  {
    SCOPED_TRACE(file.name);
    const MorvaneStandin::HttpAnswer answer = plugin.Get(std::string("/wsi/app/") + file.name);
    ASSERT_EQ(200, answer.status);
    EXPECT_EQ(file.mime, answer.contentType);
    EXPECT_EQ(ReadFile(file.source), answer.body);
  }
}

TEST(WebFiles, RefusesNamesThatOnlyThePatternAdmits)
{
  PluginHarness plugin;
  ASSERT_EQ(0, plugin.GetInitializeResult());

  // The dots of the patterns are not escaped: the host hands these names to the handler.
  const std::pair<const char*, const char*> cases[] = {
      {"/wsi/app/(ol.css)", "olXcss"},
      {"/wsi/app/(ol.js)", "ol-js"},
      {"/wsi/app/(viewer.html)", "viewer+html"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.second);
    const MorvaneStandin::HttpAnswer answer = plugin.Get(std::string("/wsi/app/") + c.second);
    EXPECT_EQ(Morvane::ErrorCode_UnknownResource, answer.errorCode);
    EXPECT_EQ(404, answer.status);

    // Calling the handler directly shows that the refusal comes from it and not from the host's
    // routing. It must return the error without having sent any answer.
    const RouteResult result = plugin.CallRoute(c.first, {c.second});
    EXPECT_EQ(Morvane::ErrorCode_UnknownResource, result.code);
    EXPECT_FALSE(result.answered);
  }

  // The explorer extension is handed to the host, never served.
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
            plugin.CallRoute("/wsi/app/(viewer.js)", {"explorer.js"}).code);
}
}  // namespace
}  // namespace ViewerTests
