/*
 * Checks what the tile route answers: the image format chosen from the accept headers, the
 * transparent tile for a hole in a sparse slide, and the errors for bad positions. The first two
 * tests run the handler directly through CallTile, which allows repeated headers and names in any
 * case; the last goes through the host's GET, so that the error code and HTTP status are seen as a
 * client gets them. The generated slides supply both the stored frames to compare with and a label
 * in the pixels that tells which tile was decoded.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/viewer/PluginSuite.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace ViewerTests
{
namespace
{
// Must equal the registered pattern character for character, because CallRoute looks the handler
// up by it and throws when none is found.
const char* const TILE_ROUTE = "/wsi/tiles/([0-9a-f-]+)/([0-9-]+)/([0-9-]+)/([0-9-]+)";

class TileRoute : public PluginSuite<>
{
 protected:
  // Passes the captures in the order of the pattern's groups: series, level, column, row. The
  // slide is stored in the host on first use.
  static RouteResult CallTile(const std::string& slide, unsigned level, unsigned column,
                              unsigned row, const HeaderList& headers)
  {
    return Plugin().CallRoute(
        TILE_ROUTE,
        {Series(slide), std::to_string(level), std::to_string(column), std::to_string(row)},
        headers);
  }
};

// Tells whether a slide's frames are already stored in the requested type, in which case the route
// should hand them out unchanged. Both JPEG 2000 variants share one type; any other compression
// matches none, so its tiles have to be encoded for each answer.
bool IsStoredAs(MorvaneFixtures::Compression compression, const std::string& mime)
{
  switch (compression)
  {
    case MorvaneFixtures::Compression::Jpeg:
      return mime == "image/jpeg";
    case MorvaneFixtures::Compression::Jpeg2000:
    case MorvaneFixtures::Compression::Jpeg2000Lossless:
      return mime == "image/jp2";
    default:
      return false;
  }
}

// One tile request and the type of its answer; the headers are sent in the order given.
struct NegotiationCase
{
  const char* slide;
  unsigned level, column, row;
  HeaderList headers;
  const char* expected;  // the answer's type; empty: 406
};

TEST_F(TileRoute, NegotiatesTheFormatFromTheAcceptHeaders)
{
  // Without an accept header, or with a wildcard alone, JPEG slides are answered as JPEG and the
  // others as PNG. Of several known types the last one wins, within a header and across headers:
  // "image/png, image/jpeg" gives JPEG. Unknown types are passed over as long as the same header
  // names a known one, but one header without any leads to 406 even beside a good one. An empty
  // header also gives 406, unlike an absent one. Types are matched exactly after trimming white
  // space, so "IMAGE/PNG" and "image/png;q=0.9" are unknown, while the case of the header's name
  // does not matter.
  const NegotiationCase cases[] = {
      {"jpeg-rgb-full", 0, 1, 1, {}, "image/jpeg"},
      {"j2k-rgb", 0, 1, 1, {}, "image/png"},
      {"j2k-grey", 1, 1, 0, {}, "image/png"},
      {"raw-rgb", 0, 1, 1, {}, "image/png"},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", "image/png, image/jpeg"}}, "image/jpeg"},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", "image/jpeg, image/png"}}, "image/png"},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", "text/html, image/jp2"}}, "image/jp2"},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", "*/*"}}, "image/jpeg"},
      {"j2k-rgb", 0, 1, 1, {{"accept", "image/*"}}, "image/png"},
      {"j2k-rgb", 0, 1, 1, {{"accept", "image/jp2"}}, "image/jp2"},
      {"raw-rgb", 0, 1, 1, {{"accept", "image/jp2"}}, "image/jp2"},
      {"raw-rgb", 0, 1, 1, {{"accept", "image/jpeg"}}, "image/jpeg"},
      {"jpeg-ybr-full", 0, 1, 1, {{"accept", "image/png"}}, "image/png"},
      {"j2k-grey", 0, 2, 1, {{"accept", "image/jpeg"}}, "image/jpeg"},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", " image/png ,,image/gif"}}, "image/png"},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", "\timage/png\r\n,"}}, "image/png"},
      {"jpeg-rgb-full", 0, 1, 1, {{"ACCEPT", "image/png"}}, "image/png"},
      {"jpeg-rgb-full", 0, 1, 1, {{"Accept", "image/png"}}, "image/png"},
      {"jpeg-rgb-full",
       0,
       1,
       1,
       {{"x-accept", "image/png"}, {"user-agent", "image/png"}},
       "image/jpeg"},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", "image/png"}, {"accept", "image/jp2"}}, "image/jp2"},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", "image/png"}, {"accept", "*/*"}}, "image/png"},
      // An edge tile is answered whole, at the tile size, beyond the image's edge too.
      {"jpeg-rgb-full", 0, 4, 3, {{"accept", "image/png"}}, "image/png"},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", "image/webp"}}, ""},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", "image/png;q=0.9"}}, ""},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", "IMAGE/PNG"}}, ""},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", ""}}, ""},
      {"raw-rgb", 0, 1, 1, {{"accept", "image/png"}, {"accept", "text/plain"}}, ""},
      {"jpeg-rgb-full", 0, 1, 1, {{"accept", "text/plain"}, {"accept", "image/png"}}, ""},
  };

  for (const NegotiationCase& c : cases)
  {
    std::string headers;
    for (const auto& header : c.headers)
    {
      headers += " [" + header.first + ": " + header.second + "]";
    }
    SCOPED_TRACE(std::string(c.slide) + " tile " + std::to_string(c.level) + "/" +
                 std::to_string(c.column) + "/" + std::to_string(c.row) + headers);

    const MorvaneFixtures::GeneratedSeries& series = GetSlide(c.slide).GetMain();
    // Each case here needs a tile that exists, as a hole would be answered without any
    // negotiation.
    const MorvaneFixtures::TileRecord* stored = series.FindTile(c.level, c.column, c.row);
    ASSERT_NE(nullptr, stored);

    const RouteResult result = CallTile(c.slide, c.level, c.column, c.row, c.headers);
    // A 406 is an ordinary answer of the handler, not an error code, so these two checks hold for
    // the refused cases too.
    ASSERT_EQ(0, result.code);
    ASSERT_TRUE(result.answered);

    const std::string expected = c.expected;
    if (expected.empty())
    {
      EXPECT_EQ(406, result.answer.status);
      EXPECT_TRUE(result.answer.body.empty());
      continue;
    }

    ASSERT_EQ(200, result.answer.status);
    ASSERT_EQ(expected, result.answer.contentType);
    // In the stored type the body must be the stored frame byte for byte, which rules out decoding
    // and encoding it again. For example, j2k-rgb asked for image/jp2 takes this branch, while the
    // same slide without headers is answered as PNG and takes the other.
    if (IsStoredAs(series.description.compression, expected))
    {
      EXPECT_EQ(stored->stored, result.answer.body) << "not the stored frame";
    }
    else
    {
      EXPECT_NE(stored->stored, result.answer.body);
      std::unique_ptr<Morvane::ImageAccessor> image = DecodeImage(result.answer.body, expected);
      EXPECT_EQ(series.levels[c.level].tileWidth, image->GetWidth());
      EXPECT_EQ(series.levels[c.level].tileHeight, image->GetHeight());
      // The label read from the decoded pixels proves that the right tile was converted: for the
      // edge tile of the table it must read level 0, column 4, row 3.
      MorvaneFixtures::TileLabel label;
      ASSERT_TRUE(ReadLabel(label, *image));
      EXPECT_EQ((MorvaneFixtures::TileLabel{c.level, c.column, c.row}), label);
    }
  }
}

