/*
 * Exercises the recognition of image formats, first on byte buffers, then on files in a temporary
 * folder. In memory the signature bytes alone decide. For a file, the extension serves when the
 * content is not recognised, and it can also add a warning or, for MIRAX, overrule the content.
 * The table of file cases therefore compares the captured log as well as the returned value.
 */
#include "wsi/FormatDetection.h"

#include "framework/core/SystemToolbox.h"
#include "framework/core/TemporaryFile.h"
#include "tests/wsi/FakeMorvaneConnection.h"
#include "tests/wsi/LogCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace MorvaneWSI;
using WsiTests::CatchCode;
using WsiTests::LogCapture;

namespace
{
// Takes ints so that a braced list can hold values such as 0xff, which would be a narrowing error
// for a signed char. Zero bytes are kept, since the string is built from a range and not from a C
// string.
std::string Bytes(const std::vector<int>& bytes)
{
  return std::string(bytes.begin(), bytes.end());
}

// Builds "size" zero bytes with the DICM marker at offset 128, right after the 128-byte preamble,
// if all four letters fit. A "nonZeroAt" below 128 spoils that preamble byte and must also be
// below "size"; 128 or more leaves the preamble at zero.
std::string Dicom(size_t size, size_t nonZeroAt)
{
  std::string s(size, '\0');
  if (size >= 132)
  {
    s.replace(128, 4, "DICM");
  }
  if (nonZeroAt < 128)
  {
    s[nonZeroAt] = 1;
  }
  return s;
}

const std::string JPEG_ = Bytes({0xff, 0xd8, 0xff, 0xe0, 0, 0x10});
const std::string PNG_ = Bytes({0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d});
const std::string TIFF_ = Bytes({0x49, 0x49, 0x2a, 0x00, 0x08, 0, 0, 0});
}  // namespace

TEST(FormatDetection, Signatures)
{
  // Several rows sit on either side of a length limit: the bare JP2 signature is accepted in 12
  // bytes and refused in 11, although its own four bytes are complete in both. The DICOM rows
  // spoil the first and the last preamble byte, 0 and 127, so that a test of only part of the
  // preamble would fail.
  const struct
  {
    const char* name;
    std::string bytes;
    ImageCompression expected;
  } cases[] = {
      {"JPEG, three bytes", Bytes({0xff, 0xd8, 0xff}), ImageCompression_Jpeg},
      {"JPEG start without its third byte", Bytes({0xff, 0xd8, 0xfe}), ImageCompression_Unknown},
      {"two bytes of JPEG", Bytes({0xff, 0xd8}), ImageCompression_Unknown},
      {"JPEG 2000 codestream, four bytes", Bytes({0xff, 0x4f, 0xff, 0x51}),
       ImageCompression_Jpeg2000},
      {"JP2 signature box",
       Bytes({0x00, 0x00, 0x00, 0x0c, 0x6a, 0x50, 0x20, 0x20, 0x0d, 0x0a, 0x87, 0x0a}),
       ImageCompression_Jpeg2000},
      {"JP2 signature box cut short",
       Bytes({0x00, 0x00, 0x00, 0x0c, 0x6a, 0x50, 0x20, 0x20, 0x0d, 0x0a, 0x87}),
       ImageCompression_Unknown},
      {"bare JP2 signature of 12 bytes", Bytes({0x0d, 0x0a, 0x87, 0x0a, 0, 0, 0, 0, 0, 0, 0, 0}),
       ImageCompression_Jpeg2000},
      {"bare JP2 signature of 11 bytes", Bytes({0x0d, 0x0a, 0x87, 0x0a, 0, 0, 0, 0, 0, 0, 0}),
       ImageCompression_Unknown},
      {"PNG", PNG_, ImageCompression_Png},
      {"PNG signature cut short", PNG_.substr(0, 7), ImageCompression_Unknown},
      {"big-endian TIFF", Bytes({0x4d, 0x4d, 0x00, 0x2a}), ImageCompression_Tiff},
      {"little-endian TIFF", Bytes({0x49, 0x49, 0x2a, 0x00}), ImageCompression_Tiff},
      {"big-endian BigTIFF", Bytes({0x4d, 0x4d, 0x00, 0x2b, 0x00, 0x08, 0x00, 0x00}),
       ImageCompression_Tiff},
      {"little-endian BigTIFF", Bytes({0x49, 0x49, 0x2b, 0x00, 0x08, 0x00, 0x00, 0x00}),
       ImageCompression_Tiff},
      {"first half of a BigTIFF signature", Bytes({0x49, 0x49, 0x2b, 0x00}),
       ImageCompression_Unknown},
      {"DICOM of 132 bytes", Dicom(132, 128), ImageCompression_Dicom},
      {"DICOM followed by more", Dicom(300, 128), ImageCompression_Dicom},
      {"DICOM of 131 bytes", Dicom(131, 128).replace(128, 3, "DIC"), ImageCompression_Unknown},
      {"DICOM with a non-zero preamble byte", Dicom(132, 127), ImageCompression_Unknown},
      {"DICOM with a non-zero first byte", Dicom(132, 0), ImageCompression_Unknown},
      {"empty", "", ImageCompression_Unknown},
      {"text", "hello, world", ImageCompression_Unknown},
  };

  for (const auto& c : cases)
  {
    // The size is passed explicitly because many signatures contain zero bytes, where a C string
    // would end.
    EXPECT_EQ(c.expected, DetectFormatFromMemory(c.bytes.data(), c.bytes.size())) << c.name;
  }

  EXPECT_EQ(ImageCompression_Unknown, DetectFormatFromMemory(nullptr, 0));
}

