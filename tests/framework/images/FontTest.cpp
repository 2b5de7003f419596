#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <json/value.h>
#include <boost/lexical_cast.hpp>

#include "framework/core/MorvaneException.h"
#include "framework/core/TemporaryFile.h"
#include "framework/images/Font.h"
#include "framework/images/FontRegistry.h"
#include "framework/images/Image.h"
#include "framework/images/ImageProcessing.h"
#include "tests/common/ImageTestSupport.h"

using namespace Morvane;

using MorvaneTests::CodeOf;

namespace
{
// One glyph: code 65 ('A') of width 2, height 2, top 1, advance 3, a diagonal of full coverage.
const char* const GLYPH_A_ =
    "\"65\": {\"Width\": 2, \"Height\": 2, \"Top\": 1, \"Advance\": 3, \"Bitmap\": [255, 0, 0, "
    "255]}";

std::string Document(const std::string& name, const std::string& characters)
{
  return "{\"Name\": \"" + name + "\", \"Size\": 12, \"Characters\": {" + characters + "}}";
}

std::string GlyphDocument(const std::string& bitmap, unsigned int width, unsigned int height)
{
  return Document("F", "\"66\": {\"Width\": " + std::to_string(width) +
                           ", \"Height\": " + std::to_string(height) +
                           ", \"Top\": 0, \"Advance\": 1, \"Bitmap\": [" + bitmap + "]}");
}

std::vector<uint8_t> Bytes(const ImageAccessor& image, unsigned int y)
{
  const uint8_t* p = static_cast<const uint8_t*>(image.GetConstRow(y));
  return std::vector<uint8_t>(p, p + image.GetWidth() * image.GetBytesPerPixel());
}

// A font of one glyph for code 66, "width" x "height" pixels of one coverage.
std::unique_ptr<Font> Solid(unsigned int width, unsigned int height, unsigned int coverage)
{
  std::string bitmap;
  for (unsigned int i = 0; i < width * height; i++)
  {
    bitmap += (i == 0 ? "" : ",") + std::to_string(coverage);
  }
  std::unique_ptr<Font> font(new Font);
  font->LoadFromMemory(GlyphDocument(bitmap, width, height));
  return font;
}
}  // namespace

TEST(Font, LoadsItsDocument)
{
  Font font;
  EXPECT_EQ("", font.GetName());
  EXPECT_EQ(0u, font.GetSize());

  font.LoadFromMemory(Document("Tiny", GLYPH_A_));
  EXPECT_EQ("Tiny", font.GetName());
  EXPECT_EQ(12u, font.GetSize());

  unsigned int width, height;
  font.ComputeTextExtent(width, height, "AA");
  EXPECT_EQ(6u, width);
  EXPECT_EQ(3u, height);

  // Lines are maxHeight + 1 rows apart.
  font.ComputeTextExtent(width, height, "A\nA");
  EXPECT_EQ(3u, width);
  EXPECT_EQ(6u, height);

  // Bytes outside the printable ASCII range and missing glyphs take no room.
  font.ComputeTextExtent(width, height,
                         "\tA\r\xc3\xa9"
                         "B");
  EXPECT_EQ(3u, width);
  EXPECT_EQ(3u, height);
  font.ComputeTextExtent(width, height, "xyz");
  EXPECT_EQ(0u, width);
  EXPECT_EQ(0u, height);

  TemporaryFile file;
  file.Write(Document("FromFile", GLYPH_A_));
  Font other;
  other.LoadFromFile(file.GetPath());
  EXPECT_EQ("FromFile", other.GetName());
}

