/*
 * Decodes a JPEG from a file or a memory block into a string held by the reader, then points the
 * reader's own view at those pixels. The public methods funnel into one private read, where a
 * non-null file selects the source and the buffer is otherwise used. The library runs in a
 * separate function that reports a library error by returning false; its caller owns the guards
 * and turns that result into an exception. The view is emptied first and set again only after a
 * complete decode.
 */
#include "framework/images/JpegReader.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <stdexcept>

#include <jpeglib.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/images/DecodedImageSize.h"
#include "framework/images/JpegErrorManager.h"

namespace Morvane
{
namespace
{
// Owns a decompressor and its error manager; destroying an uncreated or
// half-created decompressor is safe, so every path out simply destroys it.
class Decompressor
{
 public:
  Decompressor()
  {
    memset(&cinfo_, 0, sizeof(cinfo_));
    // Set before the decompressor is created, because creation can already fail and reports
    // through this pointer. It points into this same object, which is why copying is disabled.
    cinfo_.err = errorManager_.GetPublic();
  }

  ~Decompressor() { jpeg_destroy_decompress(&cinfo_); }

  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  jpeg_decompress_struct& GetStruct() { return cinfo_; }

  Internals::JpegErrorManager& GetErrorManager() { return errorManager_; }

 private:
  Internals::JpegErrorManager errorManager_;
  jpeg_decompress_struct cinfo_;
};

class FileCloser
{
 public:
  explicit FileCloser(FILE* file) : file_(file) {}

  ~FileCloser()
  {
    if (file_ != nullptr)
    {
      fclose(file_);
    }
  }

  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  FILE* file_;
};

struct DecodedLayout
{
  PixelFormat format;
  unsigned int width;
  unsigned int height;
  unsigned int pitch;
};

// Turns both ways in which a string can refuse a size, no memory or a length beyond its maximum,
// into the same NotEnoughMemory exception.
void AllocatePixels(std::string& content, size_t size)
{
  try
  {
    content.resize(size);
  }
  catch (std::bad_alloc&)
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }
  catch (std::length_error&)
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }
}

// Runs the library. A library error jumps back into this frame, so it holds
// nothing with a destructor; it returns false after such a jump. Errors of
// our own are exceptions, which leave normally through the caller's guards.
bool DecodeUnprotected(DecodedLayout& layout, std::string& content, jpeg_decompress_struct& cinfo,
                       Internals::JpegErrorManager& errorManager, const void* buffer, size_t size,
                       FILE* file)
{
  // Returns 0 when the jump point is set and 1 when ErrorExit jumps here, so the branch runs only
  // after a library error. It must precede the first library call.
  if (setjmp(errorManager.GetJumpBuffer()))
  {
    return false;
  }

  jpeg_create_decompress(&cinfo);

  if (file != nullptr)
  {
    jpeg_stdio_src(&cinfo, file);
  }
  else
  {
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(buffer),
                 static_cast<unsigned long>(size));
  }

  // With TRUE, a stream that holds tables but no image is an error rather than a result to check
  // for.
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);

  // The output fields are final only once decompression has started. Grey files come out as one
  // component and the usual YCbCr files as three RGB ones; a CMYK file gives four and is refused.
  if (cinfo.output_components == 1 && cinfo.out_color_space == JCS_GRAYSCALE)
  {
    layout.format = PixelFormat_Grayscale8;
  }
  else if (cinfo.output_components == 3 && cinfo.out_color_space == JCS_RGB)
  {
    layout.format = PixelFormat_RGB24;
  }
  else
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  layout.width = cinfo.output_width;
  layout.height = cinfo.output_height;

  size_t total;
  Internals::ComputeDecodedImageSize(layout.pitch, total, layout.width, layout.height,
                                     static_cast<unsigned int>(cinfo.output_components));
  AllocatePixels(content, total);

  // Scanlines go straight into their rows.
  while (cinfo.output_scanline < cinfo.output_height)
  {
    // The library advances output_scanline with each row read, so the address is computed afresh
    // on each pass: row 2 starts 2 * pitch bytes into the content.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(&content[0]) +
                   static_cast<size_t>(cinfo.output_scanline) * layout.pitch;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }

  jpeg_finish_decompress(&cinfo);
  return true;
}
}  // namespace

void JpegReader::Read(const void* buffer, size_t size, FILE* file)
{
  // No view may outlive the pixels of a previous read.
  AssignEmpty(PixelFormat_Grayscale8);

  DecodedLayout layout;
  Decompressor decompressor;
  // The layout is filled in only when this returns true. After a false result the content may hold
  // a partly decoded image, but the view is still the empty one set above.
  if (!DecodeUnprotected(layout, content_, decompressor.GetStruct(), decompressor.GetErrorManager(),
                         buffer, size, file))
  {
    const std::string message = decompressor.GetErrorManager().GetMessage();
    if (decompressor.GetErrorManager().IsOutOfMemory())
    {
      throw MorvaneException(ErrorCode_NotEnoughMemory, "Error during JPEG decoding: " + message,
                             true);
    }
    else
    {
      throw MorvaneException(ErrorCode_InternalError, "Error during JPEG decoding: " + message,
                             true);
    }
  }

  // An image without pixels gets a null address instead of a pointer into an empty string.
  AssignWritable(layout.format, layout.width, layout.height, layout.pitch,
                 content_.empty() ? nullptr : &content_[0]);
}

void JpegReader::ReadFromFile(const std::string& path)
{
  FILE* file = SystemToolbox::OpenFile(path, FileMode_ReadBinary);
  if (file == nullptr)
  {
    throw MorvaneException(ErrorCode_InexistentFile);
  }

  // Declared before the read so that the file is closed on an exception too, and after the
  // decompressor inside Read has been destroyed.
  FileCloser closer(file);
  Read(nullptr, 0, file);
}

void JpegReader::ReadFromMemory(const void* buffer, size_t size)
{
  Read(buffer, size, nullptr);
}

void JpegReader::ReadFromMemory(const std::string& buffer)
{
  if (buffer.empty())
  {
    ReadFromMemory(nullptr, 0);
  }
  else
  {
    ReadFromMemory(buffer.data(), buffer.size());
  }
}
}  // namespace Morvane
