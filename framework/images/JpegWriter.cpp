/*
 * Encodes grey or RGB pixels into a string or a file through libjpeg. Both write methods first
 * build a table of row pointers, which also checks the format, then run the shared compression
 * function with either a memory destination or an open file. That function returns false when the
 * library has jumped out with an error, and the caller, which holds the objects with destructors,
 * raises the exception. In memory, the encoded bytes reach the caller's string only after the
 * library has finished.
 */
#include "framework/images/JpegWriter.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/images/JpegErrorManager.h"

namespace Morvane
{
namespace
{
class Compressor
{
 public:
  Compressor()
  {
    memset(&cinfo_, 0, sizeof(cinfo_));
    // Must be in place before the compressor is created, since creation reports its own failures
    // through it. The pointer leads into this object, so a copy would refer to the wrong manager.
    cinfo_.err = errorManager_.GetPublic();
  }

  ~Compressor() { jpeg_destroy_compress(&cinfo_); }

  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  jpeg_compress_struct& GetStruct() { return cinfo_; }

  Internals::JpegErrorManager& GetErrorManager() { return errorManager_; }

 private:
  Internals::JpegErrorManager errorManager_;
  jpeg_compress_struct cinfo_;
};

// A growing memory destination of our own: its block has exactly one owner,
// this object, whatever path the encoding takes. (The library's own memory
// destination reports its block to the caller only once it has finished, so
// after a failure the caller cannot tell which block to free.)
class MemoryDestination
{
 public:
  MemoryDestination() : buffer_(nullptr), capacity_(0), size_(0)
  {
    memset(&pub_, 0, sizeof(pub_));
    pub_.init_destination = InitDestination;
    pub_.empty_output_buffer = EmptyOutputBuffer;
    pub_.term_destination = TermDestination;
  }

  ~MemoryDestination() { free(buffer_); }

  MemoryDestination(const MemoryDestination&) = delete;
  MemoryDestination& operator=(const MemoryDestination&) = delete;

  jpeg_destination_mgr* GetPublic() { return &pub_; }

  const void* GetData() const { return buffer_; }

  size_t GetSize() const { return size_; }

 private:
  static MemoryDestination& Get(j_compress_ptr cinfo)
  {
    // Valid because pub_ is the first member: the address the library holds is also that of the
    // whole object.
    return *reinterpret_cast<MemoryDestination*>(cinfo->dest);
  }

  static void InitDestination(j_compress_ptr cinfo)
  {
    MemoryDestination& self = Get(cinfo);
    const size_t initialCapacity = 65536;
    // A block that is already there is reused at its current capacity; the first use allocates 64
    // KiB.
    if (self.buffer_ == nullptr)
    {
      self.buffer_ = reinterpret_cast<JOCTET*>(malloc(initialCapacity));
      if (self.buffer_ == nullptr)
      {
        // Leaves through ErrorExit and does not return. The code given here is the one
        // IsOutOfMemory() looks for, so the failure ends up as NotEnoughMemory.
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
      }
      self.capacity_ = initialCapacity;
    }
    self.size_ = 0;
    self.pub_.next_output_byte = self.buffer_;
    self.pub_.free_in_buffer = self.capacity_;
  }

  static boolean EmptyOutputBuffer(j_compress_ptr cinfo)
  {
    MemoryDestination& self = Get(cinfo);

    // The whole block is full when the library calls this.
    JOCTET* grown = reinterpret_cast<JOCTET*>(realloc(self.buffer_, 2 * self.capacity_));
    // A failed realloc leaves the old block valid and still held in buffer_, so the destructor
    // frees it after the jump.
    if (grown == nullptr)
    {
      ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    }

    self.buffer_ = grown;
    // Writing resumes where the old block ended. Growing from 65536 to 131072 bytes, the next byte
    // goes to offset 65536 and 65536 bytes are free; capacity_ is doubled last because both values
    // need the old one.
    self.pub_.next_output_byte = grown + self.capacity_;
    self.pub_.free_in_buffer = self.capacity_;
    self.capacity_ *= 2;
    return TRUE;
  }

  static void TermDestination(j_compress_ptr cinfo)
  {
    MemoryDestination& self = Get(cinfo);
    // The used part is what is not free: a capacity of 131072 with 31072 bytes left gives 100000.
    // The size stays 0 until this call, which comes from jpeg_finish_compress.
    self.size_ = self.capacity_ - self.pub_.free_in_buffer;
  }

