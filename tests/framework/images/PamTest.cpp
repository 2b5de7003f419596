/*
 * Checks PAM output against headers spelled out by hand, and feeds the reader both that output and
 * crafted text. A file is a text header followed by rows without padding, with 16-bit samples
 * stored high byte first. The reader has two modes chosen at construction: one gives a view of the
 * pixels inside the content it keeps, the other copies them to an aligned buffer. Error tests
 * separate malformed files, expected as BadFileFormat, from well-formed but unsupported ones,
 * expected as NotImplemented.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "framework/core/MorvaneException.h"
#include "framework/core/TemporaryFile.h"
#include "framework/images/Image.h"
#include "framework/images/PamReader.h"
#include "framework/images/PamWriter.h"
#include "tests/common/ImageTestSupport.h"

using namespace Morvane;

using MorvaneTests::CodeOf;
using MorvaneTests::FillNoise;
using MorvaneTests::SameBytes;

namespace
{
std::string Encode(const ImageAccessor& image)
{
  return MorvaneTests::EncodeWith<PamWriter>(image);
}

// Builds the header with its keys in the order the writer uses, so it serves both as expected
// output and as a base for reader input. The raster follows the last newline directly. The first
// width digit is at index 9, after "P7", a newline and "WIDTH ", which the malformed cases rely on
// when they replace it.
std::string Header(unsigned int width, unsigned int height, unsigned int depth,
                   unsigned int maxValue, const char* tupleType)
{
  return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
         std::to_string(depth) + "\nMAXVAL " + std::to_string(maxValue) + "\nTUPLTYPE " +
         tupleType + "\nENDHDR\n";
}
}  // namespace

TEST(PamWriter, WritesHeaderThenRowsMostSignificantByteFirst)
{
  Image image(PixelFormat_Grayscale16, 2, 1, false);
  uint16_t* p = reinterpret_cast<uint16_t*>(image.GetRow(0));
  p[0] = 0x0102;
  p[1] = 0x0304;

  // The value 0x0102 must appear as the bytes 01 02 whatever the byte order of the host.
  EXPECT_EQ(Header(2, 1, 1, 65535, "GRAYSCALE") + std::string("\x01\x02\x03\x04", 4),
            Encode(image));

  // The raster follows a header of odd length: 16-bit samples are read from the aligned copy.
  PamReader reader(true);
  // This header has 67 characters, so the samples start at an odd offset. Reading them back as
  // 0x0102 and 0x0304 also shows that the reader undoes the byte order of the file.
  reader.ReadFromMemory(Encode(image));
  ASSERT_EQ(PixelFormat_Grayscale16, reader.GetFormat());
  ASSERT_EQ(2u, reader.GetWidth());
  ASSERT_EQ(1u, reader.GetHeight());
  const uint16_t* q = reinterpret_cast<const uint16_t*>(reader.GetConstRow(0));
  EXPECT_EQ(0x0102, q[0]);
  EXPECT_EQ(0x0304, q[1]);
}

TEST(PamWriter, HeaderOfEveryFormat)
{
  const struct
  {
    PixelFormat format;
    const char* header;
    // Signed 16-bit pixels come back as unsigned, since the header written for both is the same
    // and records no sign. The bytes are unchanged.
    PixelFormat readBack;
  } cases[] = {
      {PixelFormat_Grayscale8, "GRAYSCALE 1 255", PixelFormat_Grayscale8},
      {PixelFormat_Grayscale16, "GRAYSCALE 1 65535", PixelFormat_Grayscale16},
      {PixelFormat_SignedGrayscale16, "GRAYSCALE 1 65535", PixelFormat_Grayscale16},
      {PixelFormat_RGB24, "RGB 3 255", PixelFormat_RGB24},
      {PixelFormat_RGB48, "RGB 3 65535", PixelFormat_RGB48},
  };

  for (const auto& c : cases)
  {
    // A region of a wider image: its pitch exceeds its rows, which the file must not carry.
    Image whole(c.format, 7, 4, false);
    FillNoise(whole, 17);
    ImageAccessor region;
    whole.GetRegion(region, 1, 1, 5, 3);

    const std::string pam = Encode(region);
    char tupleType[16];
    unsigned int depth, maxValue;
    // The table packs three header fields into one string. The limit of 15 characters leaves room
    // for the terminating zero in tupleType.
    ASSERT_EQ(3, sscanf(c.header, "%15s %u %u", tupleType, &depth, &maxValue));
    const std::string header = Header(5, 3, depth, maxValue, tupleType);
    ASSERT_EQ(header, pam.substr(0, header.size())) << c.header;
    // The region has 5 * 3 = 15 pixels. For RGB48 the raster is 15 * 3 * 2 = 90 bytes, and a
    // larger file would mean that bytes beyond the region were written.
    EXPECT_EQ(header.size() + 15 * depth * (maxValue == 255 ? 1 : 2), pam.size()) << c.header;

    // The pixels must be the same whether they are viewed in place or copied.
    for (bool aligned : {false, true})
    {
      PamReader reader(aligned);
      reader.ReadFromMemory(pam);
      EXPECT_EQ(c.readBack, reader.GetFormat());
      EXPECT_TRUE(SameBytes(region, reader)) << c.header;
    }
  }
}

TEST(PamWriter, RefusesFormatsOutsideTheTable)
{
  for (PixelFormat format : {PixelFormat_Float32, PixelFormat_RGBA32, PixelFormat_BGRA32,
                             PixelFormat_Grayscale32, PixelFormat_RGBA64})
  {
    Image image(format, 2, 2, false);
    std::string target = "untouched";
    PamWriter writer;
    EXPECT_EQ(ErrorCode_NotImplemented,
              CodeOf([&] { IImageWriter::WriteToMemory(writer, target, image); }));
    // The refusal must come before anything is stored in the target.
    EXPECT_EQ("untouched", target);
  }
}

TEST(PamWriter, WritesFilesThatReadBack)
{
  Image image(PixelFormat_RGB24, 3, 2, false);
  FillNoise(image, 5);

  TemporaryFile file;
  PamWriter writer;
  IImageWriter::WriteToFile(writer, file.GetPath(), image);

  PamReader reader(true);
  reader.ReadFromFile(file.GetPath());
  EXPECT_TRUE(SameBytes(image, reader));

  // The directory does not exist, so the file cannot be created.
  EXPECT_EQ(ErrorCode_CannotWriteFile,
            CodeOf([&] { IImageWriter::WriteToFile(writer, "/nonexistent/x.pam", image); }));
}

TEST(PamReader, AlignedCopyOrViewIntoContent)
{
  Image image(PixelFormat_Grayscale8, 3, 3, false);
  FillNoise(image, 1);
  const std::string pam = Encode(image);

  PamReader inPlace(false);
  inPlace.ReadFromMemory(pam.data(), pam.size());
  const char* content = inPlace.GetContent().data();
  // The raster is the last 3 * 3 = 9 bytes of the file, so the pixel buffer must point that far
  // before the end of the reader's own content, without a copy.
  EXPECT_EQ(content + pam.size() - 9, inPlace.GetConstBuffer());
  EXPECT_FALSE(inPlace.IsReadOnly());

  PamReader aligned(true);
  aligned.ReadFromMemory(pam);
  // Once the pixels have their own buffer, the file content is not kept.
  EXPECT_TRUE(aligned.GetContent().empty());
  // An address that is a multiple of 8 suits samples wider than a byte, wherever the raster began
  // in the file.
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(aligned.GetConstBuffer()) % 8);
  EXPECT_TRUE(SameBytes(image, aligned));

  // A second read replaces the first.
  Image other(PixelFormat_RGB24, 1, 2, false);
  FillNoise(other, 2);
  // The second image differs in format and size, so anything left over from the first would show.
  aligned.ReadFromMemory(Encode(other));
  EXPECT_EQ(PixelFormat_RGB24, aligned.GetFormat());
  EXPECT_TRUE(SameBytes(other, aligned));
}

TEST(PamReader, AcceptsKeysInAnyOrderAndEmptyImages)
{
  const std::string reordered =
      "P7\nTUPLTYPE RGB\nMAXVAL 255\nDEPTH 3\nHEIGHT 1\nWIDTH 2\nWIDTH 1\nENDHDR\nabc";
  PamReader reader(false);
  // WIDTH appears twice and the last value counts: 1 x 1 pixel of depth 3 matches the three bytes
  // "abc", whereas a width of 2 would need six.
  reader.ReadFromMemory(reordered);
  ASSERT_EQ(PixelFormat_RGB24, reader.GetFormat());
  ASSERT_EQ(1u, reader.GetWidth());
  EXPECT_EQ(0, memcmp("abc", reader.GetConstRow(0), 3));

  for (bool aligned : {false, true})
  {
    PamReader empty(aligned);
    // A width of 0 needs no raster, so the header alone is a complete file, and the height is
    // still reported.
    empty.ReadFromMemory(Header(0, 5, 1, 255, "GRAYSCALE"));
    EXPECT_EQ(0u, empty.GetWidth());
    EXPECT_EQ(5u, empty.GetHeight());
  }
}

TEST(PamReader, RefusesMalformedFiles)
{
  // Fits a 2 x 2 image of one byte per pixel, or one pixel of depth 4. Where a case carries a
  // raster of the right size, the refusal must come from the named defect and not from the length.
  const std::string raster4(4, 'x');
  // The number beyond 32 bits is 2^32 + 2: cut to 32 bits it would be 2, and the file would look
  // valid. The raster cases set the limits on both sides, as 3 and 5 bytes are refused where 4 are
  // needed. The last four cases are consistent in length but use a maximum value, tuple type or
  // depth outside the supported combinations, so they expect the other code.
  const struct
  {
    const char* name;
    std::string content;
    ErrorCode expected;
  } cases[] = {
      {"empty", "", ErrorCode_BadFileFormat},
      {"no delimiter", "P7\nWIDTH 2\n", ErrorCode_BadFileFormat},
      {"first line P6",
       "P6\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + raster4,
       ErrorCode_BadFileFormat},
      {"delimiter right after P7 without newline", "P7ENDHDR\n", ErrorCode_BadFileFormat},
      {"two blanks",
       "P7\nWIDTH  2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + raster4,
       ErrorCode_BadFileFormat},
      {"comment line",
       "P7\n# made by hand\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\n"
       "TUPLTYPE GRAYSCALE\nENDHDR\n" +
           raster4,
       ErrorCode_BadFileFormat},
      {"lower-case key",
       "P7\nwidth 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n"
       "ENDHDR\n" +
           raster4,
       ErrorCode_BadFileFormat},
      {"missing height", "P7\nWIDTH 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + raster4,
       ErrorCode_BadFileFormat},
      {"no tuple type", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n" + raster4,
       ErrorCode_BadFileFormat},
      {"negative width", Header(0, 2, 1, 255, "GRAYSCALE").replace(9, 1, "-2") + raster4,
       ErrorCode_BadFileFormat},
      {"number with a fraction", Header(2, 2, 1, 255, "GRAYSCALE").replace(9, 1, "2.0") + raster4,
       ErrorCode_BadFileFormat},
      {"number beyond 32 bits",
       Header(2, 2, 1, 255, "GRAYSCALE").replace(9, 1, "4294967298") + raster4,
       ErrorCode_BadFileFormat},
      {"raster one byte short", Header(2, 2, 1, 255, "GRAYSCALE") + "xxx", ErrorCode_BadFileFormat},
      {"raster one byte long", Header(2, 2, 1, 255, "GRAYSCALE") + "xxxxx",
       ErrorCode_BadFileFormat},
      {"maximum value 1", Header(2, 2, 1, 1, "GRAYSCALE") + raster4, ErrorCode_NotImplemented},
      {"tuple type RGB_ALPHA", Header(1, 1, 4, 255, "RGB_ALPHA") + raster4,
       ErrorCode_NotImplemented},
      {"depth 4 with RGB", Header(1, 1, 4, 255, "RGB") + raster4, ErrorCode_NotImplemented},
      {"depth 3 with GRAYSCALE", Header(1, 1, 3, 255, "GRAYSCALE") + "xxx",
       ErrorCode_NotImplemented},
  };

  for (const auto& c : cases)
  {
    PamReader reader(false);
    // A new reader for each case keeps one refusal from affecting the next, and the name tells
    // which entry failed.
    EXPECT_EQ(c.expected, CodeOf([&] { reader.ReadFromMemory(c.content); })) << c.name;
  }
}

TEST(PamReader, RefusesRastersThatCannotBeHeld)
{
  // Sizes whose pitch or raster wraps in 32 bits must not be taken for the small raster that
  // follows: computed modulo 2^32, each of them matches it.
  const struct
  {
    const char* name;
    unsigned int width;
    unsigned int height;
    unsigned int depth;
    unsigned int maxValue;
    const char* tupleType;
    const char* raster;
  } cases[] = {
      {"raster of 2^32 + 4 bytes", 1073741825, 4, 1, 255, "GRAYSCALE", "xxxx"},
      {"pitch of 2^33 + 4 bytes", 1431655766, 1, 3, 65535, "RGB", "xxxx"},
      {"raster of exactly 2^32 bytes", 65536, 65536, 1, 255, "GRAYSCALE", ""},
  };

  for (const auto& c : cases)
  {
    // Uses the copying mode, where a wrapped size would also give too small a buffer for the
    // declared image.
    PamReader reader(true);
    EXPECT_EQ(ErrorCode_BadFileFormat,
              CodeOf(
                  [&] {
                    reader.ReadFromMemory(
                        Header(c.width, c.height, c.depth, c.maxValue, c.tupleType) + c.raster);
                  }))
        << c.name;
  }
}

// A path that cannot be read keeps the error code of the file access and is not reported as a bad
// format.
TEST(PamReader, FileErrorsPassOn)
{
  PamReader reader(false);
  EXPECT_EQ(ErrorCode_RegularFileExpected,
            CodeOf([&] { reader.ReadFromFile("/nonexistent/image.pam"); }));
}
