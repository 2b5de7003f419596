/*
 * Keeps whole contents, starts of contents and transcoded instances in one string cache, told
 * apart by the form of their keys. Lookups and additions go through an accessor; a missed lookup
 * makes that accessor the loader of the key, and its later addition is dropped if the guarding key
 * was invalidated meanwhile. The transfer syntaxes used so far are shared under a mutex, since
 * invalidation needs them to rebuild the keys of transcoded instances.
 */
#include "framework/storage/StorageCache.h"

#include "framework/core/Logging.h"

#include <boost/thread/lock_guard.hpp>

#include <vector>

namespace Morvane
{
// For uuid "u" and a type of value 1, the whole content is under "u:1:1" and the start under
// "u:1:0". Additions, lookups and invalidations must build their keys with the same functions, or
// entries would outlive their attachment.
std::string GetCacheKeyFullFile(const std::string& uuid, FileContentType type)
{
  return uuid + ":" + std::to_string(static_cast<int>(type)) + ":1";
}

std::string GetCacheKeyStartRange(const std::string& uuid, FileContentType type)
{
  return uuid + ":" + std::to_string(static_cast<int>(type)) + ":0";
}

static std::string GetCacheKeyTranscodedInstance(const std::string& instanceId,
                                                 DicomTransferSyntax syntax)
{
  // "ts" stands where the other keys have a decimal type, so the kinds cannot collide for one
  // identifier.
  return instanceId + ":ts:" + GetTransferSyntaxUid(syntax);
}

void StorageCache::SetMaximumSize(size_t size)
{
  cache_.SetMaximumSize(size);
}

void StorageCache::Invalidate(const std::string& uuid, FileContentType type)
{
  // Copied under the lock so that the mutex is not held during the calls into the string cache.
  std::vector<DicomTransferSyntax> syntaxes;
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    syntaxes.assign(transcodedSyntaxes_.begin(), transcodedSyntaxes_.end());
  }

  cache_.Invalidate(GetCacheKeyFullFile(uuid, type));
  cache_.Invalidate(GetCacheKeyStartRange(uuid, type));
  for (DicomTransferSyntax syntax : syntaxes)
  {
    // These keys hold no content type, so invalidating the identifier under any type drops its
    // transcoded forms too.
    cache_.Invalidate(GetCacheKeyTranscodedInstance(uuid, syntax));
  }
}

size_t StorageCache::GetCurrentSize() const
{
  return cache_.GetCurrentSize();
}

size_t StorageCache::GetNumberOfItems() const
{
  return cache_.GetNumberOfItems();
}

StorageCache::Accessor::Accessor(StorageCache& cache) : cache_(cache), accessor_(cache.cache_) {}

// A value read after a missed lookup is stored only if the attachment was
// not invalidated (removed) while it was read: it could be the removed
// content otherwise.
void StorageCache::Accessor::Add(const std::string& uuid, FileContentType type,
                                 const std::string& value)
{
  const std::string key = GetCacheKeyFullFile(uuid, type);
  accessor_.AddUnlessInvalidated(key, value, key);
}

void StorageCache::Accessor::Add(const std::string& uuid, FileContentType type, const void* data,
                                 size_t size)
{
  Add(uuid, type, std::string(reinterpret_cast<const char*>(data), size));
}

void StorageCache::Accessor::AddStartRange(const std::string& uuid, FileContentType type,
                                           const std::string& value)
{
  // The string cache keeps a value already cached under a key: a shorter
  // start must go first. One that this accessor loads is not cached.
  const std::string key = GetCacheKeyStartRange(uuid, type);
  // If a start of 100 bytes was found but 200 were wanted, the lookup succeeded and this accessor
  // is not loading the key: the old entry is dropped to make room for the longer one. After a
  // plain miss there is nothing to replace.
  if (!accessor_.IsLoading(key))
  {
    cache_.cache_.Invalidate(key);
  }

  // An invalidation drops both entries of the attachment: the whole content
  // that this accessor loads as well guards the start read with it.
  const std::string wholeKey = GetCacheKeyFullFile(uuid, type);
  // The start key guards itself when the caller has not missed the whole content first.
  accessor_.AddUnlessInvalidated(key, value, accessor_.IsLoading(wholeKey) ? wholeKey : key);
}

bool StorageCache::Accessor::Fetch(std::string& value, const std::string& uuid,
                                   FileContentType type)
{
  if (!accessor_.Fetch(value, GetCacheKeyFullFile(uuid, type)))
  {
    return false;
  }

  LOG(INFO) << "Read attachment \"" << uuid << "\" with content type " << static_cast<int>(type)
            << " from cache";
  return true;
}

bool StorageCache::Accessor::FetchStartRange(std::string& value, const std::string& uuid,
                                             FileContentType type, uint64_t end)
{
  // The size is tested after the value is filled, so on false the value may hold a start that is
  // too short and must not be used.
  if (!accessor_.Fetch(value, GetCacheKeyStartRange(uuid, type)) || value.size() < end)
  {
    return false;
  }

  // A longer start serves shorter requests: 200 bytes cached and 50 wanted gives the first 50.
  value.resize(end);
  LOG(INFO) << "Read start of attachment \"" << uuid << "\" with content type "
            << static_cast<int>(type) << " from cache";
  return true;
}

void StorageCache::Accessor::AddTranscodedInstance(const std::string& instanceId,
                                                   DicomTransferSyntax syntax, const void* data,
                                                   size_t size)
{
  {
    boost::lock_guard<boost::mutex> lock(cache_.mutex_);
    // Recorded before the value is added: in the other order, an invalidation running between the
    // two steps would not know this syntax and would leave the entry behind.
    cache_.transcodedSyntaxes_.insert(syntax);
  }

  const std::string key = GetCacheKeyTranscodedInstance(instanceId, syntax);
  accessor_.AddUnlessInvalidated(key, std::string(reinterpret_cast<const char*>(data), size), key);
}

// After a miss, add the instance through this same accessor, as AddTranscodedInstance() uses the
// key looked up here as its guard.
bool StorageCache::Accessor::FetchTranscodedInstance(std::string& value,
                                                     const std::string& instanceId,
                                                     DicomTransferSyntax syntax)
{
  if (!accessor_.Fetch(value, GetCacheKeyTranscodedInstance(instanceId, syntax)))
  {
    return false;
  }

  LOG(INFO) << "Read instance \"" << instanceId << "\" transcoded to "
            << GetTransferSyntaxUid(syntax) << " from cache";
  return true;
}
}  // namespace Morvane
