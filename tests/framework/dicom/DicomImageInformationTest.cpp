/*
 * Checks how an image description is derived from the text attributes of a DICOM map: defaults,
 * refusals, frame size, pixel format and the value representation guessed for pixel data. Most
 * tests fill an Attributes value, change the fields in question and pass it to Read, which returns
 * the constructed object, or to Refusal, which returns the exception thrown by the constructor.
 * Some errors appear only when a getter is called, and those tests wrap the getter itself. The
 * last test takes its maps from encoded files instead of hand-written texts.
 */
#include "framework/dicom/DicomImageInformation.h"

#include "framework/dicom/DicomMap.h"
#include "tests/fixtures/SlideFixtures.h"
#include "tests/framework/core/LogCapture.h"
#include "tests/framework/dicom/DcmtkFiles.h"
#include "tests/framework/dicom/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using Morvane::DicomImageInformation;
using Morvane::DicomMap;
using Morvane::DicomTag;
using MorvaneTests::CatchMorvane;

namespace
{
// Attribute texts for MakeMap, where a null pointer leaves the tag out of the map. The defaults
// describe a 16 by 8 image with 8 bits allocated, and the fields left null are those that the
// constructor can do without. Only pointers are held, so the texts must outlive the struct; the
// tests use string literals.
struct Attributes
{
  const char* columns = "16";
  const char* rows = "8";
  const char* bitsAllocated = "8";
  const char* samplesPerPixel = nullptr;
  const char* bitsStored = nullptr;
  const char* highBit = nullptr;
  const char* pixelRepresentation = nullptr;
  const char* planarConfiguration = nullptr;
  const char* numberOfFrames = nullptr;
  const char* photometric = nullptr;
};

void SetIfGiven(DicomMap& map, const DicomTag& tag, const char* value)
{
  // Only a null pointer skips the tag. Any other text is stored as given, even one that is no
  // number, so that the refusal tests can reach the parser.
  if (value != nullptr)
  {
    map.SetValue(tag, value, false);
  }
}

// A map holding the given attributes as texts.
void MakeMap(DicomMap& map, const Attributes& a)
{
  // Starting from an empty map makes a null field mean an absent tag, even when the caller's map
  // was already in use.
  map.Clear();
  SetIfGiven(map, Morvane::DICOM_TAG_COLUMNS, a.columns);
  SetIfGiven(map, Morvane::DICOM_TAG_ROWS, a.rows);
  SetIfGiven(map, Morvane::DICOM_TAG_BITS_ALLOCATED, a.bitsAllocated);
  SetIfGiven(map, Morvane::DICOM_TAG_SAMPLES_PER_PIXEL, a.samplesPerPixel);
  SetIfGiven(map, Morvane::DICOM_TAG_BITS_STORED, a.bitsStored);
  SetIfGiven(map, Morvane::DICOM_TAG_HIGH_BIT, a.highBit);
  SetIfGiven(map, Morvane::DICOM_TAG_PIXEL_REPRESENTATION, a.pixelRepresentation);
  SetIfGiven(map, Morvane::DICOM_TAG_PLANAR_CONFIGURATION, a.planarConfiguration);
  SetIfGiven(map, Morvane::DICOM_TAG_NUMBER_OF_FRAMES, a.numberOfFrames);
  SetIfGiven(map, Morvane::DICOM_TAG_PHOTOMETRIC_INTERPRETATION, a.photometric);
}

// The map is local and is destroyed on return, so every getter called on the result also depends
// on the object keeping no reference into the map.
std::unique_ptr<DicomImageInformation> Read(const Attributes& a)
{
  DicomMap map;
  MakeMap(map, a);
  return std::unique_ptr<DicomImageInformation>(new DicomImageInformation(map));
}

// Covers the constructor alone. An error raised later by a getter, such as an overflowing frame
// size, needs its own CatchMorvane around that call.
Morvane::MorvaneException Refusal(const Attributes& a)
{
  DicomMap map;
  MakeMap(map, a);
  return CatchMorvane([&] { DicomImageInformation information(map); });
}
}  // namespace

