#include "framework/core/SharedMessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Morvane
{
namespace
{

// Generous bound on a wait that only ends if the queue wakes its waiters;
// reaching it means a lost wake-up.
const std::chrono::seconds deadlockGuard_(20);

// A queued object that records its destruction.
class Message : public IDynamicObject
{
 public:
  Message(const std::string& name, std::vector<std::string>& destroyed)
      : name_(name), destroyed_(destroyed)
  {
  }

  ~Message() override { destroyed_.push_back(name_); }

  const std::string& GetName() const { return name_; }

 private:
  std::string name_;
  std::vector<std::string>& destroyed_;
};

// Dequeues every object (without waiting) and returns their names in order.
std::vector<std::string> DequeueAll(SharedMessageQueue& queue)
{
  std::vector<std::string> names;
  while (queue.GetSize() > 0)
  {
    std::unique_ptr<IDynamicObject> object(queue.Dequeue(0));
    names.push_back(dynamic_cast<Message&>(*object).GetName());
  }
  return names;
}

TEST(SharedMessageQueue, BoundedQueueAndStack)
{
  const struct
  {
    bool fifo;
    std::vector<std::string> remaining;  // In order of Dequeue
  } cases[] = {
      {true, {"b", "c", "d"}},
      {false, {"d", "c", "b"}},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.fifo);
    std::vector<std::string> destroyed;
    SharedMessageQueue queue(2);
    if (!c.fifo)
    {
      queue.SetLifoPolicy();
    }
    EXPECT_EQ(c.fifo, queue.IsFifoPolicy());
    EXPECT_EQ(!c.fifo, queue.IsLifoPolicy());

    for (const char* name : {"a", "b", "c"})
    {
      queue.Enqueue(new Message(name, destroyed));
    }

    // An object is dropped only once more than the bound are held.
    EXPECT_EQ(3u, queue.GetSize());
    EXPECT_TRUE(destroyed.empty());

    queue.Enqueue(new Message("d", destroyed));
    EXPECT_EQ(3u, queue.GetSize());
    EXPECT_EQ(std::vector<std::string>({"a"}), destroyed);

    EXPECT_EQ(c.remaining, DequeueAll(queue));
  }
}

TEST(SharedMessageQueue, PolicyAppliesToLaterObjects)
{
  std::vector<std::string> destroyed;
  SharedMessageQueue queue;
  queue.Enqueue(new Message("a", destroyed));
  queue.Enqueue(new Message("b", destroyed));
  queue.SetLifoPolicy();
  queue.Enqueue(new Message("c", destroyed));
  queue.SetFifoPolicy();
  queue.Enqueue(new Message("d", destroyed));
  EXPECT_EQ(std::vector<std::string>({"c", "a", "b", "d"}), DequeueAll(queue));
}

TEST(SharedMessageQueue, TimeoutAndNullObjects)
{
  SharedMessageQueue queue;
  EXPECT_EQ(nullptr, queue.Dequeue(1));

  queue.Enqueue(nullptr);
  EXPECT_EQ(1u, queue.GetSize());
  EXPECT_EQ(nullptr, queue.Dequeue(1));
  EXPECT_EQ(0u, queue.GetSize());
}

TEST(SharedMessageQueue, ClearAndDestructorDestroyObjects)
{
  std::vector<std::string> destroyed;
  {
    SharedMessageQueue queue;
    queue.Enqueue(new Message("a", destroyed));
    queue.Enqueue(new Message("b", destroyed));
    queue.Clear();
    EXPECT_EQ(std::vector<std::string>({"a", "b"}), destroyed);
    EXPECT_EQ(0u, queue.GetSize());
    EXPECT_TRUE(queue.WaitEmpty(1));

    queue.Enqueue(new Message("c", destroyed));
    EXPECT_FALSE(queue.WaitEmpty(1));
  }
  EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), destroyed);
}

TEST(SharedMessageQueue, WaitEmptyWakesOnLastDequeueAndOnClear)
{
  for (bool byClear : {false, true})
  {
    SCOPED_TRACE(byClear);
    std::vector<std::string> destroyed;
    SharedMessageQueue queue;
    queue.Enqueue(new Message("a", destroyed));
    queue.Enqueue(new Message("b", destroyed));

    std::atomic<int> started(0);
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 3; i++)
    {
      // Bounded, so that a lost wake-up fails instead of hanging.
      waiters.push_back(std::async(std::launch::async,
                                   [&queue, &started]
                                   {
                                     started++;
                                     return queue.WaitEmpty(
                                         static_cast<int>(deadlockGuard_.count() * 1000));
                                   }));
    }

    while (started < 3)
    {
      std::this_thread::yield();
    }
    // Let the waiters reach their wait, so that the queue must wake them (a
    // waiter that arrives late finds the queue empty and hides nothing else).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    if (byClear)
    {
      queue.Clear();
    }
    else
    {
      delete queue.Dequeue(0);
      delete queue.Dequeue(0);
    }

    for (std::future<bool>& waiter : waiters)
    {
      EXPECT_TRUE(waiter.get());
    }
  }
}

// Numbered objects for the producers and consumers below.
class Number : public IDynamicObject
{
 public:
  explicit Number(int value) : value_(value) {}
  int GetValue() const { return value_; }

 private:
  int value_;
};

TEST(SharedMessageQueue, ProducersAndConsumers)
{
  const int producers = 4;
  const int consumers = 3;
  const int perProducer = 2000;

  SharedMessageQueue queue;

  // Consumers block in Dequeue(0) until objects arrive; a null object tells
  // one consumer to stop.
  std::vector<std::future<std::vector<int>>> received;
  for (int c = 0; c < consumers; c++)
  {
    received.push_back(std::async(std::launch::async,
                                  [&queue]
                                  {
                                    std::vector<int> values;
                                    for (;;)
                                    {
                                      std::unique_ptr<IDynamicObject> object(queue.Dequeue(0));
                                      if (object == nullptr)
                                      {
                                        return values;
                                      }
                                      values.push_back(dynamic_cast<Number&>(*object).GetValue());
                                    }
                                  }));
  }

  std::vector<std::thread> threads;
  for (int p = 0; p < producers; p++)
  {
    threads.emplace_back(
        [&queue, p]
        {
          for (int i = 0; i < perProducer; i++)
          {
            queue.Enqueue(new Number(p * perProducer + i));
          }
        });
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }
  for (int c = 0; c < consumers; c++)
  {
    queue.Enqueue(nullptr);
  }

  std::multiset<int> all;
  for (std::future<std::vector<int>>& values : received)
  {
    ASSERT_EQ(std::future_status::ready, values.wait_for(deadlockGuard_));
    std::vector<int> v = values.get();

    // One producer's objects reach one consumer in the order they were made.
    std::vector<int> last(producers, -1);
    for (int value : v)
    {
      EXPECT_LT(last[value / perProducer], value);
      last[value / perProducer] = value;
      all.insert(value);
    }
  }

  ASSERT_EQ(static_cast<size_t>(producers * perProducer), all.size());
  int expected = 0;
  for (int value : all)
  {
    ASSERT_EQ(expected++, value);
  }
  EXPECT_EQ(0u, queue.GetSize());
}

}  // namespace
}  // namespace Morvane
