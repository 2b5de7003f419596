#include "framework/core/RunnableWorkersPool.h"

#include "tests/common/TestSupport.h"
#include "tests/framework/core/AllocationFaults.h"
#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace Morvane
{
namespace
{

const std::chrono::seconds deadlockGuard_(20);

// What the runnables of one test did: their steps in order and their
// destructions, with a bounded wait for a number of destructions.
class Journal
{
 public:
  void Record(const std::string& event)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }

  void Destroyed(const std::string& name)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back("~" + name);
    destroyed_++;
    changed_.notify_all();
  }

  bool WaitDestroyed(unsigned int count)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadlockGuard_, [&] { return destroyed_ >= count; });
  }

  bool WaitRecorded(const std::string& event)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(
        lock, deadlockGuard_,
        [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }

  std::vector<std::string> GetEvents()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  unsigned int destroyed_ = 0;
};

// Runs steps more steps after the first, recording each; the first step may
// wait for a gate, and the last may throw.
class Steps : public IRunnableBySteps
{
 public:
  Steps(Journal& journal, const std::string& name, unsigned int steps,
        std::function<void()> first = nullptr, std::function<void()> last = nullptr)
      : journal_(journal), name_(name), remaining_(steps), first_(first), last_(last)
  {
  }

  ~Steps() override { journal_.Destroyed(name_); }

  bool RunOneStep() override
  {
    journal_.Record(name_);
    if (first_)
    {
      std::function<void()> first;
      first.swap(first_);
      first();
    }
    if (remaining_ == 0)
    {
      if (last_)
      {
        last_();
      }
      return false;
    }
    remaining_--;
    return true;
  }

 private:
  Journal& journal_;
  std::string name_;
  unsigned int remaining_;
  std::function<void()> first_;
  std::function<void()> last_;
};

