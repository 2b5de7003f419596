/*
 * Builds ZIP archives with minizip, whose file callbacks lead either to a file on disk or to the
 * held output stream, with a size limit put in between when ZIP64 is off. An archive goes through
 * Open(), then OpenFile() and Write() for its entries, then Close(); OpenFile() opens the archive
 * by itself when needed. The minizip handle, the counters and the objects behind the callbacks
 * live in PImpl, and a handle that is not null is what makes the writer open. Calls that change
 * the output or the format finish the open archive before they change anything. Close() also
 * completes the end records of ZIP64 archives with many entries.
 */
#include "framework/storage/ZipWriter.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/storage/ZipReader.h"
#include "framework/storage/ZipWriterEndRecords.h"
#include "framework/storage/ZipWriterOutputLimit.h"
#include "framework/storage/ZipWriterStreamBuffer.h"

#include <minizip/zip.h>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>

namespace Morvane
{
// Its length is also used to find the end records in the archive's tail, so the comment given to
// zipClose() and the length given to the completion must come from this one string.
static const char* const GLOBAL_COMMENT = "Created by Morvane";

// The most entries that an archive without ZIP64 counts.
static const uint64_t ZIP32_ENTRIES = 0xffff;

static const char* const ZIP32_ARCHIVE_TOO_LARGE =
    "A ZIP archive without ZIP64 cannot exceed 4 GiB";

// A path whose status cannot be read counts as missing: a new archive is
// then created there, whose failure is reported as such.
static bool IsExistingPath(const std::string& path)
{
  boost::system::error_code error;
  const boost::filesystem::file_status status = boost::filesystem::status(path, error);
  return !error && boost::filesystem::exists(status);
}

class ZipWriter::PImpl : public boost::noncopyable
{
 public:
  PImpl() : file_(nullptr), archiveSize_(0), entriesCount_(0), entrySize_(0) {}

  // Throws the reason of a failure of the library when it was a refusal of
  // the limit, and does nothing otherwise.
  void CheckLimit() const
  {
    if (limit_ && limit_->IsPassed())
    {
      throw MorvaneException(ErrorCode_CannotWriteFile, ZIP32_ARCHIVE_TOO_LARGE, true);
    }
  }

  ~PImpl()
  {
    if (file_ != nullptr)
    {
      zipClose(file_, nullptr);
    }
  }

