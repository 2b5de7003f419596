#pragma once

namespace MorvaneWSI
{
// Encoding of one stored tile or of one slide file. The numbers are
// persisted in instance metadata, so they must never change.
enum ImageCompression
{
  ImageCompression_Unknown = 1,   // format not recognised
  ImageCompression_None = 2,      // uncompressed pixels, rows packed
  ImageCompression_Dicom = 3,     // a DICOM file
  ImageCompression_Png = 4,       // PNG image
  ImageCompression_Jpeg = 5,      // JPEG image
  ImageCompression_Jpeg2000 = 6,  // JPEG 2000 codestream or JP2 file
  ImageCompression_Tiff = 7       // TIFF or BigTIFF file
};

// Returns the display text of "compression" (a static string). Throws
// MorvaneException(ParameterOutOfRange) for any number outside 1..7.
const char* EnumerationToString(ImageCompression compression);
}  // namespace MorvaneWSI