TEST(DicomImageInformation, DefaultsOfAMinimalMap)
{
  Attributes a;
  a.columns = "512";
  a.rows = "256";
  a.bitsAllocated = "16";
  const std::unique_ptr<DicomImageInformation> information = Read(a);

  EXPECT_EQ(512u, information->GetWidth());
  EXPECT_EQ(256u, information->GetHeight());
  // Absent frame and sample counts both read as 1.
  EXPECT_EQ(1u, information->GetNumberOfFrames());
  EXPECT_EQ(1u, information->GetChannelCount());
  // Without Bits Stored, all 16 allocated bits count as stored; without High Bit, the top bit is
  // one less than that, 15.
  EXPECT_EQ(16u, information->GetBitsStored());
  EXPECT_EQ(15u, information->GetHighBit());
  EXPECT_FALSE(information->IsSigned());
  EXPECT_FALSE(information->IsPlanar());
  EXPECT_EQ(Morvane::PhotometricInterpretation_Unknown,
            information->GetPhotometricInterpretation());
  EXPECT_EQ(2u, information->GetBytesPerValue());
  // 512 columns x 256 rows x 2 bytes = 262144.
  EXPECT_EQ(262144u, information->GetFrameSize());
  EXPECT_EQ(0u, information->GetShift());

  // The preset format is a marker. The first extraction fails because no photometric
  // interpretation is known, and it must leave the variable as it was.
  Morvane::PixelFormat format = Morvane::PixelFormat_RGBA64;
  EXPECT_FALSE(information->ExtractPixelFormat(format, false));
  EXPECT_EQ(Morvane::PixelFormat_RGBA64, format);
  // Passing true ignores the photometric interpretation, so one unsigned 16-bit sample is enough
  // to choose the format.
  EXPECT_TRUE(information->ExtractPixelFormat(format, true));
  EXPECT_EQ(Morvane::PixelFormat_Grayscale16, format);

  // The caller owns the clone. Both a value read from the map and a derived one are compared.
  std::unique_ptr<DicomImageInformation> clone(information->Clone());
  EXPECT_EQ(512u, clone->GetWidth());
  EXPECT_EQ(262144u, clone->GetFrameSize());
}

TEST(DicomImageInformation, ReadingOfAttributes)
{
  Attributes a;
  // Of several values separated by a backslash, the first one counts: 512, not 256.
  a.columns = "512\\256";
  // Written in lower case to show that the term is matched whatever its case.
  a.photometric = "monochrome2";
  a.samplesPerPixel = "1";
  // With a single sample the planar configuration has no meaning, so even 5 is accepted.
  // RefusedAttributes shows that 2 is refused once there are three samples.
  a.planarConfiguration = "5";
  a.bitsAllocated = "16";
  a.bitsStored = "12";
  // Twelve bits that end at bit 13 begin at bit 2, hence the shift of 13 + 1 - 12 = 2 expected
  // below.
  a.highBit = "13";
  a.pixelRepresentation = "1";
  a.numberOfFrames = "3";
  std::unique_ptr<DicomImageInformation> information = Read(a);
  EXPECT_EQ(512u, information->GetWidth());
  EXPECT_EQ(Morvane::PhotometricInterpretation_Monochrome2,
            information->GetPhotometricInterpretation());
  EXPECT_FALSE(information->IsPlanar());
  EXPECT_TRUE(information->IsSigned());
  EXPECT_EQ(3u, information->GetNumberOfFrames());
  EXPECT_EQ(2u, information->GetShift());
  // Each 12-bit sample still fills its 16 allocated bits, so it counts as 2 bytes; the 8 rows come
  // from the defaults.
  EXPECT_EQ(512u * 8u * 2u, information->GetFrameSize());

  // A code string padded with a blank to an even length reads as the term.
  const char* const padded[] = {"MONOCHROME2 ", "RGB ", "PALETTE COLOR "};
  const Morvane::PhotometricInterpretation expected[] = {
      Morvane::PhotometricInterpretation_Monochrome2, Morvane::PhotometricInterpretation_RGB,
      Morvane::PhotometricInterpretation_Palette};
  for (size_t i = 0; i < 3; i++)
  {
    // The other attributes stay as set above, with one sample per pixel. Reading "RGB" therefore
    // also shows that the constructor does not compare the term with the sample count;
    // ExtractPixelFormat is where the two meet.
    a.photometric = padded[i];
    EXPECT_EQ(expected[i], Read(a)->GetPhotometricInterpretation()) << padded[i];
  }
  // An unrecognised term is no error at this stage: construction succeeds and the interpretation
  // is reported as unknown.
  a.photometric = "RGBX";
  EXPECT_EQ(Morvane::PhotometricInterpretation_Unknown, Read(a)->GetPhotometricInterpretation());

  // Back to the defaults, so that the 16-bit depth and the three frames set above do not affect
  // the planar case.
  a = Attributes();
  a.samplesPerPixel = "3";
  a.planarConfiguration = "1";
  information = Read(a);
  EXPECT_TRUE(information->IsPlanar());
  // Planar storage changes the order of the bytes, not their number: 16 x 8 x 3 = 384.
  EXPECT_EQ(16u * 8u * 3u, information->GetFrameSize());
}