  zipFile file_;
  std::unique_ptr<StreamBuffer> streamBuffer_;
  std::unique_ptr<OutputLimit> limit_;  // Without ZIP64 only
  // Kept from the last stream archive, since Close() destroys the stream that counted it.
  uint64_t archiveSize_;
  uint64_t entriesCount_;  // In the open archive, appended to or not
  uint64_t entrySize_;     // The bytes written into the current entry
};

// The number of entries of an existing archive that is appended to. One
// that cannot be read could not be appended to either.
static uint64_t CountEntries(const std::string& path)
{
  try
  {
    // The reader is gone before minizip opens the same path. A file without a ZIP signature, such
    // as one of 3 bytes, ends in the exception below rather than being overwritten.
    std::unique_ptr<ZipReader> reader(ZipReader::CreateFromFile(path));
    return reader->GetFilesCount();
  }
  catch (MorvaneException&)
  {
    throw MorvaneException(ErrorCode_CannotWriteFile, "Cannot create new ZIP archive", true);
  }
}

// The same completion as StreamBuffer::Close() does for streams, on a
// finished archive file.
static void CompleteEndRecords(const std::string& path, uint64_t entriesCount)
{
  const size_t commentSize = strlen(GLOBAL_COMMENT);
  const uint64_t size = SystemToolbox::GetFileSize(path);
  // The minimum keeps the subtraction from wrapping: with a tail of 120 bytes and a file of 100,
  // the offset is 0.
  const uint64_t tailOffset =
      size - std::min<uint64_t>(size, ZipWriter::EndRecords::GetTailSize(commentSize));

  std::string tail;
  SystemToolbox::ReadFileRange(tail, path, tailOffset, size, true);
  if (ZipWriter::EndRecords::Complete(tail, tailOffset, commentSize, entriesCount))
  {
    // Opening for both input and output keeps the existing content; output alone would truncate
    // the archive.
    std::fstream file(path.c_str(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(tailOffset));
    file.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    file.close();
    // Tested after close(), because buffered bytes may fail only when they are flushed there; an
    // earlier seek or write failure still shows too.
    if (!file)
    {
      throw MorvaneException(ErrorCode_CannotWriteFile,
                             "Cannot write the ZIP64 end records of the archive: " + path, true);
    }
  }
}

void ZipWriter::MemoryStream::Write(const std::string& chunk)
{
  buffer_.AddChunk(chunk);
  archiveSize_ += chunk.size();
}

void ZipWriter::MemoryStream::Close()
{
  // The caller's string is untouched until this point.
  buffer_.Flatten(target_);
}

ZipWriter::ZipWriter()
    : pimpl_(new PImpl), isZip64_(false), hasFileInZip_(false), append_(false), compressionLevel_(6)
{
}

ZipWriter::~ZipWriter()
{
  // An exception leaving a destructor would end the program, so failures can only be logged.
  try
  {
    Close();
  }
  catch (MorvaneException& e)
  {
    LOG(ERROR) << "Caught exception in destructor: " << e.What();
  }
  catch (...)
  {
    LOG(ERROR) << "Caught exception in destructor";
  }
}

void ZipWriter::SetOutputPath(const char* path)
{
  // Must come before the new path is set: Close() may still patch the end records of the file at
  // the old one.
  Close();
  outputPath_ = path;
}

void ZipWriter::SetZip64(bool isZip64)
{
  if (outputStream_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls,
                           "SetZip64() must be given to AcquireOutputStream()", true);
  }
  // Close() reads isZip64_ to decide on the end records, so the flag may change only afterwards.
  Close();
  isZip64_ = isZip64;
}

void ZipWriter::SetCompressionLevel(uint8_t level)
{
  if (level >= 10)
  {
    throw MorvaneException(
        ErrorCode_ParameterOutOfRange,
        "ZIP compression level must be between 0 (no compression) and 9 (highest compression)",
        true);
  }
  compressionLevel_ = level;
}

void ZipWriter::SetAppendToExisting(bool append)
{
  Close();
  append_ = append;
}

void ZipWriter::AcquireOutputStream(IOutputStream* stream, bool isZip64)
{
  // Owned from the first line, so that the stream is deleted even if Close() throws below.
  std::unique_ptr<IOutputStream> owned(stream);
  if (!owned)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }

  Close();
  outputPath_.clear();
  isZip64_ = isZip64;
  outputStream_ = std::move(owned);
}

void ZipWriter::SetMemoryOutput(std::string& target, bool isZip64)
{
  AcquireOutputStream(new MemoryStream(target), isZip64);
}

