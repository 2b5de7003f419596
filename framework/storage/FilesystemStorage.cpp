#include "framework/storage/FilesystemStorage.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/StringMemoryBuffer.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/Toolbox.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace Morvane
{
static const char* GetTypeText(FileContentType type)
{
  switch (type)
  {
    case FileContentType_Unknown:
    case FileContentType_Dicom:
    case FileContentType_DicomAsJson:
    case FileContentType_DicomUntilPixelData:
      return EnumerationToString(type);
    default:
      return "User-defined";
  }
}

// How often the directories of one attachment may be taken away by
// concurrent removals before its creation gives up: each time, a removal
// found them empty between two of our steps.
static const unsigned int MAXIMUM_ROUNDS = 1000;

enum PathKind
{
  PathKind_Directory,  // Or a link to one
  PathKind_Missing,
  PathKind_Other  // A file, a dangling link, anything but a directory
};

// An error other than a missing path counts as a directory: the creation of
// the file then reports it.
static PathKind GetPathKind(const std::string& path)
{
  struct stat status;
  if (stat(path.c_str(), &status) == 0)
  {
    return S_ISDIR(status.st_mode) ? PathKind_Directory : PathKind_Other;
  }
  if (errno != ENOENT)
  {
    return PathKind_Directory;
  }
  if (lstat(path.c_str(), &status) != 0)
  {
    return PathKind_Missing;
  }
  // A dangling link; or a directory made since stat() missed it.
  return S_ISDIR(status.st_mode) ? PathKind_Directory : PathKind_Other;
}

// Creates the missing directories among levels, outermost first, below
// root. Returns false when one of them vanished meanwhile, so that the
// caller starts again. Throws DirectoryOverFile when a file stands where a
// directory should be. Other failures are left to the creation of the
// file, which reports them.
static bool MakeDirectories(const std::vector<std::string>& levels, const std::string& root)
{
  for (size_t i = 0; i < levels.size(); i++)
  {
    if (mkdir(levels[i].c_str(), 0777) == 0)
    {
      continue;
    }

    // EEXIST: something stands there, which a removal may have taken away
    // since. ENOENT or ENOTDIR: the level above is gone, or is no directory.
    const int error = errno;
    if (error == EEXIST || error == ENOENT || error == ENOTDIR)
    {
      const PathKind kind =
          GetPathKind(error == EEXIST ? levels[i] : (i == 0 ? root : levels[i - 1]));
      if (kind == PathKind_Other)
      {
        throw MorvaneException(ErrorCode_DirectoryOverFile,
                               "One of the element of the path is a file", true);
      }
      if (kind == PathKind_Missing && i == 0 && error != EEXIST)
      {
        // The root itself went: it is made again with its parents.
        boost::system::error_code ignored;
        boost::filesystem::create_directories(root, ignored);
      }
      if (kind == PathKind_Missing || error != EEXIST)
      {
        return false;
      }
    }
  }
  return true;
}

// Creates the attachment's file, empty, together with its directories. Once
// the file exists, no removal can take its directories away.
static void CreateEmptyFile(const boost::filesystem::path& path,
                            const boost::filesystem::path& root)
{
  const std::vector<std::string> levels = {path.parent_path().parent_path().string(),
                                           path.parent_path().string()};
  for (unsigned int round = 0; round < MAXIMUM_ROUNDS; round++)
  {
    if (!MakeDirectories(levels, root.string()))
    {
      continue;
    }

    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0)
    {
      close(fd);
      return;
    }

    const int error = errno;
    if (error != ENOENT && error != ENOTDIR)
    {
      throw MorvaneException(ErrorCode_CannotWriteFile,
                             "Cannot create the file " + path.string() + ": " + strerror(error),
                             true);
    }
  }

  throw MorvaneException(ErrorCode_CannotWriteFile,
                         "The directories of " + path.string() + " keep being removed", true);
}

// Removes path when it is a directory, not a link to one, and it is empty.
static void RemoveEmptyDirectory(const boost::filesystem::path& path)
{
  struct stat status;
  if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
  {
    rmdir(path.c_str());
  }
}

FilesystemStorage::FilesystemStorage(const std::string& root) : fsyncOnWrite_(false)
{
  Setup(root);
}

FilesystemStorage::FilesystemStorage(const std::string& root, bool fsyncOnWrite)
    : fsyncOnWrite_(fsyncOnWrite)
{
  Setup(root);
}

void FilesystemStorage::Setup(const std::string& root)
{
  root_ = root;
  SystemToolbox::MakeDirectory(root);
}

boost::filesystem::path FilesystemStorage::GetPath(const std::string& uuid) const
{
  if (!Toolbox::IsUuid(uuid))
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  return root_ / uuid.substr(0, 2) / uuid.substr(2, 2) / uuid;
}

