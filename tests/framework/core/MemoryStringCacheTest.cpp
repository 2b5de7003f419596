#include "framework/core/MemoryStringCache.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace Morvane
{
namespace
{

// Generous bound on a wait that only ends if the cache wakes its waiters;
// reaching it means a lost wake-up or a key left pinned.
const std::chrono::seconds deadlockGuard_(20);

// How long a waiter is given to return early, which a correct cache never
// lets it do; a slow machine can only hide a fault, never invent one.
const std::chrono::milliseconds stillBlocked_(50);

bool IsCached(MemoryStringCache& cache, const std::string& key)
{
  MemoryStringCache::Accessor accessor(cache);
  std::string value;
  return accessor.Fetch(value, key);  // A miss is ended by the destructor
}

// Fetches key through a new accessor on another thread; the result is the
// fetched value, or "<miss>" after the thread became the loader and gave up.
std::future<std::string> FetchLater(MemoryStringCache& cache, const std::string& key)
{
  return std::async(std::launch::async,
                    [&cache, key]
                    {
                      MemoryStringCache::Accessor accessor(cache);
                      std::string value;
                      return accessor.Fetch(value, key) ? value : std::string("<miss>");
                    });
}

TEST(MemoryStringCache, EvictsTheLeastRecentlyUsed)
{
  // Budget 10, three values of 4 bytes: adding c evicts one of a and b.
  const struct
  {
    const char* touched;  // Fetched before c is added
    const char* evicted;
    const char* kept;
  } cases[] = {
      {nullptr, "a", "b"},
      {"b", "a", "b"},
      {"a", "b", "a"},
  };

  for (const auto& c : cases)
  {
    MemoryStringCache cache;
    cache.SetMaximumSize(10);
    cache.Add("a", "aaaa");
    cache.Add("b", "bbbb");
    if (c.touched != nullptr)
    {
      EXPECT_TRUE(IsCached(cache, c.touched));
    }
    cache.Add("c", "cccc");

    EXPECT_EQ(2u, cache.GetNumberOfItems());
    EXPECT_EQ(8u, cache.GetCurrentSize());
    EXPECT_TRUE(IsCached(cache, "c"));
    EXPECT_TRUE(IsCached(cache, c.kept));
    EXPECT_FALSE(IsCached(cache, c.evicted));
  }
}

TEST(MemoryStringCache, Budget)
{
  {
    MemoryStringCache cache;
    cache.SetMaximumSize(10);
    cache.Add("a", "aaaa");
    cache.Add("b", "bbbb");

    cache.Add("too large", std::string(11, 'x'));  // One byte above: not cached, nothing evicted
    EXPECT_FALSE(IsCached(cache, "too large"));
    EXPECT_EQ(2u, cache.GetNumberOfItems());
    EXPECT_EQ(8u, cache.GetCurrentSize());

    cache.Add("exact", std::string(10, 'x'));  // Exactly the budget: everything else goes
    EXPECT_EQ(1u, cache.GetNumberOfItems());
    EXPECT_EQ(10u, cache.GetCurrentSize());
    EXPECT_TRUE(IsCached(cache, "exact"));
  }

  {
    MemoryStringCache cache;
    EXPECT_EQ(104857600u, cache.GetMaximumSize());
    cache.Add("a", "aaaa");
    cache.Add("b", "bbbb");
    cache.Add("c", "cccc");

    EXPECT_EQ(ErrorCode_ParameterOutOfRange,
              MorvaneTests::CodeOf([&] { cache.SetMaximumSize(0); }));
    EXPECT_EQ(104857600u, cache.GetMaximumSize());
    EXPECT_EQ(3u, cache.GetNumberOfItems());

    cache.SetMaximumSize(9);  // Evicts a only
    EXPECT_EQ(9u, cache.GetMaximumSize());
    EXPECT_EQ(8u, cache.GetCurrentSize());
    EXPECT_FALSE(IsCached(cache, "a"));
    EXPECT_TRUE(IsCached(cache, "b"));
  }
}

TEST(MemoryStringCache, AddOfACachedKeyKeepsTheOldValue)
{
  MemoryStringCache cache;
  cache.SetMaximumSize(10);
  cache.Add("a", "aaaa");
  cache.Add("b", "bbbb");
  cache.Add("a", "zz");  // Keeps "aaaa", which becomes the most recent
  EXPECT_EQ(8u, cache.GetCurrentSize());

  cache.Add("c", "cccc");
  EXPECT_FALSE(IsCached(cache, "b"));

  MemoryStringCache::Accessor accessor(cache);
  std::string value;
  ASSERT_TRUE(accessor.Fetch(value, "a"));
  EXPECT_EQ("aaaa", value);
}

TEST(MemoryStringCache, InvalidateAndEmptyValues)
{
  MemoryStringCache cache;
  cache.Add("a", "aaaa");
  cache.Add("empty", std::string());
  cache.Add("bytes", "xy\0z", 4);
  EXPECT_EQ(3u, cache.GetNumberOfItems());
  EXPECT_EQ(8u, cache.GetCurrentSize());

  {
    MemoryStringCache::Accessor accessor(cache);
    std::string value;
    ASSERT_TRUE(accessor.Fetch(value, "bytes"));
    EXPECT_EQ(std::string("xy\0z", 4), value);
    ASSERT_TRUE(accessor.Fetch(value, "empty"));
    EXPECT_TRUE(value.empty());
  }

  cache.Invalidate("absent");
  cache.Invalidate("a");
  EXPECT_EQ(2u, cache.GetNumberOfItems());
  EXPECT_EQ(4u, cache.GetCurrentSize());
  EXPECT_FALSE(IsCached(cache, "a"));

  // The cache is destroyed holding a value of no size: the leak checker of
  // the sanitizer build sees it if the destructor forgets it.
}

TEST(MemoryStringCache, SecondFetcherWaitsForTheLoader)
{
  MemoryStringCache cache;
  std::unique_ptr<MemoryStringCache::Accessor> loader(new MemoryStringCache::Accessor(cache));
  std::string value;
  ASSERT_FALSE(loader->Fetch(value, "k"));

  std::future<std::string> waiter = FetchLater(cache, "k");
  EXPECT_EQ(std::future_status::timeout, waiter.wait_for(stillBlocked_));

  loader->Add("k", "value");
  ASSERT_EQ(std::future_status::ready, waiter.wait_for(deadlockGuard_));
  EXPECT_EQ("value", waiter.get());
}

TEST(MemoryStringCache, WaitersTakeOverWhenTheLoadGivesNoValue)
{
  // Each way in which a loader can end without caching its key lets a waiter
  // become the next loader.
  enum Ending
  {
    Ending_DestroyAccessor,
    Ending_AddTooLarge,
    Ending_Invalidate
  };

  for (Ending ending : {Ending_DestroyAccessor, Ending_AddTooLarge, Ending_Invalidate})
  {
    MemoryStringCache cache;
    cache.SetMaximumSize(10);
    std::unique_ptr<MemoryStringCache::Accessor> loader(new MemoryStringCache::Accessor(cache));
    std::string value;
    ASSERT_FALSE(loader->Fetch(value, "k"));

    std::future<std::string> waiter = FetchLater(cache, "k");
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(stillBlocked_));

    switch (ending)
    {
      case Ending_DestroyAccessor:
        loader.reset();
        break;
      case Ending_AddTooLarge:
        loader->Add("k", std::string(11, 'x'));
        break;
      case Ending_Invalidate:
        cache.Invalidate("k");
        break;
    }

    ASSERT_EQ(std::future_status::ready, waiter.wait_for(deadlockGuard_)) << ending;
    EXPECT_EQ("<miss>", waiter.get()) << ending;

    if (ending == Ending_Invalidate)
    {
      // The first loader may still deliver its value.
      loader->Add("k", "late");
      MemoryStringCache::Accessor reader(cache);
      ASSERT_TRUE(reader.Fetch(value, "k"));
      EXPECT_EQ("late", value);
    }
  }
}

TEST(MemoryStringCache, LoadInvalidatedMeanwhileIsDropped)
{
  MemoryStringCache cache;
  std::unique_ptr<MemoryStringCache::Accessor> stale(new MemoryStringCache::Accessor(cache));
  std::string value;
  ASSERT_FALSE(stale->Fetch(value, "k"));

  // The key goes while it is read; the next reader loads it anew.
  cache.Invalidate("k");
  MemoryStringCache::Accessor fresh(cache);
  ASSERT_FALSE(fresh.Fetch(value, "k"));

  stale->AddUnlessInvalidated("k", "old", "k");
  EXPECT_FALSE(stale->IsLoading("k"));
  stale.reset();

  // Neither the dropped value nor the end of the stale accessor ends the
  // loading of the fresh one.
  std::future<std::string> waiter = FetchLater(cache, "k");
  EXPECT_EQ(std::future_status::timeout, waiter.wait_for(stillBlocked_));
  EXPECT_TRUE(fresh.IsLoading("k"));
  fresh.AddUnlessInvalidated("k", "new", "k");
  ASSERT_EQ(std::future_status::ready, waiter.wait_for(deadlockGuard_));
  EXPECT_EQ("new", waiter.get());
}

TEST(MemoryStringCache, AccessorEndsTheLoadingOfEveryKeyItMissed)
{
  MemoryStringCache cache;
  {
    MemoryStringCache::Accessor accessor(cache);
    std::string value;
    ASSERT_FALSE(accessor.Fetch(value, "first"));
    ASSERT_FALSE(accessor.Fetch(value, "second"));
    accessor.Add("second", "2");
  }  // "first" was never added

  std::future<std::string> fetcher = FetchLater(cache, "first");
  ASSERT_EQ(std::future_status::ready, fetcher.wait_for(deadlockGuard_));
  EXPECT_EQ("<miss>", fetcher.get());
  EXPECT_TRUE(IsCached(cache, "second"));
}

TEST(MemoryStringCache, LoaderFetchingItsOwnKeyIsRefused)
{
  MemoryStringCache cache;
  MemoryStringCache::Accessor accessor(cache);
  std::string value;
  ASSERT_FALSE(accessor.Fetch(value, "k"));

  std::future<ErrorCode> again =
      std::async(std::launch::async,
                 [&]
                 {
                   std::string ignored;
                   return MorvaneTests::CodeOf([&] { accessor.Fetch(ignored, "k"); });
                 });
  ASSERT_EQ(std::future_status::ready, again.wait_for(deadlockGuard_));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, again.get());

  // The accessor still loads the key and may deliver it.
  accessor.Add("k", "value");
  ASSERT_TRUE(accessor.Fetch(value, "k"));
  EXPECT_EQ("value", value);
}

}  // namespace
}  // namespace Morvane
