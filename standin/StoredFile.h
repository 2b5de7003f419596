#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace MorvaneStandin
{

// The bytes of one stored DICOM file: either a file of the disk, kept open
// and read by offset, or an uploaded file held in memory. Reads never change
// the object, so any number of threads may read it at once.
class StoredFile : public boost::noncopyable
{
 public:
  // Opens a file of the disk for reading. Throws InexistentFile when it
  // cannot be opened, RegularFileExpected when it is not a regular file.
  static std::unique_ptr<StoredFile> OpenPath(const std::string& path);

  // Takes over the bytes of an uploaded file; content is left empty.
  static std::unique_ptr<StoredFile> FromMemory(std::string& content);

  ~StoredFile();

  uint64_t GetSize() const { return size_; }

  // The path of a file of the disk; empty for a file held in memory.
  const std::string& GetPath() const { return path_; }

  bool IsInMemory() const { return fd_ < 0; }

  // The bytes of a file held in memory; null for a file of the disk.
  const std::string* GetMemory() const { return IsInMemory() ? &memory_ : nullptr; }

  // Copies size bytes from offset into target. A range beyond the end of the
  // file (a file changed on disk since it was indexed) throws CorruptedFile.
  void Read(void* target, uint64_t offset, size_t size) const;

  // Sets target to the whole content.
  void ReadAll(std::string& target) const;

 private:
  StoredFile() : fd_(-1), size_(0) {}

  std::string path_;
  int fd_;              // -1 for a file held in memory
  std::string memory_;  // the content of a file held in memory
  uint64_t size_;
};

}  // namespace MorvaneStandin
