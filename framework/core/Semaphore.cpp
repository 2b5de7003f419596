#include "framework/core/Semaphore.h"

namespace Morvane
{

Semaphore::Semaphore(unsigned int count) : availableResources_(count) {}

void Semaphore::Acquire(unsigned int count)
{
  boost::unique_lock<boost::mutex> lock(mutex_);
  while (availableResources_ < count)
  {
    condition_.wait(lock);
  }
  availableResources_ -= count;
}

void Semaphore::Release(unsigned int count)
{
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    availableResources_ += count;
  }

  // A release of several resources may satisfy several waiters: wake them
  // all, each checks the count again.
  condition_.notify_all();
}

bool Semaphore::TryAcquire(unsigned int count)
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (availableResources_ < count)
  {
    return false;
  }
  availableResources_ -= count;
  return true;
}

unsigned int Semaphore::GetAvailableResourcesCount() const
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  return availableResources_;
}

}  // namespace Morvane