void FilesystemStorage::Create(const std::string& uuid, const void* content, size_t size,
                               FileContentType type)
{
  Toolbox::ElapsedTimer timer;
  LOG(INFO) << "Creating attachment \"" << uuid << "\" of \"" << GetTypeText(type) << "\" type";

  const boost::filesystem::path path = GetPath(uuid);
  if (boost::filesystem::exists(boost::filesystem::symlink_status(path)))
  {
    throw MorvaneException(ErrorCode_InternalError, "This file UUID already exists", true);
  }

  // A concurrent Remove() may delete the directories between two steps:
  // each attempt creates them again.
  static const unsigned int ATTEMPTS = 3;
  for (unsigned int attempt = 0;; attempt++)
  {
    if (attempt > 0)
    {
      const int wait = (attempt == 1 ? 4 : 6) + rand() % 10;
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      LOG(INFO) << "Retrying to create attachment \"" << uuid << "\" of \"" << GetTypeText(type)
                << "\" type";
    }

    try
    {
      CreateEmptyFile(path, root_);
      SystemToolbox::WriteFile(content, size, path.string(), fsyncOnWrite_);
      LOG(INFO) << "Created attachment \"" << uuid << "\" ("
                << timer.GetHumanTransferSpeed(true, size) << ")";
      return;
    }
    catch (MorvaneException& e)
    {
      if (e.GetErrorCode() == ErrorCode_DirectoryOverFile)
      {
        throw;
      }

      // A partly written file would block every later Create() of this UUID.
      boost::system::error_code removal;
      boost::filesystem::remove(path, removal);
      if (removal)
      {
        throw MorvaneException(
            e.GetErrorCode(),
            "Cannot remove the partly written attachment \"" + uuid + "\": " + removal.message(),
            true);
      }
      if (attempt + 1 == ATTEMPTS)
      {
        throw;
      }
    }
  }
}

IMemoryBuffer* FilesystemStorage::Read(const std::string& uuid, FileContentType type)
{
  Toolbox::ElapsedTimer timer;
  LOG(INFO) << "Reading attachment \"" << uuid << "\" of \"" << GetTypeText(type)
            << "\" content type";

  std::string content;
  SystemToolbox::ReadFile(content, GetPath(uuid).string());

  LOG(INFO) << "Read attachment \"" << uuid << "\" ("
            << timer.GetHumanTransferSpeed(true, content.size()) << ")";
  return StringMemoryBuffer::CreateFromSwap(content);
}

IMemoryBuffer* FilesystemStorage::ReadRange(const std::string& uuid, FileContentType type,
                                            uint64_t start, uint64_t end)
{
  Toolbox::ElapsedTimer timer;
  LOG(INFO) << "Reading attachment \"" << uuid << "\" of \"" << GetTypeText(type)
            << "\" content type (range from " << start << " to " << end << ")";

  std::string content;
  SystemToolbox::ReadFileRange(content, GetPath(uuid).string(), start, end, true);

  LOG(INFO) << "Read range of attachment \"" << uuid << "\" ("
            << timer.GetHumanTransferSpeed(true, content.size()) << ")";
  return StringMemoryBuffer::CreateFromSwap(content);
}

void FilesystemStorage::Remove(const std::string& uuid, FileContentType type)
{
  LOG(INFO) << "Deleting attachment \"" << uuid << "\" of type " << static_cast<int>(type);

  const boost::filesystem::path path = GetPath(uuid);

  boost::system::error_code error;
  boost::filesystem::remove(path, error);
  if (error && error != boost::system::errc::no_such_file_or_directory &&
      error != boost::system::errc::not_a_directory)
  {
    throw MorvaneException(ErrorCode_CannotWriteFile,
                           "Cannot remove attachment \"" + uuid + "\": " + error.message(), true);
  }

  // Only empty directories go; one still in use stays without error. What
  // is no directory of ours (a link, a file) stays whatever it holds.
  RemoveEmptyDirectory(path.parent_path());
  RemoveEmptyDirectory(path.parent_path().parent_path());
}

void FilesystemStorage::ListAllFiles(std::set<std::string>& result) const
{
  result.clear();

  boost::system::error_code error;
  if (!boost::filesystem::is_directory(root_, error))
  {
    return;
  }

  // Depth 2 is root/xx/yy/file, the only place where the layout puts one.
  for (boost::filesystem::recursive_directory_iterator it(root_), end; it != end; ++it)
  {
    try
    {
      const boost::filesystem::path& path = it->path();
      const std::string uuid = path.filename().string();
      if (it.depth() == 2 && Toolbox::IsUuid(uuid) &&
          path.parent_path().filename() == uuid.substr(2, 2) &&
          path.parent_path().parent_path().filename() == uuid.substr(0, 2) &&
          SystemToolbox::IsRegularFile(path.string()))
      {
        result.insert(uuid);
      }
    }
    catch (boost::filesystem::filesystem_error&)
    {
      // This entry cannot be examined: it is skipped.
    }
  }
}

void FilesystemStorage::Clear()
{
  std::set<std::string> uuids;
  ListAllFiles(uuids);
  for (const std::string& uuid : uuids)
  {
    Remove(uuid, FileContentType_Unknown);
  }
}

uint64_t FilesystemStorage::GetSize(const std::string& uuid) const
{
  return SystemToolbox::GetFileSize(GetPath(uuid).string());
}

uint64_t FilesystemStorage::GetCapacity() const
{
  return boost::filesystem::space(root_).capacity;
}

uint64_t FilesystemStorage::GetAvailableSpace() const
{
  return boost::filesystem::space(root_).available;
}
}  // namespace Morvane