TEST_F(TileRoute, AnswersAHoleOfASparseSlideWithATransparentPng)
{
  const NegotiationCase cases[] = {
      {"jpeg-sparse", 0, 1, 0, {}, "image/png"},
      {"jpeg-sparse", 1, 1, 0, {{"accept", "image/jpeg"}}, "image/png"},
      // The hole is answered before the headers are looked at.
      {"jpeg-sparse", 0, 0, 1, {{"accept", "image/webp"}}, "image/png"},
      {"raw-grey-sparse", 0, 1, 1, {{"accept", "image/jp2"}}, "image/png"},
  };

  for (const NegotiationCase& c : cases)
  {
    SCOPED_TRACE(std::string(c.slide) + " tile " + std::to_string(c.level) + "/" +
                 std::to_string(c.column) + "/" + std::to_string(c.row));
    const MorvaneFixtures::GeneratedSeries& series = GetSlide(c.slide).GetMain();
    // Makes sure that the fixture really lacks this tile; otherwise the case would test
    // negotiation instead.
    ASSERT_EQ(nullptr, series.FindTile(c.level, c.column, c.row));

    const RouteResult result = CallTile(c.slide, c.level, c.column, c.row, c.headers);
    ASSERT_EQ(0, result.code);
    ASSERT_EQ(200, result.answer.status);
    ASSERT_EQ("image/png", result.answer.contentType);

    std::unique_ptr<Morvane::ImageAccessor> image = DecodeImage(result.answer.body, "image/png");
    // The format is settled first because the loop below steps through each row four bytes at a
    // time.
    ASSERT_EQ(Morvane::PixelFormat_RGBA32, image->GetFormat());
    ASSERT_EQ(series.levels[c.level].tileWidth, image->GetWidth());
    ASSERT_EQ(series.levels[c.level].tileHeight, image->GetHeight());
    for (unsigned y = 0; y < image->GetHeight(); y++)
    {
      // The row address is asked for anew on each line, since rows may be padded. Each pixel must
      // be white with an alpha of 0, and the first wrong one ends the test.
      const uint8_t* p = static_cast<const uint8_t*>(image->GetConstRow(y));
      for (unsigned x = 0; x < image->GetWidth(); x++, p += 4)
      {
        ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 0)
            << "pixel " << x << "," << y;
      }
    }
  }
}

