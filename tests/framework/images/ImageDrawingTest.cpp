/*
 * Checks the drawing of line segments and the filling of polygons, along with the point type they
 * use. Segments are drawn into a zeroed grey image and read back as a set of pixels, which is
 * compared with hand-made sets or with a simple reference walk. Polygons are tested in two ways:
 * as the spans handed to an IPolygonFiller, which involve no image, and as pixels, where spans are
 * cut at the image's edges. Many cases use coordinates near the limits of int, whose differences
 * need more than 32 bits.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <cstdlib>
#include <limits>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/core/MorvaneException.h"
#include "framework/images/Image.h"
#include "framework/images/ImageProcessing.h"
#include "framework/images/ImageProcessingInternals.h"
#include "tests/common/ImageTestSupport.h"

using namespace Morvane;
using ImageProcessing::ImagePoint;

using MorvaneTests::CodeOf;

namespace
{
// A vector keeps order and repetitions, so comparing two Spans also checks that rows come from top
// to bottom and that no span is reported twice.
typedef std::vector<std::tuple<int, int, int>> Spans;  // row, first and last column
// A set forgets the order of drawing, so a segment and its reverse can be compared with the same
// pixels.
typedef std::set<std::pair<int, int>> Pixels;          // column, row

// Stands in for an image during a fill and keeps the spans exactly as reported, uncut, so columns
// outside any image can be checked too.
class SpanRecorder : public ImageProcessing::IPolygonFiller
{
 public:
  void Fill(int y, int x1, int x2) override { spans.emplace_back(y, x1, x2); }

  Spans spans;
};

Spans FillSpans(const std::vector<ImagePoint>& points)
{
  SpanRecorder recorder;
  ImageProcessing::FillPolygon(recorder, points);
  return recorder.spans;
}

// The pixels of a Grayscale8 image that are not 0.
Pixels Drawn(const ImageAccessor& image)
{
  Pixels pixels;
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    const uint8_t* row = static_cast<const uint8_t*>(image.GetConstRow(y));
    for (unsigned int x = 0; x < image.GetWidth(); x++)
    {
      // Whatever value was drawn counts, so the background has to be 0 and the drawn value must
      // not be 0 after conversion to 8 bits.
      if (row[x] != 0)
      {
        pixels.insert(std::make_pair(int(x), int(y)));
      }
    }
  }
  return pixels;
}

// Draws with value 1 on an image cleared beforehand, which is what Drawn needs to tell the segment
// from the background.
Pixels DrawSegment(unsigned int width, unsigned int height, int x0, int y0, int x1, int y1)
{
  Image image(PixelFormat_Grayscale8, width, height, false);
  ImageProcessing::Set(image, 0);
  ImageProcessing::DrawLineSegment(image, x0, y0, x1, y1, 1);
  return Drawn(image);
}
}  // namespace

TEST(ImageDrawing, LineSegmentPixels)
{
  const int big = std::numeric_limits<int>::max();
  const int small = std::numeric_limits<int>::min();

  // The extreme cases need exact arithmetic. From (small, small / 2) to (big, big / 2 + 1) the
  // segment rises 2^31 rows over 2^32 - 1 columns, a slope just above one half, so at column 1 it
  // lies just above 0.5 and goes to row 1. In the first case the slope is exactly one half, and
  // the tie at column 1 stays on row 0.
  const struct
  {
    const char* name;
    unsigned int width, height;
    int x0, y0, x1, y1;
    Pixels expected;
  } cases[] = {
      {"shallow", 5, 5, 0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {"shallow, reversed", 5, 5, 4, 2, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {"shallow, rising", 5, 5, 0, 2, 4, 0, {{0, 2}, {1, 2}, {2, 1}, {3, 1}, {4, 0}}},
      {"steep", 5, 5, 0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {"steep, leftwards", 5, 5, 1, 0, 0, 3, {{1, 0}, {1, 1}, {0, 2}, {0, 3}}},
      {"diagonal", 5, 5, 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"one point", 5, 5, 2, 2, 2, 2, {{2, 2}}},
      {"leaving the image", 3, 3, -5, -5, 5, 5, {{0, 0}, {1, 1}, {2, 2}}},
      {"entering from above", 3, 3, 4, -6, -2, 3, {{0, 0}}},
      {"shallow, entering from below", 4, 3, -6, 5, 5, -1, {{0, 2}, {1, 1}, {2, 1}, {3, 0}}},
      // Differences of these coordinates do not fit 32 bits.
      {"row across the whole 32-bit range", 3, 3, small, 1, big, 1, {{0, 1}, {1, 1}, {2, 1}}},
      {"column across the whole 32-bit range", 3, 3, 2, small, 2, big, {{2, 0}, {2, 1}, {2, 2}}},
      {"diagonal across the whole 32-bit range",
       3,
       3,
       small,
       small,
       big,
       big,
       {{0, 0}, {1, 1}, {2, 2}}},
      {"shallow across the whole 32-bit range",
       3,
       3,
       small,
       small / 2,
       big,
       big / 2 + 1,
       {{0, 0}, {1, 1}, {2, 1}}},
      {"far outside", 3, 3, big, big, big - 3, big - 1, {}},
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, DrawSegment(c.width, c.height, c.x0, c.y0, c.x1, c.y1)) << c.name;
  }
}

namespace
{
// The walk over every point of the segment, as plainly as it can be written.
Pixels PlainSegment(int width, int height, int x0, int y0, int x1, int y1)
{
  Pixels pixels;
  // Points outside the image are dropped one by one while the walk itself goes on, so the part
  // inside is not affected by where the segment enters.
  auto plot = [&](int x, int y)
  {
    if (x >= 0 && y >= 0 && x < width && y < height)
    {
      pixels.insert(std::make_pair(x, y));
    }
  };

  // The axis with the longer extent is walked, so that no gaps appear. Equal extents, which
  // include a single point, take the other branch.
  if (std::abs(y1 - y0) < std::abs(x1 - x0))
  {
    // Walking from left to right whatever the order of the end points makes both directions give
    // the same pixels, ties included. Both coordinates have to be swapped together.
    if (x0 > x1)
    {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    int dy = y1 - y0, step = (dy < 0 ? -1 : 1);
    dy = std::abs(dy);
    const int dx = x1 - x0;
    // For (0, 0) to (4, 2), d starts at 2 * 2 - 4 = 0. Not being positive, it keeps row 0 for
    // column 1 and becomes 4; then the row advances and d falls by 4 to 0 again, giving rows 0, 0,
    // 1, 1, 2.
    for (int x = x0, y = y0, d = 2 * dy - dx; x <= x1; x++)
    {
      plot(x, y);
      // The comma expression moves y as a side effect of choosing the correction for d. It comes
      // after the plot, so the step takes effect at the next column.
      d += (d > 0 ? (y += step, 2 * (dy - dx)) : 2 * dy);
    }
  }
  else
  {
    if (y0 > y1)
    {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    // The same walk with the axes exchanged. The differences are plain int, so it suits only
    // modest coordinates; the extreme ones are in the table above.
    const int step = (x1 < x0 ? -1 : 1), dx = std::abs(x1 - x0), dy = y1 - y0;
    for (int y = y0, x = x0, d = 2 * dx - dy; y <= y1; y++)
    {
      plot(x, y);
      d += (d > 0 ? (x += step, 2 * (dx - dy)) : 2 * dx);
    }
  }
  return pixels;
}
}  // namespace

TEST(ImageDrawing, LineSegmentsCrossingTheEdgesAsOnALargerImage)
{
  // The walk skips what lies outside the image; it must draw what the plain walk draws.
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed: unsigned overflow wraps by definition, so
  // each run sees the same segments. The low 8 bits are dropped because they repeat quickly in
  // such a generator.
  auto next = [&seed](int range)
  {
    seed = seed * 1103515245u + 12345u;
    // The result runs from 3 - range to 3 + range, around the middle of the largest image, which
    // is 7 pixels wide. A range of 4 gives -1 to 7, close to the edges, and 60 gives -57 to 63,
    // mostly outside.
    return static_cast<int>((seed >> 8) % (2 * range + 1)) - range + 3;
  };

  for (int i = 0; i < 20000; i++)
  {
    const int range = (i % 3 == 0 ? 4 : (i % 3 == 1 ? 12 : 60));
    // Declarators are initialised from left to right, which keeps the sequence fixed; as arguments
    // of one call their order of evaluation would be unspecified.
    const int x0 = next(range), y0 = next(range), x1 = next(range), y1 = next(range);
    // The width changes at each step and the height after seven, so 49 steps go through all the
    // sizes from 1x1 to 7x7.
    const unsigned int width = 1 + i % 7, height = 1 + (i / 7) % 7;
    // ASSERT stops at the first mismatch, so a broken walk does not print thousands of failures.
    ASSERT_EQ(PlainSegment(width, height, x0, y0, x1, y1),
              DrawSegment(width, height, x0, y0, x1, y1))
        << x0 << "," << y0 << " to " << x1 << "," << y1 << " on " << width << "x" << height;
  }
}

// Covers how the value reaches the pixel. Grey values are clamped to the range of the format,
// unlike in FillPolygon, which keeps the low bits.
TEST(ImageDrawing, LineSegmentValuesAndFormats)
{
  Image grey8(PixelFormat_Grayscale8, 1, 1, false);
  ImageProcessing::DrawLineSegment(grey8, 0, 0, 0, 0, 300);
  EXPECT_EQ(255, *static_cast<const uint8_t*>(grey8.GetConstRow(0)));

  Image grey16(PixelFormat_Grayscale16, 1, 1, false);
  ImageProcessing::DrawLineSegment(grey16, 0, 0, 0, 0, -1);
  EXPECT_EQ(0, *static_cast<const uint16_t*>(grey16.GetConstRow(0)));

  Image signed16(PixelFormat_SignedGrayscale16, 1, 1, false);
  ImageProcessing::DrawLineSegment(signed16, 0, 0, 0, 0, -40000);
  EXPECT_EQ(-32768, *static_cast<const int16_t*>(signed16.GetConstRow(0)));

  // The colour is passed as red, green, blue and alpha whatever the layout in memory: BGRA32
  // stores 30, 20, 10, 40, and RGB24 leaves out the 40. The zeros belong to the second pixel,
  // which must stay untouched.
  const struct
  {
    PixelFormat format;
    std::vector<uint8_t> expected;
  } colours[] = {
      {PixelFormat_RGB24, {10, 20, 30, 0, 0, 0}},
      {PixelFormat_RGBA32, {10, 20, 30, 40, 0, 0, 0, 0}},
      {PixelFormat_BGRA32, {30, 20, 10, 40, 0, 0, 0, 0}},
  };
  for (const auto& c : colours)
  {
    Image image(c.format, 2, 1, false);
    ImageProcessing::Set(image, 0);
    ImageProcessing::DrawLineSegment(image, 0, 0, 0, 0, 10, 20, 30, 40);
    const uint8_t* p = static_cast<const uint8_t*>(image.GetConstRow(0));
    EXPECT_EQ(c.expected, std::vector<uint8_t>(p, p + c.expected.size()));
  }

  Image rgb(PixelFormat_RGB24, 2, 2, false);
  // The form with one grey value refuses colour images, and the form with four components, checked
  // next, refuses grey ones.
  EXPECT_EQ(ErrorCode_NotImplemented,
            CodeOf([&] { ImageProcessing::DrawLineSegment(rgb, 0, 0, 1, 1, 5); }));
  EXPECT_EQ(ErrorCode_NotImplemented,
            CodeOf([&] { ImageProcessing::DrawLineSegment(grey8, 0, 0, 1, 1, 1, 2, 3, 4); }));

  ImageAccessor readOnly;
  grey8.GetReadOnlyAccessor(readOnly);
  EXPECT_EQ(ErrorCode_ReadOnly,
            CodeOf([&] { ImageProcessing::DrawLineSegment(readOnly, 0, 0, 0, 0, 1); }));
}

// Compares the spans of whole polygons. Both ends of a span and the last row belong to the
// polygon: a square from 0 to 4 covers five rows of five columns.
TEST(ImageDrawing, PolygonSpans)
{
  // Left ends are rounded down and right ends up. On row 1 of the triangle on its base the edges
  // lie at 1.5 and 2.5, giving columns 1 to 3. In the triangle across the 32-bit range the slanted
  // edge crosses row 1 at -0.5, which rounds up to 0. A notch splits a row into two spans, and a
  // single point gives none.
  const struct
  {
    const char* name;
    std::vector<ImagePoint> points;
    Spans expected;
  } cases[] = {
      {"square",
       {{0, 0}, {4, 0}, {4, 4}, {0, 4}},
       {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}}},
      {"right triangle",
       {{0, 0}, {4, 0}, {0, 4}},
       {{0, 0, 4}, {1, 0, 3}, {2, 0, 2}, {3, 0, 1}, {4, 0, 0}}},
      {"triangle standing on its base",
       {{2, 0}, {4, 4}, {0, 4}},
       {{0, 2, 2}, {1, 1, 3}, {2, 1, 3}, {3, 0, 4}, {4, 0, 4}}},
      {"diamond",
       {{2, 0}, {4, 2}, {2, 4}, {0, 2}},
       {{0, 2, 2}, {1, 1, 3}, {2, 0, 4}, {3, 1, 3}, {4, 2, 2}}},
      {"notched at the top",
       {{0, 0}, {2, 2}, {4, 0}, {4, 4}, {0, 4}},
       {{0, 0, 0}, {0, 4, 4}, {1, 0, 1}, {1, 3, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}}},
      {"two points", {{0, 0}, {4, 4}}, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}}},
      {"one point", {{3, 3}}, {}},
      {"no point", {}, {}},
      {"points on one row", {{1, 3}, {5, 3}, {2, 3}}, {{3, 1, 5}}},
      // Differences of these coordinates do not fit 32 bits; the right end of a span may
      // round up past the largest integer.
      {"triangle across the 32-bit range",
       {{std::numeric_limits<int>::min(), 0},
        {std::numeric_limits<int>::max(), 0},
        {std::numeric_limits<int>::min(), 2}},
       {{0, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()},
        {1, std::numeric_limits<int>::min(), 0},
        {2, std::numeric_limits<int>::min(), std::numeric_limits<int>::min()}}},
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, FillSpans(c.points)) << c.name;
  }
}

// The rows of a range are those of the whole polygon, the rows before the
// range passed over at once: the edges' columns and remainders must come out
// as if every row had been visited.
TEST(ImageDrawing, PolygonRowsOfARange)
{
  const std::vector<std::vector<ImagePoint>> polygons = {
      {{-7, -100003}, {1000001, -50001}, {13, 200007}, {-300000, 7}},
      {{0, 0}, {20000, 20000}, {40000, 0}, {40000, 90001}, {0, 90001}},
      {{-2000000000, 0}, {2000000000, 3}, {5, 100000}},
      {{3, -70001}, {-12345, 70001}},
  };
  // Both ends of a range are included. The ranges start on a first row, lie around or exactly on a
  // vertex, run past the last row, or miss the polygon; {5, 4} is empty and must give no spans.
  const std::pair<int64_t, int64_t> ranges[] = {
      {-10, 10}, {150000, 150020}, {-200000, -199990}, {199990, 210000}, {20000, 20000},
      {5, 4},    {1, 99999},       {-100003, -100003}, {-50002, -50000}};

  for (size_t i = 0; i < polygons.size(); i++)
  {
    // The fill of the whole polygon is the reference, so this test shows agreement between the two
    // ways and relies on PolygonSpans for the spans themselves.
    const Spans all = FillSpans(polygons[i]);
    for (const auto& range : ranges)
    {
      Spans expected;
      for (const auto& span : all)
      {
        if (std::get<0>(span) >= range.first && std::get<0>(span) <= range.second)
        {
          expected.push_back(span);
        }
      }

      SpanRecorder recorder;
      ImageProcessing::Internals::FillPolygonRows(recorder, polygons[i], range.first, range.second);
      EXPECT_EQ(expected, recorder.spans)
          << "polygon " << i << ", rows " << range.first << " to " << range.second;
    }
  }
}

// The polygons span 2^32 rows, but the image shows ten of them. The results depend on the edges'
// columns being exact after about 2^31 rows have been passed over.
TEST(ImageDrawing, PolygonsFarTallerThanTheImage)
{
  const int low = std::numeric_limits<int>::min();
  const int high = std::numeric_limits<int>::max();

  // The diagonal from corner to corner has slope 1: on rows 0 to 9 it lies at x = y.
  Image image(PixelFormat_Grayscale8, 10, 10, false);
  ImageProcessing::Set(image, 0);
  // The left side is far outside the image, so each visible row is filled from column 0 up to and
  // including the diagonal.
  ImageProcessing::FillPolygon(image, {{low, low}, {high, high}, {low, high}}, 1);
  Pixels expected;
  for (int y = 0; y < 10; y++)
  {
    for (int x = 0; x <= y; x++)
    {
      expected.insert(std::make_pair(x, y));
    }
  }
  EXPECT_EQ(expected, Drawn(image));

  // An edge that crosses 5 columns over 2^32 rows lies between columns 2 and 3 here.
  ImageProcessing::Set(image, 0);
  ImageProcessing::FillPolygon(image, {{0, low}, {5, high}, {0, high}}, 1);
  expected.clear();
  for (int y = 0; y < 10; y++)
  {
    // Near row 0 the edge is halfway down, at about 5 / 2 = 2.5, and the right end rounds up to
    // column 3.
    for (int x = 0; x <= 3; x++)
    {
      expected.insert(std::make_pair(x, y));
    }
  }
  EXPECT_EQ(expected, Drawn(image));
}

// Fills polygons that lie partly or wholly outside the image. What is outside must be cut off
// without spilling into a neighbouring row.
TEST(ImageDrawing, PolygonIntoImages)
{
  // The value's low bits, not clamped; spans cut at the image's edges.
  Image image(PixelFormat_Grayscale8, 3, 3, false);
  ImageProcessing::Set(image, 0);
  // The square covers columns -2 to 1 and rows -1 to 1, which leaves two by two pixels. The value
  // 300 is stored as 300 - 256 = 44.
  ImageProcessing::FillPolygon(image, {{-2, -1}, {1, -1}, {1, 1}, {-2, 1}}, 300);
  EXPECT_EQ(Pixels({{0, 0}, {1, 0}, {0, 1}, {1, 1}}), Drawn(image));
  EXPECT_EQ(44, *static_cast<const uint8_t*>(image.GetConstRow(0)));

  ImageProcessing::Set(image, 0);
  ImageProcessing::FillPolygon(image, {{2, 2}, {9, 2}, {9, 8}, {2, 8}}, 1);
  EXPECT_EQ(Pixels({{2, 2}}), Drawn(image));

  ImageProcessing::Set(image, 0);
  // The first triangle lies to the right of the image on rows that exist, the second above it on
  // columns that exist, so cutting is tested separately in each direction.
  ImageProcessing::FillPolygon(image, {{5, 0}, {9, 0}, {9, 2}}, 1);
  ImageProcessing::FillPolygon(image, {{0, -5}, {2, -5}, {2, -1}}, 1);
  EXPECT_TRUE(Drawn(image).empty());

  Image signed16(PixelFormat_SignedGrayscale16, 2, 1, false);
  // Two points on one row form a span from column 0 to 1, so the pixel read next is its right end.
  ImageProcessing::FillPolygon(signed16, {{0, 0}, {1, 0}}, -2);
  EXPECT_EQ(-2, static_cast<const int16_t*>(signed16.GetConstRow(0))[1]);

  Image rgb(PixelFormat_RGB24, 2, 2, false);
  // A single point gives no span, yet the format is still refused: the check does not wait for
  // something to draw.
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf(
                                          [&] {
                                            ImageProcessing::FillPolygon(rgb, {{0, 0}}, 1);
                                          }));
}

TEST(ImageDrawing, Points)
{
  ImagePoint p(5, -3);
  // The arguments are the lowest and highest x, then the lowest and highest y, with the limits
  // included: 5 is cut to 4 and -3 raised to 0.
  p.ClipTo(0, 4, 0, 10);
  EXPECT_EQ(4, p.GetX());
  EXPECT_EQ(0, p.GetY());

  // An empty range gives its lower bound.
  p.ClipTo(7, 6, 0, 0);
  EXPECT_EQ(7, p.GetX());

  p.Set(0, 0);
  EXPECT_DOUBLE_EQ(5.0, p.GetDistanceTo(ImagePoint(3, 4)));
  // The distance is 2^32 - 1, so the difference has to be taken in a type wider than int.
  EXPECT_DOUBLE_EQ(4294967295.0,
                   ImagePoint(std::numeric_limits<int>::min(), 0)
                       .GetDistanceTo(ImagePoint(std::numeric_limits<int>::max(), 0)));
  // The line is given by a, b and c in a x + b y + c = 0. Here it is x = 1, two columns from the
  // point.
  EXPECT_DOUBLE_EQ(2.0, ImagePoint(3, 4).GetDistanceToLine(1, 0, -1));
  // The coefficients need not be normalised: |5| / sqrt(9 + 16) = 1.
  EXPECT_DOUBLE_EQ(1.0, ImagePoint(0, 0).GetDistanceToLine(3, 4, 5));

  int minX, maxX, minY, maxY;
  // Without points the extent is inverted, with the minimum at the largest int and the maximum at
  // the smallest, so a caller has to expect a minimum above the maximum.
  ComputePolygonExtent(minX, maxX, minY, maxY, {});
  EXPECT_EQ(std::numeric_limits<int>::max(), minX);
  EXPECT_EQ(std::numeric_limits<int>::min(), maxY);
  // The extremes of x and y are found separately and may come from different points: the second
  // point gives the lowest x and the highest y.
  ComputePolygonExtent(minX, maxX, minY, maxY, {{3, -1}, {-2, 7}});
  EXPECT_EQ(std::make_tuple(-2, 3, -1, 7), std::make_tuple(minX, maxX, minY, maxY));
}