TEST(DicomImageInformation, RefusedAttributes)
{
  Morvane::LogCapture log;
  struct Case
  {
    const char* name;
    Attributes attributes;
    Morvane::ErrorCode code;
    const char* details;
  };
  // The codes fall into groups: NotImplemented for attributes that are missing, unreadable or
  // store more bits than allocated, IncompatibleImageFormat for readable values outside the
  // supported set, and BadFileFormat for values that contradict each other.
  std::vector<Case> cases;
  auto add = [&cases](const char* name, Morvane::ErrorCode code, const char* details,
                      const std::function<void(Attributes&)>& change)
  {
    // Each case starts from the accepted defaults, so the change made by its function is the sole
    // reason for the refusal.
    Case c{name, Attributes(), code, details};
    change(c.attributes);
    cases.push_back(c);
  };

  add("no columns", Morvane::ErrorCode_NotImplemented, "",
      [](Attributes& a) { a.columns = nullptr; });
  add("rows not a number", Morvane::ErrorCode_NotImplemented, "",
      [](Attributes& a) { a.rows = "x"; });
  add("no bits allocated", Morvane::ErrorCode_NotImplemented, "",
      [](Attributes& a) { a.bitsAllocated = nullptr; });
  add("bits stored above allocated", Morvane::ErrorCode_NotImplemented, "",
      [](Attributes& a)
      {
        a.bitsAllocated = "16";
        a.bitsStored = "17";
      });
  add("frames not a number", Morvane::ErrorCode_NotImplemented, "",
      [](Attributes& a) { a.numberOfFrames = "abc"; });
  add("12 bits allocated", Morvane::ErrorCode_IncompatibleImageFormat,
      "Image not supported: 12 bits allocated", [](Attributes& a) { a.bitsAllocated = "12"; });
  add("no frames", Morvane::ErrorCode_IncompatibleImageFormat, "Image not supported (no frames)",
      [](Attributes& a) { a.numberOfFrames = "0"; });
  // Three samples are needed here, because the planar configuration is not checked for a single
  // sample.
  add("planar configuration 2", Morvane::ErrorCode_IncompatibleImageFormat,
      "Image not supported: planar configuration is 2",
      [](Attributes& a)
      {
        a.samplesPerPixel = "3";
        a.planarConfiguration = "2";
      });
  add("no samples", Morvane::ErrorCode_IncompatibleImageFormat,
      "Image not supported: samples per pixel is 0",
      [](Attributes& a) { a.samplesPerPixel = "0"; });
  // One stored bit is accepted when one bit is allocated, as in OneBitImages, but not inside an
  // 8-bit cell.
  add("one bit stored in 8", Morvane::ErrorCode_BadFileFormat, "",
      [](Attributes& a) { a.bitsStored = "1"; });
  // One-bit pixels are packed eight to a byte, and 17 columns would leave a row ending one bit
  // into its third byte.
  add("one-bit image 17 wide", Morvane::ErrorCode_BadFileFormat,
      "Bad number of columns for a black-and-white image",
      [](Attributes& a)
      {
        a.columns = "17";
        a.bitsAllocated = "1";
      });
  // Bits are numbered from 0, so 15 is the highest position in a 16-bit cell. The 16 stored bits
  // in the message come from the allocated bits, since the case gives no Bits Stored.
  add("high bit above the allocated bits", Morvane::ErrorCode_BadFileFormat,
      "Bad high bit: 16, with 16 bits stored in 16 bits allocated",
      [](Attributes& a)
      {
        a.bitsAllocated = "16";
        a.highBit = "16";
      });
  // Twelve bits ending at bit 10 would have to begin below bit 0; 11 is the lowest high bit that
  // leaves room for them.
  add("high bit below the stored bits", Morvane::ErrorCode_BadFileFormat,
      "Bad high bit: 10, with 12 bits stored in 16 bits allocated",
      [](Attributes& a)
      {
        a.bitsAllocated = "16";
        a.bitsStored = "12";
        a.highBit = "10";
      });

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Morvane::MorvaneException e = Refusal(c.attributes);
    EXPECT_EQ(c.code, e.GetErrorCode());
    EXPECT_EQ(std::string(c.details), e.GetDetails());
  }
}

