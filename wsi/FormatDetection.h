#pragma once

#include <stddef.h>

#include <string>

#include "wsi/ImageCompression.h"

namespace MorvaneWSI
{
// Recognises JPEG, JPEG 2000 (codestream or JP2), PNG, TIFF and BigTIFF,
// and DICOM files (a zero preamble of 128 bytes then "DICM") by their first
// bytes; Unknown when nothing matches. Reads at most 132 bytes; never fails.
ImageCompression DetectFormatFromMemory(const void* buffer, size_t size);

// Detects the format of the first 256 bytes of the file; when they match
// nothing, the extension of the path decides, ignoring case (".jpg",
// ".jpeg", ".png", ".tif", ".tiff", ".jp2", ".j2k", ".dcm"). A JPEG named
// ".mrxs" is Unknown, with a warning; a TIFF named ".ndpi" or ".scn" stays
// TIFF, with a warning. Throws RegularFileExpected (logged) when the path is
// not a regular file, InexistentFile when it cannot be read.
ImageCompression DetectFormatFromFile(const std::string& path);
}  // namespace MorvaneWSI
