#include "tests/framework/core/faults/AllocationFaults.h"

#include <cstdlib>
#include <new>

namespace
{
// Per thread, so that the failure lands where the test armed it whatever
// the other threads of the program allocate meanwhile.
thread_local bool failNext_ = false;

// Every form below allocates here and frees with free(), so that any
// operator delete may release what any operator new gave.
void* Allocate(std::size_t size)
{
  if (failNext_)
  {
    failNext_ = false;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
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
  failNext_ = true;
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
  std::free(p);
}

void operator delete[](void* p) noexcept
{
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
  std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}
