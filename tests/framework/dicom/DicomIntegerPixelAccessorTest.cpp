/*
 * Checks the sample values read out of raw pixel buffers: bit depths, signs and shifts, planar and
 * interleaved colours, packed one-bit images, frames, and the layouts that are refused. A test
 * describes its image in a Layout, MakeMap turns that into attributes, and the accessor is built
 * from the map and a separate buffer with its size. The bytes are little endian. The last test
 * takes both the attributes and the pixels from encoded files.
 */
#include "framework/dicom/DicomIntegerPixelAccessor.h"

#include "framework/dicom/DicomMap.h"
#include "tests/framework/core/LogCapture.h"
#include "tests/framework/dicom/DcmtkFiles.h"
#include "tests/framework/dicom/TestSupport.h"

#include <gtest/gtest.h>

using Morvane::DicomIntegerPixelAccessor;
using Morvane::DicomMap;
using MorvaneTests::CatchMorvane;

namespace
{
// The defaults describe one unsigned 16-bit pixel, 2 bytes in all. The three bit fields do not
// follow each other: a test that lowers bitsAllocated to 8 must also set bitsStored and highBit,
// since a high bit left at 15 would be refused.
struct Layout
{
  unsigned width = 1;
  unsigned height = 1;
  unsigned samples = 1;
  unsigned bitsAllocated = 16;
  unsigned bitsStored = 16;
  unsigned highBit = 15;
  bool isSigned = false;
  bool planar = false;
  unsigned frames = 1;
};

// Writes every attribute of the layout, so nothing here relies on the defaults of
// DicomImageInformation.
void MakeMap(DicomMap& map, const Layout& layout)
{
  map.SetValue(Morvane::DICOM_TAG_COLUMNS, std::to_string(layout.width), false);
  map.SetValue(Morvane::DICOM_TAG_ROWS, std::to_string(layout.height), false);
  map.SetValue(Morvane::DICOM_TAG_SAMPLES_PER_PIXEL, std::to_string(layout.samples), false);
  map.SetValue(Morvane::DICOM_TAG_BITS_ALLOCATED, std::to_string(layout.bitsAllocated), false);
  map.SetValue(Morvane::DICOM_TAG_BITS_STORED, std::to_string(layout.bitsStored), false);
  map.SetValue(Morvane::DICOM_TAG_HIGH_BIT, std::to_string(layout.highBit), false);
  map.SetValue(Morvane::DICOM_TAG_PIXEL_REPRESENTATION, layout.isSigned ? "1" : "0", false);
  map.SetValue(Morvane::DICOM_TAG_PLANAR_CONFIGURATION, layout.planar ? "1" : "0", false);
  map.SetValue(Morvane::DICOM_TAG_NUMBER_OF_FRAMES, std::to_string(layout.frames), false);
}

// The first sample of a one-pixel image holding the bytes.
int32_t FirstValue(const Layout& layout, const std::string& bytes)
{
  DicomMap map;
  MakeMap(map, layout);
  DicomIntegerPixelAccessor accessor(map, bytes.data(), bytes.size());
  return accessor.GetValue(0, 0, 0);
}
}  // namespace

