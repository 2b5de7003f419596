/*
 * Runs a string cache, an object cache, a metrics registry and a pool of workers under eight
 * threads that all execute the same body. A thread's index shifts the keys and actions it picks,
 * so that threads meet on the same few keys while doing different things. Mismatches seen inside a
 * thread are added to atomic counters, and the main thread asserts on these and on the final
 * totals after the join.
 */
#include "framework/core/MemoryObjectCache.h"
#include "framework/core/MemoryStringCache.h"
#include "framework/core/MetricsRegistry.h"
#include "framework/core/RunnableWorkersPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Many threads at once on the shared objects of the framework core, so that
// the thread sanitizer sees every lock and wake-up; the checks are those
// that a lost update or a torn value would break.

namespace Morvane
{
namespace
{
// Eight threads of 300 rounds make 2400 rounds for each test that uses both constants.
const unsigned int threads_ = 8;
const unsigned int rounds_ = 300;
const unsigned int keys_ = 12;

void RunThreads(const std::function<void(unsigned int thread)>& body)
{
  std::vector<std::thread> workers;
  for (unsigned int i = 0; i < threads_; i++)
  {
    workers.emplace_back(body, i);
  }
  // Joining every thread before returning lets the bodies capture the caller's locals by
  // reference, and lets the caller read the results without locks.
  for (std::thread& worker : workers)
  {
    worker.join();
  }
}

std::string KeyOf(unsigned int i)
{
  // Indexes wrap at twelve keys, so 12 gives "key0" again and callers may pass any number.
  return "key" + std::to_string(i % keys_);
}

std::string ValueOf(const std::string& key)
{
  return "value of " + key;  // 13 or 14 bytes
}

TEST(CoreConcurrency, StringCacheLoadersReadersAndInvalidations)
{
  MemoryStringCache cache;
  cache.SetMaximumSize(100);  // Room for about seven values: evictions all along
  std::atomic<unsigned int> wrongValues(0);
  std::atomic<unsigned int> loads(0);

  RunThreads(
      [&](unsigned int thread)
      {
        for (unsigned int round = 0; round < rounds_; round++)
        {
          // In round 0 the threads start on the distinct keys 0, 7, 2, 9, 4, 11, 6 and 1, then
          // each moves one key per round and runs into keys that others have loaded.
          const std::string key = KeyOf(thread * 7 + round);
          // One accessor per round: its destruction closes the round, including a loading for
          // which nothing was added.
          MemoryStringCache::Accessor accessor(cache);
          std::string value;
          if (accessor.Fetch(value, key))
          {
            if (value != ValueOf(key))
            {
              wrongValues++;
            }
          }
          else
          {
            loads++;
            switch (round % 5)
            {
              case 0:
                break;  // The loader gives up: the accessor ends the loading
              case 1:
                // Invalidates between a failed fetch and the add. For thread 7 this is the very
                // key being loaded, since 7 * 7 = 49 and 1 leave the same remainder by 12; for the
                // other threads it is another key.
                cache.Invalidate(KeyOf(round + 1));
                accessor.Add(key, ValueOf(key));
                break;
              default:
                accessor.Add(key, ValueOf(key));
                break;
            }
          }
        }
      });

  EXPECT_EQ(0u, wrongValues.load());
  // Guards against a run in which the loading branch was never taken and the test proved nothing.
  EXPECT_GT(loads.load(), 0u);
  EXPECT_LE(cache.GetCurrentSize(), 100u);

  // No key is left pinned: every key can still be loaded.
  for (unsigned int i = 0; i < keys_; i++)
  {
    cache.Invalidate(KeyOf(i));
    MemoryStringCache::Accessor accessor(cache);
    std::string value;
    EXPECT_FALSE(accessor.Fetch(value, KeyOf(i)));
  }
  // Each of the twelve keys was invalidated and then fetched without an add, so nothing may
  // remain.
  EXPECT_EQ(0u, cache.GetCurrentSize());
}

// A value that a writer rewrites under a unique accessor; a reader must
// never see it half-written.
class Pair : public ICacheable
{
 public:
  explicit Pair(const std::string& key) : key_(key), first_(0), second_(0) {}

  // The same size for every object: the maximum of 70 set below leaves room for seven, and the
  // total size must be ten times the number of items.
  size_t GetMemoryUsage() const override { return 10; }

  void Write(int value)
  {
    // Two plain writes with no lock of their own. Only the accessor's exclusion keeps a reader
    // from coming between them and finding the fields different.
    first_ = value;
    second_ = value;
  }

  // Comparing the key as well catches an object filed under another object's key.
  bool IsConsistent(const std::string& key) const { return key == key_ && first_ == second_; }

