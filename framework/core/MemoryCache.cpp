/*
 * Serves pages by id: Access() relies on Load(), which refreshes a cached page or makes room and
 * then asks the provider. The index holds raw pointers. Each path that takes a page out of it
 * therefore deletes that page too.
 */
#include "framework/core/MemoryCache.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

namespace Morvane
{
namespace Deprecated
{

MemoryCache::MemoryCache(ICachePageProvider& provider, size_t cacheSize)
    : provider_(provider), cacheSize_(cacheSize)
{
}

MemoryCache::~MemoryCache()
{
  while (!index_.IsEmpty())
  {
    Page* page = nullptr;
    index_.RemoveOldest(page);
    delete page;
  }
}

MemoryCache::Page& MemoryCache::Load(const std::string& id)
{
  Page* cached = nullptr;
  if (index_.Contains(id, cached))
  {
    LOG(TRACE) << "Reusing a cache page";
    index_.MakeMostRecent(id);
    return *cached;
  }

  if (index_.GetSize() == cacheSize_)
  {
    LOG(TRACE) << "Dropping the oldest cache page";
    Page* oldest = nullptr;
    index_.RemoveOldest(oldest);
    delete oldest;
  }

  // Holds the page until the index has it, so that a throw from the provider or from Add() frees
  // it.
  std::unique_ptr<Page> page(new Page);
  page->id_ = id;
  page->content_.reset(provider_.LoadPageContent(id));
  if (page->content_ == nullptr)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }

  LOG(TRACE) << "Registering new data in a cache page";
  index_.Add(id, page.get());
  return *page.release();
}

IDynamicObject& MemoryCache::Access(const std::string& id)
{
  return *Load(id).content_;
}

void MemoryCache::Invalidate(const std::string& id)
{
  Page* page = nullptr;
  if (index_.Contains(id, page))
  {
    LOG(TRACE) << "Invalidating a cache page";
    // The index forgets the pointer before the page is destroyed.
    index_.Invalidate(id);
    delete page;
  }
}

}  // namespace Deprecated
}  // namespace Morvane
