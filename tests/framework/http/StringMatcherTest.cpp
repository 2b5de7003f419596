#include "framework/http/CStringMatcher.h"
#include "framework/http/StringMatcher.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using Morvane::CStringMatcher;
using Morvane::StringMatcher;
using MorvaneTests::CatchMorvane;

namespace
{
const std::string TEXT = "xxHELLOHELLO";  // "HELLO" at offsets 2 and 7
}

TEST(CStringMatcher, FindsEachOccurrenceBySearchingAgainFromTheMatchEnd)
{
  CStringMatcher matcher("HELLO");
  EXPECT_FALSE(matcher.IsValid());

  const char* start = TEXT.data();
  const char* end = start + TEXT.size();
  ASSERT_TRUE(matcher.Apply(start, end));
  EXPECT_EQ(start + 2, matcher.GetMatchBegin());
  EXPECT_EQ(start + 7, matcher.GetMatchEnd());

  ASSERT_TRUE(matcher.Apply(matcher.GetMatchEnd(), end));
  EXPECT_EQ(start + 7, matcher.GetMatchBegin());
  EXPECT_EQ(start + 12, matcher.GetMatchEnd());

  EXPECT_FALSE(matcher.Apply(matcher.GetMatchEnd(), end));
  EXPECT_FALSE(matcher.IsValid());
}

TEST(CStringMatcher, SearchesBytesExactlyIncludingNul)
{
  struct Case
  {
    std::string pattern;
    std::string text;
    bool found;
    size_t offset;
  };
  const Case cases[] = {
      {"hello", "HELLO", false, 0},                                // case-sensitive
      {"longer than", "short", false, 0},                          // pattern longer than the text
      {std::string("a\0b", 3), std::string("xa\0b", 4), true, 1},  // NUL is a byte like others
      {std::string("a\0b", 3), "ab", false, 0},
      {"", "abc", true, 0},  // empty pattern: at the start
      {"\r\n\r\n", "Name: v\r\n\r\nbody", true, 7},
      {"\xff\x80", "a\xff\x80", true, 1},  // bytes above 127
  };
  for (const Case& c : cases)
  {
    CStringMatcher matcher(c.pattern);
    EXPECT_EQ(c.found, matcher.Apply(c.text)) << c.text;
    EXPECT_EQ(c.found, matcher.IsValid());
    if (c.found)
    {
      EXPECT_EQ(c.text.data() + c.offset, matcher.GetMatchBegin());
      EXPECT_EQ(c.text.data() + c.offset + c.pattern.size(), matcher.GetMatchEnd());
    }
  }
}

TEST(CStringMatcher, EmptyRangesFindNothing)
{
  const char* text = "abc";
  for (const std::string& pattern : {std::string(), std::string("a")})
  {
    CStringMatcher matcher(pattern);
    EXPECT_FALSE(matcher.Apply(text, text));
    EXPECT_FALSE(matcher.IsValid());
  }
}

TEST(CStringMatcher, EmptyStringKeepsThePreviousMatch)
{
  CStringMatcher matcher("HELLO");
  ASSERT_TRUE(matcher.Apply(TEXT));
  EXPECT_FALSE(matcher.Apply(std::string()));
  EXPECT_TRUE(matcher.IsValid());
  EXPECT_EQ(TEXT.data() + 2, matcher.GetMatchBegin());
}

TEST(CStringMatcher, RefusesReversedRangesAndReadingAFailedMatch)
{
  CStringMatcher matcher("HELLO");
  ASSERT_TRUE(matcher.Apply(TEXT));
  const char* start = TEXT.data();
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CatchMorvane([&] { matcher.Apply(start + 5, start + 4); }).GetErrorCode());
  EXPECT_TRUE(matcher.IsValid());  // the state is left as it was
  EXPECT_EQ(start + 2, matcher.GetMatchBegin());

  EXPECT_FALSE(matcher.Apply(start, start + 4));
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchMorvane([&] { matcher.GetMatchBegin(); }).GetErrorCode());
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchMorvane([&] { matcher.GetMatchEnd(); }).GetErrorCode());
}

TEST(CStringMatcher, CopyOutlivesTheOriginal)
{
  // The copy shares the search tables, which read the pattern: they must
  // not depend on the original's storage.
  std::unique_ptr<CStringMatcher> original(new CStringMatcher(std::string(64, 'p') + "!"));
  CStringMatcher copy(*original);
  original.reset();

  const std::string text = std::string(100, 'p') + "!";
  ASSERT_TRUE(copy.Apply(text));
  EXPECT_EQ(text.data() + 36, copy.GetMatchBegin());
  EXPECT_EQ(std::string(64, 'p') + "!", copy.GetPattern());
}

TEST(StringMatcher, FindsEachOccurrenceAndGivesPointers)
{
  StringMatcher matcher("HELLO");
  ASSERT_TRUE(matcher.Apply(TEXT));
  EXPECT_EQ(TEXT.begin() + 2, matcher.GetMatchBegin());
  EXPECT_EQ(TEXT.begin() + 7, matcher.GetMatchEnd());
  EXPECT_EQ(TEXT.data() + 2, matcher.GetPointerBegin());
  EXPECT_EQ(matcher.GetPointerBegin() + 5, matcher.GetPointerEnd());

  ASSERT_TRUE(matcher.Apply(matcher.GetMatchEnd(), TEXT.end()));
  EXPECT_EQ(TEXT.begin() + 7, matcher.GetMatchBegin());
  EXPECT_EQ(TEXT.end(), matcher.GetMatchEnd());

  EXPECT_FALSE(StringMatcher("hello").Apply(TEXT));
  EXPECT_FALSE(StringMatcher("a longer pattern").Apply(std::string("short")));

  StringMatcher empty("");
  const std::string text = "abc";
  ASSERT_TRUE(empty.Apply(text));
  EXPECT_EQ(text.begin(), empty.GetMatchBegin());
  EXPECT_EQ(text.begin(), empty.GetMatchEnd());
}

TEST(StringMatcher, EmptyStringRecordsAFailedMatch)
{
  StringMatcher matcher("HELLO");
  ASSERT_TRUE(matcher.Apply(TEXT));
  EXPECT_FALSE(matcher.Apply(std::string()));
  EXPECT_FALSE(matcher.IsValid());
  for (auto get : {+[](const StringMatcher& m) { m.GetMatchBegin(); },
                   +[](const StringMatcher& m) { m.GetMatchEnd(); },
                   +[](const StringMatcher& m) { m.GetPointerBegin(); },
                   +[](const StringMatcher& m) { m.GetPointerEnd(); }})
  {
    EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
              CatchMorvane([&] { get(matcher); }).GetErrorCode());
  }
}

TEST(StringMatcher, CopyOutlivesTheOriginal)
{
  std::unique_ptr<StringMatcher> original(new StringMatcher(std::string(40, 'q') + "?"));
  StringMatcher copy(*original);
  original.reset();

  const std::string text = std::string(50, 'q') + "?";
  ASSERT_TRUE(copy.Apply(text));
  EXPECT_EQ(text.begin() + 10, copy.GetMatchBegin());
}
