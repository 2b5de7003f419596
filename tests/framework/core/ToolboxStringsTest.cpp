/*
 * Exercises the text helpers of Toolbox: case, trimming, splitting and joining, URIs, wildcards,
 * character encodings and line iteration. Most tests run a table of inputs against exact results,
 * and output arguments often start out as "stale" to show that a call replaces the old content
 * instead of adding to it. Two helpers adapt calls for comparison: one turns an exception into an
 * error code, the other drains a line iterator into a vector. Refusals are checked through the
 * code of the MorvaneException, and for UTF-8 also through the captured error log.
 */
#include "framework/core/Toolbox.h"

#include "framework/core/MorvaneException.h"
#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <string>
#include <vector>

namespace Morvane
{
namespace
{
typedef std::vector<std::string> Strings;

// Reports acceptance as ErrorCode_Success, so that a refused URI and a wrongly accepted one are
// compared the same way. An exception of another type is not caught and fails the calling test.
ErrorCode CodeOfSplitUri(const std::string& uri)
{
  std::vector<std::string> components;
  try
  {
    Toolbox::SplitUriComponents(components, uri);
    return ErrorCode_Success;
  }
  catch (const MorvaneException& e)
  {
    return e.GetErrorCode();
  }
}

// GetLine() reads the current line and Next() moves on, so both are needed in each round. The loop
// ends when GetLine() returns false, which for empty content is at once.
Strings Lines(const std::string& content)
{
  Strings lines;
  Toolbox::LinesIterator it(content);
  std::string line;
  while (it.GetLine(line))
  {
    lines.push_back(line);
    it.Next();
  }
  return lines;
}
}  // namespace

TEST(ToolboxStrings, CaseConversionTouchesAsciiLettersOnly)
{
  // Bytes above 0x7F (here the UTF-8 of "É") must survive unchanged.
  std::string s = "aZ09-\xc3\x89x";
  Toolbox::ToUpperCase(s);
  EXPECT_EQ("AZ09-\xc3\x89X", s);
  Toolbox::ToLowerCase(s);
  EXPECT_EQ("az09-\xc3\x89x", s);

  // The two-argument forms take the source separately and overwrite the target.
  std::string target = "old";
  Toolbox::ToLowerCase(target, "MiXeD");
  EXPECT_EQ("mixed", target);
  Toolbox::ToUpperCase(target, "MiXeD");
  EXPECT_EQ("MIXED", target);
}

TEST(ToolboxStrings, StripSpaces)
{
  // Only the two ends are trimmed: the tab inside "\r\na\tb\n" stays.
  const struct
  {
    const char* source;
    const char* expected;
  } cases[] = {
      {"", ""},   {" \t\r\n\v\f", ""},        {"  a b  ", "a b"}, {"\r\na\tb\n", "a\tb"},
      {"x", "x"}, {"\xa0x\xa0", "\xa0x\xa0"},  // Not white space in the C locale
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, Toolbox::StripSpaces(c.source)) << "[" << c.source << "]";
  }
}

TEST(ToolboxStrings, RemoveSurroundingQuotes)
{
  // Quotes go only when both the first and the last character are one. A lone quote is first and
  // last at once, so it becomes the empty string.
  const struct
  {
    const char* source;
    const char* expected;
  } cases[] = {
      {"\"abc\"", "abc"},     {"\"\"", ""},       {"\"", ""},
      {"\"abc", "\"abc"},     {"abc\"", "abc\""}, {"", ""},
      {"a\"b\"c", "a\"b\"c"},
  };
  for (const auto& c : cases)
  {
    std::string s = c.source;
    Toolbox::RemoveSurroundingQuotes(s);
    EXPECT_EQ(c.expected, s) << c.source;
  }
}

TEST(ToolboxStrings, StartsWith)
{
  EXPECT_TRUE(Toolbox::StartsWith("abc", ""));
  EXPECT_TRUE(Toolbox::StartsWith("", ""));
  EXPECT_TRUE(Toolbox::StartsWith("abc", "ab"));
  EXPECT_TRUE(Toolbox::StartsWith("abc", "abc"));
  EXPECT_FALSE(Toolbox::StartsWith("abc", "abcd"));
  EXPECT_FALSE(Toolbox::StartsWith("abc", "Ab"));
  EXPECT_FALSE(Toolbox::StartsWith("abc", "b"));
}

