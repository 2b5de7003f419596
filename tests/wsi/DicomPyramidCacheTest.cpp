#include "wsi/DicomPyramidCache.h"

#include "tests/wsi/FakeMorvaneConnection.h"
#include "wsi/RawTile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

using namespace WsiTests;
using MorvaneWSI::DicomPyramid;
using MorvaneWSI::DicomPyramidCache;

namespace
{
// A host holding whole-slide series "s0", "s1", ... of one instance each;
// instance "i<n>" of series n is n + 1 tiles wide.
FakeMorvaneConnection* MakeHost(unsigned int countSeries)
{
  std::unique_ptr<FakeMorvaneConnection> host(new FakeMorvaneConnection);
  for (unsigned int i = 0; i < countSeries; i++)
  {
    InstanceTags tags;
    tags.tileWidth = 10;
    tags.tileHeight = 10;
    tags.totalWidth = 10 * (i + 1);
    tags.totalHeight = 10;
    AddInstance(*host, "i" + std::to_string(i), tags);
    AddSeries(*host, "s" + std::to_string(i), {"i" + std::to_string(i)});
  }
  return host.release();
}

size_t CountBuilds(const FakeMorvaneConnection& host, const std::string& series)
{
  return host.CountCalls("GET", "/series/" + series);
}

size_t CountAllBuilds(const FakeMorvaneConnection& host, unsigned int countSeries)
{
  size_t builds = 0;
  for (unsigned int i = 0; i < countSeries; i++)
  {
    builds += CountBuilds(host, "s" + std::to_string(i));
  }
  return builds;
}

unsigned int LevelWidth(DicomPyramidCache& cache, const std::string& series)
{
  DicomPyramidCache::Locker locker(cache, series);
  return locker.GetPyramid().GetLevelWidth(0);
}

// Long enough for any loaded machine; reached only when something waits for what it should not.
const std::chrono::seconds BOUND(20);

template <typename T>
bool Within(std::future<T>& future)
{
  return future.wait_for(BOUND) == std::future_status::ready;
}

// Holds the GET of one URI until the test lets it go (or the bound passes).
class Gate
{
 public:
  explicit Gate(const std::string& uri) : uri_(uri) {}

  void OnGet(const std::string& uri)
  {
    if (uri != uri_)
    {
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, BOUND, [this] { return released_; });
  }

  bool WaitEntered()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, BOUND, [this] { return entered_; });
  }

  void Release()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const std::string uri_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

struct ReadTile
{
  const DicomPyramid* pyramid = nullptr;
  std::string bytes;
};

// Reads tile (x, 0) of level 0 through a locker of its own.
ReadTile ReadTileOf(DicomPyramidCache& cache, const std::string& series, unsigned int x)
{
  DicomPyramidCache::Locker locker(cache, series);
  ReadTile read;
  read.pyramid = &locker.GetPyramid();
  MorvaneWSI::ImageCompression compression;
  EXPECT_TRUE(locker.GetPyramid().ReadRawTile(read.bytes, compression, 0, x, 0));
  return read;
}
}  // namespace

TEST(DicomPyramidCache, SecondLockerBuildsNothing)
{
  FakeMorvaneConnection* host = MakeHost(1);
  DicomPyramidCache cache(host, 10);

  const DicomPyramid* first;
  {
    DicomPyramidCache::Locker locker(cache, "s0");
    first = &locker.GetPyramid();
    EXPECT_EQ("s0", first->GetSeriesId());
  }

  host->ClearCalls();
  DicomPyramidCache::Locker locker(cache, "s0");
  EXPECT_EQ(first, &locker.GetPyramid());
  EXPECT_TRUE(host->GetCalls().empty());
}

TEST(DicomPyramidCache, TheEleventhSeriesEvictsTheLeastRecentlyUsed)
{
  FakeMorvaneConnection* host = MakeHost(12);
  DicomPyramidCache cache(host, 10);

  for (unsigned int i = 0; i < 10; i++)
  {
    EXPECT_EQ(10 * (i + 1), LevelWidth(cache, "s" + std::to_string(i)));
  }

  // Using s0 again makes s1 the least recently used.
  LevelWidth(cache, "s0");
  LevelWidth(cache, "s10");
  for (unsigned int i = 0; i <= 10; i++)
  {
    EXPECT_EQ(1u, CountBuilds(*host, "s" + std::to_string(i)));
  }

  // s1 was evicted and is rebuilt (evicting s2); s0 is still cached.
  EXPECT_EQ(20u, LevelWidth(cache, "s1"));
  EXPECT_EQ(2u, CountBuilds(*host, "s1"));
  LevelWidth(cache, "s0");
  EXPECT_EQ(1u, CountBuilds(*host, "s0"));
  LevelWidth(cache, "s2");
  EXPECT_EQ(2u, CountBuilds(*host, "s2"));
}

