#pragma once

#include "framework/core/ICacheable.h"
#include "framework/core/LeastRecentlyUsedIndex.h"

#include <boost/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Morvane
{

// A thread-safe cache of strings under a budget in bytes, evicting the least
// recently used strings first, that coordinates loaders: while one caller
// loads a missing key, the others asking for that key wait for its result
// instead of loading it again. Callers go through an Accessor.
class MemoryStringCache : public boost::noncopyable
{
 public:
  // A handle of one caller at a time, which ends the loading of every key it
  // missed and did not add when it is destroyed, so that a loader that fails
  // never blocks the others.
  class Accessor : public boost::noncopyable
  {
   public:
    explicit Accessor(MemoryStringCache& cache);

    // Never throws.
    ~Accessor();

    // On a hit, copies the value out and returns true. On a miss, returns
    // false: this accessor now loads key, and the others wait until it adds
    // the value or is destroyed. Fetching a key that this accessor is loading
    // throws BadSequenceOfCalls instead of waiting for itself.
    bool Fetch(std::string& value, const std::string& key);

    // Stores the value loaded for key and ends its loading.
    void Add(const std::string& key, const std::string& value);

    void Add(const std::string& key, const char* buffer, size_t size);

    // The same as Add(), unless this accessor loads guardKey (after a
    // missed Fetch) and that loading ended since, by an invalidation of
    // guardKey: the value read meanwhile may be outdated, and is dropped.
    // The check and the storing are one step under the cache's lock.
    void AddUnlessInvalidated(const std::string& key, const std::string& value,
                              const std::string& guardKey);

    // Whether this accessor loads key, after a missed Fetch without Add.
    bool IsLoading(const std::string& key) const { return keysBeingLoaded_.count(key) != 0; }

   private:
    MemoryStringCache& cache_;
    std::map<std::string, uint64_t> keysBeingLoaded_;  // With the ticket of each loading
  };

  // Empty, with a maximum of 100 MB.
  MemoryStringCache();

  // Destroys every value. No thread may use the cache any more.
  ~MemoryStringCache();

  // Evicts values until the content fits, then sets the maximum. 0 throws
  // ParameterOutOfRange and changes nothing.
  void SetMaximumSize(size_t size);

  size_t GetMaximumSize() const;

  size_t GetCurrentSize() const;

  size_t GetNumberOfItems() const;

  // Destroys the value of key, if any, then ends the loading of key.
  void Invalidate(const std::string& key);

  // The operations behind the accessor. Fetch() waits while key is being
  // loaded and not cached; then copies a cached value out and returns true,
  // or registers the caller as the loader of key and returns false.
  bool Fetch(std::string& value, const std::string& key);

  // Caches the value under key unless it is larger than the maximum or key
  // is cached already (which then becomes the most recent), evicting the
  // least recently used values to make room; in every case ends the loading
  // of key.
  void Add(const std::string& key, const std::string& value);

  void Add(const std::string& key, const char* buffer, size_t size);

  // Ends the loading of key: the waiters for it wake up, and the first of
  // them to run becomes the next loader if the key is still absent.
  void RemoveFromItemsBeingLoaded(const std::string& key);

 private:
  class StringValue;

  // Fetch(), giving the ticket of the loading that a miss starts.
  bool Fetch(std::string& value, const std::string& key, uint64_t& ticket);

  // Add() of a value loaded under ticket for guardKey (with keyTicket for
  // key, 0 when not loading it): dropped when guardKey is no longer loaded
  // under that ticket. Only the loading of key under keyTicket ends.
  void AddLoaded(const std::string& key, const std::string& value, uint64_t keyTicket,
                 const std::string& guardKey, uint64_t guardTicket);

  // Ends the loading of key when it still bears ticket.
  void RemoveFromItemsBeingLoaded(const std::string& key, uint64_t ticket);

  // Under the mutex.
  void Recycle(size_t targetSize);
  void Store(const std::string& key, std::unique_ptr<StringValue>& item);
  void EndLoading(const std::string& key);

  mutable boost::mutex mutex_;
  boost::condition_variable loadingEnded_;
  std::map<std::string, uint64_t> itemsBeingLoaded_;  // With the ticket of each loading
  uint64_t lastTicket_;
  size_t currentSize_;
  size_t maximumSize_;
  LeastRecentlyUsedIndex<std::string, StringValue*> content_;  // Owns the values
};

}  // namespace Morvane