TEST(DicomImageInformation, OneBitImages)
{
  Morvane::LogCapture log;
  Attributes a;
  a.columns = "16";
  a.rows = "3";
  a.bitsAllocated = "1";
  a.photometric = "MONOCHROME2";
  const std::unique_ptr<DicomImageInformation> information = Read(a);
  // 16 x 3 pixels are 48 bits, packed into 6 bytes.
  EXPECT_EQ(6u, information->GetFrameSize());
  EXPECT_EQ(0u, information->GetShift());
  Morvane::PixelFormat format;
  EXPECT_TRUE(information->ExtractPixelFormat(format, false));
  // The format describes unpacked pixels, one byte each, whereas the frame size above counts the
  // packed bytes. A buffer for decoded pixels can't be sized from GetFrameSize here.
  EXPECT_EQ(Morvane::PixelFormat_Grayscale8, format);

  // A one-bit sample is no whole number of bytes, so the getter throws instead of returning a
  // rounded value.
  const Morvane::MorvaneException e = CatchMorvane([&] { information->GetBytesPerValue(); });
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls, e.GetErrorCode());
  EXPECT_EQ(std::string("This call is incompatible with black-and-white images"), e.GetDetails());

  // The lambda holds both the construction and the size call, so the test fixes the error code but
  // not which of the two raises it.
  a.samplesPerPixel = "3";
  EXPECT_EQ(Morvane::ErrorCode_IncompatibleImageFormat,
            CatchMorvane([&] { Read(a)->GetFrameSize(); }).GetErrorCode());
}

// A frame whose bytes do not fit in 64 bits is refused rather than wrapped to a small size.
TEST(DicomImageInformation, FrameSizeOverflowIsRefused)
{
  Morvane::LogCapture log;
  Attributes a;
  // 4294967295 is the largest 32-bit value. Three such factors and 4 bytes per sample come to
  // nearly 2^98 bytes.
  a.columns = "4294967295";
  a.rows = "4294967295";
  a.bitsAllocated = "32";
  a.samplesPerPixel = "4294967295";
  // Construction stays outside CatchMorvane because it has to succeed: the product is checked when
  // the size is asked for.
  const std::unique_ptr<DicomImageInformation> information = Read(a);
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CatchMorvane([&] { information->GetFrameSize(); }).GetErrorCode());

  // One row of single samples needs 17179869180 bytes, which is beyond 32 bits but fits in 64, so
  // this size must be returned exactly.
  a.samplesPerPixel = "1";
  a.rows = "1";
  EXPECT_EQ(4u * 4294967295ull, Read(a)->GetFrameSize());
}

