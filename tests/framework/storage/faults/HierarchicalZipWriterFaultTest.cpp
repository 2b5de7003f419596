#include "framework/storage/HierarchicalZipWriter.h"

#include "tests/framework/core/faults/AllocationFaults.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

// What a writer made in memory leaves behind when memory runs out while it
// is being made.

namespace Morvane
{
namespace
{

TEST(HierarchicalZipWriter, CreationThatRunsOutOfMemoryFreesWhatItTook)
{
  {
    // What the first creation allocates once for the process (log statics) stays.
    std::string target;
    std::unique_ptr<HierarchicalZipWriter> warm(
        HierarchicalZipWriter::CreateToMemory(target, false));
  }

  // Every allocation of the creation fails in turn, until one creation needs
  // no more than the allocations it was let through.
  for (unsigned int skipped = 0;; skipped++)
  {
    SCOPED_TRACE(skipped);
    std::string target;
    const long before = MorvaneTests::GetLiveAllocations();
    std::unique_ptr<HierarchicalZipWriter> writer;
    MorvaneTests::FailAllocationAfter(skipped);
    try
    {
      writer.reset(HierarchicalZipWriter::CreateToMemory(target, false));
    }
    catch (std::bad_alloc&)
    {
    }
    const bool failed = MorvaneTests::DisarmAllocationFailure();
    if (!failed)
    {
      ASSERT_TRUE(writer != nullptr);
      ASSERT_GT(skipped, 0u);
      break;
    }
    EXPECT_TRUE(writer == nullptr);
    EXPECT_EQ(before, MorvaneTests::GetLiveAllocations());
    ASSERT_LT(skipped, 1000u);
  }
}

}  // namespace
}  // namespace Morvane
