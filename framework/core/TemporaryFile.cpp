/*
 * Ties a file on disk to the lifetime of an object: construction only chooses the path, writing
 * creates the file and destruction removes it. The accesses in between go through SystemToolbox
 * with that one path. Write() and Read() rethrow its errors with the path and a hint, while
 * GetFileSize() and ReadRange() let them through as they are.
 */
#include "framework/core/TemporaryFile.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/Toolbox.h"

#include <boost/filesystem.hpp>

namespace Morvane
{
namespace
{
std::string CreateTemporaryPath(const std::string* temporaryDirectory, const std::string& extension)
{
  // Finding the platform's directory can throw a Boost filesystem error, which is no
  // MorvaneException.
  const std::string directory = (temporaryDirectory == nullptr)
                                    ? boost::filesystem::temp_directory_path().string()
                                    : *temporaryDirectory;

  // The UUID keeps apart the objects of one process.
  const std::string name = "Morvane-" + std::to_string(SystemToolbox::GetProcessId()) + "-" +
                           Toolbox::GenerateUuid() + extension;

  return SystemToolbox::InterpretRelativePath(directory, name);
}
}  // namespace

TemporaryFile::TemporaryFile() : path_(CreateTemporaryPath(nullptr, "")) {}

TemporaryFile::TemporaryFile(const std::string& temporaryDirectory, const std::string& extension)
    : path_(CreateTemporaryPath(&temporaryDirectory, extension))
{
}

TemporaryFile::~TemporaryFile()
{
  // Nobody is left to hear of a failed removal; the file is left behind.
  boost::system::error_code ignored;
  // The overload with an error code reports a failure without throwing, as a destructor requires;
  // a file that was never written is no error to it.
  boost::filesystem::remove(path_, ignored);
}

void TemporaryFile::Write(const std::string& content)
{
  try
  {
    SystemToolbox::WriteFile(content, path_);
  }
  catch (const MorvaneException& e)
  {
    throw MorvaneException(e.GetErrorCode(),
                           "Can't create temporary file \"" + path_ + "\" with " +
                               std::to_string(content.size()) +
                               " bytes: Check you have write access to the temporary directory "
                               "and that it is not full",
                           true);
  }
}

void TemporaryFile::Read(std::string& content) const
{
  try
  {
    SystemToolbox::ReadFile(content, path_);
  }
  catch (const MorvaneException& e)
  {
    throw MorvaneException(e.GetErrorCode(),
                           "Can't read temporary file \"" + path_ +
                               "\": Another process has corrupted the temporary directory",
                           true);
  }
}

void TemporaryFile::Touch()
{
  // Writing nothing both creates and truncates, and a failure gets the message of Write(), with 0
  // bytes.
  Write(std::string());
}

uint64_t TemporaryFile::GetFileSize() const
{
  return SystemToolbox::GetFileSize(path_);
}

void TemporaryFile::ReadRange(std::string& content, uint64_t start, uint64_t end,
                              bool throwIfOverflow) const
{
  SystemToolbox::ReadFileRange(content, path_, start, end, throwIfOverflow);
}
}  // namespace Morvane