TEST(ToolboxStrings, IsInteger)
{
  // White space around the number is ignored, but not inside it. A minus sign is accepted once and
  // needs a digit after it, while a plus sign is refused.
  const struct
  {
    const char* text;
    bool expected;
  } cases[] = {
      {"0", true},    {"-12", true},  {"  -12 \n", true}, {"007", true},
      {"-", false},   {"+3", false},  {"", false},        {"   ", false},
      {"12a", false}, {"1 2", false}, {"--1", false},     {"1.0", false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, Toolbox::IsInteger(c.text)) << "[" << c.text << "]";
  }
}

TEST(ToolboxStrings, AsciiTestAndConversion)
{
  // Line feed is the one control character accepted here; tab, carriage return, NUL and 0x7F are
  // refused.
  EXPECT_TRUE(Toolbox::IsAsciiString(""));
  EXPECT_TRUE(Toolbox::IsAsciiString(" ~line\nnext"));
  EXPECT_FALSE(Toolbox::IsAsciiString("a\tb"));
  EXPECT_FALSE(Toolbox::IsAsciiString("a\rb"));
  EXPECT_FALSE(Toolbox::IsAsciiString("\x7f"));
  EXPECT_FALSE(Toolbox::IsAsciiString("caf\xc3\xa9"));
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would be just "a", which is ASCII.
  EXPECT_FALSE(Toolbox::IsAsciiString(std::string("a\0b", 3)));
  EXPECT_TRUE(Toolbox::IsAsciiString("ab\x01", 2));  // Only the given bytes count

  // Of the nine bytes, the tab, the carriage return, 0x7F, NUL and 0xFF are dropped rather than
  // replaced, which leaves "ab", the line feed and "c".
  EXPECT_EQ("ab\nc", Toolbox::ConvertToAscii(std::string("a\tb\r\n\x7f\0c\xff", 9)));
}

TEST(ToolboxStrings, TokenizeKeepsEveryPieceSplitDropsTheLastEmptyOne)
{
  // The two results differ only when the last piece is empty, and then by that one piece: "a,,"
  // gives "a", "", "" when tokenized and "a", "" when split. Empty pieces at the start or in the
  // middle are kept by both.
  const struct
  {
    const char* source;
    Strings tokenized;
    Strings split;
  } cases[] = {
      {"", {""}, {}},
      {"a", {"a"}, {"a"}},
      {"a,,b", {"a", "", "b"}, {"a", "", "b"}},
      {"a,", {"a", ""}, {"a"}},
      {",a", {"", "a"}, {"", "a"}},
      {",", {"", ""}, {""}},
      {"a,,", {"a", "", ""}, {"a", ""}},
  };
  for (const auto& c : cases)
  {
    Strings result = {"stale"};
    Toolbox::TokenizeString(result, c.source, ',');
    EXPECT_EQ(c.tokenized, result) << c.source;

    result = {"stale"};
    Toolbox::SplitString(result, c.source, ',');
    EXPECT_EQ(c.split, result) << c.source;
  }

  // The set merges the two "b", and the empty piece after the last comma is dropped here too.
  std::set<std::string> set = {"stale"};
  Toolbox::SplitString(set, "b,a,b,", ',');
  EXPECT_EQ((std::set<std::string>{"a", "b"}), set);
}

TEST(ToolboxStrings, JoinStrings)
{
  std::string result = "stale";
  Toolbox::JoinStrings(result, Strings{}, ", ");
  EXPECT_EQ("", result);
  Toolbox::JoinStrings(result, Strings{"c", "a", "b"}, ", ");
  EXPECT_EQ("c, a, b", result);
  // The order is that of the container: a set yields its items sorted, whereas the vector above
  // keeps "c, a, b".
  Toolbox::JoinStrings(result, std::set<std::string>{"c", "a", "b"}, "/");
  EXPECT_EQ("a/b/c", result);
  Toolbox::JoinStrings(result, Strings{"only"}, "-");
  EXPECT_EQ("only", result);
}

