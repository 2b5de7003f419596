#include "framework/storage/ZipWriterEndRecords.h"

#include "framework/core/MorvaneException.h"

namespace Morvane
{
static const uint32_t END_SIGNATURE = 0x06054b50;
static const uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
static const uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;

static const size_t END_SIZE = 22;
static const size_t ZIP64_END_SIZE = 56;
static const size_t ZIP64_LOCATOR_SIZE = 20;

// Version 4.5 of the format brought ZIP64.
static const uint16_t ZIP64_VERSION = 45;

static uint64_t ReadLittleEndian(const std::string& bytes, size_t offset, size_t size)
{
  uint64_t value = 0;
  for (size_t i = size; i > 0; i--)
  {
    value = (value << 8) | static_cast<uint8_t>(bytes[offset + i - 1]);
  }
  return value;
}

static void AppendLittleEndian(std::string& target, uint64_t value, size_t size)
{
  for (size_t i = 0; i < size; i++)
  {
    target.push_back(static_cast<char>(value >> (8 * i)));
  }
}

size_t ZipWriter::EndRecords::GetTailSize(size_t commentSize)
{
  return ZIP64_LOCATOR_SIZE + END_SIZE + commentSize;
}

bool ZipWriter::EndRecords::Complete(std::string& tail, uint64_t tailOffset, size_t commentSize,
                                     uint64_t count)
{
  if (tail.size() < END_SIZE + commentSize ||
      ReadLittleEndian(tail, tail.size() - END_SIZE - commentSize, 4) != END_SIGNATURE)
  {
    throw MorvaneException(ErrorCode_CannotWriteFile,
                           "The ZIP archive does not end with its end record", true);
  }

  const size_t end = tail.size() - END_SIZE - commentSize;
  if (count < ZIP64_COUNT ||
      (end >= ZIP64_LOCATOR_SIZE &&
       ReadLittleEndian(tail, end - ZIP64_LOCATOR_SIZE, 4) == ZIP64_LOCATOR_SIGNATURE))
  {
    return false;
  }

  // Below 4 GiB, the end record's own size and offset of the central
  // directory are exact.
  const uint64_t directorySize = ReadLittleEndian(tail, end + 12, 4);
  const uint64_t directoryOffset = ReadLittleEndian(tail, end + 16, 4);

  std::string records;
  records.reserve(ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE);
  AppendLittleEndian(records, ZIP64_END_SIGNATURE, 4);
  AppendLittleEndian(records, ZIP64_END_SIZE - 12, 8);  // What follows this field
  AppendLittleEndian(records, ZIP64_VERSION, 2);        // Made by
  AppendLittleEndian(records, ZIP64_VERSION, 2);        // Needed to extract
  AppendLittleEndian(records, 0, 4);                    // This disk
  AppendLittleEndian(records, 0, 4);                    // The disk of the central directory
  AppendLittleEndian(records, count, 8);                // Entries on this disk
  AppendLittleEndian(records, count, 8);                // Entries in all
  AppendLittleEndian(records, directorySize, 8);
  AppendLittleEndian(records, directoryOffset, 8);

  AppendLittleEndian(records, ZIP64_LOCATOR_SIGNATURE, 4);
  AppendLittleEndian(records, 0, 4);                 // The disk of the ZIP64 end record
  AppendLittleEndian(records, tailOffset + end, 8);  // Where the ZIP64 end record starts
  AppendLittleEndian(records, 1, 4);                 // Disks in all

  tail.insert(end, records);
  return true;
}
}  // namespace Morvane
