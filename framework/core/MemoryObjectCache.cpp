/*
 * Keeps cached objects within a byte budget and lends them out under a lock. Acquire() wraps each
 * value in a time-stamped Item, makes room with Recycle() and adds it to the index; an Accessor
 * then finds it and holds the content mutex while it lives. currentSize_ is the sum of
 * GetMemoryUsage() over the items, so the usage of an object must stay the same while it is
 * cached. Outside the destructor, adding and removing items takes both mutexes, the content one
 * first.
 */
#include "framework/core/MemoryObjectCache.h"

#include "framework/core/MorvaneException.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>

namespace Morvane
{
namespace
{
const size_t defaultMaximumSize_ = 100 * 1024 * 1024;
}

class MemoryObjectCache::Item : public boost::noncopyable
{
 public:
  explicit Item(std::unique_ptr<ICacheable> value)
      : value_(std::move(value)), time_(boost::posix_time::second_clock::local_time())
  {
    if (value_ == nullptr)
    {
      throw MorvaneException(ErrorCode_NullPointer);
    }
  }

  ICacheable& GetValue() const { return *value_; }

  const boost::posix_time::ptime& GetTime() const { return time_; }

 private:
  std::unique_ptr<ICacheable> value_;
  boost::posix_time::ptime time_;
};

MemoryObjectCache::MemoryObjectCache() : currentSize_(0), maximumSize_(defaultMaximumSize_) {}

MemoryObjectCache::~MemoryObjectCache()
{
  // Every item goes, those that count for no bytes too.
  while (!content_.IsEmpty())
  {
    Item* item = nullptr;
    content_.RemoveOldest(item);
    delete item;
  }
}

size_t MemoryObjectCache::GetNumberOfItems() const
{
  boost::lock_guard<boost::mutex> lock(cacheMutex_);
  return content_.GetSize();
}

size_t MemoryObjectCache::GetCurrentSize() const
{
  boost::lock_guard<boost::mutex> lock(cacheMutex_);
  return currentSize_;
}

size_t MemoryObjectCache::GetMaximumSize() const
{
  boost::lock_guard<boost::mutex> lock(cacheMutex_);
  return maximumSize_;
}

void MemoryObjectCache::Recycle(size_t targetSize)
{
  // Does nothing when the content already fits. Even a target of 0 can leave items that count for
  // no bytes.
  while (currentSize_ > targetSize)
  {
    Item* item = nullptr;
    content_.RemoveOldest(item);
    // Read before the delete, since the item is what knows its size.
    const size_t size = item->GetValue().GetMemoryUsage();
    delete item;
    currentSize_ -= size;
  }
}

void MemoryObjectCache::SetMaximumSize(size_t size)
{
  if (size == 0)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  // Waits for the accessors that hold an object, since the eviction could destroy it under them.
  boost::unique_lock<boost::shared_mutex> contentLock(contentMutex_);
  boost::lock_guard<boost::mutex> cacheLock(cacheMutex_);
  Recycle(size);
  maximumSize_ = size;
}

void MemoryObjectCache::Acquire(const std::string& key, ICacheable* value)
{
  // Owned before the item is allocated, so that a failed allocation frees it too.
  std::unique_ptr<ICacheable> owned(value);
  // Declared before the locks, so that a rejected value is destroyed after both are released.
  std::unique_ptr<Item> item(new Item(std::move(owned)));

  boost::unique_lock<boost::shared_mutex> contentLock(contentMutex_);
  boost::lock_guard<boost::mutex> cacheLock(cacheMutex_);

  const size_t size = item->GetValue().GetMemoryUsage();
  if (size > maximumSize_)
  {
    return;  // Too large: the item is destroyed on leaving
  }

  if (content_.Contains(key))
  {
    content_.MakeMostRecent(key);
    return;
  }

  // Cannot wrap, as size is at most the maximum here. With a maximum of 100, 80 in use and a new
  // 30, it evicts down to 70 or less, so the total stays within 100.
  Recycle(maximumSize_ - size);
  content_.Add(key, item.get());
  item.release();
  currentSize_ += size;
}

void MemoryObjectCache::Invalidate(const std::string& key)
{
  boost::unique_lock<boost::shared_mutex> contentLock(contentMutex_);
  boost::lock_guard<boost::mutex> cacheLock(cacheMutex_);

  if (content_.Contains(key))
  {
    std::unique_ptr<Item> item(content_.Invalidate(key));
    currentSize_ -= item->GetValue().GetMemoryUsage();
  }
}

MemoryObjectCache::Accessor::Accessor(MemoryObjectCache& cache, const std::string& key, bool unique)
    : item_(nullptr)
{
  if (unique)
  {
    writerLock_.reset(new boost::unique_lock<boost::shared_mutex>(cache.contentMutex_));
  }
  else
  {
    readerLock_.reset(new boost::shared_lock<boost::shared_mutex>(cache.contentMutex_));
  }

  {
    // Readers need the cache mutex too, because MakeMostRecent() reorders the index and several
    // readers may be here at once. The content lock taken above keeps the item alive after this
    // one is released.
    boost::lock_guard<boost::mutex> cacheLock(cache.cacheMutex_);
    if (cache.content_.Contains(key, item_))
    {
      cache.content_.MakeMostRecent(key);
    }
  }

  if (item_ == nullptr)
  {
    // Nothing to protect: others may change the cache at once.
    writerLock_.reset();
    readerLock_.reset();
  }
}

ICacheable& MemoryObjectCache::Accessor::GetValue() const
{
  if (item_ == nullptr)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  return item_->GetValue();
}

const boost::posix_time::ptime& MemoryObjectCache::Accessor::GetTime() const
{
  if (item_ == nullptr)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  return item_->GetTime();
}

}  // namespace Morvane
