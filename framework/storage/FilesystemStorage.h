#pragma once

#include "framework/storage/IStorageArea.h"

#include <boost/filesystem/path.hpp>

#include <set>

namespace Morvane
{
// Keeps each attachment as one file, root/u[0..2)/u[2..4)/u for the UUID u,
// holding exactly the bytes given to Create(). Every operation on a UUID
// refuses a text that is not a UUID with ParameterOutOfRange before it
// touches the disk. No lock: several threads may work on different UUIDs at
// once. Failures of the file system that no error code names pass on as
// the file-system library's errors.
class FilesystemStorage : public IStorageArea
{
 public:
  // Creates the root with its missing parents; a file in its place throws
  // DirectoryOverFile.
  explicit FilesystemStorage(const std::string& root);

  // As above; with fsyncOnWrite, each write reaches the disk before
  // Create() returns.
  FilesystemStorage(const std::string& root, bool fsyncOnWrite);

  // The constructors' step: stores the root and creates it.
  void Setup(const std::string& root);

  // Throws InternalError when something exists at the path of the UUID,
  // DirectoryOverFile when a file (or anything but a directory or a link to
  // one) stands where a directory of the path should be. Directories that
  // concurrent removals take away are made again until the file exists. A
  // failed write is retried twice after a short random wait; its partly
  // written file is removed, and when that removal fails too the error
  // raised says so.
  void Create(const std::string& uuid, const void* content, size_t size,
              FileContentType type) override;

  // Throws RegularFileExpected or InexistentFile for a missing attachment.
  IMemoryBuffer* Read(const std::string& uuid, FileContentType type) override;

  // Throws ParameterOutOfRange when end is below start or past the end of
  // the file.
  IMemoryBuffer* ReadRange(const std::string& uuid, FileContentType type, uint64_t start,
                           uint64_t end) override;

  bool HasReadRange() const override { return true; }

  // Deletes the file, then its two directories when they are left empty and
  // are real directories: a link or a file in their place stays. A missing
  // file is no error; a file that stays throws CannotWriteFile.
  void Remove(const std::string& uuid, FileContentType type) override;

  // root/u[0..2)/u[2..4)/u.
  boost::filesystem::path GetPath(const std::string& uuid) const;

  // The UUIDs of the files that lie where the layout puts them; empty when
  // the root is missing or not a directory.
  void ListAllFiles(std::set<std::string>& result) const;

  // Removes every attachment that ListAllFiles() finds.
  void Clear();

  // The size of the attachment's file; throws InexistentFile.
  uint64_t GetSize(const std::string& uuid) const;

  // The size of the file system that holds the root, and the bytes of it
  // still available to this process.
  uint64_t GetCapacity() const;

  uint64_t GetAvailableSpace() const;

 private:
  boost::filesystem::path root_;
  bool fsyncOnWrite_;
};
}  // namespace Morvane
