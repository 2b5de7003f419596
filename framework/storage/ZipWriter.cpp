#include "framework/storage/ZipWriter.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/storage/ZipWriterStreamBuffer.h"

#include <minizip/zip.h>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

namespace Morvane
{
static const char* const GLOBAL_COMMENT = "Created by Morvane";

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
  PImpl() : file_(nullptr), archiveSize_(0) {}

  ~PImpl()
  {
    if (file_ != nullptr)
    {
      zipClose(file_, nullptr);
    }
  }

  zipFile file_;
  std::unique_ptr<StreamBuffer> streamBuffer_;
  uint64_t archiveSize_;
};

void ZipWriter::MemoryStream::Write(const std::string& chunk)
{
  buffer_.AddChunk(chunk);
  archiveSize_ += chunk.size();
}

void ZipWriter::MemoryStream::Close()
{
  buffer_.Flatten(target_);
}

ZipWriter::ZipWriter()
    : pimpl_(new PImpl), isZip64_(false), hasFileInZip_(false), append_(false), compressionLevel_(6)
{
}

ZipWriter::~ZipWriter()
{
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

  if (outputStream_)
  {
    if (append_)
    {
      throw MorvaneException(ErrorCode_BadSequenceOfCalls, "Cannot append to output streams", true);
    }

    hasFileInZip_ = false;
    pimpl_->streamBuffer_.reset(new StreamBuffer(*outputStream_));

    zlib_filefunc64_def functions;
    pimpl_->streamBuffer_->FillFileFunctions(functions);
    pimpl_->file_ = zipOpen2_64(nullptr, APPEND_STATUS_CREATE, nullptr, &functions);
    if (pimpl_->file_ == nullptr)
    {
      pimpl_->streamBuffer_.reset();
      throw MorvaneException(ErrorCode_CannotWriteFile,
                             "Cannot create new ZIP archive into an output stream", true);
    }
  }
  else
  {
    if (outputPath_.empty())
    {
      throw MorvaneException(ErrorCode_BadSequenceOfCalls,
                             "Please call SetOutputPath() before creating the file", true);
    }

    hasFileInZip_ = false;
    const int mode =
        (append_ && IsExistingPath(outputPath_)) ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE;
    pimpl_->file_ =
        isZip64_ ? zipOpen64(outputPath_.c_str(), mode) : zipOpen(outputPath_.c_str(), mode);
    if (pimpl_->file_ == nullptr)
    {
      throw MorvaneException(ErrorCode_CannotWriteFile, "Cannot create new ZIP archive", true);
    }
  }
}

bool ZipWriter::IsOpen() const
{
  return pimpl_->file_ != nullptr;
}

void ZipWriter::OpenFile(const char* path)
{
  Open();

  zip_fileinfo info;
  memset(&info, 0, sizeof(info));

  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  info.tmz_date.tm_sec = local.tm_sec;
  info.tmz_date.tm_min = local.tm_min;
  info.tmz_date.tm_hour = local.tm_hour;
  info.tmz_date.tm_mday = local.tm_mday;
  info.tmz_date.tm_mon = local.tm_mon;
  info.tmz_date.tm_year = local.tm_year + 1900;

  // A failure leaves no entry to write into: minizip has ended the former.
  hasFileInZip_ = false;

  int result;
  if (isZip64_)
  {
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
    throw MorvaneException(
        ErrorCode_CannotWriteFile,
        "Cannot add new file inside ZIP archive - error code = " + std::to_string(result), true);
  }

  hasFileInZip_ = true;
}

void ZipWriter::Write(const void* data, size_t size)
{
  if (!hasFileInZip_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls, "Call first OpenFile()", true);
  }

  // The library counts in unsigned 32 bits; pieces stay below 2 GiB.
  static const size_t MAXIMUM_PIECE = static_cast<size_t>(std::numeric_limits<int32_t>::max());

  const char* p = reinterpret_cast<const char*>(data);
  while (size > 0)
  {
    const size_t piece = std::min(size, MAXIMUM_PIECE);
    const int result = zipWriteInFileInZip(pimpl_->file_, p, static_cast<unsigned int>(piece));
    if (result != 0)
    {
      throw MorvaneException(
          ErrorCode_CannotWriteFile,
          "Cannot write data to ZIP archive - error code =" + std::to_string(result), true);
    }
    p += piece;
    size -= piece;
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

  const int result = zipClose(pimpl_->file_, GLOBAL_COMMENT);
  const bool cancelled = pimpl_->streamBuffer_ && pimpl_->streamBuffer_->IsCancelled();

  pimpl_->file_ = nullptr;
  hasFileInZip_ = false;
  pimpl_->streamBuffer_.reset();

  if (outputStream_)
  {
    // The stream is closed and released even when the archive is
    // incomplete, so that its sink ends.
    std::unique_ptr<IOutputStream> stream(std::move(outputStream_));
    stream->Close();
    pimpl_->archiveSize_ = stream->GetArchiveSize();
  }

  if (result != ZIP_OK && !cancelled)
  {
    throw MorvaneException(ErrorCode_CannotWriteFile,
                           "Cannot finish the ZIP archive - error code = " + std::to_string(result),
                           true);
  }
}

void ZipWriter::CancelStream()
{
  if (!outputStream_ || !IsOpen() || !pimpl_->streamBuffer_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls,
                           "Only applicable after AcquireOutputStream() and Open()", true);
  }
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
    return SystemToolbox::GetFileSize(outputPath_);
  }
  return pimpl_->archiveSize_;
}
}  // namespace Morvane
