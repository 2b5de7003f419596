/*
 * Caches strings and lets one caller load a missing key while the others wait. A missed Fetch()
 * registers the key in itemsBeingLoaded_ with a new ticket, and EndLoading() removes it and wakes
 * the waiters, whether the value was added, invalidated or given up. The Accessor remembers the
 * tickets of its own misses, so that its destructor and AddUnlessInvalidated() can tell its
 * loading from a later one of the same key. One mutex guards the content, the sizes and the
 * loadings; the Accessor's own map has no lock.
 */
#include "framework/core/MemoryStringCache.h"

#include "framework/core/MorvaneException.h"

#include <boost/thread/lock_guard.hpp>

#include <memory>

namespace Morvane
{
namespace
{
const size_t defaultMaximumSize_ = 100 * 1024 * 1024;
}

class MemoryStringCache::StringValue : public ICacheable
{
 public:
  explicit StringValue(const std::string& content) : content_(content) {}

  const std::string& GetContent() const { return content_; }

  size_t GetMemoryUsage() const override { return content_.size(); }

 private:
  std::string content_;
};

MemoryStringCache::Accessor::Accessor(MemoryStringCache& cache) : cache_(cache) {}

MemoryStringCache::Accessor::~Accessor()
{
  for (const auto& loading : keysBeingLoaded_)
  {
    try
    {
      // A key that was invalidated and then missed by another caller bears a newer ticket, and its
      // loading is left alone.
      cache_.RemoveFromItemsBeingLoaded(loading.first, loading.second);
    }
    catch (...)
    {
      // Only a failure to lock can land here; nothing may leave a destructor.
    }
  }
}

bool MemoryStringCache::Accessor::Fetch(std::string& value, const std::string& key)
{
  if (keysBeingLoaded_.count(key) != 0)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls,
                           "This accessor is already loading the key: " + key, false);
  }

  uint64_t ticket = 0;
  if (cache_.Fetch(value, key, ticket))
  {
    return true;
  }

  try
  {
    keysBeingLoaded_[key] = ticket;
  }
  catch (...)
  {
    // The cache already counts this accessor as the loader, but the destructor will not know the
    // key: without this call, the waiters would stay blocked.
    cache_.RemoveFromItemsBeingLoaded(key, ticket);
    throw;
  }
  return false;
}

void MemoryStringCache::Accessor::Add(const std::string& key, const std::string& value)
{
  // Comes before the erase: if it throws, the destructor still ends the loading.
  cache_.Add(key, value);
  keysBeingLoaded_.erase(key);
}

void MemoryStringCache::Accessor::Add(const std::string& key, const char* buffer, size_t size)
{
  cache_.Add(key, buffer, size);
  keysBeingLoaded_.erase(key);
}

void MemoryStringCache::Accessor::AddUnlessInvalidated(const std::string& key,
                                                       const std::string& value,
                                                       const std::string& guardKey)
{
  const auto loadingKey = keysBeingLoaded_.find(key);
  const auto loadingGuard = keysBeingLoaded_.find(guardKey);
  // A ticket of 0 tells the cache that this accessor is not loading the key; real tickets start at
  // 1.
  cache_.AddLoaded(key, value, loadingKey == keysBeingLoaded_.end() ? 0 : loadingKey->second,
                   guardKey, loadingGuard == keysBeingLoaded_.end() ? 0 : loadingGuard->second);
  keysBeingLoaded_.erase(key);
}

MemoryStringCache::MemoryStringCache()
    : lastTicket_(0), currentSize_(0), maximumSize_(defaultMaximumSize_)
{
}

MemoryStringCache::~MemoryStringCache()
{
  // Every value goes, the empty ones too.
  while (!content_.IsEmpty())
  {
    StringValue* value = nullptr;
    content_.RemoveOldest(value);
    delete value;
  }
}

void MemoryStringCache::Recycle(size_t targetSize)
{
  while (currentSize_ > targetSize)
  {
    StringValue* value = nullptr;
    content_.RemoveOldest(value);
    currentSize_ -= value->GetMemoryUsage();
    delete value;
  }
}

void MemoryStringCache::EndLoading(const std::string& key)
{
  itemsBeingLoaded_.erase(key);
  // Waiters for different keys share this condition, so all of them must wake and check their own
  // key.
  loadingEnded_.notify_all();
}

