/*
 * Exercises the splitting of URIs, query strings and cookie headers into names and values. Query
 * arguments are first parsed into a list that keeps order and duplicates, and CompileGetArguments
 * can then turn that list into a map. Many targets start with an old entry, because the functions
 * differ in whether they append to their output or replace it.
 */
#include "framework/http/HttpToolbox.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using Morvane::HttpToolbox;
using MorvaneTests::CatchMorvane;

namespace
{
typedef HttpToolbox::GetArguments Pairs;
typedef HttpToolbox::Arguments Map;
}  // namespace

TEST(HttpToolbox, ParseGetArgumentsKeepsEveryPieceAsWritten)
{
  struct Case
  {
    const char* query;
    Pairs expected;
  };
  // Pieces are cut at each ampersand, and then at the first equals sign only, so "expr=x=y=z"
  // keeps "x=y=z" as its value. An empty query is one empty piece and gives one empty pair, and
  // "&" gives two.
  const Case cases[] = {
      {"a=1&b=&c", {{"a", "1"}, {"b", ""}, {"c", ""}}},
      {"expr=x=y=z", {{"expr", "x=y=z"}}},
      {"", {{"", ""}}},
      {"&", {{"", ""}, {"", ""}}},
      {"v=%41+b&=x", {{"v", "%41+b"}, {"", "x"}}},  // no decoding, empty name kept
      {"k=1&k=2", {{"k", "1"}, {"k", "2"}}},
      {" a = 1 ", {{" a ", " 1 "}}},  // nothing trimmed
  };
  for (const Case& c : cases)
  {
    Pairs arguments;
    HttpToolbox::ParseGetArguments(arguments, c.query);
    EXPECT_EQ(c.expected, arguments) << c.query;
  }

  // The list is appended to; a null query leaves it alone.
  Pairs arguments = {{"old", "x"}};
  HttpToolbox::ParseGetArguments(arguments, "n=1");
  HttpToolbox::ParseGetArguments(arguments, nullptr);
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((Pairs{{"old", "x"}, {"n", "1"}}), arguments);
}

TEST(HttpToolbox, ParseGetQuerySplitsPathAndQuery)
{
  struct Case
  {
    const char* target;
    HttpToolbox::UriComponents uri;
    Pairs arguments;  // after the list held {"old", "x"}
  };
  // The old entry survives when the target has a question mark, even with nothing after it, and is
  // removed when there is none. The path always replaces the former components.
  const Case cases[] = {
      {"/patients/list?expand=1", {"patients", "list"}, {{"old", "x"}, {"expand", "1"}}},
      {"/patients/list", {"patients", "list"}, {}},  // no "?": the list is emptied
      {"/patients/list?", {"patients", "list"}, {{"old", "x"}, {"", ""}}},
      {"/?a=b?c", {}, {{"old", "x"}, {"a", "b?c"}}},  // only the first "?" cuts
  };
  for (const Case& c : cases)
  {
    HttpToolbox::UriComponents uri = {"stale"};
    Pairs arguments = {{"old", "x"}};
    HttpToolbox::ParseGetQuery(uri, arguments, c.target);
    EXPECT_EQ(c.uri, uri) << c.target;
    EXPECT_EQ(c.arguments, arguments) << c.target;
  }

  // The path must start with a slash and may not hold an empty component in the middle, as "/a//b"
  // does.
  for (const char* target : {"patients/list", "", "?a=1", "/a//b?x"})
  {
    HttpToolbox::UriComponents uri;
    Pairs arguments;
    EXPECT_EQ(
        Morvane::ErrorCode_UriSyntax,
        CatchMorvane([&] { HttpToolbox::ParseGetQuery(uri, arguments, target); }).GetErrorCode())
        << target;
  }

  HttpToolbox::UriComponents uri;
  Pairs arguments;
  // A null target throws, whereas ParseGetArguments ignores a null query.
  EXPECT_EQ(
      Morvane::ErrorCode_NullPointer,
      CatchMorvane([&] { HttpToolbox::ParseGetQuery(uri, arguments, nullptr); }).GetErrorCode());
}

TEST(HttpToolbox, DuplicateNamesFirstForLookupLastForTheMap)
{
  Pairs arguments;
  HttpToolbox::ParseGetArguments(arguments, "k=1&other=2&k=3");

  // Looking up in the list returns the first value of a repeated name, and names are case
  // sensitive.
  EXPECT_EQ("1", HttpToolbox::GetArgument(arguments, "k", "none"));
  EXPECT_EQ("none", HttpToolbox::GetArgument(arguments, "K", "none"));

  Map compiled = {{"stale", "x"}};
  // Replaces the map, so the stale entry goes, and the last value of a repeated name wins: k is 1
  // in the list but 3 here.
  HttpToolbox::CompileGetArguments(compiled, arguments);
  EXPECT_EQ((Map{{"k", "3"}, {"other", "2"}}), compiled);
  EXPECT_EQ("3", HttpToolbox::GetArgument(compiled, "k", "none"));
  EXPECT_EQ("none", HttpToolbox::GetArgument(compiled, "missing", "none"));
}

TEST(HttpToolbox, ParseCookies)
{
  struct Case
  {
    Map headers;
    Map expected;
  };
  // Names and values are trimmed here, unlike query arguments. A piece without an equals sign is
  // dropped, as is the empty one after a final semicolon, and the last duplicate wins.
  const Case cases[] = {
      {{{"cookie", "a=1; b = 2 ;c"}}, {{"a", "1"}, {"b", "2"}}},
      {{{"cookie", "token=x=y;a=1;a=2;"}}, {{"token", "x=y"}, {"a", "2"}}},
      {{{"cookie", ""}}, {}},
      {{{"cookie", "=v"}}, {{"", "v"}}},
      {{{"Cookie", "a=1"}}, {}},  // keys come lower-cased; others are not the header
      {{}, {}},
  };
  for (const Case& c : cases)
  {
    // The old cookie must disappear even when there is no cookie header to read.
    Map cookies = {{"stale", "x"}};
    HttpToolbox::ParseCookies(cookies, c.headers);
    EXPECT_EQ(c.expected, cookies);
  }
}
