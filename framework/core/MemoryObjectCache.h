#pragma once

#include "framework/core/ICacheable.h"
#include "framework/core/LeastRecentlyUsedIndex.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <memory>
#include <string>

namespace Morvane
{

// A thread-safe cache of objects under a budget in bytes, evicting the least
// recently used objects first. Readers of a cached object share it, writers
// use it alone, and each object is stamped with the local time at which it
// entered the cache.
//
// Locks: the content mutex (shared by reading accessors, exclusive for
// writing accessors and for every change of the content) is always taken
// before the cache mutex, which guards the index and the sizes.
class MemoryObjectCache : public boost::noncopyable
{
 private:
  class Item;

 public:
  // Empty, with a maximum of 100 MB.
  MemoryObjectCache();

  // Destroys every object. No thread may use the cache any more.
  ~MemoryObjectCache();

  size_t GetNumberOfItems() const;

  size_t GetCurrentSize() const;

  size_t GetMaximumSize() const;

  // Evicts objects until the content fits, then sets the maximum. 0 throws
  // ParameterOutOfRange and changes nothing.
  void SetMaximumSize(size_t size);

  // Takes ownership of value in every case (a null value throws NullPointer).
  // The value is cached under key, evicting the least recently used objects
  // to make room, unless it is larger than the maximum or key is cached
  // already: it is then destroyed, and a cached key becomes the most recent.
  void Acquire(const std::string& key, ICacheable* value);

  // Destroys the object of key, if any.
  void Invalidate(const std::string& key);

  // A scoped handle on the object cached under a key. While it holds an
  // object, it keeps the content mutex (exclusive when unique is set): no
  // object can be added, invalidated or evicted until it is destroyed, so
  // its thread must not change the cache meanwhile. On an absent key it
  // holds no lock.
  class Accessor : public boost::noncopyable
  {
   public:
    Accessor(MemoryObjectCache& cache, const std::string& key, bool unique);

    // Whether the key was cached; the object then became the most recent.
    bool IsValid() const { return item_ != nullptr; }

    // The object, to be cast by the caller to its own type. Throws
    // BadSequenceOfCalls when the key was not cached.
    ICacheable& GetValue() const;

    // When the object entered the cache (local time, to the second). Throws
    // BadSequenceOfCalls when the key was not cached.
    const boost::posix_time::ptime& GetTime() const;

   private:
    std::unique_ptr<boost::shared_lock<boost::shared_mutex>> readerLock_;
    std::unique_ptr<boost::unique_lock<boost::shared_mutex>> writerLock_;
    Item* item_;
  };

 private:
  // Under both mutexes: evicts the least recently used objects while the
  // current size is above targetSize.
  void Recycle(size_t targetSize);

  mutable boost::mutex cacheMutex_;
  boost::shared_mutex contentMutex_;
  size_t currentSize_;
  size_t maximumSize_;
  LeastRecentlyUsedIndex<std::string, Item*> content_;  // Owns the items
};

}  // namespace Morvane