TEST(ToolboxStrings, SplitUriComponents)
{
  // The root has no components, and a single slash at the end adds none.
  const struct
  {
    const char* uri;
    Strings components;
  } accepted[] = {
      {"/", {}},
      {"/a", {"a"}},
      {"/a/b", {"a", "b"}},
      {"/a/b/", {"a", "b"}},
      {"/wsi/tiles/1-2", {"wsi", "tiles", "1-2"}},
  };
  for (const auto& c : accepted)
  {
    Strings components = {"stale"};
    Toolbox::SplitUriComponents(components, c.uri);
    EXPECT_EQ(c.components, components) << c.uri;
  }

  // A URI must begin with a slash and have no empty component, so even "//" is refused although
  // "/" is valid.
  const char* refused[] = {"", "a/b", "//", "/a//b", "/a/b//", "//a"};
  for (const char* uri : refused)
  {
    EXPECT_EQ(ErrorCode_UriSyntax, CodeOfSplitUri(uri)) << uri;
  }
}

TEST(ToolboxStrings, TruncateFlattenAndChildUris)
{
  const Strings ab = {"a", "b"};

  Strings target = {"stale"};
  // The number is how many leading components to drop; a count beyond the length gives an empty
  // result rather than an error.
  Toolbox::TruncateUri(target, ab, 0);
  EXPECT_EQ(ab, target);
  Toolbox::TruncateUri(target, ab, 1);
  EXPECT_EQ(Strings{"b"}, target);
  Toolbox::TruncateUri(target, ab, 2);
  EXPECT_TRUE(target.empty());
  Toolbox::TruncateUri(target, ab, 7);
  EXPECT_TRUE(target.empty());

  EXPECT_EQ("/a/b", Toolbox::FlattenUri(ab));
  // The level skips leading components as in TruncateUri(), and when nothing remains the result is
  // "/", not an empty string.
  EXPECT_EQ("/b", Toolbox::FlattenUri(ab, 1));
  EXPECT_EQ("/", Toolbox::FlattenUri(ab, 2));
  EXPECT_EQ("/", Toolbox::FlattenUri(Strings{}));

  // The first argument is the parent. A URI counts as a child of itself, the empty URI is a parent
  // of any other, and components are compared from the start with case respected.
  EXPECT_TRUE(Toolbox::IsChildUri(Strings{}, ab));
  EXPECT_TRUE(Toolbox::IsChildUri(Strings{}, Strings{}));
  EXPECT_TRUE(Toolbox::IsChildUri(Strings{"a"}, ab));
  EXPECT_TRUE(Toolbox::IsChildUri(ab, ab));
  EXPECT_FALSE(Toolbox::IsChildUri(ab, Strings{"a"}));
  EXPECT_FALSE(Toolbox::IsChildUri(Strings{"b"}, ab));
  EXPECT_FALSE(Toolbox::IsChildUri(Strings{"A"}, ab));
}

TEST(ToolboxStrings, JoinUri)
{
  // At most one slash is merged at the joint: "a//" and "//b" have four between them and the
  // result keeps three. When either side is empty, the other is returned with no slash added.
  const struct
  {
    const char* base;
    const char* uri;
    const char* expected;
  } cases[] = {
      {"http://h/", "/x", "http://h/x"},
      {"http://h", "x", "http://h/x"},
      {"http://h/", "x", "http://h/x"},
      {"http://h", "/x", "http://h/x"},
      {"", "/x", "/x"},
      {"http://h", "", "http://h"},
      {"a//", "//b", "a///b"},
      {"", "", ""},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, Toolbox::JoinUri(c.base, c.uri)) << c.base << " + " << c.uri;
  }
}

TEST(ToolboxStrings, UriEncode)
{
  // The source is a std::string because one row holds a NUL, which a plain literal would cut
  // short. The slash is left as it is, so a whole path can be encoded without losing its
  // structure.
  const struct
  {
    std::string source;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~/", "AZaz09-._~/"},
      {"a b", "a%20b"},
      {"\xc3\xa9", "%C3%A9"},
      {"?&=+%", "%3F%26%3D%2B%25"},
      {std::string("\0\x7f", 2), "%00%7F"},
  };
  for (const auto& c : cases)
  {
    std::string target = "stale";
    Toolbox::UriEncode(target, c.source);
    EXPECT_EQ(c.expected, target) << c.source;
  }
}

