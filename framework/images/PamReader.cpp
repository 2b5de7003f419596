/*
 * Reads a PAM image from a file or memory by taking a copy of the whole content and parsing it in
 * place. Each entry point empties the view before replacing the bytes it may refer to, then runs
 * the same parser. The parser checks the header, requires the remaining bytes to match the
 * declared size exactly, and sets the view either on the raster inside the content or on a
 * separately allocated copy. On a little-endian machine, 16-bit samples are finally swapped
 * through that view.
 */
#include "framework/images/PamReader.h"

#include <stdint.h>
#include <string.h>

#include <limits>
#include <map>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/Toolbox.h"

namespace Morvane
{
namespace
{
const std::string HEADER_END_ = "ENDHDR\n";

// Looks up a required header number. A missing key, text that is not an integer, a value beyond
// int and a negative one all end as BadFileFormat; zero is accepted.
unsigned int ReadNumber(const std::map<std::string, std::string>& keys, const char* key)
{
  std::map<std::string, std::string>::const_iterator found = keys.find(key);
  if (found == keys.end())
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  int value;
  try
  {
    value = boost::lexical_cast<int>(found->second);
  }
  catch (boost::bad_lexical_cast&)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  if (value < 0)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  return static_cast<unsigned int>(value);
}
}  // namespace

PamReader::PamReader(bool enforceAligned) : enforceAligned_(enforceAligned) {}

void PamReader::ReadFromFile(const std::string& path)
{
  AssignEmpty(PixelFormat_Grayscale8);
  SystemToolbox::ReadFile(content_, path);
  ParseContent();
}

void PamReader::ReadFromMemory(const std::string& buffer)
{
  AssignEmpty(PixelFormat_Grayscale8);
  content_.assign(buffer);
  ParseContent();
}

void PamReader::ReadFromMemory(const void* buffer, size_t size)
{
  AssignEmpty(PixelFormat_Grayscale8);
  content_.assign(reinterpret_cast<const char*>(buffer), size);
  ParseContent();
}

void PamReader::ParseContent()
{
  const size_t headerSize = content_.find(HEADER_END_);
  if (content_.empty() || headerSize == std::string::npos)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  std::vector<std::string> lines;
  Toolbox::TokenizeString(lines, content_.substr(0, headerSize), '\n');
  // The text before the marker must end with a line break, which makes its last token empty. A
  // marker found in the middle of a line leaves a non-empty last token and is refused.
  if (lines.size() < 2 || lines.front() != "P7" || !lines.back().empty())
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  std::map<std::string, std::string> keys;
  // Skips the "P7" line and the empty last token. Each line between them must be one key and one
  // value, so a blank line is refused; a repeated key keeps its last value.
  for (size_t i = 1; i + 1 < lines.size(); i++)
  {
    std::vector<std::string> pair;
    Toolbox::TokenizeString(pair, lines[i], ' ');
    if (pair.size() != 2)
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
    keys[pair[0]] = pair[1];
  }

  const unsigned int width = ReadNumber(keys, "WIDTH");
  const unsigned int height = ReadNumber(keys, "HEIGHT");
  const unsigned int depth = ReadNumber(keys, "DEPTH");
  const unsigned int maxValue = ReadNumber(keys, "MAXVAL");

  std::map<std::string, std::string>::const_iterator tupleType = keys.find("TUPLTYPE");
  if (tupleType == keys.end())
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  // The tuple type and the depth have to agree: "RGB" with a depth of 1 is refused as not
  // implemented, not read as grey.
  const bool grey = (tupleType->second == "GRAYSCALE" && depth == 1);
  const bool rgb = (tupleType->second == "RGB" && depth == 3);
  if ((!grey && !rgb) || (maxValue != 255 && maxValue != 65535))
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  const unsigned int bytesPerSample = (maxValue == 255 ? 1 : 2);
  PixelFormat format;
  if (grey)
  {
    format = (bytesPerSample == 1 ? PixelFormat_Grayscale8 : PixelFormat_Grayscale16);
  }
  else
  {
    format = (bytesPerSample == 1 ? PixelFormat_RGB24 : PixelFormat_RGB48);
  }

  // The raster is already in memory, so any size that the content holds is
  // accepted, 4 GiB or more included; only a row beyond the 32-bit pitch of
  // a view is refused. The numbers are below 2^31, so neither product wraps
  // in 64 bits.
  const uint64_t rowSize = static_cast<uint64_t>(width) * depth * bytesPerSample;
  // Also bounds the next product: a row below 2^32 bytes times a height below 2^31 stays under
  // 2^63. Three RGB pixels with a MAXVAL of 65535 make a row of 3 * 3 * 2 = 18 bytes.
  if (rowSize > std::numeric_limits<uint32_t>::max())
  {
    throw MorvaneException(ErrorCode_BadFileFormat,
                           "The rows of the PAM image are too large: " + std::to_string(width) +
                               "x" + std::to_string(height),
                           false);
  }
  const unsigned int pitch = static_cast<unsigned int>(rowSize);
  const uint64_t rasterSize = rowSize * height;

  // Both missing and surplus bytes are refused. The subtraction cannot wrap, because the marker
  // was found inside the content.
  if (static_cast<uint64_t>(content_.size() - headerSize - HEADER_END_.size()) != rasterSize)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  // The raster is the tail of the content, so its address depends on the header's length and may
  // be odd even for 16-bit samples.
  uint8_t* raster = reinterpret_cast<uint8_t*>(&content_[0]) + (content_.size() - rasterSize);

  {
    const intptr_t address = reinterpret_cast<intptr_t>(raster);
    LOG(TRACE) << "PamReader::ParseContent() image address = " << address
               << (address % 8 != 0 ? " (not a multiple of 8!)" : "");
  }

  if (enforceAligned_)
  {
    // Releases the copy of an earlier read before a new one is allocated, so the two are not held
    // together. An image without pixels keeps the null pointer.
    alignedImageBuffer_.reset();
    if (rasterSize > 0)
    {
      alignedImageBuffer_.reset(malloc(rasterSize));
      if (alignedImageBuffer_ == nullptr)
      {
        throw MorvaneException(ErrorCode_NotEnoughMemory);
      }
      memcpy(alignedImageBuffer_.get(), raster, rasterSize);
    }

    // The raster pointer refers to these bytes, so they are dropped only after the copy, and the
    // view is set on the new block.
    content_.clear();
    AssignWritable(format, width, height, pitch, alignedImageBuffer_.get());
  }
  else
  {
    AssignWritable(format, width, height, pitch, rasterSize > 0 ? raster : nullptr);
  }

  // PAM stores 16-bit samples with the high byte first, so the bytes 0x01 0x02 mean 258 and must
  // become 0x02 0x01 here. The swap works in place on the reader's own copy, and rowSize is even
  // because each sample has two bytes.
  if (bytesPerSample == 2 && Toolbox::DetectEndianness() == Endianness_Little)
  {
    for (unsigned int y = 0; y < height; y++)
    {
      uint8_t* p = reinterpret_cast<uint8_t*>(GetRow(y));
      for (uint64_t i = 0; i < rowSize; i += 2)
      {
        const uint8_t tmp = p[i];
        p[i] = p[i + 1];
        p[i + 1] = tmp;
      }
    }
  }
}
}  // namespace Morvane
