#pragma once

// Allocation failures on demand, for the test program that links
// AllocationFaults.cpp: it replaces the global operator new.

namespace MorvaneTests
{
// The next allocation through operator new on the calling thread throws
// std::bad_alloc; the allocations after it, and those of other threads,
// succeed.
void FailNextAllocation();
}  // namespace MorvaneTests
