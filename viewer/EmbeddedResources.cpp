/*
 * Hands out the files compiled into the binary as raw bytes: the file getters share one
 * bounds-checked lookup in a generated table, so a bad id throws before an entry is read, while
 * the directory calls always throw.
 */
#include "viewer/EmbeddedResources.h"

#include "framework/core/MorvaneException.h"

namespace Morvane
{
namespace EmbeddedResources
{
namespace Internals
{
// The size is kept beside the pointer because the bytes are copied by length: a zero byte inside a
// file does not cut it short.
struct FileData
{
  const unsigned char* data;
  size_t size;
};

// Generated at build time from viewer/resources/, indexed by FileResourceId.
extern const FileData files[];
extern const size_t filesCount;
}  // namespace Internals

static const Internals::FileData& GetFile(FileResourceId id)
{
  const int index = static_cast<int>(id);
  if (index < 0 || static_cast<size_t>(index) >= Internals::filesCount)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  return Internals::files[index];
}

void GetFileResource(std::string& target, FileResourceId id)
{
  const Internals::FileData& file = GetFile(id);
  target.assign(reinterpret_cast<const char*>(file.data), file.size);
}

const void* GetFileResourceBuffer(FileResourceId id)
{
  return GetFile(id).data;
}

size_t GetFileResourceSize(FileResourceId id)
{
  return GetFile(id).size;
}

void GetDirectoryResource(std::string&, DirectoryResourceId, const char*)
{
  throw MorvaneException(ErrorCode_ParameterOutOfRange);
}

const void* GetDirectoryResourceBuffer(DirectoryResourceId, const char*)
{
  throw MorvaneException(ErrorCode_ParameterOutOfRange);
}

size_t GetDirectoryResourceSize(DirectoryResourceId, const char*)
{
  throw MorvaneException(ErrorCode_ParameterOutOfRange);
}

void ListResources(std::list<std::string>& target, DirectoryResourceId)
{
  // Emptied before the throw, so a caller that catches it is not left with stale names.
  target.clear();
  throw MorvaneException(ErrorCode_ParameterOutOfRange);
}
}  // namespace EmbeddedResources
}  // namespace Morvane