TEST(DicomPyramidCache, FailedBuildIsNotRemembered)
{
  FakeMorvaneConnection* host = MakeHost(1);
  DicomPyramidCache cache(host, 10);
  AddSeries(*host, "empty", {});

  for (int attempt = 1; attempt <= 2; attempt++)
  {
    ErrorLogCapture log;
    EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
              CatchCode([&] { DicomPyramidCache::Locker locker(cache, "empty"); }));
    EXPECT_EQ(static_cast<size_t>(attempt), CountBuilds(*host, "empty"));
  }

  AddSeries(*host, "empty", {"i0"});
  EXPECT_EQ(10u, LevelWidth(cache, "empty"));

  // The mutex was released by the failures: other series are served.
  EXPECT_EQ(10u, LevelWidth(cache, "s0"));
}

TEST(DicomPyramidCache, InvalidateDropsTheSeries)
{
  FakeMorvaneConnection* host = MakeHost(2);
  DicomPyramidCache cache(host, 10);

  LevelWidth(cache, "s0");
  LevelWidth(cache, "s1");
  cache.Invalidate("s0");
  cache.Invalidate("never-built");

  LevelWidth(cache, "s0");
  LevelWidth(cache, "s1");
  EXPECT_EQ(2u, CountBuilds(*host, "s0"));
  EXPECT_EQ(1u, CountBuilds(*host, "s1"));
}

// A build that reads the series before an instance arrives misses it: it
// serves the request that made it, and the next request builds again.
TEST(DicomPyramidCache, BuildOvertakenByAnInvalidationIsNotCached)
{
  FakeMorvaneConnection* host = MakeHost(2);
  DicomPyramidCache cache(host, 10);

  bool invalidated = false;
  host->SetGetHook(
      [&](const std::string& uri)
      {
        if (uri == "/series/s0" && !invalidated)
        {
          invalidated = true;
          cache.Invalidate("s0");
          cache.Invalidate("s1");  // another series: no effect on this build
        }
      });

  {
    DicomPyramidCache::Locker locker(cache, "s0");
    EXPECT_EQ(10u, locker.GetPyramid().GetLevelWidth(0));
  }
  EXPECT_TRUE(invalidated);
  EXPECT_EQ(1u, CountBuilds(*host, "s0"));

  EXPECT_EQ(10u, LevelWidth(cache, "s0"));
  EXPECT_EQ(2u, CountBuilds(*host, "s0"));
  LevelWidth(cache, "s0");
  EXPECT_EQ(2u, CountBuilds(*host, "s0"));

  // An invalidation before the build began does not keep it out.
  LevelWidth(cache, "s1");
  LevelWidth(cache, "s1");
  EXPECT_EQ(1u, CountBuilds(*host, "s1"));
}

TEST(DicomPyramidCache, TwoThreadsBuildingTheSameSeriesShareOnePyramid)
{
  FakeMorvaneConnection* host = MakeHost(1);

  // Both builds must be running at once before either goes on.
  std::mutex mutex;
  std::condition_variable arrived;
  unsigned int builders = 0;
  host->SetGetHook(
      [&](const std::string& uri)
      {
        if (uri == "/series/s0")
        {
          std::unique_lock<std::mutex> lock(mutex);
          builders++;
          arrived.notify_all();
          arrived.wait(lock, [&] { return builders >= 2; });
        }
      });

  DicomPyramidCache cache(host, 10);

  const DicomPyramid* seen[2] = {nullptr, nullptr};
  std::thread threads[2];
  for (int i = 0; i < 2; i++)
  {
    threads[i] = std::thread(
        [&, i]
        {
          DicomPyramidCache::Locker locker(cache, "s0");
          seen[i] = &locker.GetPyramid();
        });
  }
  for (std::thread& t : threads)
  {
    t.join();
  }

  host->SetGetHook(nullptr);
  EXPECT_EQ(2u, CountBuilds(*host, "s0"));
  ASSERT_NE(nullptr, seen[0]);
  EXPECT_EQ(seen[0], seen[1]);

  DicomPyramidCache::Locker locker(cache, "s0");
  EXPECT_EQ(seen[0], &locker.GetPyramid());
  EXPECT_EQ(2u, CountBuilds(*host, "s0"));
}

