#pragma once

#include "framework/core/ICachePageProvider.h"
#include "framework/core/LeastRecentlyUsedIndex.h"

#include <boost/noncopyable.hpp>

#include <memory>
#include <string>

namespace Morvane
{
namespace Deprecated
{

// A read-through cache of a fixed number of pages: a missing page is loaded
// from the provider, evicting the least recently used page when the cache
// is full. No lock: one thread at a time.
class MemoryCache : public boost::noncopyable
{
 public:
  // The provider is not owned and must outlive the cache.
  MemoryCache(ICachePageProvider& provider, size_t cacheSize);

  // Destroys every page, least recently used first.
  ~MemoryCache();

  // The content of page id, loaded if needed; valid until the page is
  // evicted or invalidated. A provider failure propagates, and nothing is
  // cached (a page evicted to make room stays evicted). A cache of size 0
  // throws BadSequenceOfCalls, having nothing to evict; a provider that
  // gives no object, NullPointer.
  IDynamicObject& Access(const std::string& id);

  // Destroys the page id, if cached.
  void Invalidate(const std::string& id);

 private:
  struct Page
  {
    std::string id_;
    std::unique_ptr<IDynamicObject> content_;
  };

  Page& Load(const std::string& id);

  ICachePageProvider& provider_;
  size_t cacheSize_;
  LeastRecentlyUsedIndex<std::string, Page*> index_;  // Owns the pages
};

}  // namespace Deprecated
}  // namespace Morvane
