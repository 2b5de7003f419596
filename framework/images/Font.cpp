/*
 * Parses a JSON bitmap font into glyphs keyed by character code, then measures text or blends it
 * into an image with them. Loading checks a glyph's bitmap length and byte values before storing
 * it, so the drawing loop can index coverage bytes with no test of its own. Drawing and measuring
 * walk the ASCII-converted text with the same pen rules, and the two walks must stay in step: the
 * render methods size an image by one and fill it by the other.
 */
#include "framework/images/Font.h"

#include <algorithm>
#include <limits>

#include <json/json.h>
#include <boost/lexical_cast.hpp>

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/Toolbox.h"
#include "framework/images/ImageProcessing.h"

namespace Morvane
{
namespace
{
// A number written without fraction or exponent: the JSON library keeps
// "12.0" and "1e1" as reals, whatever their value.
bool IsInteger(const Json::Value& value)
{
  return value.type() == Json::intValue || value.type() == Json::uintValue;
}

bool HasInteger(const Json::Value& object, const char* key)
{
  return object.isMember(key) && IsInteger(object[key]);
}

// Runs before any pixel is touched. DrawCharacter relies on it: its default branch treats the
// format as four bytes per pixel with alpha last.
void CheckFormat(const ImageAccessor& target)
{
  switch (target.GetFormat())
  {
    case PixelFormat_Grayscale8:
    case PixelFormat_RGB24:
    case PixelFormat_RGBA32:
    case PixelFormat_BGRA32:
      break;
    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }
}

// The weights a and 255 - a add up to 255 while the shift divides by 256, so the result lands at
// or just below the exact mix. For c = 200, p = 100, a = 128: (25600 + 12700) >> 8 = 149; for c =
// 255, p = 0, a = 255: 65025 >> 8 = 254.
inline uint8_t BlendOpaque(uint8_t c, uint8_t p, uint8_t a)
{
  return static_cast<uint8_t>(
      (static_cast<unsigned int>(c) * a + static_cast<unsigned int>(p) * (255u - a)) >> 8);
}

// Coverage a of colour c over a pixel of RGBA32 or BGRA32 layout (colour
// bytes in the pixel's order), in single precision.
inline void BlendOverAlpha(uint8_t* p, const uint8_t (&c)[3], uint8_t a)
{
  // A is the new colour's share and R what still shows of the old pixel's alpha. With a = 51 over
  // an opaque pixel, A = 0.2, R = 0.8 and sum = 1, so 200 over 100 gives about 120.
  const float A = static_cast<float>(a) / 255.0f;
  const float R = static_cast<float>(p[3]) * (1.0f - A) / 255.0f;
  const float sum = A + R;

  // Happens when both the coverage and the old alpha are 0. Dividing by sum would then be a
  // division by zero, so the pixel is cleared, colour bytes included.
  if (sum == 0.0f)
  {
    p[0] = p[1] = p[2] = p[3] = 0;
    return;
  }

  const float T = 1.0f / sum;
  for (unsigned int i = 0; i < 3; i++)
  {
    p[i] = static_cast<uint8_t>((static_cast<float>(p[i]) * R + static_cast<float>(c[i]) * A) * T);
  }
  p[3] = static_cast<uint8_t>(sum * 255.0f);
}

// Bounds the upper end alone. A negative v would wrap, so the caller starts its extents at 0 and
// only raises them.
inline unsigned int Saturate32(int64_t v)
{
  return static_cast<unsigned int>(std::min<int64_t>(v, std::numeric_limits<unsigned int>::max()));
}
}  // namespace

Font::Font() : size_(0), maxHeight_(0) {}

void Font::LoadFromMemory(const std::string& document)
{
  Json::Value font;
  // The order of the tests matters: isMember requires an object, so the type comes first. The
  // members are still unchanged here, and a document refused at this point leaves the previous
  // font in place.
  if (!Toolbox::ReadJson(font, document) || font.type() != Json::objectValue ||
      !font.isMember("Name") || !font.isMember("Size") || !font.isMember("Characters") ||
      font["Name"].type() != Json::stringValue || !IsInteger(font["Size"]) ||
      font["Characters"].type() != Json::objectValue)
  {
    throw MorvaneException(ErrorCode_BadFont);
  }

  name_ = font["Name"].asString();
  size_ = font["Size"].asUInt();
  // Needed when a font is loaded over another: a tall glyph of the old one would otherwise keep
  // spacing the new one's lines.
  maxHeight_ = 0;
  characters_.clear();

  const Json::Value& characters = font["Characters"];
  const Json::Value::Members codes = characters.getMemberNames();

  for (const std::string& code : codes)
  {
    const Json::Value& info = characters[code];
    if (info.type() != Json::objectValue || !HasInteger(info, "Advance") ||
        !info.isMember("Bitmap") || info["Bitmap"].type() != Json::arrayValue ||
        !HasInteger(info, "Height") || !HasInteger(info, "Top") || !HasInteger(info, "Width"))
    {
      throw MorvaneException(ErrorCode_BadFont);
    }

    // The glyph stays local until its checks have passed, so a throw below frees it.
    std::unique_ptr<Character> c(new Character);
    c->advance = info["Advance"].asUInt();
    c->height = info["Height"].asUInt();
    c->top = info["Top"].asUInt();
    c->width = info["Width"].asUInt();

    const Json::Value& bitmap = info["Bitmap"];

    // Drawing reads width x height bytes: a shorter bitmap is refused here,
    // before any glyph could be drawn from it.
    if (static_cast<uint64_t>(bitmap.size()) <
        static_cast<uint64_t>(c->width) * static_cast<uint64_t>(c->height))
    {
      throw MorvaneException(ErrorCode_BadFont);
    }

    // A bitmap may be longer than width x height; the surplus bytes are stored but drawing does
    // not reach them.
    c->bitmap.resize(bitmap.size());
    for (Json::Value::ArrayIndex i = 0; i < bitmap.size(); i++)
    {
      // The type test refuses reals and strings, isUInt refuses negatives such as -1, and the last
      // test refuses 256 and above. After the first two, asUInt cannot throw.
      if (!IsInteger(bitmap[i]) || !bitmap[i].isUInt() || bitmap[i].asUInt() > 255)
      {
        throw MorvaneException(ErrorCode_BadFont);
      }
      c->bitmap[i] = static_cast<uint8_t>(bitmap[i].asUInt());
    }

    maxHeight_ = std::max(maxHeight_, c->height);

    const int index = boost::lexical_cast<int>(code);
    if (index < 0 || index > 255)
    {
      throw MorvaneException(ErrorCode_BadFont);
    }

    // Where char is signed, code 200 is stored under -56. Keys that parse to the same number, such
    // as "65" and "065", share one entry, and the one read later replaces the other.
    characters_[static_cast<char>(index)] = std::move(c);
  }
}

void Font::LoadFromFile(const std::string& path)
{
  std::string document;
  SystemToolbox::ReadFile(document, path);
  LoadFromMemory(document);
}

// Clips the glyph against the image once, up front, so the pixel loops need no bounds tests. The
// position may be negative or far outside the image.
void Font::DrawCharacter(ImageAccessor& target, const Character& character, int64_t x, int64_t y,
                         const uint8_t (&colour)[3]) const
{
  const int64_t width = target.GetWidth();
  const int64_t height = target.GetHeight();

  // An empty glyph (a space) has no coverage byte to read, even with a height.
  if (x >= width || y >= height || character.width == 0 || character.height == 0)
  {
    return;
  }

  // At x = -3, a glyph 8 columns wide on an image 100 wide gets columns 3 to 7, landing at 0 to 4.
  // At x = -10 the range would be 10 to 8, and the loop does not run.
  const int64_t firstRow = std::max<int64_t>(0, -y);
  const int64_t endRow = std::min<int64_t>(character.height, height - y);
  const int64_t firstColumn = std::max<int64_t>(0, -x);
  const int64_t endColumn = std::min<int64_t>(character.width, width - x);
  const PixelFormat format = target.GetFormat();
  const unsigned int bytesPerPixel = target.GetBytesPerPixel();

  for (int64_t cy = firstRow; cy < endRow; cy++)
  {
    // Clipping keeps y + cy between 0 and height - 1, so the cast cannot wrap. GetRow throws on a
    // read-only view.
    uint8_t* row = reinterpret_cast<uint8_t*>(target.GetRow(static_cast<unsigned int>(y + cy)));
    const uint8_t* coverage = &character.bitmap[static_cast<size_t>(cy) * character.width];

    for (int64_t cx = firstColumn; cx < endColumn; cx++)
    {
      const uint8_t a = coverage[cx];
      uint8_t* p = row + static_cast<size_t>(x + cx) * bytesPerPixel;

      switch (format)
      {
        case PixelFormat_Grayscale8:
          p[0] = BlendOpaque(colour[0], p[0], a);
          break;
        case PixelFormat_RGB24:
          p[0] = BlendOpaque(colour[0], p[0], a);
          p[1] = BlendOpaque(colour[1], p[1], a);
          p[2] = BlendOpaque(colour[2], p[2], a);
          break;
        default:
          BlendOverAlpha(p, colour, a);
          break;
      }
    }
  }
}

void Font::Draw(ImageAccessor& target, const std::string& utf8, int x, int y, uint8_t value) const
{
  Draw(target, utf8, x, y, value, value, value);
}

void Font::Draw(ImageAccessor& target, const std::string& utf8, int x, int y, uint8_t red,
                uint8_t green, uint8_t blue) const
{
  CheckFormat(target);

  uint8_t colour[3] = {red, green, blue};
  if (target.GetFormat() == PixelFormat_BGRA32)
  {
    // Swapping once here lets the blending copy bytes by index: pure red {255, 0, 0} becomes {0,
    // 0, 255}.
    std::swap(colour[0], colour[2]);
  }

  const std::string text = Toolbox::ConvertToAscii(utf8);

  // The pen may move far beyond the 32-bit range on a long text.
  int64_t penX = x;
  int64_t penY = y;
  for (char c : text)
  {
    // Tested before the glyph lookup, so a glyph given for code 10 is not drawn. Lines are one row
    // further apart than the tallest bitmap: with maxHeight_ = 12 they start at y, y + 13, y + 26.
    if (c == '\n')
    {
      penX = x;
      penY += static_cast<int64_t>(maxHeight_) + 1;
      continue;
    }

    auto found = characters_.find(c);
    if (found != characters_.end())
    {
      const Character& character = *found->second;
      DrawCharacter(target, character, penX, penY + character.top, colour);
      penX += character.advance;
    }
  }
}

// Width follows the pen's advances and height the glyphs' bottom rows, so a trailing line feed
// adds no height. For "A\nA" with maxHeight_ = 12 and a glyph of top 2, height 10, advance 8, the
// result is 8 wide and 13 + 2 + 10 = 25 high.
void Font::ComputeTextExtent(unsigned int& width, unsigned int& height,
                             const std::string& utf8) const
{
  int64_t w = 0;
  int64_t h = 0;
  int64_t penX = 0;
  int64_t penY = 0;

  const std::string text = Toolbox::ConvertToAscii(utf8);
  for (char c : text)
  {
    if (c == '\n')
    {
      penX = 0;
      penY += static_cast<int64_t>(maxHeight_) + 1;
      continue;
    }

    auto found = characters_.find(c);
    if (found != characters_.end())
    {
      const Character& character = *found->second;
      h = std::max<int64_t>(h, penY + character.top + character.height);
      penX += character.advance;
      w = std::max(w, penX);
    }
  }

  // Only an absurd font can exceed 32 bits; its extent is then cut there
  // (and no image of it can be allocated).
  width = Saturate32(w);
  height = Saturate32(h);
}

Image* Font::Render(const std::string& utf8, PixelFormat format, uint8_t red, uint8_t green,
                    uint8_t blue) const
{
  unsigned int width, height;
  ComputeTextExtent(width, height, utf8);

  // Held by a smart pointer until release(), because the calls below may throw. The fill must come
  // before Draw, which blends over pixels that the new image leaves uninitialised.
  std::unique_ptr<Image> image(new Image(format, width, height, false));
  ImageProcessing::Set(*image, 0, 0, 0, 255);
  Draw(*image, utf8, 0, 0, red, green, blue);
  return image.release();
}

Image* Font::RenderAlpha(const std::string& utf8) const
{
  unsigned int width, height;
  ComputeTextExtent(width, height, utf8);

  std::unique_ptr<Image> image(new Image(PixelFormat_Grayscale8, width, height, false));
  ImageProcessing::Set(*image, 0);
  // White over 0 leaves (255 a) >> 8, for example 127 for a = 128.
  Draw(*image, utf8, 0, 0, 255);
  return image.release();
}
}  // namespace Morvane
