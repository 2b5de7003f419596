#include "tests/framework/core/faults/AllocationFaults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Per thread, so that the failure lands where the test armed it whatever
// the other threads of the program allocate meanwhile.
thread_local bool armed_ = false;
thread_local unsigned int skipped_ = 0;  // allocations to let through before the failure
thread_local bool failed_ = false;

std::atomic<long> live_(0);

// Every form below allocates here and frees in Free(), so that any operator
// delete may release what any operator new gave.
void* Allocate(std::size_t size)
{
  if (armed_)
  {
    if (skipped_ == 0)
    {
      armed_ = false;
      failed_ = true;
      return nullptr;
    }
    skipped_--;
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr)
  {
    live_++;
  }
  return p;
}

void Free(void* p)
{
  if (p != nullptr)
  {
    live_--;
    std::free(p);
  }
}

void* AllocateOrThrow(std::size_t size)
{
  void* p = Allocate(size);
  if (p == nullptr)
  {
    throw std::bad_alloc();
  }
  return p;
}
}  // namespace

namespace MorvaneTests
{
void FailNextAllocation()
{
  FailAllocationAfter(0);
}

void FailAllocationAfter(unsigned int skipped)
{
  armed_ = true;
  skipped_ = skipped;
  failed_ = false;
}

bool DisarmAllocationFailure()
{
  armed_ = false;
  return failed_;
}

long GetLiveAllocations()
{
  return live_;
}
}  // namespace MorvaneTests

void* operator new(std::size_t size)
{
  return AllocateOrThrow(size);
}

void* operator new[](std::size_t size)
{
  return AllocateOrThrow(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  return Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  return Allocate(size);
}

void operator delete(void* p) noexcept
{
  Free(p);
}

void operator delete[](void* p) noexcept
{
  Free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  Free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
  Free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
  Free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  Free(p);
}
