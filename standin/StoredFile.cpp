/*
 * Gives one way of reading to two kinds of storage: a regular file kept open on disk and a buffer
 * held in memory. Each factory fixes the size when the object is made, and Read() checks its
 * ranges against that size. A negative descriptor marks the memory kind, and the destructor and
 * both read methods branch on it.
 */
#include "standin/StoredFile.h"

#include "framework/core/MorvaneException.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace MorvaneStandin
{

std::unique_ptr<StoredFile> StoredFile::OpenPath(const std::string& path)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InexistentFile,
                                    "Cannot open " + path + ": " + strerror(errno), false);
  }

  struct stat info;
  // A folder can also be opened read-only, so a successful open proves little. Asking the
  // descriptor, not the path, describes the very file that was opened.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
  {
    ::close(fd);
    throw Morvane::MorvaneException(Morvane::ErrorCode_RegularFileExpected,
                                    "Not a regular file: " + path, false);
  }

  std::unique_ptr<StoredFile> file(new StoredFile);
  file->path_ = path;
  file->fd_ = fd;
  file->size_ = static_cast<uint64_t>(info.st_size);
  return file;
}

std::unique_ptr<StoredFile> StoredFile::FromMemory(std::string& content)
{
  std::unique_ptr<StoredFile> file(new StoredFile);
  // Swapping avoids copying a large upload and leaves the caller's string with the empty buffer.
  file->memory_.swap(content);
  file->size_ = file->memory_.size();
  return file;
}

StoredFile::~StoredFile()
{
  if (fd_ >= 0)
  {
    ::close(fd_);
  }
}

void StoredFile::Read(void* target, uint64_t offset, size_t size) const
{
  // Subtracting avoids the wrap-around that offset + size could suffer. With 100 bytes stored,
  // offset 90 and size 20 fail because 20 exceeds the 10 left, while offset 100 with size 0
  // passes.
  if (offset > size_ || size > size_ - offset)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_CorruptedFile,
                                    "Read beyond the end of a stored file", false);
  }

  if (fd_ < 0)
  {
    if (size > 0)
    {
      memcpy(target, memory_.data() + offset, size);
    }
    return;
  }

  char* cursor = static_cast<char*>(target);
  // pread() may return fewer bytes than asked, so the loop advances by what came. It leaves the
  // descriptor's position alone, which lets threads share it.
  while (size > 0)
  {
    ssize_t count = ::pread(fd_, cursor, size, static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR)
    {
      continue;
    }
    if (count <= 0)
    {
      // The file shrank or vanished since it was indexed.
      throw Morvane::MorvaneException(Morvane::ErrorCode_CorruptedFile,
                                      "Cannot read the stored file " + path_, false);
    }
    cursor += count;
    offset += static_cast<uint64_t>(count);
    size -= static_cast<size_t>(count);
  }
}

void StoredFile::ReadAll(std::string& target) const
{
  if (fd_ < 0)
  {
    target = memory_;
  }
  else
  {
    target.resize(static_cast<size_t>(size_));
    if (size_ > 0)
    {
      Read(&target[0], 0, static_cast<size_t>(size_));
    }
  }
}

}  // namespace MorvaneStandin