// A frame read that never ends (a host reading from a stalled store) holds its own request only:
// other series are served, and the pyramid it reads may be evicted, invalidated and rebuilt
// meanwhile, staying alive for that request.
TEST(DicomPyramidCache, SlowFrameReadStallsOnlyItsOwnRequest)
{
  FakeMorvaneConnection* host = MakeHost(2);
  DicomPyramidCache cache(host, 1);  // s1 evicts s0 while s0 is read

  Gate gate("/instances/i0/frames/0/raw");
  host->SetGetHook([&](const std::string& uri) { gate.OnGet(uri); });

  std::future<ReadTile> slow =
      std::async(std::launch::async, [&] { return ReadTileOf(cache, "s0", 0); });
  ASSERT_TRUE(gate.WaitEntered());

  std::future<ReadTile> other =
      std::async(std::launch::async, [&] { return ReadTileOf(cache, "s1", 1); });
  EXPECT_TRUE(Within(other));

  std::future<const DicomPyramid*> rebuilt =
      std::async(std::launch::async,
                 [&]() -> const DicomPyramid*
                 { return &DicomPyramidCache::Locker(cache, "s0").GetPyramid(); });
  EXPECT_TRUE(Within(rebuilt));

  std::future<void> invalidated = std::async(std::launch::async, [&] { cache.Invalidate("s0"); });
  EXPECT_TRUE(Within(invalidated));

  gate.Release();
  const ReadTile read = slow.get();
  EXPECT_EQ(FrameContent("i0", 0), read.bytes);
  EXPECT_EQ(FrameContent("i1", 1), other.get().bytes);
  // The pyramid of the slow read was still alive when s0 was rebuilt, so they differ.
  EXPECT_NE(read.pyramid, rebuilt.get());
  invalidated.get();

  host->SetGetHook(nullptr);
  EXPECT_EQ(2u, CountBuilds(*host, "s0"));
  LevelWidth(cache, "s0");
  EXPECT_EQ(3u, CountBuilds(*host, "s0"));
}

TEST(DicomPyramidCache, ConstructionAndSingleton)
{
  EXPECT_EQ(Morvane::ErrorCode_NullPointer, CatchCode([] { DicomPyramidCache(nullptr, 10); }));
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CatchCode([] { DicomPyramidCache(new FakeMorvaneConnection, 0); }));

  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchCode([] { DicomPyramidCache::GetInstance(); }));
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchCode([] { DicomPyramidCache::Locker locker("s0"); }));
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchCode([] { DicomPyramidCache::FinalizeInstance(); }));

  DicomPyramidCache::InitializeInstance(10);
  DicomPyramidCache* first = &DicomPyramidCache::GetInstance();
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchCode([] { DicomPyramidCache::InitializeInstance(10); }));
  EXPECT_EQ(first, &DicomPyramidCache::GetInstance());

  DicomPyramidCache::FinalizeInstance();
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchCode([] { DicomPyramidCache::GetInstance(); }));
}

