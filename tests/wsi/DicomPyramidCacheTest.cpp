#include "wsi/DicomPyramidCache.h"

#include "tests/wsi/FakeMorvaneConnection.h"
#include "wsi/RawTile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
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

unsigned int LevelWidth(DicomPyramidCache& cache, const std::string& series)
{
  DicomPyramidCache::Locker locker(cache, series);
  return locker.GetPyramid().GetLevelWidth(0);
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
  size_t builds = 0;
  for (unsigned int i = 0; i < countSeries; i++)
  {
    builds += CountBuilds(*host, "s" + std::to_string(i));
  }
  EXPECT_GT(builds, countSeries);
}
