#include "framework/core/RunnableWorkersPool.h"

#include "tests/common/TestSupport.h"
#include "tests/framework/core/LogCapture.h"
#include "tests/framework/core/RunnableJournal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace Morvane
{
namespace
{

using MorvaneTests::Gate;
using MorvaneTests::Journal;
using MorvaneTests::Steps;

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

// Lets the first step of a pool of "workers" workers stop or destroy it.
// With a single worker, a second object is queued behind that step; more
// workers are idle meanwhile. Returns once the step has ended the pool,
// with the events that the journal is to hold at the end.
std::vector<std::string> EndPoolFromItsStep(std::unique_ptr<RunnableWorkersPool>& pool,
                                            size_t workers, Journal& journal, bool destroy)
{
  Gate queued;
  pool->Add(new Steps(journal, "ending", 1,
                      [&]
                      {
                        queued.Wait();
                        if (destroy)
                        {
                          pool.reset();
                        }
                        else
                        {
                          pool->Stop();
                        }
                        journal.Record("ended");
                      }));

  std::vector<std::string> expected{"ending", "ended"};
  if (workers == 1 && journal.WaitRecorded("ending"))
  {
    pool->Add(new Steps(journal, "queued", 0));
    expected.push_back("~queued");
  }
  expected.push_back("~ending");
  queued.Open();
  EXPECT_TRUE(journal.WaitRecorded("ended"));
  return expected;
}

// A step's worker cannot join itself: it leaves once the step returns, and
// the objects still queued are destroyed with the pool.
TEST(RunnableWorkersPool, StepThatStopsItsPool)
{
  for (size_t workers : {1, 3})
  {
    SCOPED_TRACE(workers);
    LogCapture capture;
    Journal journal;
    std::unique_ptr<RunnableWorkersPool> pool(new RunnableWorkersPool(workers, "pool"));
    const std::vector<std::string> expected = EndPoolFromItsStep(pool, workers, journal, false);

    pool->Stop();  // Nothing more
    pool.reset();  // Joins the worker of the step
    EXPECT_EQ(expected, journal.GetEvents());
    EXPECT_TRUE(capture.GetErrorLines().empty());
  }
}

// The worker of a step that destroys its pool can be joined by nobody: it
// is left to end on its own, destroying what remains queued as it leaves.
// The check runs in a process of its own, ended by _exit(): a normal exit
// would destroy the logging engine's statics while that worker may still be
// ending.
TEST(RunnableWorkersPool, StepThatDestroysItsPool)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (size_t workers : {1, 3})
  {
    SCOPED_TRACE(workers);
    EXPECT_EXIT(
        {
          LogCapture capture;
          Journal journal;
          std::unique_ptr<RunnableWorkersPool> pool(new RunnableWorkersPool(workers, "pool"));
          const std::vector<std::string> expected =
              EndPoolFromItsStep(pool, workers, journal, true);
          const bool destroyed = journal.WaitDestroyed(workers == 1 ? 2 : 1);
          const bool silent = capture.GetErrorLines().empty();
          _exit(destroyed && expected == journal.GetEvents() && silent ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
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
