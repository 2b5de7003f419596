#include "framework/images/ImageProcessing.h"

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "framework/core/MorvaneException.h"
#include "framework/images/ImageProcessingInternals.h"

namespace Morvane
{
namespace ImageProcessing
{
namespace
{
// Every coordinate difference and decision variable is computed in 64 bits,
// the differences of two 32-bit coordinates, and twice those, not fitting
// 32; the few products of two such numbers are computed in 128 bits.
typedef __int128 Wide;

// The integer form of Bresenham's algorithm along a major axis a, from a0 to
// a1 (a1 >= a0), the minor axis b starting at b0 and moving by db in all
// (|db| <= a1 - a0). Calls plot(a, b) for every point with 0 <= a < aLimit
// and 0 <= b < bLimit. After k steps the minor axis has moved
// n = floor((2 k |db| + major - 1) / (2 major)) times and the decision
// variable is 2 (k + 1) |db| - major - 2 major n, so the walk starts where
// it enters the image and stops where it leaves it, without visiting the
// (possibly billions of) points outside.
template <typename Plot>
void WalkMajorAxis(int64_t a0, int64_t a1, int64_t b0, int64_t db, int64_t aLimit, int64_t bLimit,
                   Plot plot)
{
  const int64_t major = a1 - a0;
  const int64_t minor = std::abs(db);
  const int64_t step = (db < 0 ? -1 : 1);

  int64_t k0 = std::max<int64_t>(0, -a0);
  if (minor > 0)
  {
    // Steps of the minor axis before it enters [0, bLimit).
    const int64_t t = (step > 0 ? -b0 : b0 - bLimit + 1);
    if (t > 0)
    {
      const Wide numerator = Wide(2) * major * t - major + 1;
      const Wide denominator = Wide(2) * minor;
      const Wide k = (numerator + denominator - 1) / denominator;
      if (k > major)
      {
        return;
      }
      k0 = std::max(k0, static_cast<int64_t>(k));
    }
  }
  else if (b0 < 0 || b0 >= bLimit)
  {
    return;
  }

  if (k0 > major)
  {
    return;
  }

  const int64_t n =
      (major == 0 ? 0
                  : static_cast<int64_t>((Wide(2) * k0 * minor + major - 1) / (Wide(2) * major)));
  int64_t D = static_cast<int64_t>(Wide(2) * (k0 + 1) * minor - major - Wide(2) * major * n);
  int64_t b = b0 + step * n;

  for (int64_t a = a0 + k0; a <= a1 && a < aLimit; a++)
  {
    if ((step > 0 && b >= bLimit) || (step < 0 && b < 0))
    {
      break;
    }
    if (b >= 0 && b < bLimit)
    {
      plot(a, b);
    }
    if (D > 0)
    {
      b += step;
      D += 2 * (minor - major);
    }
    else
    {
      D += 2 * minor;
    }
  }
}

// Calls plot(x, y) for every pixel of the segment that lies inside a width x
// height image: column by column when the segment is shallow, else row by
// row, from the end with the smaller coordinate.
template <typename Plot>
void WalkSegment(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t width, int64_t height,
                 Plot plot)
{
  if (std::abs(y1 - y0) < std::abs(x1 - x0))
  {
    if (x0 > x1)
    {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    WalkMajorAxis(x0, x1, y0, y1 - y0, width, height,
                  [&plot](int64_t x, int64_t y)
                  { plot(static_cast<unsigned int>(x), static_cast<unsigned int>(y)); });
  }
  else
  {
    if (y0 > y1)
    {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    WalkMajorAxis(y0, y1, x0, x1 - x0, height, width,
                  [&plot](int64_t y, int64_t x)
                  { plot(static_cast<unsigned int>(x), static_cast<unsigned int>(y)); });
  }
}

template <typename T>
void DrawGreySegment(ImageAccessor& image, int x0, int y0, int x1, int y1, int64_t value)
{
  const int64_t low = std::numeric_limits<T>::min();
  const int64_t high = std::numeric_limits<T>::max();
  const T v = static_cast<T>(std::max(low, std::min(high, value)));

  WalkSegment(x0, y0, x1, y1, image.GetWidth(), image.GetHeight(),
              [&image, v](unsigned int x, unsigned int y)
              { reinterpret_cast<T*>(image.GetRow(y))[x] = v; });
}

template <unsigned int Channels>
void DrawColourSegment(ImageAccessor& image, int x0, int y0, int x1, int y1,
                       const uint8_t (&colour)[Channels])
{
  WalkSegment(x0, y0, x1, y1, image.GetWidth(), image.GetHeight(),
              [&image, &colour](unsigned int x, unsigned int y)
              {
                uint8_t* p =
                    reinterpret_cast<uint8_t*>(image.GetRow(y)) + static_cast<size_t>(x) * Channels;
                std::copy(colour, colour + Channels, p);
              });
}

// One edge of the outline between its lower row (smaller y) and yUpper.
// The edge's column on the current row is x + error / dy, 0 <= error < dy.
struct PolygonEdge
{
  int64_t yUpper;
  int64_t x;
  int64_t error;
  int64_t dx;
  int64_t dy;
};

// Moves the edge "rows" rows up, all the column steps taken at once: a
// shallow edge may move by billions of columns per row. While the edge is
// still active its column stays between those of its ends, so only the
// running remainder needs more than 64 bits.
void AdvanceEdge(PolygonEdge& edge, int64_t rows)
{
  const Wide error = Wide(edge.error) + Wide(edge.dx) * rows;
  Wide steps = error / edge.dy;
  if (error % edge.dy != 0 && error < 0)
  {
    steps--;
  }
  edge.x += static_cast<int64_t>(steps);
  edge.error = static_cast<int64_t>(error - steps * edge.dy);
}

void DropEdgesBefore(std::vector<PolygonEdge>& active, int64_t y)
{
  active.erase(std::remove_if(active.begin(), active.end(),
                              [y](const PolygonEdge& edge) { return edge.yUpper < y; }),
               active.end());
}

// The row of the first point after "index", going forwards (or backwards)
// with wrap-around, whose row differs from "row". The outline is known not
// to lie on one row, so such a point exists.
int64_t FindOtherRow(const std::vector<ImagePoint>& points, size_t index, int64_t row,
                     bool forwards)
{
  const size_t n = points.size();
  for (size_t k = 1; k <= n; k++)
  {
    const size_t i = forwards ? (index + k) % n : (index + n - k % n) % n;
    if (points[i].GetY() != row)
    {
      return points[i].GetY();
    }
  }
  return row;
}

class ImageFiller : public IPolygonFiller
{
 public:
  ImageFiller(ImageAccessor& image, int64_t value) : image_(image), value_(value) {}

  void Fill(int y, int x1, int x2) override
  {
    const int64_t width = image_.GetWidth();
    if (y < 0 || x2 < 0 || x1 >= width || y >= static_cast<int64_t>(image_.GetHeight()))
    {
      return;
    }

    const int64_t left = std::max<int64_t>(x1, 0);
    const int64_t right = std::min<int64_t>(x2, width - 1);

    ImageAccessor region;
    image_.GetRegion(region, static_cast<unsigned int>(left), static_cast<unsigned int>(y),
                     static_cast<unsigned int>(right - left + 1), 1);
    Set(region, value_);
  }

 private:
  ImageAccessor& image_;
  int64_t value_;
};
}  // namespace

void ImagePoint::ClipTo(int32_t minX, int32_t maxX, int32_t minY, int32_t maxY)
{
  x_ = std::max(minX, std::min(maxX, x_));
  y_ = std::max(minY, std::min(maxY, y_));
}

double ImagePoint::GetDistanceTo(const ImagePoint& other) const
{
  const double dx = static_cast<double>(static_cast<int64_t>(x_) - other.x_);
  const double dy = static_cast<double>(static_cast<int64_t>(y_) - other.y_);
  return std::sqrt(dx * dx + dy * dy);
}

double ImagePoint::GetDistanceToLine(double a, double b, double c) const
{
  return std::abs(a * static_cast<double>(x_) + b * static_cast<double>(y_) + c) /
         std::sqrt(a * a + b * b);
}

void DrawLineSegment(ImageAccessor& image, int x0, int y0, int x1, int y1, int64_t value)
{
  switch (image.GetFormat())
  {
    case PixelFormat_Grayscale8:
      DrawGreySegment<uint8_t>(image, x0, y0, x1, y1, value);
      break;
    case PixelFormat_Grayscale16:
      DrawGreySegment<uint16_t>(image, x0, y0, x1, y1, value);
      break;
    case PixelFormat_SignedGrayscale16:
      DrawGreySegment<int16_t>(image, x0, y0, x1, y1, value);
      break;
    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }
}

void DrawLineSegment(ImageAccessor& image, int x0, int y0, int x1, int y1, uint8_t red,
                     uint8_t green, uint8_t blue, uint8_t alpha)
{
  switch (image.GetFormat())
  {
    case PixelFormat_RGB24:
    {
      const uint8_t colour[3] = {red, green, blue};
      DrawColourSegment<3>(image, x0, y0, x1, y1, colour);
      break;
    }
    case PixelFormat_RGBA32:
    {
      const uint8_t colour[4] = {red, green, blue, alpha};
      DrawColourSegment<4>(image, x0, y0, x1, y1, colour);
      break;
    }
    case PixelFormat_BGRA32:
    {
      const uint8_t colour[4] = {blue, green, red, alpha};
      DrawColourSegment<4>(image, x0, y0, x1, y1, colour);
      break;
    }
    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }
}

namespace Internals
{
void FillPolygonRows(IPolygonFiller& filler, const std::vector<ImagePoint>& points,
                     int64_t firstRow, int64_t lastRow)
{
  const size_t n = points.size();
  if (n < 2)
  {
    return;
  }

  int minX, maxX, minY, maxY;
  ComputePolygonExtent(minX, maxX, minY, maxY, points);
  if (minY == maxY)
  {
    if (minY >= firstRow && minY <= lastRow)
    {
      filler.Fill(minY, minX, maxX);
    }
    return;
  }

  // The row of the outline before the current side's first point.
  int64_t h = FindOtherRow(points, n - 1, points[n - 1].GetY(), false);

  std::map<int64_t, std::vector<PolygonEdge>> edgeTable;
  for (size_t k = 0; k < n; k++)
  {
    const ImagePoint& p = points[(k + n - 1) % n];
    const ImagePoint& c = points[k];
    const int64_t py = p.GetY();
    const int64_t cy = c.GetY();

    if (py < cy)
    {
      // Shortened by a row where the outline goes on downwards past C, so
      // that a vertex crossed monotonically counts once.
      const int64_t u = FindOtherRow(points, k, cy, true);
      const PolygonEdge edge = {u > cy ? cy - 1 : cy, p.GetX(), 0,
                                static_cast<int64_t>(c.GetX()) - p.GetX(), cy - py};
      edgeTable[py].push_back(edge);
      h = py;
    }
    else if (py > cy)
    {
      const PolygonEdge edge = {h > py ? py - 1 : py, c.GetX(), 0,
                                static_cast<int64_t>(p.GetX()) - c.GetX(), py - cy};
      edgeTable[cy].push_back(edge);
      h = py;
    }
  }

  std::vector<PolygonEdge> active;
  for (auto row = edgeTable.begin(); row != edgeTable.end(); ++row)
  {
    active.insert(active.end(), row->second.begin(), row->second.end());

    int64_t end;
    auto next = std::next(row);
    if (next != edgeTable.end())
    {
      end = next->first;
    }
    else
    {
      end = std::numeric_limits<int64_t>::min();
      for (const PolygonEdge& edge : active)
      {
        end = std::max(end, edge.yUpper + 1);
      }
    }

    int64_t y = row->first;
    if (y < firstRow)
    {
      // The rows before the first one wanted are passed over at once.
      const int64_t target = std::min(end, firstRow);
      DropEdgesBefore(active, target);
      for (PolygonEdge& edge : active)
      {
        AdvanceEdge(edge, target - y);
      }
      y = target;
    }

    for (; y < end; y++)
    {
      if (y > lastRow)
      {
        return;
      }

      DropEdgesBefore(active, y);

      std::sort(active.begin(), active.end(),
                [](const PolygonEdge& a, const PolygonEdge& b) { return a.x < b.x; });

      for (size_t i = 0; i + 1 < active.size(); i += 2)
      {
        const int64_t left = active[i].x;
        int64_t right = active[i + 1].x + (active[i + 1].error != 0 ? 1 : 0);
        while (i + 3 < active.size() && active[i + 2].x == right)
        {
          i += 2;
          right = active[i + 1].x + (active[i + 1].error != 0 ? 1 : 0);
        }

        // Rounding up may step one column past the largest 32-bit integer.
        filler.Fill(static_cast<int>(y), static_cast<int>(left),
                    static_cast<int>(std::min<int64_t>(right, std::numeric_limits<int>::max())));
      }

      for (PolygonEdge& edge : active)
      {
        AdvanceEdge(edge, 1);
      }
    }
  }
}
}  // namespace Internals

void FillPolygon(IPolygonFiller& filler, const std::vector<ImagePoint>& points)
{
  Internals::FillPolygonRows(filler, points, std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max());
}

void FillPolygon(ImageAccessor& image, const std::vector<ImagePoint>& points, int64_t value)
{
  switch (image.GetFormat())
  {
    case PixelFormat_Grayscale8:
    case PixelFormat_Grayscale16:
    case PixelFormat_SignedGrayscale16:
      break;
    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }

  // Only the image's rows are visited: a polygon may span billions of rows.
  ImageFiller filler(image, value);
  Internals::FillPolygonRows(filler, points, 0, static_cast<int64_t>(image.GetHeight()) - 1);
}
}  // namespace ImageProcessing

void ComputePolygonExtent(int& minX, int& maxX, int& minY, int& maxY,
                          const std::vector<ImageProcessing::ImagePoint>& points)
{
  minX = std::numeric_limits<int>::max();
  minY = std::numeric_limits<int>::max();
  maxX = std::numeric_limits<int>::min();
  maxY = std::numeric_limits<int>::min();

  for (const ImageProcessing::ImagePoint& point : points)
  {
    minX = std::min(minX, point.GetX());
    maxX = std::max(maxX, point.GetX());
    minY = std::min(minY, point.GetY());
    maxY = std::max(maxY, point.GetY());
  }
}
}  // namespace Morvane
