#include "framework/core/RunnableWorkersPool.h"
#include "framework/core/SharedMessageQueue.h"

#include "tests/framework/core/LogCapture.h"
#include "tests/framework/core/RunnableJournal.h"
#include "tests/framework/core/faults/AllocationFaults.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

// What the thread primitives do when memory runs out while they take an
// object over.

namespace Morvane
{
namespace
{

using MorvaneTests::Journal;
using MorvaneTests::Steps;

TEST(SharedMessageQueue, ObjectThatCannotBeHeldIsDestroyed)
{
  Journal journal;
  SharedMessageQueue queue;
  queue.Enqueue(new Steps(journal, "a", 0));

  std::unique_ptr<Steps> refused(new Steps(journal, "b", 0));
  MorvaneTests::FailNextAllocation();
  EXPECT_THROW(queue.Enqueue(refused.release()), std::bad_alloc);
  EXPECT_EQ(std::vector<std::string>({"~b"}), journal.GetEvents());
  EXPECT_EQ(1u, queue.GetSize());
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

}  // namespace
}  // namespace Morvane