  jpeg_destination_mgr pub_;
  JOCTET* buffer_;
  size_t capacity_;
  size_t size_;
};

// Closes without a null check, so it must be given a file that was really opened.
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

// Chooses the library's colour settings and points one entry per row into the caller's pixels.
// Nothing is copied, so the buffer must outlive the compression.
void PrepareRows(std::vector<JSAMPROW>& rows, J_COLOR_SPACE& colorSpace, int& components,
                 unsigned int height, unsigned int pitch, PixelFormat format, const void* buffer)
{
  switch (format)
  {
    case PixelFormat_Grayscale8:
      colorSpace = JCS_GRAYSCALE;
      components = 1;
      break;
    case PixelFormat_RGB24:
      colorSpace = JCS_RGB;
      components = 3;
      break;
    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  try
  {
    rows.resize(height);
  }
  catch (std::bad_alloc&)
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }

  // The library only reads the rows; its row type is not const.
  uint8_t* base = reinterpret_cast<uint8_t*>(const_cast<void*>(buffer));
  for (unsigned int y = 0; y < height; y++)
  {
    // Multiplied in 64 bits, since the offset of a late row can exceed 32 bits: row 50000 at a
    // pitch of 100000 starts at byte 5000000000.
    rows[y] = base + static_cast<uint64_t>(y) * static_cast<uint64_t>(pitch);
  }
}

// Runs the library. A library error jumps back into this frame, so it holds
// nothing with a destructor; it returns false after such a jump.
bool CompressUnprotected(jpeg_compress_struct& cinfo, Internals::JpegErrorManager& errorManager,
                         MemoryDestination* memory, FILE* file, JSAMPARRAY rows, unsigned int width,
                         unsigned int height, J_COLOR_SPACE colorSpace, int components, int quality)
{
  if (setjmp(errorManager.GetJumpBuffer()))
  {
    return false;
  }

  // Clears the structure apart from the error manager, so the destination and the image fields
  // have to be set after it.
  jpeg_create_compress(&cinfo);

  if (memory != nullptr)
  {
    cinfo.dest = memory->GetPublic();
  }
  else
  {
    jpeg_stdio_dest(&cinfo, file);
  }

  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = colorSpace;

  // Derives its settings from in_color_space, which must therefore be set already. It also chooses
  // a default quality, so the requested one has to follow; TRUE there keeps the quantization
  // values within the baseline limit.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // Hands over all the rows in one call. Neither destination suspends, so the library can go
  // through the whole table without returning early.
  jpeg_write_scanlines(&cinfo, rows, height);
  jpeg_finish_compress(&cinfo);
  return true;
}

void ThrowEncodingError(const Internals::JpegErrorManager& errorManager)
{
  // Reads the code left by the last library error, so it is meaningful only after
  // CompressUnprotected has returned false.
  const ErrorCode code =
      errorManager.IsOutOfMemory() ? ErrorCode_NotEnoughMemory : ErrorCode_InternalError;
  throw MorvaneException(code, "Error during JPEG encoding: " + errorManager.GetMessage(), true);
}
}  // namespace

void JpegWriter::SetQuality(uint8_t quality)
{
  if (quality < 1 || quality > 100)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  quality_ = quality;
}

void JpegWriter::WriteToMemoryInternal(std::string& target, unsigned int width, unsigned int height,
                                       unsigned int pitch, PixelFormat format, const void* buffer)
{
  std::vector<JSAMPROW> rows;
  J_COLOR_SPACE colorSpace;
  int components;
  PrepareRows(rows, colorSpace, components, height, pitch, format, buffer);

  // Declared before the compressor, hence destroyed after it: the structure never points to a
  // destination that is gone.
  MemoryDestination destination;
  Compressor compressor;
  if (!CompressUnprotected(compressor.GetStruct(), compressor.GetErrorManager(), &destination,
                           nullptr, rows.data(), width, height, colorSpace, components, quality_))
  {
    ThrowEncodingError(compressor.GetErrorManager());
  }

  try
  {
    // Reached only after a complete encoding, so a library error leaves the target as it was.
    target.assign(reinterpret_cast<const char*>(destination.GetData()), destination.GetSize());
  }
  catch (std::bad_alloc&)
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }
}

void JpegWriter::WriteToFileInternal(const std::string& path, unsigned int width,
                                     unsigned int height, unsigned int pitch, PixelFormat format,
                                     const void* buffer)
{
  // Refused formats must not truncate an existing file.
  std::vector<JSAMPROW> rows;
  J_COLOR_SPACE colorSpace;
  int components;
  PrepareRows(rows, colorSpace, components, height, pitch, format, buffer);

  FILE* file = SystemToolbox::OpenFile(path, FileMode_WriteBinary);
  if (file == nullptr)
  {
    throw MorvaneException(ErrorCode_CannotWriteFile);
  }

  // The compressor is declared after this guard and so is destroyed before the file is closed.
  FileCloser closer(file);
  Compressor compressor;
  if (!CompressUnprotected(compressor.GetStruct(), compressor.GetErrorManager(), nullptr, file,
                           rows.data(), width, height, colorSpace, components, quality_))
  {
    ThrowEncodingError(compressor.GetErrorManager());
  }
}
}  // namespace Morvane
