/*
 * Tests two bounded stores that drop the least recently used object: SharedArchive, which hands
 * out identifiers, and Deprecated::MemoryCache, which loads missing pages through a provider.
 * Named objects enter and leave a shared set of living names as they are built and destroyed, so
 * evictions and ownership are checked by comparing that set. The set must outlive its objects, and
 * is therefore declared before the store that owns them.
 */
#include "framework/core/MemoryCache.h"
#include "framework/core/SharedArchive.h"

#include "tests/common/TestSupport.h"
#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <list>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Morvane
{
namespace
{

// Bounds a wait that should end at once; it is used up only if the blocked thread is never let in.
const std::chrono::seconds deadlockGuard_(20);
// This wait is expected to run out, so its full length is spent on each run and it is kept short.
const std::chrono::milliseconds stillBlocked_(50);

// An object that records whether it is alive.
class Named : public IDynamicObject
{
 public:
  // Names must be unique among living objects, as destroying one of two namesakes would remove the
  // entry of both.
  Named(const std::string& name, std::set<std::string>& alive) : name_(name), alive_(alive)
  {
    alive_.insert(name_);
  }

  ~Named() override { alive_.erase(name_); }

  const std::string& GetName() const { return name_; }

 private:
  std::string name_;
  std::set<std::string>& alive_;
};

TEST(SharedArchive, EvictsTheLeastRecentlyUsed)
{
  for (bool touchA : {false, true})
  {
    std::set<std::string> alive;
    SharedArchive archive(2);
    const std::string a = archive.Add(new Named("a", alive));
    const std::string b = archive.Add(new Named("b", alive));
    EXPECT_NE(a, b);

    if (touchA)
    {
      // Opening an accessor is itself the use that makes "a" the most recent.
      SharedArchive::Accessor accessor(archive, a);
      ASSERT_TRUE(accessor.IsValid());
      EXPECT_EQ("a", dynamic_cast<Named&>(accessor.GetItem()).GetName());
    }
    // The archive holds two objects, so this third one pushes out "a", or "b" if "a" was touched.
    const std::string c = archive.Add(new Named("c", alive));

    EXPECT_EQ(touchA ? (std::set<std::string>{"a", "c"}) : (std::set<std::string>{"b", "c"}),
              alive);
    EXPECT_EQ(!touchA, !SharedArchive::Accessor(archive, a).IsValid());
    EXPECT_EQ(touchA, !SharedArchive::Accessor(archive, b).IsValid());

    std::list<std::string> items{"stale"};
    archive.List(items);
    std::list<std::string> expected{c, touchA ? a : b};
    // Generated identifiers have no known order, so the expected ones are sorted to match the
    // sorted result of List.
    expected.sort();
    EXPECT_EQ(expected, items);
  }
}

TEST(SharedArchive, RemoveListAndOwnership)
{
  std::set<std::string> alive;
  {
    EXPECT_EQ(ErrorCode_ParameterOutOfRange,
              MorvaneTests::CodeOf([] { SharedArchive archive(0); }));

    SharedArchive archive(3);
    std::list<std::string> items{"stale"};
    archive.List(items);
    EXPECT_TRUE(items.empty());

    EXPECT_EQ(ErrorCode_NullPointer, MorvaneTests::CodeOf([&] { archive.Add(nullptr); }));

    const std::string a = archive.Add(new Named("a", alive));
    archive.Add(new Named("b", alive));
    // Removing an unknown identifier does nothing, whereas removing a known one destroys its
    // object at once.
    archive.Remove("absent");
    archive.Remove(a);
    EXPECT_EQ((std::set<std::string>{"b"}), alive);

    // An accessor to a missing item can be built; it is asking for the item that throws.
    SharedArchive::Accessor accessor(archive, a);
    EXPECT_FALSE(accessor.IsValid());
    EXPECT_EQ(ErrorCode_BadSequenceOfCalls, MorvaneTests::CodeOf([&] { accessor.GetItem(); }));

    // The thread of an accessor may still use the archive.
    archive.Add(new Named("c", alive));
    archive.List(items);
    EXPECT_EQ(2u, items.size());
  }
  EXPECT_TRUE(alive.empty());  // The destructor destroys what is left
}

TEST(SharedArchive, AccessorLocksOutOtherThreads)
{
  std::set<std::string> alive;
  SharedArchive archive(2);
  // Even an accessor that found nothing holds the lock while it lives.
  std::unique_ptr<SharedArchive::Accessor> accessor(new SharedArchive::Accessor(archive, "absent"));

  std::future<void> other = std::async(std::launch::async,
                                       [&]
                                       {
                                         std::list<std::string> items;
                                         archive.List(items);
                                       });
  EXPECT_EQ(std::future_status::timeout, other.wait_for(stillBlocked_));

  // Must come before the end of the test: the future would be destroyed before the accessor, and
  // its destructor waits for a thread that could not finish.
  accessor.reset();
  EXPECT_EQ(std::future_status::ready, other.wait_for(deadlockGuard_));
}

// Serves pages named after their identifier and counts its loads.
class Provider : public Deprecated::ICachePageProvider
{
 public:
  explicit Provider(std::set<std::string>& alive) : alive_(alive) {}

  IDynamicObject* LoadPageContent(const std::string& id) override
  {
    // Recorded before the possible throw, so failed loads are counted too.
    loads_.push_back(id);
    if (id == "failing")
    {
      throw std::runtime_error("cannot load");
    }
    return new Named(id, alive_);
  }

  std::vector<std::string> loads_;

 private:
  std::set<std::string>& alive_;
};

std::string Read(Deprecated::MemoryCache& cache, const std::string& id)
{
  return dynamic_cast<Named&>(cache.Access(id)).GetName();
}

TEST(DeprecatedMemoryCache, LoadsMissingPagesOnly)
{
  std::set<std::string> alive;
  Provider provider(alive);
  {
    Deprecated::MemoryCache cache(provider, 2);
    EXPECT_EQ("a", Read(cache, "a"));
    EXPECT_EQ("b", Read(cache, "b"));
    EXPECT_EQ("a", Read(cache, "a"));  // Cached: no load, and now the most recent
    // The reads a, b, a leave "b" as the oldest of two pages.
    EXPECT_EQ("c", Read(cache, "c"));  // Drops b
    EXPECT_EQ((std::set<std::string>{"a", "c"}), alive);
    EXPECT_EQ("a", Read(cache, "a"));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), provider.loads_);

    // A failed load caches nothing; the page dropped for it stays dropped.
    EXPECT_THROW(cache.Access("failing"), std::runtime_error);
    // Room is made before the load: "c", older than "a", was dropped, and then the load failed.
    EXPECT_EQ((std::set<std::string>{"a"}), alive);

    cache.Invalidate("absent");
    cache.Invalidate("a");
    EXPECT_TRUE(alive.empty());
    EXPECT_EQ("a", Read(cache, "a"));
    EXPECT_EQ("c", Read(cache, "c"));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "failing", "a", "c"}), provider.loads_);
  }
  EXPECT_TRUE(alive.empty());
}