void ZipWriter::Open()
{
  if (IsOpen())
  {
    return;
  }

  // Filled by one of the two branches below, then possibly wrapped by the limit.
  zlib_filefunc64_def functions;
  int mode = APPEND_STATUS_CREATE;
  uint64_t existingEntries = 0;

  if (outputStream_)
  {
    if (append_)
    {
      throw MorvaneException(ErrorCode_BadSequenceOfCalls, "Cannot append to output streams", true);
    }

    pimpl_->streamBuffer_.reset(new StreamBuffer(*outputStream_));
    pimpl_->streamBuffer_->FillFileFunctions(functions);
  }
  else
  {
    if (outputPath_.empty())
    {
      throw MorvaneException(ErrorCode_BadSequenceOfCalls,
                             "Please call SetOutputPath() before creating the file", true);
    }

    if (append_ && IsExistingPath(outputPath_))
    {
      mode = APPEND_STATUS_ADDINZIP;
      existingEntries = CountEntries(outputPath_);
    }
    fill_fopen64_filefunc(&functions);
  }

  hasFileInZip_ = false;
  pimpl_->limit_.reset();
  if (!isZip64_)
  {
    // The limit is built on the functions filled above and then puts its own in their place, so
    // this must follow both branches.
    pimpl_->limit_.reset(new OutputLimit(functions, OutputLimit::ZIP32_LIMIT));
    pimpl_->limit_->FillFileFunctions(functions);
  }

  pimpl_->file_ =
      zipOpen2_64(outputStream_ ? nullptr : outputPath_.c_str(), mode, nullptr, &functions);
  if (pimpl_->file_ == nullptr)
  {
    // The handle is still null and a held stream is kept, so Open() can be called again.
    pimpl_->streamBuffer_.reset();
    pimpl_->limit_.reset();
    throw MorvaneException(ErrorCode_CannotWriteFile,
                           outputStream_ ? "Cannot create new ZIP archive into an output stream"
                                         : "Cannot create new ZIP archive",
                           true);
  }
  pimpl_->entriesCount_ = existingEntries;
}

bool ZipWriter::IsOpen() const
{
  return pimpl_->file_ != nullptr;
}

void ZipWriter::OpenFile(const char* path)
{
  // Comes first because it sets entriesCount_, which the check below needs.
  Open();

  zip_fileinfo info;
  // The zeroed dosDate makes minizip take the date from tmz_date.
  memset(&info, 0, sizeof(info));

  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  info.tmz_date.tm_sec = local.tm_sec;
  info.tmz_date.tm_min = local.tm_min;
  info.tmz_date.tm_hour = local.tm_hour;
  info.tmz_date.tm_mday = local.tm_mday;
  info.tmz_date.tm_mon = local.tm_mon;
  // localtime_r() counts years from 1900, so 124 becomes 2024; months stay 0 to 11, as minizip
  // expects.
  info.tmz_date.tm_year = local.tm_year + 1900;

  // A failure leaves no entry to write into: minizip has ended the former.
  hasFileInZip_ = false;

  if (!isZip64_ && pimpl_->entriesCount_ >= ZIP32_ENTRIES)
  {
    throw MorvaneException(ErrorCode_CannotWriteFile,
                           "A ZIP archive without ZIP64 cannot hold more than 65,535 entries",
                           true);
  }

  int result;
  if (isZip64_)
  {
    // The final 1 reserves room for 64-bit sizes in the local header, which is written before the
    // entry's size is known.
    result = zipOpenNewFileInZip64(pimpl_->file_, path, &info, nullptr, 0, nullptr, 0, "",
                                   Z_DEFLATED, compressionLevel_, 1);
  }
  else
  {
    result = zipOpenNewFileInZip(pimpl_->file_, path, &info, nullptr, 0, nullptr, 0, "", Z_DEFLATED,
                                 compressionLevel_);
  }

  if (result != 0)
  {
    // Tried first, since minizip's error code would not tell that the archive reached its limit.
    pimpl_->CheckLimit();
    throw MorvaneException(
        ErrorCode_CannotWriteFile,
        "Cannot add new file inside ZIP archive - error code = " + std::to_string(result), true);
  }

  hasFileInZip_ = true;
  pimpl_->entriesCount_++;
  pimpl_->entrySize_ = 0;
}

