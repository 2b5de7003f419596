#include "framework/core/FileBuffer.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/TemporaryFile.h"

#include <boost/noncopyable.hpp>

#include <fstream>

namespace Morvane
{

class FileBuffer::PImpl : public boost::noncopyable
{
 public:
  PImpl() : isWriting_(true), writeFailed_(false)
  {
    stream_.open(file_.GetPath().c_str(),
                 std::ofstream::out | std::ofstream::binary | std::ofstream::trunc);
    if (!stream_.is_open() || !stream_.good())
    {
      throw MorvaneException(ErrorCode_CannotWriteFile);
    }
  }

  ~PImpl()
  {
    if (isWriting_)
    {
      stream_.close();
    }
  }

  void Append(const char* data, size_t size)
  {
    if (!isWriting_)
    {
      throw MorvaneException(ErrorCode_BadSequenceOfCalls);
    }

    if (size == 0)
    {
      return;
    }

    stream_.write(data, static_cast<std::streamsize>(size));
    if (!stream_.good())
    {
      stream_.close();
      throw MorvaneException(ErrorCode_FileStorageCannotWrite);
    }
  }

  void Read(std::string& target)
  {
    if (isWriting_)
    {
      // Closing flushes the buffered bytes, which may fail (a full disk):
      // the file would then silently lack the end of the output.
      stream_.close();
      isWriting_ = false;
      writeFailed_ = stream_.fail();
    }

    if (writeFailed_)
    {
      throw MorvaneException(ErrorCode_FileStorageCannotWrite);
    }

    file_.Read(target);
  }

 private:
  TemporaryFile file_;  // Declared first: the stream is closed before removal
  std::ofstream stream_;
  bool isWriting_;
  bool writeFailed_;  // Some bytes never reached the file
};

FileBuffer::FileBuffer() : pimpl_(std::make_shared<PImpl>()) {}

FileBuffer::~FileBuffer() {}

void FileBuffer::Append(const char* data, size_t size)
{
  pimpl_->Append(data, size);
}

void FileBuffer::Read(std::string& target)
{
  pimpl_->Read(target);
}

}  // namespace Morvane
