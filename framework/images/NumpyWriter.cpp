/*
 * Builds a NumPy file in a chunked buffer, header first and then the rows, and hands the result
 * over either as it is or inside a ZIP archive. The header step also checks the format and the
 * byte order, and the target is not touched before the last step, so a refused image leaves it
 * unchanged. The three steps are static, so a caller can write one header with a depth, append
 * several images and finalize once.
 */
#include "framework/images/NumpyWriter.h"

#include <stdint.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "framework/storage/ZipWriter.h"

namespace Morvane
{
namespace
{
const size_t HEADER_ALIGNMENT_ = 64;

// The magic, the version and HEADER_LEN take 10 bytes; the "\n" one.
const size_t HEADER_FIXED_SIZE_ = 11;

// Files from this size on need the 64-bit records of the ZIP format.
const size_t ZIP64_THRESHOLD_ = (1u << 30) - 1;
}  // namespace

void NumpyWriter::WriteHeader(ChunkedBuffer& target, unsigned int depth, unsigned int width,
                              unsigned int height, PixelFormat format)
{
  std::string byteOrder;
  switch (Toolbox::DetectEndianness())
  {
    case Endianness_Little:
      byteOrder = "<";
      break;
    case Endianness_Big:
      byteOrder = ">";
      break;
    default:
      throw MorvaneException(ErrorCode_InternalError);
  }

  std::string type;
  unsigned int channels = 1;
  switch (format)
  {
    case PixelFormat_Grayscale8:
      type = "u1";
      break;
    case PixelFormat_Grayscale16:
      type = "u2";
      break;
    case PixelFormat_SignedGrayscale16:
      type = "i2";
      break;
    case PixelFormat_Float32:
      type = "f4";
      break;
    case PixelFormat_RGB24:
      type = "u1";
      channels = 3;
      break;
    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }

  std::string shape;
  // A depth of 10 with 512 x 512 grey images gives "10, 512,512,1"; a depth of 0 leaves the three
  // dimensions of a single image.
  if (depth != 0)
  {
    shape = std::to_string(depth) + ", ";
  }
  shape += std::to_string(height) + "," + std::to_string(width) + "," + std::to_string(channels);

  const std::string dictionary =
      "{'descr': '" + byteOrder + type + "', 'fortran_order': False, 'shape': (" + shape + "), }";

  // Rounds up to the next multiple of 64. For a 512 x 512 Grayscale8 image the dictionary has 64
  // characters: 11 + 64 + 63 = 138, divided by 64 is 2, so the total is 128. The length field then
  // holds 118, which covers the dictionary, 53 blanks and the line break.
  const size_t total =
      ((HEADER_FIXED_SIZE_ + dictionary.size() + HEADER_ALIGNMENT_ - 1) / HEADER_ALIGNMENT_) *
      HEADER_ALIGNMENT_;
  const size_t headerLength = total - 10;

  const uint8_t prefix[10] = {0x93,
                              'N',
                              'U',
                              'M',
                              'P',
                              'Y',
                              1,
                              0,
                              static_cast<uint8_t>(headerLength & 0xff),
                              static_cast<uint8_t>(headerLength >> 8)};

  target.AddChunk(prefix, sizeof(prefix));
  target.AddChunk(dictionary);
  target.AddChunk(std::string(total - HEADER_FIXED_SIZE_ - dictionary.size(), ' ') + "\n");
}

void NumpyWriter::WritePixels(ChunkedBuffer& target, const ImageAccessor& image)
{
  // Counts the pixels alone, so row padding is dropped: 100 RGB24 pixels give 300 bytes even when
  // the pitch is 304.
  const size_t rowSize = static_cast<size_t>(image.GetWidth()) * image.GetBytesPerPixel();
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    target.AddChunk(image.GetConstRow(y), rowSize);
  }
}

void NumpyWriter::Finalize(std::string& target, ChunkedBuffer& source, bool compress)
{
  if (!compress)
  {
    source.Flatten(target);
    return;
  }

  std::string npy;
  source.Flatten(npy);

  ZipWriter zip;
  // The archive's record size is chosen before it is opened, so the array has to be flattened
  // first for its length to be known.
  zip.SetMemoryOutput(target, npy.size() > ZIP64_THRESHOLD_);
  zip.Open();
  zip.OpenFile("arr_0");
  zip.Write(npy);
  zip.Close();
}

void NumpyWriter::WriteToMemoryInternal(std::string& target, unsigned int width,
                                        unsigned int height, unsigned int pitch, PixelFormat format,
                                        const void* buffer)
{
  ChunkedBuffer chunks;
  WriteHeader(chunks, 0, width, height, format);

  ImageAccessor image;
  image.AssignReadOnly(format, width, height, pitch, buffer);
  WritePixels(chunks, image);

  Finalize(target, chunks, compressed_);
}
}  // namespace Morvane
