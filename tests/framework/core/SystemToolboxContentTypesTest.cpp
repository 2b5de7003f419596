/*
 * Checks the MIME logic of SystemToolbox: which type a path's extension gives, what is logged when
 * the extension is unknown, and which types count as compressible. Each test walks a table and
 * adds the entry to the failure message. Compressibility is tested through two overloads, one
 * taking a MimeType and one taking the content type as text, because their answers differ for some
 * types.
 */
#include "framework/core/SystemToolbox.h"

#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Morvane
{
namespace
{

TEST(SystemToolboxContentTypes, ExtensionTable)
{
  // Case is ignored, so "/data/i.DCM" gives MimeType_Dicom, and the last dot decides, so
  // "archive.tar.gz" gives MimeType_Gzip.
  const struct
  {
    const char* path;
    MimeType type;
  } cases[] = {
      {"a.txt", MimeType_PlainText},
      {"index.HTML", MimeType_Html},
      {"a.xml", MimeType_Xml},
      {"a.css", MimeType_Css},
      {"app/viewer.js", MimeType_JavaScript},
      {"a.json", MimeType_Json},
      {"a.nmf", MimeType_Json},
      {"a.pdf", MimeType_Pdf},
      {"a.wasm", MimeType_WebAssembly},
      {"a.nexe", MimeType_NaCl},
      {"a.pexe", MimeType_PNaCl},
      {"/data/i.DCM", MimeType_Dicom},
      {"a.jpg", MimeType_Jpeg},
      {"a.JPEG", MimeType_Jpeg},
      {"a.gif", MimeType_Gif},
      {"a.png", MimeType_Png},
      {"a.pam", MimeType_Pam},
      {"a.svg", MimeType_Svg},
      {"a.woff", MimeType_Woff},
      {"a.woff2", MimeType_Woff2},
      {"favicon.ico", MimeType_Ico},
      {"archive.tar.gz", MimeType_Gzip},
      {"a.zip", MimeType_Zip},
      {"a.mtl", MimeType_Mtl},
      {"a.obj", MimeType_Obj},
      {"a.stl", MimeType_Stl},
      {"dir.png/readme", MimeType_Binary},  // Only the last component counts
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.type, SystemToolbox::AutodetectMimeType(c.path)) << c.path;
  }
}

TEST(SystemToolboxContentTypes, UnknownExtensionsAreLogged)
{
  // The logged extension is lower-cased and keeps its dot: "a.TIFF" is logged as ".tiff". A last
  // component that is empty, "." or ".." has no extension.
  const struct
  {
    const char* path;
    const char* extension;  // As logged
  } cases[] = {
      {"README", ""},      {"folder/", ""},        {".", ""}, {"..", ""},
      {"a.TIFF", ".tiff"}, {".bashrc", ".bashrc"},  // A leading only dot starts the extension
      {"name.", "."},
  };

  for (const auto& c : cases)
  {
    // Created inside the loop so that each path is compared with its own log lines; the
    // one-element vector demands exactly one.
    LogCapture capture;
    EXPECT_EQ(MimeType_Binary, SystemToolbox::AutodetectMimeType(c.path)) << c.path;
    EXPECT_EQ(std::vector<std::string>{std::string("Unknown MIME type for extension \"") +
                                       c.extension + "\""},
              capture.GetInfoLines())
        << c.path;
  }
}

TEST(SystemToolboxContentTypes, CompressibleTypes)
{
  const MimeType compressible[] = {
      MimeType_Css,        MimeType_Html,
      MimeType_JavaScript, MimeType_Json,
      MimeType_Pam,        MimeType_Pdf,
      MimeType_PlainText,  MimeType_WebAssembly,
      MimeType_Xml,        MimeType_PrometheusText,
      MimeType_DicomJson,  MimeType_DicomXml,
  };

  unsigned int count = 0;
  // Going through plain integers, not just the listed types, also checks that the values outside
  // the list give false.
  for (int value = -1; value <= 30; value++)
  {
    const MimeType type = static_cast<MimeType>(value);
    bool expected = false;
    for (MimeType c : compressible)
    {
      expected = expected || (c == type);
    }
    EXPECT_EQ(expected, SystemToolbox::IsContentCompressible(type)) << value;
    count += SystemToolbox::IsContentCompressible(type) ? 1 : 0;
  }
  // Guards the list itself: a listed type with a value outside -1 to 30 would never be tried
  // above, and the loop would still pass.
  EXPECT_EQ(12u, count);
}

TEST(SystemToolboxContentTypes, CompressibleContentTypeTexts)
{
  // A parameter after the semicolon does not change the answer: "application/json; charset=utf-8"
  // is as compressible as "application/json".
  const struct
  {
    const char* contentType;
    bool compressible;
  } cases[] = {
      {"", false},
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"APPLICATION/JSON", false},  // Exact case only
      {"application/xml", true},
      {"application/dicom+json", true},
      {"application/dicom+xml", true},
      {"application/pdf", true},
      {"text/css", true},
      {"text/html", true},
      {"application/javascript", true},
      {"text/plain; version=0.0.4", true},
      {"application/wasm", true},
      {"text/xml", true},
      {"image/svg+xml", false},
      {"image/x-portable-arbitrarymap", false},  // Compressible by value, not by text
      {"image/png", false},
      {"application/octet-stream", false},
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.compressible, SystemToolbox::IsContentCompressible(std::string(c.contentType)))
        << c.contentType;
  }
}

}  // namespace
}  // namespace Morvane