 private:
  std::string key_;
  int first_;
  int second_;
};

TEST(CoreConcurrency, ObjectCacheReadersWritersAndInvalidations)
{
  MemoryObjectCache cache;
  cache.SetMaximumSize(70);
  std::atomic<unsigned int> inconsistent(0);

  RunThreads(
      [&](unsigned int thread)
      {
        for (unsigned int round = 0; round < rounds_; round++)
        {
          const std::string key = KeyOf(thread * 5 + round);
          // In any given round number, two of the eight threads fall on each of the four actions,
          // so insertions, writes, invalidations and reads overlap.
          switch ((thread + round) % 4)
          {
            case 0:
              cache.Acquire(key, new Pair(key));
              break;
            case 1:
            {
              MemoryObjectCache::Accessor accessor(cache, key, true);
              // The key may have been evicted, invalidated or never inserted, so an invalid
              // accessor is an ordinary outcome and the round does nothing.
              if (accessor.IsValid())
              {
                dynamic_cast<Pair&>(accessor.GetValue()).Write(static_cast<int>(round));
              }
              break;
            }
            case 2:
              cache.Invalidate(KeyOf(round));
              break;
            default:
            {
              MemoryObjectCache::Accessor accessor(cache, key, false);
              if (accessor.IsValid() &&
                  !dynamic_cast<const Pair&>(accessor.GetValue()).IsConsistent(key))
              {
                inconsistent++;
              }
              break;
            }
          }
        }
      });

  EXPECT_EQ(0u, inconsistent.load());
  EXPECT_LE(cache.GetCurrentSize(), 70u);
  EXPECT_EQ(10 * cache.GetNumberOfItems(), cache.GetCurrentSize());
}

TEST(CoreConcurrency, MetricsUpdatesAndExports)
{
  MetricsRegistry registry;
  MetricsRegistry::SharedMetrics active(registry, "active", MetricsUpdatePolicy_Direct);
  std::atomic<unsigned int> emptyExports(0);

  RunThreads(
      [&](unsigned int thread)
      {
        for (unsigned int round = 0; round < rounds_; round++)
        {
          // Lives for one round. Once all threads have joined, every counter is gone and the
          // exported value must be back to 0.
          MetricsRegistry::ActiveCounter counter(active);
          MetricsRegistry::Timer timer(registry, "timer");
          registry.IncrementIntegerValue("count", 1);
          registry.SetFloatValue("float", static_cast<float>(round), MetricsUpdatePolicy_Direct);
          // The value differs for each thread and round; the largest is 7 * 300 + 299 = 2399,
          // which the last check looks for.
          registry.SetIntegerValue("max", thread * rounds_ + round,
                                   MetricsUpdatePolicy_MaxOverLongWindow);
          // Each thread exports in 30 of its rounds, while the others keep updating.
          if (round % 10 == 0)
          {
            std::string text;
            registry.ExportPrometheusText(text);
            if (text.empty())
            {
              emptyExports++;
            }
          }
        }
      });

  EXPECT_EQ(0u, emptyExports.load());

  std::string text;
  registry.ExportPrometheusText(text);
  // The space after each number ends the match, so that a longer number starting with the same
  // digits is not accepted.
  EXPECT_NE(std::string::npos, text.find("active 0 "));
  EXPECT_NE(std::string::npos, text.find("count " + std::to_string(threads_ * rounds_) + " "));
  EXPECT_NE(std::string::npos, text.find("max " + std::to_string(threads_ * rounds_ - 1) + " "));
}

// Counts its steps into shared counters and reports its destruction.
class Counted : public IRunnableBySteps
{
 public:
  // The counters, mutex and condition are held by reference and must outlive each object, hence
  // they are declared before the pool in the test below.
  Counted(unsigned int steps, std::atomic<unsigned int>& stepsRun, std::mutex& mutex,
          std::condition_variable& destroyed, unsigned int& destroyedCount)
      : remaining_(steps),
        stepsRun_(stepsRun),
        mutex_(mutex),
        destroyed_(destroyed),
        destroyedCount_(destroyedCount)
  {
  }

  ~Counted() override
  {
    // The waiting thread reads the plain count under this mutex, so the change and the
    // notification are made while holding it.
    std::lock_guard<std::mutex> lock(mutex_);
    destroyedCount_++;
    destroyed_.notify_all();
  }

  bool RunOneStep() override
  {
    stepsRun_++;
    // Returns true while steps remain: with 3 steps the answers are true, true, false. The number
    // of steps must be at least 1, since 0 would wrap around to the largest unsigned value.
    return --remaining_ > 0;
  }

 private:
  // Not atomic, so the steps of one object must never run on two workers at once.
  unsigned int remaining_;
  std::atomic<unsigned int>& stepsRun_;
  std::mutex& mutex_;
  std::condition_variable& destroyed_;
  unsigned int& destroyedCount_;
};

TEST(CoreConcurrency, WorkersPoolWithManyProducers)
{
  std::atomic<unsigned int> stepsRun(0);
  std::mutex mutex;
  std::condition_variable destroyed;
  unsigned int destroyedCount = 0;
  const unsigned int perThread = 40;

  RunnableWorkersPool pool(4, "concurrent");
  RunThreads(
      [&](unsigned int thread)
      {
        for (unsigned int i = 0; i < perThread; i++)
        {
          // Between 1 and 5 steps each. The pool destroys the objects, and the test counts on that
          // to know when the work is over.
          pool.Add(new Counted(1 + (thread + i) % 5, stepsRun, mutex, destroyed, destroyedCount));
        }
      });

  // Forty consecutive values meet each remainder by 5 eight times: 8 * (1 + 2 + 3 + 4 + 5) = 120
  // steps per thread, 960 in all.
  unsigned int expectedSteps = 0;
  for (unsigned int thread = 0; thread < threads_; thread++)
  {
    for (unsigned int i = 0; i < perThread; i++)
    {
      expectedSteps += 1 + (thread + i) % 5;
    }
  }

  {
    // Waits for 320 destructions; the time limit turns a lost object into a failure instead of a
    // hang.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(destroyed.wait_for(lock, std::chrono::seconds(60),
                                   [&] { return destroyedCount == threads_ * perThread; }));
  }
  pool.Stop();
  EXPECT_EQ(expectedSteps, stepsRun.load());
}

}  // namespace
}  // namespace Morvane
