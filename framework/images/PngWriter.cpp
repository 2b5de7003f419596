/*
 * Encodes an image as PNG through libpng, either into a string or into a file. Context::Prepare()
 * comes first: it maps the pixel format to a bit depth and colour type and builds one pointer per
 * row, so the source pixels are read in place. An output is then attached, and
 * CompressUnprotected() writes header, rows and end in that order. As library errors are long
 * jumps, that function reports them as false and its callers choose the exception. The memory path
 * collects the stream in chunks and joins them only after success.
 */
#include "framework/images/PngWriter.h"

#include <setjmp.h>
#include <stdio.h>

#include <new>
#include <vector>

#include <png.h>

#include "framework/core/ChunkedBuffer.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/Toolbox.h"

namespace Morvane
{
// Owns the library's write structures and the row pointers of one image.
class PngWriter::Context
{
 public:
  Context() : png_(nullptr), info_(nullptr), bitDepth_(0), colorType_(0)
  {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png_ != nullptr)
    {
      info_ = png_create_info_struct(png_);
    }

    // The destructor does not run when a constructor throws, so a structure that was created is
    // released here.
    if (png_ == nullptr || info_ == nullptr)
    {
      Destroy();
      throw MorvaneException(ErrorCode_NotEnoughMemory);
    }
  }

  ~Context() { Destroy(); }

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Throws NotImplemented for a format outside the writer's table.
  void Prepare(unsigned int height, unsigned int pitch, PixelFormat format, const void* buffer)
  {
    switch (format)
    {
      case PixelFormat_RGB24:
        bitDepth_ = 8;
        colorType_ = PNG_COLOR_TYPE_RGB;
        break;
      case PixelFormat_RGBA32:
        bitDepth_ = 8;
        colorType_ = PNG_COLOR_TYPE_RGBA;
        break;
      case PixelFormat_Grayscale8:
        bitDepth_ = 8;
        colorType_ = PNG_COLOR_TYPE_GRAY;
        break;
      // PNG has no signed samples, so both formats share one encoding: a signed -1 is stored as
      // 65535.
      case PixelFormat_Grayscale16:
      case PixelFormat_SignedGrayscale16:
        bitDepth_ = 16;
        colorType_ = PNG_COLOR_TYPE_GRAY;
        break;
      case PixelFormat_RGBA64:
        bitDepth_ = 16;
        colorType_ = PNG_COLOR_TYPE_RGBA;
        break;
      default:
        throw MorvaneException(ErrorCode_NotImplemented);
    }

    try
    {
      // The rows are pointers into the caller's buffer, which must therefore stay alive until
      // compression is done.
      rows_.resize(height);
    }
    catch (std::bad_alloc&)
    {
      throw MorvaneException(ErrorCode_NotEnoughMemory);
    }

    // The library only reads the rows; its row type is not const.
    png_bytep base = reinterpret_cast<png_bytep>(const_cast<void*>(buffer));
    for (unsigned int y = 0; y < height; y++)
    {
      // The pitch, not the packed row size, separates the rows: with a pitch of 64, row 3 starts
      // at byte 192. The product is taken in 64 bits so that it cannot wrap.
      rows_[y] = base + static_cast<uint64_t>(y) * static_cast<uint64_t>(pitch);
    }
  }

  png_structp GetPng() const { return png_; }

  png_infop GetInfo() const { return info_; }

  png_bytepp GetRows() { return rows_.data(); }

  int GetBitDepth() const { return bitDepth_; }

  int GetColorType() const { return colorType_; }

 private:
  void Destroy()
  {
    if (png_ != nullptr)
    {
      png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
    }
    png_ = nullptr;
    info_ = nullptr;
  }

  png_structp png_;
  png_infop info_;
  std::vector<png_bytep> rows_;
  int bitDepth_;
  int colorType_;
};