// Readers take lockers on several series and read raw tiles while another
// thread keeps invalidating those series: every tile read must be the one
// stored, and no pyramid may be used after it was deleted.
TEST(DicomPyramidCacheConcurrency, LockersAndRawTilesWhileInvalidating)
{
  const unsigned int countSeries = 4;
  const unsigned int countReaders = 6;
  const unsigned int iterations = 150;

  FakeMorvaneConnection* host = MakeHost(countSeries);
  DicomPyramidCache cache(host, 3);  // smaller than the series: evictions too

  std::atomic<unsigned int> failures(0);
  std::atomic<bool> stop(false);

  std::vector<std::thread> readers;
  for (unsigned int r = 0; r < countReaders; r++)
  {
    readers.emplace_back(
        [&, r]
        {
          for (unsigned int i = 0; i < iterations; i++)
          {
            const unsigned int series = (r + i) % countSeries;
            const unsigned int tileX = i % (series + 1);
            try
            {
              DicomPyramidCache::Locker locker(cache, "s" + std::to_string(series));
              MorvaneWSI::RawTile tile(locker.GetPyramid(), 0, tileX, 0);

              std::string bytes;
              MorvaneWSI::ImageCompression compression;
              if (tile.IsEmpty() || tile.GetCompression() != MorvaneWSI::ImageCompression_Jpeg ||
                  !locker.GetPyramid().ReadRawTile(bytes, compression, 0, tileX, 0) ||
                  bytes != FrameContent("i" + std::to_string(series), tileX) ||
                  locker.GetPyramid().GetLevelWidth(0) != 10 * (series + 1))
              {
                failures++;
              }
            }
            catch (...)
            {
              failures++;
            }
          }
        });
  }

  std::thread invalidator(
      [&]
      {
        unsigned int i = 0;
        while (!stop)
        {
          cache.Invalidate("s" + std::to_string(i++ % countSeries));
          std::this_thread::yield();
        }
      });

  for (std::thread& t : readers)
  {
    t.join();
  }
  stop = true;
  invalidator.join();

  EXPECT_EQ(0u, failures.load());

  // The cache is smaller than the series, so pyramids were rebuilt while
  // others were read.
  EXPECT_GT(CountAllBuilds(*host, countSeries), countSeries);
}

// Many readers hold pyramids of more series than the cache keeps and read all their tiles, while
// several threads invalidate those series: pyramids are evicted and dropped under the readers,
// and rebuilt pyramids read each instance's header on their first tiles from several threads at
// once. Every tile must be the stored one, and no pyramid may be used after it was deleted.
TEST(DicomPyramidCacheConcurrency, ReadersHoldPyramidsWhileOthersInvalidateThem)
{
  const unsigned int countSeries = 6;
  const unsigned int countReaders = 8;
  const unsigned int countInvalidators = 2;
  const unsigned int iterations = 100;

  FakeMorvaneConnection* host = MakeHost(countSeries);
  DicomPyramidCache cache(host, 4);

  std::mutex mutex;
  std::condition_variable started;
  bool go = false;
  auto waitForStart = [&]
  {
    std::unique_lock<std::mutex> lock(mutex);
    started.wait(lock, [&] { return go; });
  };

  std::atomic<unsigned int> failures(0);
  std::atomic<unsigned int> readersLeft(countReaders);
  std::vector<std::thread> threads;
  for (unsigned int r = 0; r < countReaders; r++)
  {
    threads.emplace_back(
        [&, r]
        {
          waitForStart();
          for (unsigned int i = 0; i < iterations; i++)
          {
            const unsigned int series = (r * 7 + i) % countSeries;
            try
            {
              DicomPyramidCache::Locker locker(cache, "s" + std::to_string(series));
              DicomPyramid& pyramid = locker.GetPyramid();
              for (unsigned int x = 0; x <= series; x++)
              {
                MorvaneWSI::RawTile tile(pyramid, 0, x, 0);
                std::string bytes;
                MorvaneWSI::ImageCompression compression;
                if (tile.IsEmpty() || tile.GetCompression() != MorvaneWSI::ImageCompression_Jpeg ||
                    !pyramid.ReadRawTile(bytes, compression, 0, x, 0) ||
                    bytes != FrameContent("i" + std::to_string(series), x))
                {
                  failures++;
                }
              }
              if (pyramid.GetSeriesId() != "s" + std::to_string(series))
              {
                failures++;
              }
            }
            catch (...)
            {
              failures++;
            }
          }
          readersLeft--;
        });
  }

  for (unsigned int v = 0; v < countInvalidators; v++)
  {
    threads.emplace_back(
        [&, v]
        {
          waitForStart();
          for (unsigned int i = v; readersLeft > 0; i++)
          {
            cache.Invalidate("s" + std::to_string(i % countSeries));
            std::this_thread::yield();
          }
        });
  }

  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  started.notify_all();
  for (std::thread& t : threads)
  {
    t.join();
  }

  EXPECT_EQ(0u, failures.load());

  EXPECT_GT(CountAllBuilds(*host, countSeries), countSeries);
}