TEST(DicomIntegerPixelAccessor, SignsShiftsAndDepths)
{
  struct Case
  {
    unsigned bitsAllocated;
    unsigned bitsStored;
    unsigned highBit;
    bool isSigned;
    std::string bytes;
    int32_t value;
  };
  // A value is shifted right by highBit + 1 - bitsStored, cut to the stored bits and, when signed,
  // extended from the top one. With 12 bits ending at bit 15, the bytes f0 ff are 0xfff0, shifted
  // by 4 to 0xfff, which is -1. Unsigned ff ff ending at bit 11 loses its upper four bits and
  // gives 4095. With 31 signed bits, 0x40000000 is the sign bit alone: 2^30 - 2^31 = -1073741824.
  // The sizes are explicit because some of the strings contain nulls.
  const Case cases[] = {
      {16, 12, 11, true, std::string("\xff\x0f", 2), -1},
      {16, 12, 11, true, std::string("\xff\x07", 2), 2047},
      {16, 12, 11, true, std::string("\x00\x08", 2), -2048},
      {16, 12, 15, true, std::string("\xf0\xff", 2), -1},
      {16, 12, 11, false, std::string("\xff\xff", 2), 4095},
      {16, 16, 15, false, std::string("\x34\x12", 2), 4660},
      {16, 8, 7, false, std::string("\x34\x12", 2), 52},
      {16, 16, 15, true, std::string("\x00\x80", 2), -32768},
      {8, 8, 7, true, std::string("\x80", 1), -128},
      {24, 24, 23, false, std::string("\x01\x02\x03", 3), 0x030201},
      {32, 31, 30, false, std::string("\xff\xff\xff\x7f", 4), 2147483647},
      {32, 31, 30, true, std::string("\x00\x00\x00\x40", 4), -1073741824},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.bitsStored) + " bits stored, high bit " +
                 std::to_string(c.highBit));
    Layout layout;
    layout.bitsAllocated = c.bitsAllocated;
    layout.bitsStored = c.bitsStored;
    layout.highBit = c.highBit;
    layout.isSigned = c.isSigned;
    EXPECT_EQ(c.value, FirstValue(layout, c.bytes));
  }
}

TEST(DicomIntegerPixelAccessor, PlanarAndInterleavedSamples)
{
  // The same six bytes are read in both orders. As planes of two pixels they are 01 02, 03 04 and
  // 05 06; as interleaved pixels they are 01 02 03 and 04 05 06.
  const std::string bytes("\x01\x02\x03\x04\x05\x06", 6);
  Layout layout;
  layout.width = 2;
  layout.samples = 3;
  layout.bitsAllocated = 8;
  layout.bitsStored = 8;
  layout.highBit = 7;

  layout.planar = true;
  DicomMap planarMap;
  MakeMap(planarMap, layout);
  DicomIntegerPixelAccessor planar(planarMap, bytes.data(), bytes.size());
  EXPECT_EQ(2, planar.GetValue(1, 0, 0));
  EXPECT_EQ(3, planar.GetValue(0, 0, 1));
  // Two planes of 2 bytes, then one pixel: offset 2 x 2 + 1 = 5, which holds 6.
  EXPECT_EQ(6, planar.GetValue(1, 0, 2));

  layout.planar = false;
  DicomMap interleavedMap;
  MakeMap(interleavedMap, layout);
  DicomIntegerPixelAccessor interleaved(interleavedMap, bytes.data(), bytes.size());
  // One pixel of 3 samples, then one sample: offset 1 x 3 + 1 = 4, which holds 5.
  EXPECT_EQ(5, interleaved.GetValue(1, 0, 1));
  EXPECT_EQ(3, interleaved.GetValue(0, 0, 2));

  int32_t minValue = 0;
  int32_t maxValue = 0;
  // The extremes span the samples of all channels, not those of one.
  interleaved.GetExtremeValues(minValue, maxValue);
  EXPECT_EQ(1, minValue);
  EXPECT_EQ(6, maxValue);
}

TEST(DicomIntegerPixelAccessor, OneBitImages)
{
  Layout layout;
  layout.width = 16;
  layout.height = 2;
  layout.bitsAllocated = 1;
  layout.bitsStored = 1;
  layout.highBit = 0;
  DicomMap map;
  MakeMap(map, layout);
  // Each row of 16 pixels takes 2 bytes, and the lowest bit of a byte is its leftmost pixel. So 01
  // sets pixel 0, 80 sets pixel 15, and the second row, 00 ff, is dark up to pixel 7 and set from
  // pixel 8.
  const std::string bytes("\x01\x80\x00\xff", 4);
  DicomIntegerPixelAccessor accessor(map, bytes.data(), bytes.size());

  // A set bit reads as 255 rather than 1, the full range of an 8-bit gray value.
  EXPECT_EQ(255, accessor.GetValue(0, 0, 0));
  for (unsigned x = 1; x < 8; x++)
  {
    EXPECT_EQ(0, accessor.GetValue(x, 0, 0)) << x;
  }
  EXPECT_EQ(255, accessor.GetValue(15, 0, 0));
  EXPECT_EQ(0, accessor.GetValue(7, 1, 0));
  EXPECT_EQ(255, accessor.GetValue(8, 1, 0));
}

