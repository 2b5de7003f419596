/*
 * Tells the format of an image from its first bytes, and from its file extension only when the
 * bytes match nothing. DetectFormatFromFile reads a short header, hands it to
 * DetectFormatFromMemory, then adjusts the answer for some vendor extensions. The memory test
 * tries fixed signatures first, then the DICOM layout, then the JPEG 2000 reader. No state is kept
 * between calls.
 */
#include "wsi/FormatDetection.h"

#include <stdint.h>
#include <string.h>

#include "framework/core/Logging.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/Toolbox.h"
#include "wsi/Jpeg2000Reader.h"

namespace MorvaneWSI
{
namespace
{
const size_t DICOM_PREAMBLE_ = 128;
// Must stay at least 132, the preamble plus the four characters that IsDicom compares.
const size_t FILE_HEADER_SIZE_ = 256;

bool StartsWith(const uint8_t* buffer, size_t size, const uint8_t* signature, size_t length)
{
  // The length is tested first, so a buffer shorter than the signature is never read.
  return size >= length && memcmp(buffer, signature, length) == 0;
}

// Takes the length from the array type, so a signature can grow or shrink without a separate count
// to update.
template <size_t N>
bool StartsWith(const uint8_t* buffer, size_t size, const uint8_t (&signature)[N])
{
  return StartsWith(buffer, size, signature, N);
}

bool EndsWith(const std::string& text, const char* suffix)
{
  const size_t length = strlen(suffix);
  // The length test keeps the subtraction from wrapping when the text is shorter than the suffix.
  // The comparison is case-sensitive, so callers pass a lower-case path.
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

bool IsDicom(const uint8_t* buffer, size_t size)
{
  // At least 132 bytes are needed: 128 of preamble, then "DICM" at offset 128.
  if (size < DICOM_PREAMBLE_ + 4 || memcmp(buffer + DICOM_PREAMBLE_, "DICM", 4) != 0)
  {
    return false;
  }

  for (size_t i = 0; i < DICOM_PREAMBLE_; i++)
  {
    // One nonzero preamble byte is enough to refuse the buffer, even when "DICM" follows.
    if (buffer[i] != 0)
    {
      return false;
    }
  }
  return true;
}

// Expects a path already in lower case. It can still give Dicom for a ".dcm" file that IsDicom
// refused, for instance over a nonzero preamble, provided no other content test matched.
ImageCompression DetectFromExtension(const std::string& lowerPath)
{
  if (EndsWith(lowerPath, ".jpeg") || EndsWith(lowerPath, ".jpg"))
  {
    return ImageCompression_Jpeg;
  }
  else if (EndsWith(lowerPath, ".png"))
  {
    return ImageCompression_Png;
  }
  else if (EndsWith(lowerPath, ".tiff") || EndsWith(lowerPath, ".tif"))
  {
    return ImageCompression_Tiff;
  }
  else if (EndsWith(lowerPath, ".jp2") || EndsWith(lowerPath, ".j2k"))
  {
    return ImageCompression_Jpeg2000;
  }
  else if (EndsWith(lowerPath, ".dcm"))
  {
    return ImageCompression_Dicom;
  }
  else
  {
    return ImageCompression_Unknown;
  }
}
}  // namespace

ImageCompression DetectFormatFromMemory(const void* buffer, size_t size)
{
  static const uint8_t jpeg[] = {0xff, 0xd8, 0xff};
  static const uint8_t codestream[] = {0xff, 0x4f, 0xff, 0x51};
  static const uint8_t jp2[] = {0x00, 0x00, 0x00, 0x0c, 0x6a, 0x50,
                                0x20, 0x20, 0x0d, 0x0a, 0x87, 0x0a};
  static const uint8_t png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a};
  static const uint8_t tiffBig[] = {0x4d, 0x4d, 0x00, 0x2a};
  static const uint8_t tiffLittle[] = {0x49, 0x49, 0x2a, 0x00};
  static const uint8_t bigTiffBig[] = {0x4d, 0x4d, 0x00, 0x2b, 0x00, 0x08, 0x00, 0x00};
  static const uint8_t bigTiffLittle[] = {0x49, 0x49, 0x2b, 0x00, 0x08, 0x00, 0x00, 0x00};

  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer);
  // A null buffer counts as empty whatever size was given, so each test below fails on length and
  // the result is Unknown.
  if (bytes == nullptr)
  {
    size = 0;
  }

  if (StartsWith(bytes, size, jpeg))
  {
    return ImageCompression_Jpeg;
  }
  else if (StartsWith(bytes, size, codestream) || StartsWith(bytes, size, jp2))
  {
    return ImageCompression_Jpeg2000;
  }
  else if (StartsWith(bytes, size, png))
  {
    return ImageCompression_Png;
  }
  else if (StartsWith(bytes, size, tiffBig) || StartsWith(bytes, size, tiffLittle) ||
           StartsWith(bytes, size, bigTiffBig) || StartsWith(bytes, size, bigTiffLittle))
  {
    return ImageCompression_Tiff;
  }
  else if (IsDicom(bytes, size))
  {
    return ImageCompression_Dicom;
  }
  else if (size > 0 &&
           Jpeg2000Reader::DetectFormatFromMemory(bytes, size) != Jpeg2000Format_Unknown)
  {
    // The reader's own detection comes last, for data that neither JPEG 2000 signature above
    // caught; the size test spares it an empty or null buffer.
    return ImageCompression_Jpeg2000;
  }
  else
  {
    return ImageCompression_Unknown;
  }
}

ImageCompression DetectFormatFromFile(const std::string& path)
{
  std::string lowerPath;
  // The lower-case copy serves the suffix tests only. The file is opened under the original path,
  // since case can matter to the file system.
  Morvane::Toolbox::ToLowerCase(lowerPath, path);

  std::string header;
  Morvane::SystemToolbox::ReadHeader(header, path, FILE_HEADER_SIZE_);

  const ImageCompression detected = DetectFormatFromMemory(header.data(), header.size());

  switch (detected)
  {
    case ImageCompression_Unknown:
      return DetectFromExtension(lowerPath);

    case ImageCompression_Tiff:
      if (EndsWith(lowerPath, ".ndpi"))
      {
        LOG(WARNING) << "The file extension \".ndpi\" indicates a Hamamatsu image, "
                     << "use the flag \"--force-openslide 1\" if you do not have enough RAM to "
                        "store the entire image";
      }
      else if (EndsWith(lowerPath, ".scn"))
      {
        LOG(WARNING) << "The file extension \".scn\" indicates a Leica image, "
                     << "use the flag \"--reencode 1\" or \"--force-openslide 1\" if you "
                        "encounter problems";
      }
      return detected;

    case ImageCompression_Jpeg:
      if (EndsWith(lowerPath, ".mrxs"))
      {
        LOG(WARNING) << "The file extension \".mrxs\" indicates a MIRAX / 3DHISTECH image, "
                     << "skipping auto-detection of the file format";
        // Returned directly, without trying the extension. This case needs JPEG content: a ".mrxs"
        // file with PNG bytes is reported as PNG.
        return ImageCompression_Unknown;
      }
      return detected;

    // Content wins over the name: a DICOM file named "a.png" stays Dicom.
    default:
      return detected;
  }
}
}  // namespace MorvaneWSI