TEST(FormatDetection, FilesFallBackOnTheirExtension)
{
  Morvane::TemporaryFile folder;
  Morvane::SystemToolbox::MakeDirectory(folder.GetPath());

  // Rows with empty or meaningless content show the extension deciding, whatever its case, and
  // only the last one: "slide.tiff.bak" stays unknown. The "x.ndpi" row with PNG content expects
  // no warning, so that warning depends on the detected format too, not on the name alone.
  const struct
  {
    const char* name;
    std::string content;
    ImageCompression expected;
    const char* warning;  // empty: none
  } cases[] = {
      {"slide.PNG", "", ImageCompression_Png, ""},
      {"slide.tiff.bak", "", ImageCompression_Unknown, ""},
      {"slide.Jpeg", "not an image", ImageCompression_Jpeg, ""},
      {"slide.jpg", "not an image", ImageCompression_Jpeg, ""},
      {"slide.TIF", "", ImageCompression_Tiff, ""},
      {"slide.j2k", "", ImageCompression_Jpeg2000, ""},
      {"slide.JP2", "", ImageCompression_Jpeg2000, ""},
      {"slide.dcm", "", ImageCompression_Dicom, ""},
      {"slide", "", ImageCompression_Unknown, ""},
      // The content wins over the extension.
      {"image.png", JPEG_, ImageCompression_Jpeg, ""},
      {"x.jpg", JPEG_, ImageCompression_Jpeg, ""},
      {"x.mrxs", JPEG_, ImageCompression_Unknown,
       "The file extension \".mrxs\" indicates a MIRAX / 3DHISTECH image, skipping "
       "auto-detection of the file format"},
      {"x.NDPI", TIFF_, ImageCompression_Tiff,
       "The file extension \".ndpi\" indicates a Hamamatsu image, use the flag "
       "\"--force-openslide 1\" if you do not have enough RAM to store the entire image"},
      {"x.scn", TIFF_, ImageCompression_Tiff,
       "The file extension \".scn\" indicates a Leica image, use the flag \"--reencode 1\" or "
       "\"--force-openslide 1\" if you encounter problems"},
      {"x.ndpi", PNG_, ImageCompression_Png, ""},
      {"x.mrxs.png", JPEG_, ImageCompression_Jpeg, ""},
      {"x.dcm", Dicom(400, 128), ImageCompression_Dicom, ""},
  };

  for (const auto& c : cases)
  {
    const std::string path = folder.GetPath() + "/" + c.name;
    Morvane::SystemToolbox::WriteFile(c.content, path);

    // A new capture for each case, opened once the file is written, so that the text examined
    // below belongs to this detection only.
    LogCapture log;
    EXPECT_EQ(c.expected, DetectFormatFromFile(path)) << c.name;
    if (std::string(c.warning).empty())
    {
      EXPECT_EQ("", log.GetText()) << c.name;
    }
    else
    {
      const std::string text = log.GetText();
      EXPECT_NE(std::string::npos, text.find(c.warning)) << c.name;
      // One newline means one line: a warning given twice, or joined by another message, fails
      // here.
      EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << c.name;
      // The first letter of the line is its level. On an empty text, index 0 yields a null
      // character, so this fails without reading out of range.
      EXPECT_EQ('W', text[0]) << c.name;
    }
    // rmdir below removes only an empty directory, so each case deletes its own file.
    Morvane::SystemToolbox::RemoveFile(path);
  }

  rmdir(folder.GetPath().c_str());
}

TEST(FormatDetection, FileErrors)
{
  Morvane::TemporaryFile folder;
  Morvane::SystemToolbox::MakeDirectory(folder.GetPath());

  WsiTests::ErrorLogCapture log;
  // A directory exists but is not a regular file, and gets the same code as the missing path
  // below. CatchCode returns ErrorCode_Success if nothing is thrown, which also fails the
  // comparison.
  EXPECT_EQ(Morvane::ErrorCode_RegularFileExpected,
            CatchCode([&] { DetectFormatFromFile(folder.GetPath()); }));
  // Keep this count before the next call: the missing path begins with the folder's path, so a
  // line of the same form about it would match this text as well.
  EXPECT_EQ(1u, log.Count("The path does not point to a regular file: " + folder.GetPath()));
  EXPECT_EQ(Morvane::ErrorCode_RegularFileExpected,
            CatchCode([&] { DetectFormatFromFile(folder.GetPath() + "/missing.png"); }));

  rmdir(folder.GetPath().c_str());
}
