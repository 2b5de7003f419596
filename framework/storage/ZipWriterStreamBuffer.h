#pragma once

// The seekable memory behind a ZIP writer's output stream. The ZIP library
// writes forwards, seeks back into the local header of the entry it ends to
// patch its sizes, then seeks to the end again: the bytes since the last
// seek to the end are kept here and handed to the stream at that seek.

#include "framework/storage/ZipWriter.h"

#include <minizip/ioapi.h>

namespace Morvane
{
// A growable byte buffer with a write position that never exceeds its
// size. Bytes appended at the end are collected in chunks, which are
// flattened only when the position moves backwards.
class ZipWriter::BufferWithSeek : public boost::noncopyable
{
 public:
  BufferWithSeek() : position_(0) {}

  uint64_t GetPosition() const { return position_; }

  uint64_t GetSize() const;

  // Overwrites from the position on, or appends at the end; the position
  // advances by size. An overwrite that would run past the end throws
  // ParameterOutOfRange.
  void Write(const void* data, size_t size);

  void Write(const std::string& data);

  // A position past the end throws ParameterOutOfRange.
  void Seek(size_t position);

  // Moves every byte into target and empties the buffer.
  void Flush(std::string& target);

  // Checks nothing: the invariants are held by construction.
  void CheckInvariants() const {}

 private:
  uint64_t position_;
  ChunkedBuffer chunks_;
  std::string flattened_;  // When not empty, holds every byte and chunks_ none
};

// What the ZIP library's file callbacks work on in stream mode. Once an
// output failure or a cancel has cleared the success flag, no byte reaches
// the stream any more.
class ZipWriter::StreamBuffer : public boost::noncopyable
{
 public:
  explicit StreamBuffer(IOutputStream& stream)
      : stream_(stream),
        success_(true),
        cancelled_(false),
        flushed_(0),
        completeEndRecords_(false),
        entriesCount_(0),
        commentSize_(0)
  {
  }

  // Before the archive is finished: the end records that the library
  // writes get the ZIP64 ones that count entries need, when it leaves
  // them out (see EndRecords).
  void CompleteEndRecords(uint64_t entriesCount, size_t commentSize)
  {
    completeEndRecords_ = true;
    entriesCount_ = entriesCount;
    commentSize_ = commentSize;
  }

  // Accepts absolute positions (origin 0) from the start of the bytes not
  // yet handed over; the end hands them over. Returns 0 on success, 1 on
  // refusal.
  long Seek(uint64_t offset, int origin);

  // Hands the remaining bytes over. Returns 0, or 1 when the stream fails.
  int Close();

  void Cancel()
  {
    success_ = false;
    cancelled_ = true;
  }

  bool IsSuccess() const { return success_; }

  bool IsCancelled() const { return cancelled_; }

  // The callbacks, taking the StreamBuffer as opaque pointer.
  static voidpf OpenWrapper(voidpf opaque, const void* filename, int mode);
  static uLong WriteWrapper(voidpf opaque, voidpf stream, const void* data, uLong size);
  static ZPOS64_T TellWrapper(voidpf opaque, voidpf stream);
  static long SeekWrapper(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
  static int CloseWrapper(voidpf opaque, voidpf stream);
  static int TestErrorWrapper(voidpf opaque, voidpf stream);

  // The callbacks above, without reading, on this buffer.
  void FillFileFunctions(zlib_filefunc64_def& functions);

 private:
  IOutputStream& stream_;
  bool success_;
  bool cancelled_;
  uint64_t flushed_;  // Bytes handed to the stream: the offset of the buffer's first byte
  BufferWithSeek buffer_;
  bool completeEndRecords_;
  uint64_t entriesCount_;
  size_t commentSize_;
};
}  // namespace Morvane
