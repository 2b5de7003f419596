/*
 * Maps a compression value to fixed display text; ImageCompression_Unknown has a text of its own,
 * while a number without a case here, such as 0 or 8, ends in the exception.
 */
#include "wsi/ImageCompression.h"

#include "framework/core/MorvaneException.h"

namespace MorvaneWSI
{
const char* EnumerationToString(ImageCompression compression)
{
  switch (compression)
  {
    case ImageCompression_Unknown:
      return "Unknown";
    case ImageCompression_None:
      return "Raw image";
    case ImageCompression_Dicom:
      return "DICOM";
    case ImageCompression_Png:
      return "PNG";
    case ImageCompression_Jpeg:
      return "JPEG";
    case ImageCompression_Jpeg2000:
      return "JPEG2000";
    case ImageCompression_Tiff:
      return "TIFF";
    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
}
}  // namespace MorvaneWSI