void ZipWriter::Write(const void* data, size_t size)
{
  if (!hasFileInZip_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls, "Call first OpenFile()", true);
  }

  // Refused whole, before the library writes sizes cut to 32 bits.
  if (!isZip64_ && size >= OutputLimit::ZIP32_LIMIT - pimpl_->entrySize_)
  {
    throw MorvaneException(ErrorCode_CannotWriteFile,
                           "A ZIP entry without ZIP64 cannot hold 4 GiB or more", true);
  }

  // The library counts in unsigned 32 bits; pieces stay below 2 GiB.
  static const size_t MAXIMUM_PIECE = static_cast<size_t>(std::numeric_limits<int32_t>::max());

  const char* p = reinterpret_cast<const char*>(data);
  while (size > 0)
  {
    // With ZIP64, 5 GiB go out as two pieces of 2,147,483,647 bytes and one of 1,073,741,826.
    const size_t piece = std::min(size, MAXIMUM_PIECE);
    const int result = zipWriteInFileInZip(pimpl_->file_, p, static_cast<unsigned int>(piece));
    if (result != 0)
    {
      pimpl_->CheckLimit();
      throw MorvaneException(
          ErrorCode_CannotWriteFile,
          "Cannot write data to ZIP archive - error code =" + std::to_string(result), true);
    }
    p += piece;
    size -= piece;
    pimpl_->entrySize_ += piece;
  }
}

void ZipWriter::Write(const std::string& data)
{
  if (!data.empty())
  {
    Write(data.data(), data.size());
  }
}

void ZipWriter::Close()
{
  if (!IsOpen())
  {
    return;
  }

  const bool completeEndRecords = isZip64_ && pimpl_->entriesCount_ >= EndRecords::ZIP64_COUNT;
  if (completeEndRecords && pimpl_->streamBuffer_)
  {
    // Asked for before zipClose(), which sends the end records through this buffer; a file is
    // patched afterwards instead.
    pimpl_->streamBuffer_->CompleteEndRecords(pimpl_->entriesCount_, strlen(GLOBAL_COMMENT));
  }

  const int result = zipClose(pimpl_->file_, GLOBAL_COMMENT);
  // Both states are read before their objects are destroyed below.
  const bool cancelled = pimpl_->streamBuffer_ && pimpl_->streamBuffer_->IsCancelled();
  const bool limitPassed = pimpl_->limit_ && pimpl_->limit_->IsPassed();

  // Cleared before anything below can throw, so that a later Close(), such as the destructor's,
  // does not finish the same handle twice.
  pimpl_->file_ = nullptr;
  hasFileInZip_ = false;
  pimpl_->streamBuffer_.reset();
  pimpl_->limit_.reset();

  if (outputStream_)
  {
    // The stream is closed and released even when the archive is
    // incomplete, so that its sink ends.
    std::unique_ptr<IOutputStream> stream(std::move(outputStream_));
    stream->Close();
    pimpl_->archiveSize_ = stream->GetArchiveSize();
  }

  // After a cancellation a failure of zipClose() is expected and not reported.
  if (result != ZIP_OK && !cancelled)
  {
    throw MorvaneException(
        ErrorCode_CannotWriteFile,
        limitPassed ? std::string(ZIP32_ARCHIVE_TOO_LARGE)
                    : "Cannot finish the ZIP archive - error code = " + std::to_string(result),
        true);
  }

  if (completeEndRecords && !outputPath_.empty())
  {
    // Needs the finished file on disk; a file archive that failed to finish has already thrown
    // above.
    CompleteEndRecords(outputPath_, pimpl_->entriesCount_);
  }
}

void ZipWriter::CancelStream()
{
  if (!outputStream_ || !IsOpen() || !pimpl_->streamBuffer_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls,
                           "Only applicable after AcquireOutputStream() and Open()", true);
  }
  // The archive stays open: Close() must still follow to end the sink and release the stream.
  pimpl_->streamBuffer_->Cancel();
}

uint64_t ZipWriter::GetArchiveSize() const
{
  if (outputStream_)
  {
    return outputStream_->GetArchiveSize();
  }
  if (!outputPath_.empty())
  {
    // While the archive is open, bytes still buffered are not counted.
    return SystemToolbox::GetFileSize(outputPath_);
  }
  return pimpl_->archiveSize_;
}
}  // namespace Morvane