TEST(Font, RefusesMalformedDocuments)
{
  const std::string glyph = "\"Width\": 1, \"Height\": 1, \"Top\": 0, \"Advance\": 1";
  const struct
  {
    const char* name;
    std::string document;
  } cases[] = {
      {"not JSON", "{"},
      {"not an object", "[1]"},
      {"no name", "{\"Size\": 12, \"Characters\": {}}"},
      {"name not a string", "{\"Name\": 1, \"Size\": 12, \"Characters\": {}}"},
      {"size with a fraction", "{\"Name\": \"F\", \"Size\": 12.0, \"Characters\": {}}"},
      {"size with an exponent", "{\"Name\": \"F\", \"Size\": 1e1, \"Characters\": {}}"},
      {"size as a text", "{\"Name\": \"F\", \"Size\": \"12\", \"Characters\": {}}"},
      {"characters not an object", "{\"Name\": \"F\", \"Size\": 12, \"Characters\": []}"},
      {"glyph not an object", Document("F", "\"65\": 3")},
      {"glyph without advance",
       Document("F", "\"65\": {\"Width\": 1, \"Height\": 1, \"Top\": 0, \"Bitmap\": [1]}")},
      {"bitmap not an array", Document("F", "\"65\": {" + glyph + ", \"Bitmap\": 1}")},
      {"bitmap byte 256", Document("F", "\"65\": {" + glyph + ", \"Bitmap\": [256]}")},
      {"bitmap byte -1", Document("F", "\"65\": {" + glyph + ", \"Bitmap\": [-1]}")},
      {"bitmap byte 1.5", Document("F", "\"65\": {" + glyph + ", \"Bitmap\": [1.5]}")},
      {"code 256", Document("F", "\"256\": {" + glyph + ", \"Bitmap\": [1]}")},
      {"code -1", Document("F", "\"-1\": {" + glyph + ", \"Bitmap\": [1]}")},
      {"bitmap shorter than the glyph", GlyphDocument("1, 2, 3", 2, 2)},
      {"empty bitmap of a glyph whose size wraps in 32 bits", GlyphDocument("", 65536, 65536)},
  };

  for (const auto& c : cases)
  {
    Font font;
    EXPECT_EQ(ErrorCode_BadFont, CodeOf([&] { font.LoadFromMemory(c.document); })) << c.name;
  }

  Font font;
  EXPECT_THROW(font.LoadFromMemory(Document("F", "\"A\": {" + glyph + ", \"Bitmap\": [1]}")),
               boost::bad_lexical_cast);
  EXPECT_THROW(font.LoadFromMemory("{\"Name\": \"F\", \"Size\": -1, \"Characters\": {}}"),
               Json::LogicError);
}

TEST(Font, LaterCodesReplaceEarlierOnesAndControlCodesAreNeverDrawn)
{
  Font font;
  font.LoadFromMemory(Document(
      "F",
      "\"65\": {\"Width\": 1, \"Height\": 1, \"Top\": 0, \"Advance\": 1, \"Bitmap\": [1]}, "
      "\"065\": {\"Width\": 1, \"Height\": 1, \"Top\": 0, \"Advance\": 7, \"Bitmap\": [1]}, "
      "\"9\": {\"Width\": 1, \"Height\": 1, \"Top\": 0, \"Advance\": 5, \"Bitmap\": [1]}, "
      "\"200\": {\"Width\": 1, \"Height\": 1, \"Top\": 0, \"Advance\": 5, \"Bitmap\": [1]}"));

  unsigned int width, height;
  font.ComputeTextExtent(width, height, "A");
  EXPECT_EQ(1u, width);  // "065" sorts before "65", which replaces it
  font.ComputeTextExtent(width, height, "\t\xc8");
  EXPECT_EQ(0u, width);
}

