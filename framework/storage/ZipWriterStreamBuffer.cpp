/*
 * Turns the ZIP library's seeks and writes into forward-only writes on an output stream. Writes
 * collect in a seekable buffer, a seek backwards lets them be patched there, and a seek to the
 * exact end hands them over and moves the base offset forward. Closing sends what remains, after
 * adding ZIP64 end records if asked. Exceptions stop at the callbacks and become return codes, and
 * a cleared success flag blocks all later output.
 */
#include "framework/storage/ZipWriterStreamBuffer.h"

#include "framework/core/MorvaneException.h"
#include "framework/storage/ZipWriterEndRecords.h"

#include <cstring>

namespace Morvane
{
uint64_t ZipWriter::BufferWithSeek::GetSize() const
{
  return flattened_.empty() ? chunks_.GetNumBytes() : flattened_.size();
}

void ZipWriter::BufferWithSeek::Write(const void* data, size_t size)
{
  if (size == 0)
  {
    return;
  }

  // Only a Seek backwards puts the position before the end, and it leaves all bytes in flattened_,
  // so the overwrite can copy straight into it. With 10 bytes held and the position at 8, writing
  // 2 bytes fits and 3 throws before anything changes.
  if (position_ < GetSize())
  {
    if (position_ + size > flattened_.size())
    {
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
    }
    memcpy(&flattened_[position_], data, size);
  }
  else
  {
    // Appending goes to the chunks, so flattened bytes must move there first: GetSize and Flush
    // look at one store only, and would otherwise miss part of the data.
    if (!flattened_.empty())
    {
      chunks_.AddChunk(flattened_);
      flattened_.clear();
    }
    chunks_.AddChunk(data, size);
  }
  position_ += size;
}

void ZipWriter::BufferWithSeek::Write(const std::string& data)
{
  if (!data.empty())
  {
    Write(data.data(), data.size());
  }
}

void ZipWriter::BufferWithSeek::Seek(size_t position)
{
  if (position == position_)
  {
    return;
  }

  const uint64_t size = GetSize();
  if (position > size)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  // A position at the very end needs no flattening, since the next write appends.
  if (position < size && chunks_.GetNumBytes() != 0)
  {
    chunks_.Flatten(flattened_);
  }
  position_ = position;
}

void ZipWriter::BufferWithSeek::Flush(std::string& target)
{
  if (flattened_.empty())
  {
    chunks_.Flatten(target);
  }
  else
  {
    target.swap(flattened_);
    flattened_.clear();
  }
  position_ = 0;
}

long ZipWriter::StreamBuffer::Seek(uint64_t offset, int origin)
{
  // Bytes before flushed_ have left the buffer and cannot be patched. With flushed_ at 1000 and
  // 200 bytes buffered, offset 999 is refused, 1014 moves to buffer position 14, and 1200 hands
  // the bytes over.
  if (origin != ZLIB_FILEFUNC_SEEK_SET || offset < flushed_ || !success_)
  {
    return 1;
  }

  try
  {
    if (offset == flushed_ + buffer_.GetSize())
    {
      // Once the bytes leave the buffer, a failure to hand them over leaves
      // a hole in the archive: nothing more may be written then.
      success_ = false;
      std::string chunk;
      buffer_.Flush(chunk);
      stream_.Write(chunk);
      success_ = true;
      flushed_ = offset;
    }
    else
    {
      buffer_.Seek(offset - flushed_);
    }
    return 0;
  }
  catch (...)
  {
    return 1;
  }
}

int ZipWriter::StreamBuffer::Close()
{
  // Nothing is written after a failure or a cancel; TestErrorWrapper is what still reports it.
  if (!success_)
  {
    return 0;
  }

  try
  {
    // The library writes the central directory and the end record without
    // seeking: they are all in this last chunk.
    std::string chunk;
    buffer_.Flush(chunk);
    if (completeEndRecords_)
    {
      // This must come before the write, as the records go in ahead of the end record. The chunk's
      // first byte lies at archive offset flushed_.
      EndRecords::Complete(chunk, flushed_, commentSize_, entriesCount_);
    }
    stream_.Write(chunk);
    flushed_ += chunk.size();
    return 0;
  }
  catch (...)
  {
    success_ = false;
    return 1;
  }
}

voidpf ZipWriter::StreamBuffer::OpenWrapper(voidpf opaque, const void*, int)
{
  return opaque;
}

uLong ZipWriter::StreamBuffer::WriteWrapper(voidpf opaque, voidpf, const void* data, uLong size)
{
  StreamBuffer& that = *reinterpret_cast<StreamBuffer*>(opaque);
  if (size == 0 || !that.success_)
  {
    return 0;
  }

  try
  {
    that.buffer_.Write(data, size);
    return size;
  }
  catch (...)
  {
    return 0;
  }
}

ZPOS64_T ZipWriter::StreamBuffer::TellWrapper(voidpf opaque, voidpf)
{
  const StreamBuffer& that = *reinterpret_cast<const StreamBuffer*>(opaque);
  // Positions are archive offsets, so the bytes already handed over count too.
  return that.flushed_ + that.buffer_.GetPosition();
}

long ZipWriter::StreamBuffer::SeekWrapper(voidpf opaque, voidpf, ZPOS64_T offset, int origin)
{
  return reinterpret_cast<StreamBuffer*>(opaque)->Seek(offset, origin);
}

int ZipWriter::StreamBuffer::CloseWrapper(voidpf opaque, voidpf)
{
  return reinterpret_cast<StreamBuffer*>(opaque)->Close();
}

int ZipWriter::StreamBuffer::TestErrorWrapper(voidpf opaque, voidpf)
{
  return reinterpret_cast<const StreamBuffer*>(opaque)->success_ ? 0 : 1;
}

void ZipWriter::StreamBuffer::FillFileFunctions(zlib_filefunc64_def& functions)
{
  memset(&functions, 0, sizeof(functions));
  functions.zopen64_file = OpenWrapper;
  functions.zread_file = nullptr;
  functions.zwrite_file = WriteWrapper;
  functions.ztell64_file = TellWrapper;
  functions.zseek64_file = SeekWrapper;
  functions.zclose_file = CloseWrapper;
  functions.zerror_file = TestErrorWrapper;
  functions.opaque = this;
}
}  // namespace Morvane