// A gate that a step waits for.
class Gate
{
 public:
  void Open()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  void Wait()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, deadlockGuard_, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(RunnableWorkersPool, RefusedConstruction)
{
  EXPECT_EQ(ErrorCode_ParameterOutOfRange,
            MorvaneTests::CodeOf([] { RunnableWorkersPool pool(0, "w"); }));

  // Worker 10 would be named with 17 characters.
  LogCapture capture;
  EXPECT_EQ(ErrorCode_InternalError,
            MorvaneTests::CodeOf([] { RunnableWorkersPool pool(11, "fifteen-chars--"); }));
  RunnableWorkersPool longest(10, "fifteen-chars--");  // Up to 16 characters
}

TEST(RunnableWorkersPool, RunsEveryStepThenDestroys)
{
  Journal journal;
  RunnableWorkersPool pool(2, "pool");
  pool.Add(new Steps(journal, "once", 0));
  pool.Add(new Steps(journal, "four", 3));
  ASSERT_TRUE(journal.WaitDestroyed(2));

  std::vector<std::string> once, four;
  for (const std::string& event : journal.GetEvents())
  {
    (event.find("once") != std::string::npos ? once : four).push_back(event);
  }
  EXPECT_EQ((std::vector<std::string>{"once", "~once"}), once);
  EXPECT_EQ((std::vector<std::string>{"four", "four", "four", "four", "~four"}), four);
}

TEST(RunnableWorkersPool, LongAndShortObjectsTakeTurns)
{
  Journal journal;
  Gate gate;
  RunnableWorkersPool pool(1, "pool");
  pool.Add(new Steps(journal, "long", 5, [&] { gate.Wait(); }));
  pool.Add(new Steps(journal, "short", 1));
  gate.Open();  // Both are queued before the first step ends
  ASSERT_TRUE(journal.WaitDestroyed(2));

  EXPECT_EQ((std::vector<std::string>{"long", "short", "long", "short", "~short", "long", "long",
                                      "long", "long", "~long"}),
            journal.GetEvents());
}

TEST(RunnableWorkersPool, FailingStepsAreLoggedAndDestroyed)
{
  const struct
  {
    std::function<void()> fail;
    const char* line;
  } cases[] = {
      {[] { throw MorvaneException(ErrorCode_BadFileFormat); },
       "Exception while handling some runnable object: Bad file format"},
      {[] { throw std::bad_alloc(); }, "Not enough memory to handle some runnable object"},
      {[] { throw std::runtime_error("broken"); },
       "std::exception while handling some runnable object: broken"},
      {[] { throw 42; }, "Native exception while handling some runnable object"},
  };

  for (const auto& c : cases)
  {
    LogCapture capture;
    Journal journal;
    Gate gate;
    {
      RunnableWorkersPool pool(1, "pool");
      pool.Add(new Steps(
          journal, "failing", 1, [&] { gate.Wait(); }, c.fail));
      pool.Add(new Steps(journal, "next", 0));  // The worker goes on
      gate.Open();                              // Both are queued before the first step ends
      ASSERT_TRUE(journal.WaitDestroyed(2));
    }
    EXPECT_EQ((std::vector<std::string>{"failing", "next", "~next", "failing", "~failing"}),
              journal.GetEvents());
    EXPECT_EQ(std::vector<std::string>{c.line}, capture.GetErrorLines());
  }
}

TEST(RunnableWorkersPool, ObjectThatCannotBeQueuedAgainIsDestroyedOnce)
{
  LogCapture capture;
  Journal journal;
  RunnableWorkersPool pool(1, "pool");

  // The step ends by arming the failure, which hits the queue as it takes
  // the object back.
  pool.Add(new Steps(journal, "requeued", 1, [] { MorvaneTests::FailNextAllocation(); }));
  ASSERT_TRUE(journal.WaitDestroyed(1));
  pool.Add(new Steps(journal, "next", 0));
  ASSERT_TRUE(journal.WaitDestroyed(2));

  EXPECT_EQ((std::vector<std::string>{"requeued", "~requeued", "next", "~next"}),
            journal.GetEvents());
  EXPECT_EQ(std::vector<std::string>{"Not enough memory to handle some runnable object"},
            capture.GetErrorLines());
}

// A step may stop or destroy its own pool: its worker cannot join itself,
// so it leaves once the step returns, and the objects still queued are
// destroyed then. The other workers, idle, are joined by the step.
TEST(RunnableWorkersPool, StepThatEndsItsPool)
{
  const struct
  {
    bool destroy;
    size_t workers;
  } cases[] = {{false, 1}, {true, 1}, {false, 3}, {true, 3}};

  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.destroy ? "destroy" : "stop") + " with " +
                 std::to_string(c.workers) + " workers");
    LogCapture capture;
    Journal journal;
    Gate queued;
    std::unique_ptr<RunnableWorkersPool> pool(new RunnableWorkersPool(c.workers, "pool"));

    pool->Add(new Steps(journal, "ending", 1,
                        [&]
                        {
                          queued.Wait();
                          if (c.destroy)
                          {
                            pool.reset();
                          }
                          else
                          {
                            pool->Stop();
                          }
                          journal.Record("ended");
                        }));

    // A single worker is inside the ending step: an object added now stays queued.
    const bool single = (c.workers == 1);
    if (single)
    {
      ASSERT_TRUE(journal.WaitRecorded("ending"));
      pool->Add(new Steps(journal, "queued", 0));
    }
    queued.Open();
    ASSERT_TRUE(journal.WaitRecorded("ended"));

    if (!c.destroy)
    {
      pool->Stop();  // Nothing more
      pool.reset();
    }
    ASSERT_TRUE(journal.WaitDestroyed(single ? 2 : 1));

    std::vector<std::string> expected{"ending", "ended"};
    if (single)
    {
      expected.push_back("~queued");
    }
    expected.push_back("~ending");
    EXPECT_EQ(expected, journal.GetEvents());
    EXPECT_TRUE(capture.GetErrorLines().empty());
  }
}

TEST(RunnableWorkersPool, Stop)
{
  Journal journal;
  RunnableWorkersPool pool(3, "pool");
  pool.Stop();
  pool.Stop();  // Nothing more

  std::unique_ptr<Steps> refused(new Steps(journal, "refused", 0));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, MorvaneTests::CodeOf([&] { pool.Add(refused.get()); }));
  refused.reset();  // Still the caller's
  EXPECT_EQ((std::vector<std::string>{"~refused"}), journal.GetEvents());
}

}  // namespace
}  // namespace Morvane