// One position, written as "level/column/row", with the error it should give. The log text tells
// whether the position was parsed before it was refused.
struct RefusalCase
{
  const char* slide;  // null: a series the host does not hold
  const char* position;
  Morvane::ErrorCode expected;
  const char* logged;  // the position as the log line shows it; null: no log line
};

TEST_F(TileRoute, RefusesPositionsOutsideThePyramid)
{
  // The pattern lets hyphens through anywhere, so texts such as "1-" reach the handler and fail to
  // parse, before anything is logged. So does 2147483648, one above the largest signed 32-bit
  // value, while 2147483647 parses, is logged and is then refused as a missing column or row.
  // Negative numbers and the unknown level 3 give ParameterOutOfRange. Level 0 of jpeg-rgb-full
  // ends at column 4 and row 3, so column 5 and row 4 give BadFileFormat.
  const RefusalCase cases[] = {
      {"jpeg-rgb-full", "0/1-/0", Morvane::ErrorCode_BadFileFormat, nullptr},
      {"jpeg-rgb-full", "0/0/-", Morvane::ErrorCode_BadFileFormat, nullptr},
      {"jpeg-rgb-full", "1-2/0/0", Morvane::ErrorCode_BadFileFormat, nullptr},
      {"jpeg-rgb-full", "0/4294967296/0", Morvane::ErrorCode_BadFileFormat, nullptr},
      {"jpeg-rgb-full", "0/2147483648/0", Morvane::ErrorCode_BadFileFormat, nullptr},
      {"jpeg-rgb-full", "0/-2147483649/0", Morvane::ErrorCode_BadFileFormat, nullptr},
      {"jpeg-rgb-full", "0/--1/0", Morvane::ErrorCode_BadFileFormat, nullptr},
      {"jpeg-rgb-full", "0/0/2147483647", Morvane::ErrorCode_BadFileFormat,
       "(0,2147483647) at level 0"},
      {"jpeg-rgb-full", "0/-1/0", Morvane::ErrorCode_ParameterOutOfRange, "(-1,0) at level 0"},
      {"jpeg-rgb-full", "0/0/-2147483648", Morvane::ErrorCode_ParameterOutOfRange,
       "(0,-2147483648) at level 0"},
      {"jpeg-rgb-full", "-1/0/0", Morvane::ErrorCode_ParameterOutOfRange, "(0,0) at level -1"},
      {"jpeg-rgb-full", "3/0/0", Morvane::ErrorCode_ParameterOutOfRange, "(0,0) at level 3"},
      {"jpeg-rgb-full", "0/5/0", Morvane::ErrorCode_BadFileFormat, "(5,0) at level 0"},
      {"jpeg-rgb-full", "0/0/4", Morvane::ErrorCode_BadFileFormat, "(0,4) at level 0"},
      {"jpeg-rgb-full", "2/2/0", Morvane::ErrorCode_BadFileFormat, "(2,0) at level 2"},
      {"not-wsi", "0/0/0", Morvane::ErrorCode_UnknownResource, "(0,0) at level 0"},
      {nullptr, "0/0/0", Morvane::ErrorCode_UnknownResource, "(0,0) at level 0"},
  };

  for (const RefusalCase& c : cases)
  {
    // The made-up identifier uses only characters that the pattern accepts; with others the
    // request would not reach the handler. A slide is stored here, before the calls are cleared.
    const std::string series = (c.slide == nullptr ? "0123456789abcdef-0123" : Series(c.slide));
    SCOPED_TRACE(std::string(c.slide == nullptr ? "unknown" : c.slide) + " " + c.position);

    Plugin().ClearCalls();
    const MorvaneStandin::HttpAnswer answer =
        Plugin().Get("/wsi/tiles/" + series + "/" + c.position);
    EXPECT_EQ(c.expected, answer.errorCode);
    EXPECT_EQ(Morvane::ConvertErrorCodeToHttpStatus(c.expected), answer.status);

    const std::vector<std::string> lines = Plugin().GetTexts(_MorvanePluginService_LogInfo);
    if (c.logged == nullptr)
    {
      EXPECT_TRUE(lines.empty());
    }
    else
    {
      // Front() needs a line to exist, hence the ASSERT. Only the first line is compared, so
      // further ones may follow it.
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ("Accessing tile in series " + series + ": " + c.logged, lines.front());
    }
  }
}
}  // namespace
}  // namespace ViewerTests
