/*
 * Decodes PNG data through libpng, from memory or from a file, into a pixel vector that the reader
 * then exposes as its own view. Both entry points check the 8 signature bytes themselves, attach
 * an input that continues just after them, and share Read() for the rest. Library errors travel as
 * long jumps, which are caught in one function and turned into a false result, and from there into
 * an exception. This keeps C++ exceptions out of the library's frames and jumps away from objects
 * with destructors.
 */
#include "framework/images/PngReader.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <stdexcept>

#include <png.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/Toolbox.h"
#include "framework/images/DecodedImageSize.h"

namespace Morvane
{
// Owns the library's read structures.
class PngReader::PngRabi
{
 public:
  PngRabi() : png_(nullptr), info_(nullptr), endInfo_(nullptr)
  {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png_ != nullptr)
    {
      info_ = png_create_info_struct(png_);
      endInfo_ = png_create_info_struct(png_);
    }

    // A constructor that throws gets no destructor call, so whatever was created has to be
    // released here.
    if (png_ == nullptr || info_ == nullptr || endInfo_ == nullptr)
    {
      Destroy();
      throw MorvaneException(ErrorCode_NotEnoughMemory);
    }
  }

  ~PngRabi() { Destroy(); }

  PngRabi(const PngRabi&) = delete;
  PngRabi& operator=(const PngRabi&) = delete;

  png_structp GetPng() const { return png_; }

  png_infop GetInfo() const { return info_; }

 private:
  void Destroy()
  {
    if (png_ != nullptr)
    {
      png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr,
                              endInfo_ != nullptr ? &endInfo_ : nullptr);
    }
    png_ = nullptr;
    info_ = nullptr;
    endInfo_ = nullptr;
  }

  png_structp png_;
  png_infop info_;
  png_infop endInfo_;
};

namespace
{
const size_t SIGNATURE_SIZE_ = 8;

// Cursor over the caller's bytes, which are not copied. It keeps pos <= size, and once ok is false
// every later request fails too.
struct MemorySource
{
  const uint8_t* buffer;
  size_t size;
  size_t pos;
  bool ok;
};

// Running out of input is an error of the stream: the library must never be
// left to decode bytes that were not given to it.
void MemoryCallback(png_structp png, png_bytep out, png_size_t length)
{
  MemorySource* source = reinterpret_cast<MemorySource*>(png_get_io_ptr(png));

  // Comparing with what remains avoids a sum that could wrap. With size 100 and pos 90, a request
  // for 20 is refused because 20 > 10.
  if (source->ok && length <= source->size - source->pos)
  {
    memcpy(out, source->buffer + source->pos, length);
    source->pos += length;
  }
  else
  {
    source->ok = false;
    // Does not return: it jumps to the setjmp in DecodeUnprotected.
    png_error(png, "Read error: the PNG stream is truncated");
  }
}

// Closes the file on every way out of a scope, exceptions included. The pointer must not be null.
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

struct DecodedLayout
{
  PixelFormat format;
  unsigned int width;
  unsigned int height;
  unsigned int pitch;
};

// Turns both ways in which resize can fail, no memory or a size above the vector's limit, into the
// one error that callers expect.
void AllocatePixels(std::vector<uint8_t>& pixels, size_t size)
{
  try
  {
    pixels.resize(size);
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

void AllocateRows(std::vector<png_bytep>& rows, size_t count)
{
  try
  {
    rows.resize(count);
  }
  catch (std::bad_alloc&)
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }
}

// Runs the library. A library error jumps back into this frame, so it holds
// nothing with a destructor; it returns false after such a jump. The pixel
// and row arrays live in the caller's frame.
bool DecodeUnprotected(DecodedLayout& layout, std::vector<uint8_t>& pixels,
                       std::vector<png_bytep>& rows, png_structp png, png_infop info)
{
  // Has to come before the calls below, because an error raised in one of them needs this frame as
  // its landing place.
  if (setjmp(png_jmpbuf(png)))
  {
    return false;
  }

  // The signature was consumed by the caller. Without this call the library would look for it
  // again in the bytes that follow.
  png_set_sig_bytes(png, static_cast<int>(SIGNATURE_SIZE_));
  png_read_info(png, info);

  png_uint_32 width, height;
  int bitDepth, colorType, interlaceType, compressionType, filterType;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlaceType, &compressionType,
               &filterType);

  unsigned int bytesPerPixel;
  // Type and depth must match as a pair: palette images, grey with alpha, depths below 8 and
  // 16-bit RGB all end in the last branch.
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth == 8)
  {
    layout.format = PixelFormat_Grayscale8;
    bytesPerPixel = 1;
  }
  else if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth == 16)
  {
    layout.format = PixelFormat_Grayscale16;
    bytesPerPixel = 2;
  }
  else if (colorType == PNG_COLOR_TYPE_RGB && bitDepth == 8)
  {
    layout.format = PixelFormat_RGB24;
    bytesPerPixel = 3;
  }
  else if (colorType == PNG_COLOR_TYPE_RGBA && bitDepth == 8)
  {
    layout.format = PixelFormat_RGBA32;
    bytesPerPixel = 4;
  }
  else if (colorType == PNG_COLOR_TYPE_RGBA && bitDepth == 16)
  {
    layout.format = PixelFormat_RGBA64;
    bytesPerPixel = 8;
  }
  else
  {
    // Thrown from this frame and not from a callback, so it crosses no library code. The caller's
    // PngRabi frees the structures.
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  // PNG stores 16-bit samples most significant byte first. The swap must be requested before
  // png_read_update_info, which settles the transformations.
  if (bitDepth == 16 && Toolbox::DetectEndianness() == Endianness_Little)
  {
    png_set_swap(png);
  }

  layout.width = width;
  layout.height = height;

  size_t size;
  Internals::ComputeDecodedImageSize(layout.pitch, size, width, height, bytesPerPixel);
  AllocatePixels(pixels, size);

  if (width != 0 && height != 0)
  {
    png_read_update_info(png, info);

    AllocateRows(rows, height);
    for (png_uint_32 y = 0; y < height; y++)
    {
      // Widening y first keeps the product from wrapping at 32 bits where size_t is larger: row
      // 70000 with a pitch of 70000 starts at byte 4900000000.
      rows[y] = &pixels[0] + static_cast<size_t>(y) * layout.pitch;
    }

    png_read_image(png, rows.data());
  }

  return true;
}
}  // namespace

