#pragma once

// Allocation failures on demand. AllocationFaults.cpp replaces the global
// operators new and delete of the program that links it, so it has a test
// program of its own: elsewhere the address sanitizer keeps its own
// operators, and with them its checks of mismatched deallocations.

namespace MorvaneTests
{
// The next allocation through operator new (plain or array) on the calling
// thread throws std::bad_alloc, or returns null for the non-throwing forms;
// the allocations after it, and those of other threads, succeed.
void FailNextAllocation();

// As FailNextAllocation(), for the allocation that follows `skipped` others
// on the calling thread.
void FailAllocationAfter(unsigned int skipped);

// Disarms the failure armed on the calling thread; true when it happened.
bool DisarmAllocationFailure();

// The blocks that operator new gave, on any thread, and that no operator
// delete has freed yet.
long GetLiveAllocations();
}  // namespace MorvaneTests