TEST(DicomIntegerPixelAccessor, FramesAndBufferSize)
{
  Layout layout;
  layout.width = 2;
  layout.frames = 2;
  DicomMap map;
  MakeMap(map, layout);
  // Two frames of two 16-bit pixels: 1 and 7, then 9 and 7.
  const std::string bytes("\x01\x00\x07\x00\x09\x00\x07\x00", 8);

  // The frames need 2 x 2 x 2 = 8 bytes, and the constructor refuses a buffer that is one byte
  // short.
  EXPECT_EQ(
      Morvane::ErrorCode_BadFileFormat,
      CatchMorvane([&] { DicomIntegerPixelAccessor a(map, bytes.data(), 7); }).GetErrorCode());

  // Surplus bytes are accepted but must not be read as pixels: two of these letters taken as one
  // sample would far exceed the expected maximum of 7.
  const std::string longer = bytes + "extra";
  DicomIntegerPixelAccessor accessor(map, longer.data(), longer.size());
  int32_t minValue = 0;
  int32_t maxValue = 0;
  accessor.GetExtremeValues(minValue, maxValue);
  EXPECT_EQ(1, minValue);
  EXPECT_EQ(7, maxValue);

  // The chosen frame stays in force for both GetValue and GetExtremeValues. Frames count from 0,
  // so 2 is out of range for two frames.
  accessor.SetCurrentFrame(1);
  EXPECT_EQ(9, accessor.GetValue(0, 0, 0));
  accessor.GetExtremeValues(minValue, maxValue);
  EXPECT_EQ(7, minValue);
  EXPECT_EQ(9, maxValue);
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CatchMorvane([&] { accessor.SetCurrentFrame(2); }).GetErrorCode());

  // Without columns the image needs no bytes, so a size of 0 is accepted. The 5s show that the
  // extremes of an empty image are set to 0 rather than left alone.
  layout.width = 0;
  DicomMap empty;
  MakeMap(empty, layout);
  DicomIntegerPixelAccessor nothing(empty, bytes.data(), 0);
  minValue = 5;
  maxValue = 5;
  nothing.GetExtremeValues(minValue, maxValue);
  EXPECT_EQ(0, minValue);
  EXPECT_EQ(0, maxValue);
}

// Sizes that overflow are refused before any pixel is addressed.
TEST(DicomIntegerPixelAccessor, RefusedLayouts)
{
  Morvane::LogCapture log;
  const std::string bytes(16, '\0');
  struct Case
  {
    const char* name;
    Layout layout;
    Morvane::ErrorCode code;
  };
  std::vector<Case> cases;

  // One frame alone is too large: (2^32 - 1)^2 pixels of 2 bytes come to nearly 2^65 bytes.
  Case overflow{"a frame overflowing 64 bits", Layout(), Morvane::ErrorCode_BadFileFormat};
  overflow.layout.width = 4294967295u;
  overflow.layout.height = 4294967295u;
  overflow.layout.frames = 4294967295u;
  cases.push_back(overflow);

  // Here a single frame of 2^33 bytes fits in 64 bits, and only the product with 2^32 - 1 frames
  // goes beyond them.
  Case framesOverflow{"all frames overflowing 64 bits", Layout(), Morvane::ErrorCode_BadFileFormat};
  framesOverflow.layout.width = 65536;
  framesOverflow.layout.height = 65536;
  framesOverflow.layout.frames = 4294967295u;
  cases.push_back(framesOverflow);

  // Values are returned as int32_t, which can't hold every unsigned 32-bit sample. 31 stored bits
  // are still read in SignsShiftsAndDepths.
  Case thirtyTwo{"32 bits stored", Layout(), Morvane::ErrorCode_NotImplemented};
  thirtyTwo.layout.bitsAllocated = 32;
  thirtyTwo.layout.bitsStored = 32;
  thirtyTwo.layout.highBit = 31;
  cases.push_back(thirtyTwo);

  // The width of 8 is valid for one-bit pixels, so the refusal comes from the three samples.
  Case colourBits{"three one-bit samples", Layout(), Morvane::ErrorCode_IncompatibleImageFormat};
  colourBits.layout.width = 8;
  colourBits.layout.samples = 3;
  colourBits.layout.bitsAllocated = 1;
  colourBits.layout.bitsStored = 1;
  colourBits.layout.highBit = 0;
  cases.push_back(colourBits);

  Case highBit{"high bit beyond the allocated bits", Layout(), Morvane::ErrorCode_BadFileFormat};
  highBit.layout.highBit = 20;
  cases.push_back(highBit);

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    DicomMap map;
    MakeMap(map, c.layout);
    EXPECT_EQ(c.code,
              CatchMorvane([&] { DicomIntegerPixelAccessor a(map, bytes.data(), bytes.size()); })
                  .GetErrorCode());
  }
}

