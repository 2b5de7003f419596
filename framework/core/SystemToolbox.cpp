#include "framework/core/SystemToolbox.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace Morvane
{
namespace SystemToolbox
{
int GetProcessId()
{
  return static_cast<int>(getpid());
}

std::string GetPathToExecutable()
{
  char buffer[1025];
  const ssize_t size = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (size < 0)
  {
    return std::string();
  }
  buffer[size] = '\0';
  return std::filesystem::absolute(std::filesystem::path(buffer)).string();
}

std::string GetDirectoryOfExecutable()
{
  return std::filesystem::path(GetPathToExecutable()).parent_path().string();
}

unsigned int GetHardwareConcurrency()
{
  const unsigned int count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}
}  // namespace SystemToolbox
}  // namespace Morvane