void MemoryStringCache::SetMaximumSize(size_t size)
{
  if (size == 0)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  boost::lock_guard<boost::mutex> lock(mutex_);
  Recycle(size);
  maximumSize_ = size;
}

size_t MemoryStringCache::GetMaximumSize() const
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  return maximumSize_;
}

size_t MemoryStringCache::GetCurrentSize() const
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  return currentSize_;
}

size_t MemoryStringCache::GetNumberOfItems() const
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  return content_.GetSize();
}

void MemoryStringCache::Invalidate(const std::string& key)
{
  boost::lock_guard<boost::mutex> lock(mutex_);

  if (content_.Contains(key))
  {
    std::unique_ptr<StringValue> value(content_.Invalidate(key));
    currentSize_ -= value->GetMemoryUsage();
  }

  EndLoading(key);
}

bool MemoryStringCache::Fetch(std::string& value, const std::string& key)
{
  uint64_t ticket;
  return Fetch(value, key, ticket);
}

bool MemoryStringCache::Fetch(std::string& value, const std::string& key, uint64_t& ticket)
{
  boost::unique_lock<boost::mutex> lock(mutex_);

  // Checked again after each wake-up, which may concern another key. Of several waiters for a key
  // still absent, the first to get the mutex registers a new loading and the rest wait again.
  while (itemsBeingLoaded_.count(key) != 0 && !content_.Contains(key))
  {
    loadingEnded_.wait(lock);
  }

  StringValue* cached = nullptr;
  if (content_.Contains(key, cached))
  {
    value = cached->GetContent();
    content_.MakeMostRecent(key);
    return true;
  }

  ticket = ++lastTicket_;
  itemsBeingLoaded_[key] = ticket;
  return false;
}

// When the value is too large or the key is already cached, item stays with the caller, which
// destroys it after unlocking.
void MemoryStringCache::Store(const std::string& key, std::unique_ptr<StringValue>& item)
{
  const size_t size = item->GetMemoryUsage();
  if (size <= maximumSize_)
  {
    if (content_.Contains(key))
    {
      content_.MakeMostRecent(key);
    }
    else
    {
      // Room is made before adding, so that the new value cannot be evicted by its own arrival.
      Recycle(maximumSize_ - size);
      content_.Add(key, item.get());
      item.release();
      currentSize_ += size;
    }
  }
}

void MemoryStringCache::Add(const std::string& key, const std::string& value)
{
  std::unique_ptr<StringValue> item(new StringValue(value));

  boost::lock_guard<boost::mutex> lock(mutex_);
  Store(key, item);
  EndLoading(key);
}

void MemoryStringCache::AddLoaded(const std::string& key, const std::string& value,
                                  uint64_t keyTicket, const std::string& guardKey,
                                  uint64_t guardTicket)
{
  std::unique_ptr<StringValue> item(new StringValue(value));

  boost::lock_guard<boost::mutex> lock(mutex_);

  const auto guard = itemsBeingLoaded_.find(guardKey);
  // Say guardKey was missed under ticket 7: an invalidation erases that entry, and a later miss
  // may set 8. Either way this test fails and the value is dropped.
  if (guardTicket == 0 || (guard != itemsBeingLoaded_.end() && guard->second == guardTicket))
  {
    Store(key, item);
  }

  // Decided apart from the guard: a dropped value still ends its own loading, so that the waiters
  // can retry, but a newer loading of key goes on.
  const auto loading = itemsBeingLoaded_.find(key);
  if (keyTicket == 0 || (loading != itemsBeingLoaded_.end() && loading->second == keyTicket))
  {
    EndLoading(key);
  }
}

void MemoryStringCache::Add(const std::string& key, const char* buffer, size_t size)
{
  Add(key, std::string(buffer, size));
}

void MemoryStringCache::RemoveFromItemsBeingLoaded(const std::string& key)
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  EndLoading(key);
}

void MemoryStringCache::RemoveFromItemsBeingLoaded(const std::string& key, uint64_t ticket)
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  const auto loading = itemsBeingLoaded_.find(key);
  if (loading != itemsBeingLoaded_.end() && loading->second == ticket)
  {
    EndLoading(key);
  }
}

}  // namespace Morvane