// Pixels that another toolkit encoded, read through the map of its DICOM JSON model.
TEST(DicomIntegerPixelAccessor, ReadsPixelsThatAnotherToolkitWrote)
{
  // Shared by both dumps, a 2 by 2 image; each dump adds its own sample layout and pixels.
  const std::string header =
      "(0008,0016) UI =SecondaryCaptureImageStorage\n"
      "(0008,0018) UI [1.2.3]\n"
      "(0028,0004) CS [MONOCHROME2]\n"
      "(0028,0010) US 2\n"
      "(0028,0011) US 2\n";

  DicomMap signed12;
  MorvaneTests::ReadMapOfFile(
      signed12, MorvaneTests::WriteDicomFromDump(header + "(0028,0002) US 1\n"
                                                          "(0028,0100) US 16\n"
                                                          "(0028,0101) US 12\n"
                                                          "(0028,0102) US 11\n"
                                                          "(0028,0103) US 1\n"
                                                          "(7fe0,0010) OW 0001\\0ffe\\07ff\\0800\n",
                                                 "+te"));
  // A reference into the map, whose data the accessor is given as a pointer, so signed12 must stay
  // alive and unchanged while "grey" is in use.
  const std::string& pixels = signed12.GetValue(Morvane::DICOM_TAG_PIXEL_DATA).GetContent();
  DicomIntegerPixelAccessor grey(signed12, pixels.data(), pixels.size());
  EXPECT_EQ(1, grey.GetValue(0, 0, 0));
  // The word 0ffe has bit 11 set, the sign bit of a 12-bit sample: 4094 - 4096 = -2.
  EXPECT_EQ(-2, grey.GetValue(1, 0, 0));
  EXPECT_EQ(2047, grey.GetValue(0, 1, 0));
  EXPECT_EQ(-2048, grey.GetValue(1, 1, 0));

  DicomMap planarRgb;
  MorvaneTests::ReadMapOfFile(
      planarRgb, MorvaneTests::WriteDicomFromDump(
                     header + "(0028,0002) US 3\n"
                              "(0028,0006) US 1\n"
                              "(0028,0100) US 8\n"
                              "(0028,0101) US 8\n"
                              "(0028,0102) US 7\n"
                              "(0028,0103) US 0\n"
                              "(7fe0,0010) OB 00\\01\\02\\03\\10\\11\\12\\13\\20\\21\\22\\23\n",
                     "+te"));
  const std::string& rgb = planarRgb.GetValue(Morvane::DICOM_TAG_PIXEL_DATA).GetContent();
  DicomIntegerPixelAccessor colour(planarRgb, rgb.data(), rgb.size());
  // In these bytes the first hexadecimal digit is the plane and the second the pixel, counted as 2
  // x y + x. Column 0 of row 1 in channel 1 is therefore pixel 2 of plane 1, 0x12.
  EXPECT_EQ(0x03, colour.GetValue(1, 1, 0));
  EXPECT_EQ(0x12, colour.GetValue(0, 1, 1));
  EXPECT_EQ(0x21, colour.GetValue(1, 0, 2));
}