TEST(Font, RendersCoverage)
{
  Font font;
  font.LoadFromMemory(Document("Tiny", GLYPH_A_));

  std::unique_ptr<Image> alpha(font.RenderAlpha("A"));
  ASSERT_EQ(PixelFormat_Grayscale8, alpha->GetFormat());
  ASSERT_EQ(3u, alpha->GetWidth());
  ASSERT_EQ(3u, alpha->GetHeight());
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 0}), Bytes(*alpha, 0));
  EXPECT_EQ(std::vector<uint8_t>({254, 0, 0}), Bytes(*alpha, 1));
  EXPECT_EQ(std::vector<uint8_t>({0, 254, 0}), Bytes(*alpha, 2));

  std::unique_ptr<Image> rgb(font.Render("A", PixelFormat_RGB24, 200, 100, 50));
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 0, 0, 0, 0, 0, 0}), Bytes(*rgb, 0));
  EXPECT_EQ(std::vector<uint8_t>({199, 99, 49, 0, 0, 0, 0, 0, 0}), Bytes(*rgb, 1));

  // The colour goes in the pixel's byte order; alpha starts opaque.
  std::unique_ptr<Image> bgra(font.Render("A", PixelFormat_BGRA32, 255, 0, 0));
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255}), Bytes(*bgra, 1));

  std::unique_ptr<Image> empty(font.Render("xyz", PixelFormat_RGB24, 1, 2, 3));
  EXPECT_EQ(0u, empty->GetWidth());
  EXPECT_EQ(0u, empty->GetHeight());

  // A glyph that does not move the pen gives rows without columns, hence no pixel memory.
  Font still;
  still.LoadFromMemory(Document("Still",
                                "\"65\": {\"Width\": 2, \"Height\": 1, \"Top\": 5, \"Advance\": 0, "
                                "\"Bitmap\": [9, 9]}"));
  std::unique_ptr<Image> rows(still.RenderAlpha("A"));
  EXPECT_EQ(0u, rows->GetWidth());
  EXPECT_EQ(6u, rows->GetHeight());

  for (PixelFormat format : {PixelFormat_Grayscale16, PixelFormat_Float32})
  {
    Image image(format, 4, 4, false);
    EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { font.Draw(image, "A", 0, 0, 9); }));
    EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { delete font.Render("A", format, 1, 2, 3); }));
  }
}

TEST(Font, EmptyGlyphsOnlyMoveThePen)
{
  // A space of no columns but four rows: it has no coverage byte at all.
  Font font;
  font.LoadFromMemory(
      Document("Spaced", std::string(GLYPH_A_) +
                             ", \"32\": {\"Width\": 0, \"Height\": 4, \"Top\": 0, \"Advance\": 2, "
                             "\"Bitmap\": []}"));

  std::unique_ptr<Image> alpha(font.RenderAlpha("A A"));
  ASSERT_EQ(8u, alpha->GetWidth());
  ASSERT_EQ(4u, alpha->GetHeight());
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 0, 0, 0, 0, 0}), Bytes(*alpha, 0));
  EXPECT_EQ(std::vector<uint8_t>({254, 0, 0, 0, 0, 254, 0, 0}), Bytes(*alpha, 1));
  EXPECT_EQ(std::vector<uint8_t>({0, 254, 0, 0, 0, 0, 254, 0}), Bytes(*alpha, 2));
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 0, 0, 0, 0, 0}), Bytes(*alpha, 3));

  std::unique_ptr<Image> rgba(font.Render(" ", PixelFormat_RGBA32, 1, 2, 3));
  ASSERT_EQ(2u, rgba->GetWidth());
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 255, 0, 0, 0, 255}), Bytes(*rgba, 0));
}