TEST(DeprecatedMemoryCache, TraceLinesAndTheEmptyCache)
{
  std::set<std::string> alive;
  Provider provider(alive);
  LogCapture capture;
  // A setting shared by the whole program, hence switched off again at the end.
  Logging::EnableTraceLevel(true);

  {
    Deprecated::MemoryCache cache(provider, 1);
    Read(cache, "a");
    Read(cache, "a");
    Read(cache, "b");
    cache.Invalidate("b");
  }
  // With room for one page, reading "b" drops "a" before registering. Destroying the cache adds no
  // line.
  EXPECT_EQ((std::vector<std::string>{"Registering new data in a cache page",
                                      "Reusing a cache page", "Dropping the oldest cache page",
                                      "Registering new data in a cache page",
                                      "Invalidating a cache page"}),
            capture.GetInfoLines());

  Deprecated::MemoryCache empty(provider, 0);
  // With no room, the cache tries to drop a page it does not have and fails before the provider is
  // asked.
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, MorvaneTests::CodeOf([&] { empty.Access("a"); }));
  EXPECT_EQ("Dropping the oldest cache page", capture.GetInfoLines().back());
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), provider.loads_);  // None for the empty cache
  Logging::EnableTraceLevel(false);
}

}  // namespace
}  // namespace Morvane