// Reads 8 bytes unconditionally, so both callers make sure that many exist before calling.
void PngReader::CheckHeader(const void* header)
{
  if (png_sig_cmp(reinterpret_cast<png_const_bytep>(header), 0, SIGNATURE_SIZE_) != 0)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
}

// Expects an input already attached to the structures and positioned after the signature.
void PngReader::Read(PngRabi& rabi)
{
  // No view may outlive the pixels of a previous read.
  AssignEmpty(PixelFormat_Grayscale8);

  DecodedLayout layout;
  std::vector<png_bytep> rows;
  // The layout is uninitialised until this call succeeds, so nothing may read it on the failure
  // path.
  if (!DecodeUnprotected(layout, data_, rows, rabi.GetPng(), rabi.GetInfo()))
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  // An empty vector has no first element whose address could be taken.
  if (layout.width != 0 && layout.height != 0)
  {
    AssignWritable(layout.format, layout.width, layout.height, layout.pitch, &data_[0]);
  }
  else
  {
    AssignEmpty(layout.format);
  }
}

void PngReader::ReadFromMemory(const void* buffer, size_t size)
{
  if (size < SIGNATURE_SIZE_)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  CheckHeader(buffer);

  PngRabi rabi;

  // The library keeps a pointer to this object, so it must stay in scope until Read() is done.
  MemorySource source;
  source.buffer = reinterpret_cast<const uint8_t*>(buffer) + SIGNATURE_SIZE_;
  source.size = size - SIGNATURE_SIZE_;
  source.pos = 0;
  source.ok = true;
  png_set_read_fn(rabi.GetPng(), &source, MemoryCallback);

  Read(rabi);

  if (!source.ok)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
}

void PngReader::ReadFromMemory(const std::string& buffer)
{
  if (buffer.empty())
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  ReadFromMemory(buffer.data(), buffer.size());
}

void PngReader::ReadFromFile(const std::string& path)
{
  FILE* file = SystemToolbox::OpenFile(path, FileMode_ReadBinary);
  if (file == nullptr)
  {
    throw MorvaneException(ErrorCode_InexistentFile);
  }

  FileCloser closer(file);

  uint8_t header[SIGNATURE_SIZE_];
  // Besides fetching the signature, this moves the file position past it, which is where the
  // library starts reading.
  if (fread(header, 1, SIGNATURE_SIZE_, file) != SIGNATURE_SIZE_)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  CheckHeader(header);

  // Declared after the closer, so the structures are destroyed before the file is closed.
  PngRabi rabi;
  png_init_io(rabi.GetPng(), file);
  Read(rabi);
}
}  // namespace Morvane