TEST(DicomImageInformation, PixelFormats)
{
  // One call of ExtractPixelFormat, with "ignore" as its second argument. Where "found" is false,
  // "format" is not compared with anything.
  struct Case
  {
    const char* photometric;
    const char* samples;
    const char* bitsAllocated;
    const char* bitsStored;
    const char* sign;
    bool ignore;
    bool found;
    Morvane::PixelFormat format;
  };
  // For a palette the format is that of the looked-up colours, so 8-bit indices give RGB24 and
  // 16-bit ones RGB48, and signed indices are refused. Grayscale accepts fewer stored than
  // allocated bits in 16 and 32 bits (12 in 16, 24 in 32) but not 6 in 8. Signed samples have a
  // format only at 16 bits. Ignoring the photometric interpretation lets YBR_FULL_422 pass as
  // RGB24, because the sample layout alone then decides.
  const Case cases[] = {
      {"PALETTE COLOR", "1", "8", "8", "0", false, true, Morvane::PixelFormat_RGB24},
      {"PALETTE COLOR", "1", "16", "16", "0", false, true, Morvane::PixelFormat_RGB48},
      {"PALETTE COLOR", "1", "16", "16", "1", false, false, Morvane::PixelFormat_RGB48},
      {"MONOCHROME2", "1", "8", "8", "0", false, true, Morvane::PixelFormat_Grayscale8},
      {"MONOCHROME1", "1", "32", "24", "0", false, true, Morvane::PixelFormat_Grayscale32},
      {"MONOCHROME2", "1", "32", "32", "1", false, false, Morvane::PixelFormat_Grayscale32},
      {"MONOCHROME2", "1", "16", "12", "0", false, true, Morvane::PixelFormat_Grayscale16},
      {"MONOCHROME2", "1", "16", "12", "1", false, true, Morvane::PixelFormat_SignedGrayscale16},
      {"YBR_FULL", "1", "16", "16", "1", true, true, Morvane::PixelFormat_SignedGrayscale16},
      {"MONOCHROME2", "1", "1", "1", "0", false, true, Morvane::PixelFormat_Grayscale8},
      {"MONOCHROME2", "1", "1", "1", "1", false, false, Morvane::PixelFormat_Grayscale8},
      {"RGB", "3", "16", "16", "0", false, true, Morvane::PixelFormat_RGB48},
      {"RGB", "3", "8", "8", "0", false, true, Morvane::PixelFormat_RGB24},
      {"YBR_FULL_422", "3", "8", "8", "0", false, false, Morvane::PixelFormat_RGB24},
      {"YBR_FULL_422", "3", "8", "8", "0", true, true, Morvane::PixelFormat_RGB24},
      {"MONOCHROME2", "3", "8", "8", "0", false, false, Morvane::PixelFormat_RGB24},
      {"RGB", "3", "8", "8", "1", false, false, Morvane::PixelFormat_RGB24},
      {"MONOCHROME2", "1", "24", "24", "0", false, false, Morvane::PixelFormat_RGB24},
      {"MONOCHROME2", "1", "8", "6", "0", false, false, Morvane::PixelFormat_RGB24},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.photometric) + " " + c.samples + " " + c.bitsAllocated + " " +
                 c.bitsStored + " " + c.sign + (c.ignore ? " ignoring" : ""));
    Attributes a;
    a.photometric = c.photometric;
    a.samplesPerPixel = c.samples;
    a.bitsAllocated = c.bitsAllocated;
    a.bitsStored = c.bitsStored;
    a.pixelRepresentation = c.sign;
    // No row of the table expects RGBA64, so finding it afterwards proves that a failed extraction
    // wrote nothing.
    Morvane::PixelFormat format = Morvane::PixelFormat_RGBA64;
    EXPECT_EQ(c.found, Read(a)->ExtractPixelFormat(format, c.ignore));
    EXPECT_EQ(c.found ? c.format : Morvane::PixelFormat_RGBA64, format);
  }
}

TEST(DicomImageInformation, RtStructureSetIsWarnedAbout)
{
  Morvane::LogCapture log;
  DicomMap map;
  MakeMap(map, Attributes());
  // The two trailing blanks must be stripped before the UID is compared, and the expected warning
  // shows it without them.
  map.SetValue(Morvane::DICOM_TAG_SOP_CLASS_UID, "1.2.840.10008.5.1.4.1.1.481.3  ", false);
  // The class is only warned about: construction still has to succeed.
  DicomImageInformation information(map);
  // An assertion that stops the test, since the next check reads the first line.
  ASSERT_EQ(1u, log.GetWarningLines().size());
  EXPECT_EQ(
      "Morvane::DicomImageInformation() should not be applied to SOP Class UID: "
      "1.2.840.10008.5.1.4.1.1.481.3",
      log.GetWarningLines()[0]);
}

TEST(DicomImageInformation, GuessPixelDataValueRepresentation)
{
  using Morvane::DicomTransferSyntax_BigEndianExplicit;
  using Morvane::DicomTransferSyntax_JPEGProcess1;
  using Morvane::DicomTransferSyntax_LittleEndianExplicit;
  using Morvane::DicomTransferSyntax_LittleEndianImplicit;
  // In the explicit native syntaxes the depth decides: 8 allocated bits give OB, while 12 and 16
  // give OW.
  EXPECT_EQ(Morvane::ValueRepresentation_OB,
            DicomImageInformation::GuessPixelDataValueRepresentation(
                DicomTransferSyntax_LittleEndianExplicit, 8));
  EXPECT_EQ(Morvane::ValueRepresentation_OW,
            DicomImageInformation::GuessPixelDataValueRepresentation(
                DicomTransferSyntax_LittleEndianExplicit, 12));
  EXPECT_EQ(Morvane::ValueRepresentation_OW,
            DicomImageInformation::GuessPixelDataValueRepresentation(
                DicomTransferSyntax_BigEndianExplicit, 16));
  // Implicit VR little endian gives OW even for one bit, because DICOM fixes that representation
  // for native pixel data in this syntax.
  EXPECT_EQ(Morvane::ValueRepresentation_OW,
            DicomImageInformation::GuessPixelDataValueRepresentation(
                DicomTransferSyntax_LittleEndianImplicit, 1));
  // Compressed pixel data is a stream of bytes, so it is OB even with 16 bits allocated.
  EXPECT_EQ(Morvane::ValueRepresentation_OB,
            DicomImageInformation::GuessPixelDataValueRepresentation(
                DicomTransferSyntax_JPEGProcess1, 16));
  EXPECT_EQ(256u, DicomImageInformation::GetUsefulTagLength());

  // The method of the map takes the depth from its own Bits Allocated. When the tag is absent, as
  // here, or is no number, as with "sixteen" below, the answer falls back to OB.
  DicomMap map;
  EXPECT_EQ(Morvane::ValueRepresentation_OB,
            map.GuessPixelDataValueRepresentation(DicomTransferSyntax_LittleEndianExplicit));
  map.SetValue(Morvane::DICOM_TAG_BITS_ALLOCATED, "16", false);
  EXPECT_EQ(Morvane::ValueRepresentation_OW,
            map.GuessPixelDataValueRepresentation(DicomTransferSyntax_LittleEndianExplicit));
  map.SetValue(Morvane::DICOM_TAG_BITS_ALLOCATED, "sixteen", false);
  EXPECT_EQ(Morvane::ValueRepresentation_OB,
            map.GuessPixelDataValueRepresentation(DicomTransferSyntax_LittleEndianExplicit));
}

