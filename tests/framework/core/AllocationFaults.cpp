#include "tests/framework/core/AllocationFaults.h"

#include <cstdlib>
#include <new>

namespace
{
// Per thread, so that the failure lands where the test armed it whatever
// the other threads of the program allocate meanwhile.
thread_local bool failNext_ = false;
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
  if (failNext_)
  {
    failNext_ = false;
    throw std::bad_alloc();
  }

  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr)
  {
    throw std::bad_alloc();
  }
  return p;
}

void operator delete(void* p) noexcept
{
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}
