#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "framework/images/Image.h"
#include "framework/images/ImageAccessor.h"

namespace Morvane
{
// A bitmap font: glyphs of coverage bytes (0 transparent, 255 covered),
// read from a JSON document
//   {"Name": text, "Size": integer, "Characters": {"<code 0..255>":
//     {"Width", "Height", "Top", "Advance": integers, "Bitmap": [bytes]}}}
// and drawn as ASCII text without scaling, hinting or kerning. Once loaded,
// a font is only read and may be shared by threads drawing into different
// images.
class Font : public boost::noncopyable
{
 public:
  struct Character
  {
    uint32_t width;
    uint32_t height;
    uint32_t top;                 // rows from the line's top to the glyph's first row
    uint32_t advance;             // columns the pen moves after the glyph
    std::vector<uint8_t> bitmap;  // width x height bytes, row by row
  };

  // An empty font: no name, size 0, no glyphs.
  Font();

  // Replaces the font by the document's. Throws BadFont for a document of
  // another shape, a number that is not an integer, a bitmap byte outside
  // 0..255, a bitmap shorter than its glyph, or a code outside 0..255; a
  // code that is no decimal number throws boost::bad_lexical_cast, a
  // negative size Json::LogicError. A failed load may keep some glyphs.
  void LoadFromMemory(const std::string& document);

  // Reads the whole file (failures of SystemToolbox::ReadFile pass on),
  // then loads it.
  void LoadFromFile(const std::string& path);

  const std::string& GetName() const { return name_; }

  unsigned int GetSize() const { return size_; }

  // Draws the text with its top-left corner at (x, y) in the grey level
  // (value, value, value). Only line feeds and the bytes 0x20 to 0x7E of the
  // text are kept; a character without a glyph is skipped. Throws
  // NotImplemented unless the target is Grayscale8, RGB24, RGBA32 or BGRA32.
  void Draw(ImageAccessor& target, const std::string& utf8, int x, int y, uint8_t value) const;

  // The same in a colour (on BGRA32, the bytes go in blue, green, red order;
  // Grayscale8 takes red). Coverage a blends colour c over pixel p as
  // (c a + p (255 - a)) >> 8 on Grayscale8 and RGB24, and over the pixel's
  // alpha on RGBA32 and BGRA32.
  void Draw(ImageAccessor& target, const std::string& utf8, int x, int y, uint8_t red,
            uint8_t green, uint8_t blue) const;

  // The size of the box that the text covers when drawn at (0, 0).
  void ComputeTextExtent(unsigned int& width, unsigned int& height, const std::string& utf8) const;

  // A new image (owned by the caller) of the text's extent, opaque black,
  // with the text drawn on it in the colour.
  Image* Render(const std::string& utf8, PixelFormat format, uint8_t red, uint8_t green,
                uint8_t blue) const;

  // A new Grayscale8 image of the text's extent: the text's coverage on 0.
  Image* RenderAlpha(const std::string& utf8) const;

 private:
  void DrawCharacter(ImageAccessor& target, const Character& character, int64_t x, int64_t y,
                     const uint8_t (&colour)[3]) const;

  std::string name_;
  unsigned int size_;
  std::map<char, std::unique_ptr<Character>> characters_;
  unsigned int maxHeight_;  // the height of a line
};
}  // namespace Morvane