// Maps of files that another toolkit wrote, read through their DICOM JSON model.
TEST(DicomImageInformation, ReadsTheAttributesOfRealFiles)
{
  DicomMap map;
  MorvaneTests::ReadMapOfFile(
      map, MorvaneTests::WriteDicomFromDump(
               "(0008,0016) UI =SecondaryCaptureImageStorage\n"
               "(0008,0018) UI [1.2.3]\n"
               "(0028,0002) US 3\n"
               "(0028,0004) CS [RGB]\n"
               "(0028,0006) US 1\n"
               "(0028,0008) IS [2]\n"
               "(0028,0010) US 2\n"
               "(0028,0011) US 4\n"
               "(0028,0100) US 8\n"
               "(0028,0101) US 8\n"
               "(0028,0102) US 7\n"
               "(0028,0103) US 0\n"
               "(7fe0,0010) OB 00\\01\\02\\03\\04\\05\\06\\07\\08\\09\\0a\\0b\\0c\\0d\\0e\\0f"
               "\\10\\11\\12\\13\\14\\15\\16\\17\n",
               "+te"));
  DicomImageInformation planar(map);
  EXPECT_EQ(4u, planar.GetWidth());
  EXPECT_EQ(2u, planar.GetHeight());
  EXPECT_EQ(2u, planar.GetNumberOfFrames());
  EXPECT_TRUE(planar.IsPlanar());
  // 4 columns x 2 rows x 3 samples of one byte = 24 bytes for one frame, whatever the number of
  // frames.
  EXPECT_EQ(24u, planar.GetFrameSize());
  Morvane::PixelFormat format;
  EXPECT_TRUE(planar.ExtractPixelFormat(format, false));
  EXPECT_EQ(Morvane::PixelFormat_RGB24, format);

  // The tool writes no JSON model of compressed pixel data: a slide of native frames.
  MorvaneFixtures::SeriesDescription description =
      MorvaneFixtures::GetStandardDescription("raw-rgb");
  const MorvaneFixtures::GeneratedSeries series = MorvaneFixtures::MakeSeries(description);
  // A reference into the series, which therefore has to stay alive until the last check.
  const MorvaneFixtures::InstanceRecord& level0 = series.instances[0];
  // The map is reused, so the values checked below must have replaced those of the dump.
  MorvaneTests::ReadMapOfFile(map, level0.bytes);
  DicomImageInformation tiled(map);
  // For a tiled slide, Columns and Rows give the size of one tile, and each tile is a frame. The
  // expected numbers come from the generator's own record of the instance.
  EXPECT_EQ(level0.tileWidth, tiled.GetWidth());
  EXPECT_EQ(level0.tileHeight, tiled.GetHeight());
  EXPECT_EQ(level0.frameCount, tiled.GetNumberOfFrames());
  EXPECT_EQ(Morvane::PhotometricInterpretation_RGB, tiled.GetPhotometricInterpretation());
  EXPECT_EQ(level0.tileWidth * level0.tileHeight * 3u, tiled.GetFrameSize());
  EXPECT_TRUE(tiled.ExtractPixelFormat(format, false));
  EXPECT_EQ(Morvane::PixelFormat_RGB24, format);
}
