/*
 * Turns the plugin's answers into values that a test can check. DecodeImage picks a reader by
 * content type, and the image it returns can go to ReadLabel, which finds out which tile it is, or
 * to CompareWithTile, which measures how far its pixels are from the fixture's. ParseJson and
 * ReadFile do the same service for JSON answers and for the files that served bodies are compared
 * with.
 */
#include "tests/viewer/ViewerTestSupport.h"

#include <json/reader.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "framework/images/JpegReader.h"
#include "framework/images/PngReader.h"
#include "wsi/Jpeg2000Reader.h"

namespace ViewerTests
{
std::unique_ptr<Morvane::ImageAccessor> DecodeImage(const std::string& body,
                                                    const std::string& contentType)
{
  if (contentType == "image/jpeg")
  {
    // The reader is itself the ImageAccessor, so the caller owns the reader and its pixels through
    // one pointer.
    std::unique_ptr<Morvane::JpegReader> reader(new Morvane::JpegReader);
    reader->ReadFromMemory(body);
    return reader;
  }
  if (contentType == "image/png")
  {
    std::unique_ptr<Morvane::PngReader> reader(new Morvane::PngReader);
    reader->ReadFromMemory(body);
    return reader;
  }
  if (contentType == "image/jp2")
  {
    std::unique_ptr<MorvaneWSI::Jpeg2000Reader> reader(new MorvaneWSI::Jpeg2000Reader);
    reader->ReadFromMemory(body);
    return reader;
  }
  throw std::runtime_error("not an image type: " + contentType);
}

bool ReadLabel(MorvaneFixtures::TileLabel& label, const Morvane::ImageAccessor& image)
{
  return MorvaneFixtures::ReadTileLabel(label, image.GetConstBuffer(), image.GetWidth(),
                                        image.GetHeight(), image.GetPitch(),
                                        image.GetBytesPerPixel());
}

double CompareWithTile(const Morvane::ImageAccessor& image, const std::string& tilePixels,
                       unsigned tileWidth, unsigned channels, unsigned width, unsigned height)
{
  // The image may be larger than the compared area, but its channel count must match exactly,
  // since bytes are compared one by one.
  if (image.GetWidth() < width || image.GetHeight() < height ||
      image.GetBytesPerPixel() != channels)
  {
    throw std::runtime_error("the image does not hold the compared area");
  }
  double sum = 0;
  for (unsigned y = 0; y < height; y++)
  {
    const uint8_t* row = static_cast<const uint8_t*>(image.GetConstRow(y));
    // Fixture rows follow each other without padding: with 64 RGB pixels per row, row 2 starts at
    // byte 384. The decoded image may have another pitch, hence GetConstRow above.
    const uint8_t* expected =
        reinterpret_cast<const uint8_t*>(tilePixels.data()) + y * tileWidth * channels;
    for (unsigned i = 0; i < width * channels; i++)
    {
      sum += std::abs(static_cast<int>(row[i]) - static_cast<int>(expected[i]));
    }
  }
  // The mean is per byte, not per pixel: a single byte off by 12 in a 2 x 2 RGB area gives 12 / 12
  // = 1.
  return sum / (static_cast<double>(width) * height * channels);
}

Json::Value ParseJson(const std::string& text)
{
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
  {
    throw std::runtime_error("not JSON: " + errors);
  }
  return value;
}

std::string ReadFile(const std::string& path)
{
  // Binary mode keeps line endings as they are, which byte-for-byte comparisons need.
  std::ifstream file(path, std::ios::binary);
  if (!file)
  {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream content;
  // An empty file inserts nothing and sets the fail bit of content only; the result is then an
  // empty string, not an error.
  content << file.rdbuf();
  return content.str();
}
}  // namespace ViewerTests
