/*
 * Checks a cache that owns its objects, keeps their total size within a budget and lends them out
 * through accessors that hold a lock. Each test object enters its name in a set when built and
 * erases it when destroyed, so the tests see which objects have been freed and not only which keys
 * are still found. Eviction, budget and ownership are checked on one thread; locking is checked by
 * starting an operation on a second thread and watching whether its future becomes ready. Every
 * set is declared before the cache, because the cache's destructor still erases names from it.
 */
#include "framework/core/MemoryObjectCache.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>

namespace Morvane
{
namespace
{

const std::chrono::seconds deadlockGuard_(20);

// How long an operation is given to return early, which a correct cache
// never lets it do; a slow machine can only hide a fault, never invent one.
const std::chrono::milliseconds stillBlocked_(50);

// A value of a given size that records whether it is alive.
class Value : public ICacheable
{
 public:
  // Live values sharing one set need different names: the set holds a name once, so destroying
  // either of two namesakes would make both look dead.
  Value(const std::string& name, size_t size, std::set<std::string>& alive)
      : name_(name), size_(size), alive_(alive)
  {
    alive_.insert(name_);
  }

  ~Value() override { alive_.erase(name_); }

  size_t GetMemoryUsage() const override { return size_; }

  const std::string& GetName() const { return name_; }

