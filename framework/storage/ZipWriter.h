#pragma once

#include "framework/core/ChunkedBuffer.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Morvane
{
// Writes a ZIP archive entry by entry, into a file or into an owned output
// stream (which need not be seekable: only the current entry is held in
// memory until it is complete). Entries are deflated at the writer's level
// and stamped with the local time at which they are opened. In ZIP64 form
// an archive holds any number of entries of any size; without it, at most
// 65,535 entries, each below 4 GiB, in an archive below 4 GiB: what would
// pass these limits is refused with CannotWriteFile. One thread at a time.
class ZipWriter : public boost::noncopyable
{
 public:
  // A sink of archive bytes, owned by the writer that acquired it.
  class IOutputStream : public boost::noncopyable
  {
   public:
    virtual ~IOutputStream() {}

    // Appends the bytes.
    virtual void Write(const std::string& chunk) = 0;

    // Called once, when the archive is complete.
    virtual void Close() = 0;

    // The number of bytes written so far.
    virtual uint64_t GetArchiveSize() const = 0;
  };

  // Collects the archive and puts it into the caller's string, replacing its
  // content, at Close(). The string must outlive the stream.
  class MemoryStream : public IOutputStream
  {
   public:
    explicit MemoryStream(std::string& target) : target_(target), archiveSize_(0) {}

    void Write(const std::string& chunk) override;

    void Close() override;

    uint64_t GetArchiveSize() const override { return archiveSize_; }

   private:
    std::string& target_;
    ChunkedBuffer buffer_;
    uint64_t archiveSize_;
  };

  class BufferWithSeek;
  class StreamBuffer;
  class EndRecords;
  class OutputLimit;

  // No output, not open, no ZIP64, no appending, level 6. Never fails.
  ZipWriter();

  // Finishes an open archive; a failure is logged, never thrown.
  ~ZipWriter();

  // Closes the open archive, then writes later archives to path (unless an
  // output stream is held).
  void SetOutputPath(const char* path);

  const std::string& GetOutputPath() const { return outputPath_; }

  // Closes the open archive first. Throws BadSequenceOfCalls while an
  // output stream is held: give the flag to AcquireOutputStream() instead.
  void SetZip64(bool isZip64);

  bool IsZip64() const { return isZip64_; }

  // Applies to the entries opened afterwards; 10 or more throws
  // ParameterOutOfRange.
  void SetCompressionLevel(uint8_t level);

  uint8_t GetCompressionLevel() const { return compressionLevel_; }

  // Closes the open archive first. Appending works on file archives only.
  void SetAppendToExisting(bool append);

  bool IsAppendToExisting() const { return append_; }

  // Takes ownership of stream (also when this throws), after closing the
  // open archive; the output path is emptied. A null stream throws
  // NullPointer.
  void AcquireOutputStream(IOutputStream* stream, bool isZip64);

  // Writes the next archive into target, which receives it at Close().
  void SetMemoryOutput(std::string& target, bool isZip64);

  // Creates the archive unless it is open. Throws BadSequenceOfCalls without
  // an output or when appending to a stream, CannotWriteFile when the
  // archive cannot be created.
  void Open();

  bool IsOpen() const;

  // Opens the archive if needed and starts an entry named path, which is
  // stored unchanged; the previous entry is completed. Throws
  // CannotWriteFile when the entry cannot be started, or would be the
  // 65,536th without ZIP64.
  void OpenFile(const char* path);

  // Appends to the current entry, in pieces that the ZIP library accepts.
  // Throws BadSequenceOfCalls without a current entry, CannotWriteFile when
  // the bytes cannot be written; without ZIP64, also when they would make
  // the entry 4 GiB or more (nothing of them is written then) or the
  // archive larger than 4 GiB.
  void Write(const void* data, size_t size);

  // Does nothing for an empty string, even without a current entry.
  void Write(const std::string& data);

  // Finishes the open archive (global comment "Created by Morvane") and
  // closes a held output stream, which is then released: a stream serves
  // one archive. Does nothing when no archive is open. Throws
  // CannotWriteFile when the archive could not be finished, unless its
  // stream was cancelled: the output is then incomplete and must not be
  // used.
  void Close();

  // Stops every further byte from reaching the output stream, so that the
  // archive is abandoned. Throws BadSequenceOfCalls unless a stream archive
  // is open.
  void CancelStream();

  // The bytes written to the held stream, or the size of the file at the
  // output path, or else the size of the last stream archive closed.
  uint64_t GetArchiveSize() const;

 private:
  class PImpl;

  std::unique_ptr<PImpl> pimpl_;
  bool isZip64_;
  bool hasFileInZip_;
  bool append_;
  uint8_t compressionLevel_;
  std::string outputPath_;
  std::unique_ptr<IOutputStream> outputStream_;
};
}  // namespace Morvane
