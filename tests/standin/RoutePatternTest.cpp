/*
 * Checks that matching a path against a route pattern gives the same verdict and the same captures
 * as std::regex. A table of patterns is crossed with a table of paths, and the engine's result
 * serves as the expected value for each pair. A separate test hands over a malformed pattern,
 * which must be refused on construction.
 */
#include "standin/RoutePattern.h"

#include "framework/core/MorvaneException.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace
{
// The whole-path match of the regular expression engine, which the scan must equal.
bool MatchWithEngine(std::vector<std::string>& captures, const std::string& pattern,
                     const std::string& path)
{
  // Cleared before matching, so a failed match leaves an empty list. The pattern under test is
  // held to the same rule, as captures are compared after failures too.
  captures.clear();
  std::smatch match;
  if (!std::regex_match(path, match, std::regex(pattern, std::regex::ECMAScript)))
  {
    return false;
  }
  // Entry 0 is the whole match, so the groups start at 1.
  for (size_t i = 1; i < match.size(); i++)
  {
    captures.push_back(match[i].str());
  }
  return true;
}

TEST(RoutePattern, MatchesAsTheRegularExpressionEngine)
{
  struct Case
  {
    const char* pattern;
    // Tells which way of matching is expected, not whether a path fits. Results must equal the
    // engine's either way.
    bool scanned;
  };
  const Case patterns[] = {
      {"/wsi/tiles/([0-9a-f-]+)/([0-9-]+)/([0-9-]+)/([0-9-]+)", true},
      {"/wsi/pyramids/([0-9a-f-]+)", true},
      {"/wsi/iiif/tiles/([0-9a-f-]+)/([0-9a-z,:]+)/([0-9a-z,!:]+)/([0-9,!]+)/([a-z]+)\\.([a-z]+)",
       true},
      {"/wsi/iiif/tiles/([0-9a-f-]+)/info.json", true},
      {"/wsi/iiif/frames/([0-9a-f-]+)/([0-9]+)/full/max/0/default.jpg", true},
      {"/wsi/app/(ol.css)", false},
      {"/a/([a-z]+).", false},         // "." could be taken by the group
      {"/a/([a-z]+)z", false},         // the group could take what follows it
      {"/a/([a-z]+)([0-9]+)", false},  // two groups in a row
      {"/a/([^/]+)", false},
      {"/a|/b", false},
      {"/test/echo/([a-z]+)/([0-9]+)", true},
  };
  // An unescaped "." takes one character but no line break: "default.jpg" in the frames pattern
  // fits "defaultxjpg", capturing "ab" and "3", and not "default\njpg".
  const char* paths[] = {
      "/wsi/tiles/56b438f7-e0747279/0/12/7",
      "/wsi/tiles/56b438f7-e0747279/0/12/7/",
      "/wsi/tiles/56B438F7/0/12/7",
      "/wsi/tiles//0/12/7",
      "/wsi/tiles/ab/1-/2/3",
      "/wsi/pyramids/0123-abcd",
      "/wsi/pyramids/",
      "/wsi/iiif/tiles/ab12/0,256,256,256/256,/0/default.jpg",
      "/wsi/iiif/tiles/ab12/full/!512,512/0/default.jpg",
      "/wsi/iiif/tiles/ab12/full/max/0/default.",
      "/wsi/iiif/frames/ab/3/full/max/0/defaultxjpg",
      "/wsi/iiif/frames/ab/3/full/max/0/default\njpg",
      "/wsi/iiif/tiles/ab12/info.json",
      "/wsi/iiif/tiles/ab12/info.jsonx",
      "/wsi/app/ol.css",
      "/wsi/app/olxcss",
      "/a/abcz",
      "/a/abc12",
      "/a/abc",
      "/a/abc.",
      "/a",
      "/b",
      "/test/echo/abc/42",
      "/test/echo/abc/42/more",
      "",
  };

  for (const Case& c : patterns)
  {
    const MorvaneStandin::RoutePattern pattern(c.pattern);
    EXPECT_EQ(c.scanned, pattern.IsScanned()) << c.pattern;
    for (const char* path : paths)
    {
      std::vector<std::string> expected, captures;
      const bool matches = MatchWithEngine(expected, c.pattern, path);
      EXPECT_EQ(matches, pattern.Match(captures, path)) << c.pattern << " on " << path;
      EXPECT_EQ(expected, captures) << c.pattern << " on " << path;
    }
  }
}

TEST(RoutePattern, RefusesWhatIsNoRegularExpression)
{
  try
  {
    // The group is never closed, so the constructor itself must throw.
    MorvaneStandin::RoutePattern pattern("/a/([0-9]+");
    FAIL();
  }
  catch (Morvane::MorvaneException& e)
  {
    EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  }
}
}  // namespace