TEST(Font, Blending)
{
  typedef std::vector<uint8_t> Pixel;
  const Pixel red = {255, 0, 0};
  const Pixel brown = {200, 100, 50};
  const PixelFormat grey = PixelFormat_Grayscale8, rgb = PixelFormat_RGB24,
                    rgba = PixelFormat_RGBA32, bgra = PixelFormat_BGRA32;

  const struct
  {
    const char* name;
    PixelFormat format;
    unsigned int coverage;
    Pixel pixel;
    Pixel colour;
    Pixel expected;
  } cases[] = {
      {"grey, full over black", grey, 255, {0}, red, {254}},
      {"rgb, half", rgb, 128, {10, 20, 30}, brown, {104, 59, 39}},
      {"rgb, full", rgb, 255, {10, 20, 30}, brown, {199, 99, 49}},
      {"rgba, full over transparent", rgba, 255, {9, 9, 9, 0}, red, {255, 0, 0, 255}},
      {"rgba, none over transparent", rgba, 0, {9, 9, 9, 0}, red, {0, 0, 0, 0}},
      {"rgba, half over opaque blue", rgba, 128, {0, 0, 255, 255}, red, {128, 0, 126, 255}},
      {"bgra, half over opaque blue", bgra, 128, {255, 0, 0, 255}, red, {126, 0, 128, 255}},
      {"rgba, none over opaque", rgba, 0, {1, 2, 3, 255}, red, {1, 2, 3, 255}},
  };

  for (const auto& c : cases)
  {
    std::unique_ptr<Font> font = Solid(1, 1, c.coverage);
    Image image(c.format, 1, 1, false);
    std::copy(c.pixel.begin(), c.pixel.end(), static_cast<uint8_t*>(image.GetRow(0)));
    font->Draw(image, "B", 0, 0, c.colour[0], c.colour[1], c.colour[2]);
    EXPECT_EQ(c.expected, Bytes(image, 0)) << c.name;
  }
}

TEST(Font, GlyphsAreCutAtTheImageEdges)
{
  std::unique_ptr<Font> font = Solid(3, 3, 255);

  Image image(PixelFormat_Grayscale8, 2, 2, false);
  ImageProcessing::Set(image, 0);
  font->Draw(image, "B", -1, -1, 100);
  EXPECT_EQ(std::vector<uint8_t>({99, 99}), Bytes(image, 0));
  EXPECT_EQ(std::vector<uint8_t>({99, 99}), Bytes(image, 1));

  // Past the right or bottom edge, and far beyond the 32-bit range of the pen, nothing.
  ImageProcessing::Set(image, 0);
  font->Draw(image, "B", 2, 0, 100);
  font->Draw(image, "B", 0, 2, 100);
  font->Draw(image, "B", -2147483647 - 1, -2147483647 - 1, 100);
  font->Draw(image, "BBBB", 2147483647, 0, 100);
  EXPECT_EQ(std::vector<uint8_t>({0, 0}), Bytes(image, 0));
  EXPECT_EQ(std::vector<uint8_t>({0, 0}), Bytes(image, 1));

  // A view into a larger image is drawn within the view only.
  Image whole(PixelFormat_Grayscale8, 4, 1, false);
  ImageProcessing::Set(whole, 0);
  ImageAccessor region;
  whole.GetRegion(region, 1, 0, 2, 1);
  font->Draw(region, "B", 0, 0, 100);
  EXPECT_EQ(std::vector<uint8_t>({0, 99, 99, 0}), Bytes(whole, 0));
}

TEST(FontRegistry, KeepsFontsInOrder)
{
  FontRegistry registry;
  registry.AddFromMemory(Document("Mono", GLYPH_A_));
  registry.AddFromMemory(Document("mono", GLYPH_A_));

  TemporaryFile file;
  file.Write(Document("Mono", ""));
  registry.AddFromFile(file.GetPath());

  EXPECT_EQ(ErrorCode_BadFont, CodeOf([&] { registry.AddFromMemory("{}"); }));
  EXPECT_EQ(ErrorCode_BadFont,
            CodeOf([&] { registry.AddFromMemory(GlyphDocument("1, 2, 3", 2, 2)); }));
  ASSERT_EQ(3u, registry.GetSize());

  EXPECT_EQ(&registry.GetFont(0), registry.FindFont("Mono"));
  EXPECT_EQ(&registry.GetFont(1), registry.FindFont("mono"));
  EXPECT_EQ(nullptr, registry.FindFont("MONO"));
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { registry.GetFont(3); }));
}
