/*
 * Describes one stored attachment, with its size and digest both before and after compression. The
 * constructors alone set valid_, and every accessor of a stored field goes through CheckValid()
 * first, so a default-built record throws instead of giving out its placeholder values. Callers
 * that may hold such a record test IsValid() beforehand.
 */
#include "framework/storage/FileInfo.h"

#include "framework/core/MorvaneException.h"

namespace Morvane
{
FileInfo::FileInfo()
    : valid_(false),
      contentType_(FileContentType_Unknown),
      uncompressedSize_(0),
      compressionType_(CompressionType_None),
      compressedSize_(0)
{
}

// Passes the same size and digest for both forms, so code that reads the compressed fields needs
// no special case for uncompressed attachments.
FileInfo::FileInfo(const std::string& uuid, FileContentType contentType, uint64_t size,
                   const std::string& md5)
    : FileInfo(uuid, contentType, size, md5, CompressionType_None, size, md5)
{
}

FileInfo::FileInfo(const std::string& uuid, FileContentType contentType, uint64_t uncompressedSize,
                   const std::string& uncompressedMD5, CompressionType compressionType,
                   uint64_t compressedSize, const std::string& compressedMD5)
    : valid_(true),
      uuid_(uuid),
      contentType_(contentType),
      uncompressedSize_(uncompressedSize),
      uncompressedMD5_(uncompressedMD5),
      compressionType_(compressionType),
      compressedSize_(compressedSize),
      compressedMD5_(compressedMD5)
{
}

void FileInfo::CheckValid() const
{
  if (!valid_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
}

// The reference points into this record and must not outlive it; the same goes for the two
// digests.
const std::string& FileInfo::GetUuid() const
{
  CheckValid();
  return uuid_;
}

FileContentType FileInfo::GetContentType() const
{
  CheckValid();
  return contentType_;
}

uint64_t FileInfo::GetUncompressedSize() const
{
  CheckValid();
  return uncompressedSize_;
}

const std::string& FileInfo::GetUncompressedMD5() const
{
  CheckValid();
  return uncompressedMD5_;
}

CompressionType FileInfo::GetCompressionType() const
{
  CheckValid();
  return compressionType_;
}

uint64_t FileInfo::GetCompressedSize() const
{
  CheckValid();
  return compressedSize_;
}

const std::string& FileInfo::GetCompressedMD5() const
{
  CheckValid();
  return compressedMD5_;
}
}  // namespace Morvane