 private:
  std::string name_;
  size_t size_;
  std::set<std::string>& alive_;
};

bool IsCached(MemoryObjectCache& cache, const std::string& key)
{
  // The accessor is a temporary, so its lock is gone before the caller goes on. The lookup also
  // counts as a use and makes key the most recent one.
  return MemoryObjectCache::Accessor(cache, key, false).IsValid();
}

TEST(MemoryObjectCache, EvictsTheLeastRecentlyUsed)
{
  const struct
  {
    const char* touched;  // Read through an accessor before c is acquired
    const char* evicted;
  } cases[] = {
      {nullptr, "a"},
      {"b", "a"},
      {"a", "b"},
  };

  for (const auto& c : cases)
  {
    std::set<std::string> alive;
    MemoryObjectCache cache;
    cache.SetMaximumSize(10);
    cache.Acquire("a", new Value("a", 4, alive));
    cache.Acquire("b", new Value("b", 4, alive));
    if (c.touched != nullptr)
    {
      EXPECT_TRUE(IsCached(cache, c.touched));
    }
    // With a budget of 10, a and b take 8 and c would make 12, so one value of 4 has to go and the
    // total is 8 again.
    cache.Acquire("c", new Value("c", 4, alive));

    EXPECT_EQ(2u, cache.GetNumberOfItems());
    EXPECT_EQ(8u, cache.GetCurrentSize());
    EXPECT_EQ(0u, alive.count(c.evicted));  // Evicted values are destroyed
    EXPECT_FALSE(IsCached(cache, c.evicted));
    EXPECT_EQ(2u, alive.size());
  }
}

TEST(MemoryObjectCache, BudgetAndOwnership)
{
  std::set<std::string> alive;
  {
    MemoryObjectCache cache;
    cache.SetMaximumSize(10);
    cache.Acquire("a", new Value("a", 4, alive));
    cache.Acquire("b", new Value("b", 4, alive));

    cache.Acquire("large", new Value("large", 11, alive));  // Destroyed, nothing evicted
    EXPECT_EQ((std::set<std::string>{"a", "b"}), alive);
    EXPECT_EQ(8u, cache.GetCurrentSize());

    // The second value carries the name a2 so that the set tells the two apart: had it replaced
    // the first, the set would hold a2 and b.
    cache.Acquire("a", new Value("a2", 1, alive));  // The cached value stays, most recent
    EXPECT_EQ((std::set<std::string>{"a", "b"}), alive);
    {
      // The accessor needs its own scope, since its lock would block the next Acquire on this same
      // thread.
      MemoryObjectCache::Accessor accessor(cache, "a", false);
      EXPECT_EQ("a", dynamic_cast<Value&>(accessor.GetValue()).GetName());
    }

    cache.Acquire("exact", new Value("exact", 10, alive));  // Everything else goes
    EXPECT_EQ((std::set<std::string>{"exact"}), alive);
    EXPECT_EQ(10u, cache.GetCurrentSize());

    EXPECT_EQ(ErrorCode_NullPointer, MorvaneTests::CodeOf([&] { cache.Acquire("null", nullptr); }));
    EXPECT_EQ(ErrorCode_ParameterOutOfRange,
              MorvaneTests::CodeOf([&] { cache.SetMaximumSize(0); }));
    EXPECT_EQ(10u, cache.GetMaximumSize());

    cache.SetMaximumSize(100);
    // Values of size 0 count as items but not towards the size, so once exact is gone two items
    // remain with a total of 0.
    cache.Acquire("empty1", new Value("empty1", 0, alive));
    cache.Acquire("empty2", new Value("empty2", 0, alive));
    cache.Invalidate("exact");
    cache.Invalidate("absent");
    EXPECT_EQ(0u, cache.GetCurrentSize());
    EXPECT_EQ(2u, cache.GetNumberOfItems());
    EXPECT_EQ((std::set<std::string>{"empty1", "empty2"}), alive);
  }

  EXPECT_TRUE(alive.empty());  // The destructor also frees values of no size
}

TEST(MemoryObjectCache, Accessors)
{
  std::set<std::string> alive;
  MemoryObjectCache cache;

  // Both bounds come from a clock of whole seconds and often equal the time of the item, so the
  // comparisons below allow equality.
  const boost::posix_time::ptime before = boost::posix_time::second_clock::local_time();
  cache.Acquire("a", new Value("a", 4, alive));
  const boost::posix_time::ptime after = boost::posix_time::second_clock::local_time();

  for (bool unique : {false, true})
  {
    MemoryObjectCache::Accessor accessor(cache, "a", unique);
    ASSERT_TRUE(accessor.IsValid());
    EXPECT_EQ("a", dynamic_cast<Value&>(accessor.GetValue()).GetName());
    EXPECT_LE(before, accessor.GetTime());
    EXPECT_GE(after, accessor.GetTime());
  }

  {
    // Readers share the object.
    MemoryObjectCache::Accessor first(cache, "a", false);
    MemoryObjectCache::Accessor second(cache, "a", false);
    EXPECT_EQ(&first.GetValue(), &second.GetValue());
  }

  // A miss holds no lock: the same thread may change the cache meanwhile.
  std::future<ErrorCode> miss = std::async(
      std::launch::async,
      [&]
      {
        MemoryObjectCache::Accessor accessor(cache, "b", true);
        EXPECT_FALSE(accessor.IsValid());
        EXPECT_EQ(ErrorCode_BadSequenceOfCalls, MorvaneTests::CodeOf([&] { accessor.GetTime(); }));
        cache.Acquire("b", new Value("b", 4, alive));
        cache.Invalidate("a");
        // The outcome of an accessor is settled when it is built: b is cached by now, yet this one
        // still refuses to give a value.
        return MorvaneTests::CodeOf([&] { accessor.GetValue(); });
      });
  ASSERT_EQ(std::future_status::ready, miss.wait_for(deadlockGuard_));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, miss.get());
  EXPECT_EQ((std::set<std::string>{"b"}), alive);
}

TEST(MemoryObjectCache, AccessorsHoldOthersBack)
{
  // A unique accessor keeps every other accessor out; a shared one keeps out
  // the changes of the content.
  for (bool unique : {true, false})
  {
    std::set<std::string> alive;
    MemoryObjectCache cache;
    cache.Acquire("a", new Value("a", 4, alive));
    cache.Acquire("b", new Value("b", 4, alive));

    // Kept on the heap so that the reset below can release the lock at a chosen moment.
    std::unique_ptr<MemoryObjectCache::Accessor> holder(
        new MemoryObjectCache::Accessor(cache, "a", unique));
    ASSERT_TRUE(holder->IsValid());

    std::future<bool> other =
        std::async(std::launch::async,
                   [&]
                   {
                     if (unique)
                     {
                       // The reader asks for b while the holder has a, which shows that the lock
                       // covers the whole cache and not a single key.
                       return MemoryObjectCache::Accessor(cache, "b", false).IsValid();
                     }
                     cache.Invalidate("b");
                     return !IsCached(cache, "b");
                   });
    EXPECT_EQ(std::future_status::timeout, other.wait_for(stillBlocked_)) << unique;

    holder.reset();
    ASSERT_EQ(std::future_status::ready, other.wait_for(deadlockGuard_)) << unique;
    EXPECT_TRUE(other.get()) << unique;
  }
}

}  // namespace
}  // namespace Morvane
