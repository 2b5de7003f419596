#pragma once

#include "framework/core/Enumerations.h"

#include <cstdint>
#include <string>

namespace Morvane
{
// The record of a stored attachment: its identifier in the storage area,
// what it holds, how it is stored, and its sizes and MD5 digests (32
// lower-case hexadecimal digits, or empty when none was computed) before and
// after compression. A value type.
class FileInfo
{
 public:
  // An invalid record, whose fields cannot be read.
  FileInfo();

  // An uncompressed attachment: the stored form is the content.
  FileInfo(const std::string& uuid, FileContentType contentType, uint64_t size,
           const std::string& md5);

  FileInfo(const std::string& uuid, FileContentType contentType, uint64_t uncompressedSize,
           const std::string& uncompressedMD5, CompressionType compressionType,
           uint64_t compressedSize, const std::string& compressedMD5);

  bool IsValid() const { return valid_; }

  // Each accessor throws BadSequenceOfCalls on an invalid record.
  const std::string& GetUuid() const;

  FileContentType GetContentType() const;

  uint64_t GetUncompressedSize() const;

  const std::string& GetUncompressedMD5() const;

  CompressionType GetCompressionType() const;

  uint64_t GetCompressedSize() const;

  const std::string& GetCompressedMD5() const;

 private:
  void CheckValid() const;

  bool valid_;
  std::string uuid_;
  FileContentType contentType_;
  uint64_t uncompressedSize_;
  std::string uncompressedMD5_;
  CompressionType compressionType_;
  uint64_t compressedSize_;
  std::string compressedMD5_;
};
}  // namespace Morvane