TEST(ToolboxStrings, UrlDecode)
{
  // A percent sign without two hexadecimal digits after it is copied as is. In "%2541", "%25"
  // gives "%" and the "41" behind it is plain text, so the result is "%41"; a second pass would
  // wrongly give "A". A plus sign becomes a space, and a literal plus has to arrive as "%2B".
  const struct
  {
    const char* source;
    const char* expected;
  } cases[] = {
      {"a+b", "a b"},
      {"%2F%2f", "//"},
      {"%41%7a", "Az"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%", "%"},
      {"a%2", "a%2"},
      {"%2541", "%41"},  // Decoded bytes are not decoded
                         // again
      {"%g1%1g", "%g1%1g"},
      {"%20+%2B", "  +"},
  };
  for (const auto& c : cases)
  {
    std::string s = c.source;
    Toolbox::UrlDecode(s);
    EXPECT_EQ(c.expected, s) << c.source;
  }
}

TEST(ToolboxStrings, WildcardToRegularExpression)
{
  EXPECT_EQ(".*\\.dcm", Toolbox::WildcardToRegularExpression("*.dcm"));
  EXPECT_EQ("a.b", Toolbox::WildcardToRegularExpression("a?b"));
  // Characters with a meaning in regular expressions get a backslash, including the backslash
  // itself.
  EXPECT_EQ("\\\\\\^\\$\\|\\(\\)\\[\\]\\+\\/\\{\\}",
            Toolbox::WildcardToRegularExpression("\\^$|()[]+/{}"));

  // The expression matches exactly what the wildcard matches.
  const struct
  {
    const char* wildcard;
    const char* text;
    bool matches;
  } cases[] = {
      {"*.dcm", "image.dcm", true}, {"*.dcm", "imageXdcm", false}, {"a?c", "abc", true},
      {"a?c", "ac", false},         {"(x)+[y]", "(x)+[y]", true},  {"a\\b*", "a\\bcd", true},
      {"{1}|$", "{1}|$", true},     {"{1}|$", "1", false},
  };
  for (const auto& c : cases)
  {
    // regex_match() needs the whole text to match, so the expression works without anchors. The
    // escapes matter: unescaped, "(x)+[y]" would match "xy" and not its own text.
    const boost::regex pattern(Toolbox::WildcardToRegularExpression(c.wildcard));
    EXPECT_EQ(c.matches, boost::regex_match(std::string(c.text), pattern))
        << c.wildcard << " ~ " << c.text;
  }
}

TEST(ToolboxStrings, RemoveIso2022EscapeSequences)
{
  // Some literals are split because a hexadecimal escape takes in as many hexadecimal digits as
  // follow: "\x0eb" would be one oversized escape, not 0x0E and "b". Single shifts are removed as
  // three bytes, such as 0x8E, ESC and "N"; the incomplete pair 0x8E and ESC in the last row is
  // copied unchanged.
  const struct
  {
    std::string source;
    std::string expected;
  } cases[] = {
      {"\x1b$Btext", "text"},  // Designation with one intermediate byte
      {"a\x1b$)Cb", "ab"},     // Two intermediate bytes
      {"a\x0e"
       "b\x0f"
       "c",
       "abc"},                                // Shift out, shift in
      {"a\x1bNb\x1bo\x1b|\x1b}\x1b~", "ab"},  // Shifts written with ESC
      {"a\x8e\x1bNb\x8f\x1bOc", "abc"},       // Single shifts
      {"a\x1b", "a\x1b"},                     // ESC at the end
      {"\x1b"
       "B",
       "\x1b"
       "B"},                       // No intermediate byte
      {"\x1b$", "\x1b$"},          // Intermediate bytes up to the end
      {"\x1b$\x1f", "\x1b$\x1f"},  // Intermediate byte followed by a control
      {"\x1b$\x80", "\x1b$\x80"},  // ... or by a byte of 0x80 or more
      {"\x1b\x1b$B", "\x1b"},      // The ESC is copied, the next one starts over
      {"\x8e\x1b", "\x8e\x1b"},
  };
  for (const auto& c : cases)
  {
    std::string dest = "stale";
    Toolbox::RemoveIso2022EscapeSequences(dest, c.source);
    EXPECT_EQ(c.expected, dest);
  }
}

TEST(ToolboxStrings, Utf8ToUnicodeCharacterDecodesOneCharacter)
{
  // The position is a byte offset, not a character index, and the length is the number of bytes to
  // advance to reach the next character. For E2 82 AC the payload bits are 0x2, 0x02 and 0x2C,
  // which combine to 0x2000 + 0x80 + 0x2C = 0x20AC.
  const struct
  {
    std::string text;
    size_t position;
    uint32_t unicode;
    size_t length;
  } cases[] = {
      {"A", 0, 0x41, 1},
      {"x\xc3\xa9", 1, 0xe9, 2},
      {"\xe2\x82\xac", 0, 0x20ac, 3},
      {"\xf0\x9f\x98\x80", 0, 0x1f600, 4},
      {std::string("\0", 1), 0, 0, 1},
      // The smallest and largest code points of each length, and those around the surrogates.
      {"\xc2\x80", 0, 0x80, 2},
      {"\xdf\xbf", 0, 0x7ff, 2},
      {"\xe0\xa0\x80", 0, 0x800, 3},
      {"\xed\x9f\xbf", 0, 0xd7ff, 3},
      {"\xee\x80\x80", 0, 0xe000, 3},
      {"\xf0\x90\x80\x80", 0, 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0, 0x10ffff, 4},
  };
  for (const auto& c : cases)
  {
    uint32_t unicode = 0;
    size_t length = 0;
    Toolbox::Utf8ToUnicodeCharacter(unicode, length, c.text, c.position);
    EXPECT_EQ(c.unicode, unicode);
    EXPECT_EQ(c.length, length);
  }
}

TEST(ToolboxStrings, Utf8ToUnicodeCharacterRefusesMalformedText)
{
  // A position at or past the end is a caller error with its own code, while bad bytes give
  // ErrorCode_BadFileFormat. The limits are tight: ED A0 80 would decode to 0xD800, the first
  // surrogate, and F4 90 80 80 to 0x110000, one past the last code point.
  const struct
  {
    std::string text;
    size_t position;
    ErrorCode code;
  } cases[] = {
      {"", 0, ErrorCode_ParameterOutOfRange},
      {"ab", 2, ErrorCode_ParameterOutOfRange},
      {"\xc3", 0, ErrorCode_BadFileFormat},  // Truncated
      {"\xe2\x82", 0, ErrorCode_BadFileFormat},
      {"\xf0\x9f\x98", 0, ErrorCode_BadFileFormat},
      {"\xa9", 0, ErrorCode_BadFileFormat},  // Lone continuation byte
      {"\xc3"
       "A",
       0, ErrorCode_BadFileFormat},  // Not a continuation byte
      {"\xf8\x80\x80\x80\x80", 0, ErrorCode_BadFileFormat},
      // Overlong forms: "/" written in two, three and four bytes, and NUL in two.
      {"\xc0\xaf", 0, ErrorCode_BadFileFormat},
      {"\xe0\x80\xaf", 0, ErrorCode_BadFileFormat},
      {"\xf0\x80\x80\xaf", 0, ErrorCode_BadFileFormat},
      {"\xc0\x80", 0, ErrorCode_BadFileFormat},
      {"\xc1\xbf", 0, ErrorCode_BadFileFormat},
      {"\xe0\x9f\xbf", 0, ErrorCode_BadFileFormat},
      {"\xf0\x8f\xbf\xbf", 0, ErrorCode_BadFileFormat},
      // UTF-16 surrogates, and beyond the last code point.
      {"\xed\xa0\x80", 0, ErrorCode_BadFileFormat},
      {"\xed\xbf\xbf", 0, ErrorCode_BadFileFormat},
      {"\xf4\x90\x80\x80", 0, ErrorCode_BadFileFormat},
      {"\xf7\xbf\xbf\xbf", 0, ErrorCode_BadFileFormat},
  };

  // Must exist before the loop, as the error lines are written while the calls below fail.
  LogCapture capture;
  for (const auto& c : cases)
  {
    uint32_t unicode = 0;
    size_t length = 0;
    try
    {
      Toolbox::Utf8ToUnicodeCharacter(unicode, length, c.text, c.position);
      // Reached only when the call did not throw.
      ADD_FAILURE() << "accepted, as " << std::hex << unicode;
    }
    catch (const MorvaneException& e)
    {
      EXPECT_EQ(c.code, e.GetErrorCode());
      if (c.code == ErrorCode_BadFileFormat)
      {
        EXPECT_EQ(std::string("Invalid UTF-8 string"), e.GetDetails());
      }
    }
  }

  // Each malformed text logged its failure once.
  const std::vector<std::string> errors = capture.GetErrorLines();
  // The expected number is counted from the table, so new rows need no change here. Rows with an
  // out-of-range position are left out, which also checks that they log no error.
  size_t malformed = 0;
  for (const auto& c : cases)
  {
    malformed += (c.code == ErrorCode_BadFileFormat ? 1 : 0);
  }
  // Stops the test on a mismatch, so that errors[0] is not read from an empty vector.
  ASSERT_EQ(malformed, errors.size());
  EXPECT_EQ("Bad file format: Invalid UTF-8 string", errors[0]);
}

TEST(ToolboxStrings, LinesIterator)
{
  // A line ends at CR, LF or a pair of the two in either order, while two equal characters are two
  // ends: "a\r\rb" holds an empty line and "a\n\rb" does not. An end at the very end of the
  // content opens no further line, so "a\n" is one line and "\n" is one empty line.
  const struct
  {
    std::string content;
    Strings lines;
  } cases[] = {
      {"a\r\nb\n\nc", {"a", "b", "", "c"}},
      {"a\n", {"a"}},
      {"", {}},
      {"\n", {""}},
      {"a\n\rb", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\n\r\rb", {"a", "", "", "b"}},  // LF, then LF CR, then CR
      {"a\rb\r", {"a", "b"}},
      {"single", {"single"}},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.lines, Lines(c.content));
  }
}

TEST(ToolboxStrings, LinesIteratorHandles)
{
  // Kept in a named variable that outlives the handle, so the test does not depend on whether the
  // iterator copies its content.
  const std::string content = "first\r\nsecond";
  MorvaneLinesIterator* it = MorvaneLinesIterator_Create(content);
  ASSERT_NE(nullptr, it);

  std::string line;
  ASSERT_TRUE(MorvaneLinesIterator_GetLine(line, it));
  EXPECT_EQ("first", line);
  MorvaneLinesIterator_Next(it);
  ASSERT_TRUE(MorvaneLinesIterator_GetLine(line, it));
  EXPECT_EQ("second", line);
  MorvaneLinesIterator_Next(it);
  EXPECT_FALSE(MorvaneLinesIterator_GetLine(line, it));
  MorvaneLinesIterator_Next(it);  // Past the end: stays there
  EXPECT_FALSE(MorvaneLinesIterator_GetLine(line, it));
  MorvaneLinesIterator_Free(it);

  // A null handle is accepted by the three functions: GetLine returns false without touching its
  // target, and the others do nothing.
  line = "untouched";
  EXPECT_FALSE(MorvaneLinesIterator_GetLine(line, nullptr));
  EXPECT_EQ("untouched", line);
  MorvaneLinesIterator_Next(nullptr);
  MorvaneLinesIterator_Free(nullptr);
}

TEST(ToolboxStrings, DetectEndianness)
{
  // The byte at the lowest address tells the order: 0x02, the low byte, comes first on a
  // little-endian machine.
  const uint16_t probe = 0x0102;
  const bool little = (*reinterpret_cast<const uint8_t*>(&probe) == 0x02);
  EXPECT_EQ(little ? Endianness_Little : Endianness_Big, Toolbox::DetectEndianness());
}

}  // namespace Morvane
