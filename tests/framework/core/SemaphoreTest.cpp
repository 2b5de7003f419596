#include "framework/core/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Morvane
{
namespace
{

// Generous bound on a wait that only ends if the semaphore wakes its
// waiters; reaching it means a lost wake-up.
const std::chrono::seconds deadlockGuard_(20);

TEST(Semaphore, CountsResources)
{
  Semaphore semaphore(1);
  EXPECT_FALSE(semaphore.TryAcquire(2));
  EXPECT_EQ(1u, semaphore.GetAvailableResourcesCount());

  semaphore.Acquire(0);
  EXPECT_EQ(1u, semaphore.GetAvailableResourcesCount());

  EXPECT_TRUE(semaphore.TryAcquire(1));
  EXPECT_EQ(0u, semaphore.GetAvailableResourcesCount());
  EXPECT_FALSE(semaphore.TryAcquire(1));

  semaphore.Release(3);
  EXPECT_EQ(3u, semaphore.GetAvailableResourcesCount());
  semaphore.Acquire(3);
  EXPECT_EQ(0u, semaphore.GetAvailableResourcesCount());

  Semaphore empty(0);
  EXPECT_TRUE(empty.TryAcquire(0));
  EXPECT_FALSE(empty.TryAcquire(1));
}

TEST(Semaphore, LockerGivesResourcesBackOnException)
{
  Semaphore semaphore(3);
  try
  {
    Semaphore::Locker locker(semaphore, 2);
    EXPECT_EQ(1u, semaphore.GetAvailableResourcesCount());
    throw std::runtime_error("failure");
  }
  catch (std::runtime_error&)
  {
  }
  EXPECT_EQ(3u, semaphore.GetAvailableResourcesCount());

  {
    Semaphore::Locker one(semaphore);
    EXPECT_EQ(2u, semaphore.GetAvailableResourcesCount());
  }
  EXPECT_EQ(3u, semaphore.GetAvailableResourcesCount());
}

// One release of several resources must wake every waiter it can satisfy.
TEST(Semaphore, ReleaseWakesSeveralWaiters)
{
  const unsigned int needs[] = {1, 2, 1, 3};  // 7 in all

  Semaphore semaphore(0);
  std::atomic<unsigned int> started(0);
  std::vector<std::future<void>> waiters;
  for (unsigned int n : needs)
  {
    waiters.push_back(std::async(std::launch::async,
                                 [&semaphore, &started, n]
                                 {
                                   started++;
                                   semaphore.Acquire(n);
                                 }));
  }

  while (started < 4)
  {
    std::this_thread::yield();
  }
  // Let the waiters reach their wait, so that the release below finds them
  // all asleep (a waiter that arrives late passes at once and hides nothing
  // else).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  semaphore.Release(7);

  bool allWoken = true;
  for (std::future<void>& waiter : waiters)
  {
    allWoken = allWoken && waiter.wait_for(deadlockGuard_) == std::future_status::ready;
  }
  EXPECT_TRUE(allWoken) << "a waiter stayed asleep although resources were available";

  // Frees waiters left asleep, so that the test ends either way.
  for (std::future<void>& waiter : waiters)
  {
    while (waiter.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    {
      semaphore.Release(1);
    }
  }

  if (allWoken)
  {
    EXPECT_EQ(0u, semaphore.GetAvailableResourcesCount());
  }
}

// Never more holders at once than resources, whatever the interleaving.
TEST(Semaphore, BoundsConcurrentHolders)
{
  const unsigned int capacity = 3;
  Semaphore semaphore(capacity);
  std::atomic<unsigned int> holders(0);
  std::atomic<unsigned int> maximum(0);
  std::atomic<unsigned int> completed(0);

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
  {
    threads.emplace_back(
        [&]
        {
          for (int i = 0; i < 2000; i++)
          {
            Semaphore::Locker locker(semaphore);
            const unsigned int now = ++holders;
            unsigned int seen = maximum;
            while (now > seen && !maximum.compare_exchange_weak(seen, now))
            {
            }
            holders--;
            completed++;
          }
        });
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }

  EXPECT_EQ(16000u, completed.load());
  EXPECT_LE(maximum.load(), capacity);
  EXPECT_EQ(capacity, semaphore.GetAvailableResourcesCount());
}

}  // namespace
}  // namespace Morvane
