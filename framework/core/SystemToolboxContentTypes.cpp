/*
 * Answers two questions about content: which type a file name suggests, and whether a type is
 * worth compressing. The first is a table lookup on the extension. The second has one form for the
 * enumeration and one for a content-type text; each has its own list and neither consults the
 * other, so a type added to one list stays unknown to the other.
 */
#include "framework/core/SystemToolbox.h"

#include "framework/core/Logging.h"
#include "framework/core/Toolbox.h"

#include <boost/filesystem/path.hpp>

#include <map>

namespace Morvane
{
namespace SystemToolbox
{
MimeType AutodetectMimeType(const std::string& path)
{
  // Keys are lower case and start with the dot, the form in which the extension is looked up
  // below.
  static const std::map<std::string, MimeType> byExtension = {
      {".txt", MimeType_PlainText}, {".html", MimeType_Html},     {".xml", MimeType_Xml},
      {".css", MimeType_Css},       {".js", MimeType_JavaScript}, {".json", MimeType_Json},
      {".nmf", MimeType_Json},      {".pdf", MimeType_Pdf},       {".wasm", MimeType_WebAssembly},
      {".nexe", MimeType_NaCl},     {".pexe", MimeType_PNaCl},    {".dcm", MimeType_Dicom},
      {".jpg", MimeType_Jpeg},      {".jpeg", MimeType_Jpeg},     {".gif", MimeType_Gif},
      {".png", MimeType_Png},       {".pam", MimeType_Pam},       {".svg", MimeType_Svg},
      {".woff", MimeType_Woff},     {".woff2", MimeType_Woff2},   {".ico", MimeType_Ico},
      {".gz", MimeType_Gzip},       {".zip", MimeType_Zip},       {".mtl", MimeType_Mtl},
      {".obj", MimeType_Obj},       {".stl", MimeType_Stl},
  };

  std::string extension;
  // "scan.tar.GZ" yields ".GZ", then ".gz", hence Gzip: only the last extension counts.
  Toolbox::ToLowerCase(extension, boost::filesystem::path(path).extension().string());

  std::map<std::string, MimeType>::const_iterator found = byExtension.find(extension);
  if (found != byExtension.end())
  {
    return found->second;
  }

  LOG(INFO) << "Unknown MIME type for extension \"" << extension << "\"";
  return MimeType_Binary;
}

bool IsContentCompressible(MimeType type)
{
  switch (type)
  {
    case MimeType_Css:
    case MimeType_Html:
    case MimeType_JavaScript:
    case MimeType_Json:
    case MimeType_Pam:
    case MimeType_Pdf:
    case MimeType_PlainText:
    case MimeType_WebAssembly:
    case MimeType_Xml:
    case MimeType_PrometheusText:
    case MimeType_DicomJson:
    case MimeType_DicomXml:
      return true;

    // A type added to the enumeration counts as not compressible until it is listed above.
    default:
      return false;
  }
}

bool IsContentCompressible(const std::string& contentType)
{
  // The DICOM texts need entries of their own: "application/dicom+json" does not contain
  // "application/json".
  static const char* const compressible[] = {
      "application/json",
      "application/xml",
      "application/dicom+json",
      "application/dicom+xml",
      "application/pdf",
      "text/css",
      "text/html",
      "application/javascript",
      "text/plain",
      "application/wasm",
      "text/xml",
  };

  for (const char* text : compressible)
  {
    if (contentType.find(text) != std::string::npos)
    {
      return true;
    }
  }
  return false;  // The empty text included
}
}  // namespace SystemToolbox
}  // namespace Morvane
