#include "framework/storage/FilesystemStorage.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/StringMemoryBuffer.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/Toolbox.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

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

    boost::system::error_code error;
    boost::filesystem::create_directories(path.parent_path(), error);
    if (error == boost::system::errc::file_exists || error == boost::system::errc::not_a_directory)
    {
      throw MorvaneException(ErrorCode_DirectoryOverFile,
                             "One of the element of the path is a file", true);
    }

    try
    {
      SystemToolbox::WriteFile(content, size, path.string(), fsyncOnWrite_);
      LOG(INFO) << "Created attachment \"" << uuid << "\" ("
                << timer.GetHumanTransferSpeed(true, size) << ")";
      return;
    }
    catch (MorvaneException& e)
    {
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

  // Only empty directories go; one still in use stays without error.
  boost::filesystem::remove(path.parent_path(), error);
  boost::filesystem::remove(path.parent_path().parent_path(), error);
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
