#include "framework/http/RestApiPath.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using Morvane::RestApiPath;
using MorvaneTests::CatchMorvane;

namespace
{
typedef std::map<std::string, std::string> Components;
typedef std::vector<std::string> Uri;
}  // namespace

TEST(RestApiPath, MatchesLiteralWildcardAndTrailingLevels)
{
  struct Case
  {
    const char* pattern;
    Uri uri;
    bool match;
    Components components;
    Uri trailing;
  };
  const Case cases[] = {
      {"/patients/{id}/studies", {"patients", "42", "studies"}, true, {{"id", "42"}}, {}},
      {"/patients/{id}/studies", {"patients", "42"}, false, {}, {}},
      {"/patients/{id}/studies", {"patients", "42", "studies", "x"}, false, {}, {}},
      {"/patients/{id}/studies", {"Patients", "42", "studies"}, false, {}, {}},  // case counts
      {"/files/*", {"files"}, true, {}, {}},
      {"/files/*", {"files", "a", "b"}, true, {}, {"a", "b"}},
      {"/files/*", {"other", "a"}, false, {}, {}},
      {"/", {}, true, {}, {}},
      {"/", {"a"}, false, {}, {}},
      {"/*", {}, true, {}, {}},
      {"/*", {"a", "b"}, true, {}, {"a", "b"}},
      {"/*/x", {"*", "x"}, true, {}, {}},  // "*" before the end is a literal
      {"/*/x", {"a", "x"}, false, {}, {}},
      {"/a/b/", {"a", "b"}, true, {}, {}},  // a final "/" changes nothing
      {"/{x}/{x}", {"1", "2"}, true, {{"x", "2"}}, {}},
      {"/{a}/{b}/*", {"1", "2", "3"}, true, {{"a", "1"}, {"b", "2"}}, {"3"}},
  };
  for (const Case& c : cases)
  {
    RestApiPath path(c.pattern);
    Components components = {{"stale", "x"}};
    Uri trailing = {"stale"};
    EXPECT_EQ(c.match, path.Match(components, trailing, c.uri)) << c.pattern;
    EXPECT_EQ(c.match, path.Match(c.uri)) << c.pattern;
    if (c.match)
    {
      EXPECT_EQ(c.components, components) << c.pattern;
      EXPECT_EQ(c.trailing, trailing) << c.pattern;
    }
  }
}

TEST(RestApiPath, OutputsOfAFailedMatch)
{
  RestApiPath path("/a/{id}/c");
  Components components = {{"stale", "x"}};
  Uri trailing = {"stale"};

  // A count that cannot match leaves both outputs alone.
  EXPECT_FALSE(path.Match(components, trailing, Uri{"a"}));
  EXPECT_EQ((Components{{"stale", "x"}}), components);
  EXPECT_EQ(Uri{"stale"}, trailing);

  // A literal that differs leaves the wildcards bound before it.
  EXPECT_FALSE(path.Match(components, trailing, Uri{"a", "7", "d"}));
  EXPECT_EQ((Components{{"id", "7"}}), components);
  EXPECT_TRUE(trailing.empty());

  EXPECT_TRUE(path.Match(components, trailing, std::string("/a/8/c/")));
  EXPECT_EQ((Components{{"id", "8"}}), components);
  EXPECT_EQ(
      Morvane::ErrorCode_UriSyntax,
      CatchMorvane([&] { path.Match(components, trailing, std::string("a/8/c")); }).GetErrorCode());
}

TEST(RestApiPath, RefusesMalformedPatterns)
{
  for (const char* pattern : {"", "patients", "/a//b", "//"})
  {
    EXPECT_EQ(Morvane::ErrorCode_UriSyntax,
              CatchMorvane([&] { RestApiPath path(pattern); }).GetErrorCode())
        << pattern;
  }
}

TEST(RestApiPath, DescribesItsLevels)
{
  RestApiPath path("/patients/{id}/*");
  EXPECT_EQ(2u, path.GetLevelCount());
  EXPECT_TRUE(path.IsUniversalTrailing());
  EXPECT_FALSE(path.IsWildcardLevel(0));
  EXPECT_TRUE(path.IsWildcardLevel(1));
  EXPECT_EQ("patients", path.GetLevelName(0));
  EXPECT_EQ("id", path.GetWildcardName(1));

  EXPECT_EQ(Morvane::ErrorCode_BadParameterType,
            CatchMorvane([&] { path.GetWildcardName(0); }).GetErrorCode());
  EXPECT_EQ(Morvane::ErrorCode_BadParameterType,
            CatchMorvane([&] { path.GetLevelName(1); }).GetErrorCode());
  for (auto call : {+[](const RestApiPath& p) { p.IsWildcardLevel(2); },
                    +[](const RestApiPath& p) { p.GetWildcardName(2); },
                    +[](const RestApiPath& p) { p.GetLevelName(2); }})
  {
    EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
              CatchMorvane([&] { call(path); }).GetErrorCode());
  }

  EXPECT_FALSE(RestApiPath("/a").IsUniversalTrailing());
  EXPECT_EQ(0u, RestApiPath("/").GetLevelCount());
}
