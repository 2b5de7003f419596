#pragma once

#include "framework/storage/ZipWriter.h"

namespace Morvane
{
// Completes the end of an archive as the ZIP library writes it. From 65,535
// entries on, the library writes the count 0xFFFF into the end record, which
// tells readers to look for the ZIP64 end record, but it writes that record
// and its locator only when the central directory starts beyond 4 GiB:
// readers then find neither the real count nor the rest of the directory.
class ZipWriter::EndRecords
{
 public:
  // The smallest count of entries that only the ZIP64 end record holds.
  static const uint64_t ZIP64_COUNT = 0xffff;

  // tail holds the last bytes of an archive, which end with the end record
  // and its comment of commentSize bytes; tailOffset is the archive offset
  // of its first byte. When count needs them and tail holds no locator
  // before the end record, inserts the ZIP64 end record and its locator
  // there and returns true. Throws CannotWriteFile when tail does not end
  // with an end record.
  static bool Complete(std::string& tail, uint64_t tailOffset, size_t commentSize, uint64_t count);

  // The bytes that tail must hold at least: the end record with its
  // comment, and room for a locator before it.
  static size_t GetTailSize(size_t commentSize);
};
}  // namespace Morvane