namespace
{
// Reached by the callback through the library's io pointer. The flag survives the jump and lets
// the caller tell a lack of memory from other library failures.
struct MemorySink
{
  ChunkedBuffer* buffer;
  bool outOfMemory;
};

void WriteCallback(png_structp png, png_bytep data, png_size_t length)
{
  MemorySink* sink = reinterpret_cast<MemorySink*>(png_get_io_ptr(png));

  // Nothing may be thrown through the library: a failure becomes a library
  // error, raised once the handler has been left.
  bool failed = false;
  try
  {
    sink->buffer->AddChunk(data, length);
  }
  catch (...)
  {
    failed = true;
  }

  // Jumping out of a catch block would skip the end of the exception's handling, hence the flag
  // and the call out here. png_error does not return.
  if (failed)
  {
    sink->outOfMemory = true;
    png_error(png, "Cannot store the PNG stream");
  }
}

// Ties the file to a scope, so that it is also closed when an exception is thrown. The pointer
// must not be null.
class FileCloser
{
 public:
  explicit FileCloser(FILE* file) : file_(file) {}

  ~FileCloser() { fclose(file_); }

  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  FILE* file_;
};

// Runs the library. A library error jumps back into this frame, so it holds
// nothing with a destructor; it returns false after such a jump.
bool CompressUnprotected(png_structp png, png_infop info, png_bytepp rows, unsigned int width,
                         unsigned int height, int bitDepth, int colorType)
{
  // The direct call yields 0 and falls through. A library error comes back here with another
  // value, so the calls below need no checks of their own.
  if (setjmp(png_jmpbuf(png)))
  {
    return false;
  }

  // The header fields must be set before png_write_info, which writes them out.
  png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);

  if (height > 0)
  {
    if (bitDepth == 16 && Toolbox::DetectEndianness() == Endianness_Little)
    {
      // Affects the rows only, so it is requested after the header chunks and before the first
      // row. PNG wants the most significant byte first.
      png_set_swap(png);
    }

    png_write_image(png, rows);
  }

  // Closes the stream with its end chunk. The null info means that no further metadata is written
  // after the pixels.
  png_write_end(png, nullptr);
  return true;
}
}  // namespace

void PngWriter::WriteToMemoryInternal(std::string& target, unsigned int width, unsigned int height,
                                      unsigned int pitch, PixelFormat format, const void* buffer)
{
  Context context;
  context.Prepare(height, pitch, format, buffer);

  ChunkedBuffer chunks;
  // Both the sink and the chunks must outlive the compression, since the callback reaches them by
  // pointer.
  MemorySink sink;
  sink.buffer = &chunks;
  sink.outOfMemory = false;
  png_set_write_fn(context.GetPng(), &sink, WriteCallback, nullptr);

  if (!CompressUnprotected(context.GetPng(), context.GetInfo(), context.GetRows(), width, height,
                           context.GetBitDepth(), context.GetColorType()))
  {
    throw MorvaneException(sink.outOfMemory ? ErrorCode_NotEnoughMemory : ErrorCode_InternalError);
  }

  try
  {
    // First use of the target: when preparation or compression fails, it keeps its former content.
    chunks.Flatten(target);
  }
  catch (std::bad_alloc&)
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }
}

void PngWriter::WriteToFileInternal(const std::string& path, unsigned int width,
                                    unsigned int height, unsigned int pitch, PixelFormat format,
                                    const void* buffer)
{
  Context context;
  context.Prepare(height, pitch, format, buffer);

  // Opened after Prepare(), so a refused format or a failed row allocation throws before the path
  // is touched.
  FILE* file = SystemToolbox::OpenFile(path, FileMode_WriteBinary);
  if (file == nullptr)
  {
    throw MorvaneException(ErrorCode_CannotWriteFile);
  }

  FileCloser closer(file);
  png_init_io(context.GetPng(), file);

  if (!CompressUnprotected(context.GetPng(), context.GetInfo(), context.GetRows(), width, height,
                           context.GetBitDepth(), context.GetColorType()))
  {
    // No flag is consulted here, unlike in the memory path: whatever made the library fail gives
    // the same error.
    throw MorvaneException(ErrorCode_CannotWriteFile);
  }
}
}  // namespace Morvane
