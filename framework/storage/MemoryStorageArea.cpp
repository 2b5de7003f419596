/*
 * Keeps attachments as strings in a map keyed by identifier; the content type only reaches the
 * log. Each operation logs first and takes the one mutex before it touches the map. Entries are
 * not overwritten: an identifier must be removed before it can be created again.
 */
#include "framework/storage/MemoryStorageArea.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/StringMemoryBuffer.h"
#include "framework/core/Toolbox.h"

namespace Morvane
{
void MemoryStorageArea::Create(const std::string& uuid, const void* content, size_t size,
                               FileContentType type)
{
  LOG(INFO) << "Creating attachment \"" << uuid << "\" of \"" << static_cast<int>(type)
            << "\" type (size: " << Toolbox::GetHumanFileSize(size) << ")";

  boost::mutex::scoped_lock lock(mutex_);
  if (content == nullptr && size != 0)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }
  if (content_.find(uuid) != content_.end())
  {
    throw MorvaneException(ErrorCode_InternalError);
  }
  // The entry is made even when size is 0, so an empty attachment is found by later reads.
  std::string& stored = content_[uuid];
  if (size != 0)
  {
    stored.assign(reinterpret_cast<const char*>(content), size);
  }
}

IMemoryBuffer* MemoryStorageArea::Read(const std::string& uuid, FileContentType type)
{
  LOG(INFO) << "Reading attachment \"" << uuid << "\" of \"" << static_cast<int>(type)
            << "\" content type";

  boost::mutex::scoped_lock lock(mutex_);
  auto found = content_.find(uuid);
  if (found == content_.end())
  {
    throw MorvaneException(ErrorCode_InexistentFile);
  }
  // The copy is complete before the lock is released, so a concurrent removal cannot disturb it.
  return StringMemoryBuffer::CreateFromCopy(found->second);
}

IMemoryBuffer* MemoryStorageArea::ReadRange(const std::string& uuid, FileContentType type,
                                            uint64_t start, uint64_t end)
{
  LOG(INFO) << "Reading attachment \"" << uuid << "\" of \"" << static_cast<int>(type)
            << "\" content type (range from " << start << " to " << end << ")";

  if (end < start)
  {
    throw MorvaneException(ErrorCode_BadRange);
  }
  // Answered without the lock or a lookup: [5, 5) gives an empty buffer even for an attachment of
  // 3 bytes.
  if (end == start)
  {
    std::string empty;
    return StringMemoryBuffer::CreateFromSwap(empty);
  }

  boost::mutex::scoped_lock lock(mutex_);
  auto found = content_.find(uuid);
  if (found == content_.end())
  {
    throw MorvaneException(ErrorCode_InexistentFile);
  }
  // As start is below end here, checking end bounds both: with 10 bytes stored, [4, 10) passes and
  // [4, 11) throws. It also means that the casts to size_t below lose nothing.
  if (end > found->second.size())
  {
    throw MorvaneException(ErrorCode_BadRange);
  }
  return StringMemoryBuffer::CreateFromCopy(found->second, static_cast<size_t>(start),
                                            static_cast<size_t>(end));
}

void MemoryStorageArea::Remove(const std::string& uuid, FileContentType type)
{
  LOG(INFO) << "Deleting attachment \"" << uuid << "\" of type " << static_cast<int>(type);

  boost::mutex::scoped_lock lock(mutex_);
  // Erasing by key does nothing when the identifier is absent, as the interface requires.
  content_.erase(uuid);
}
}  // namespace Morvane
