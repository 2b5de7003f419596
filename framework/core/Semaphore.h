#pragma once

#include <boost/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace Morvane
{

// Counts resources that threads take and give back.
class Semaphore : public boost::noncopyable
{
 public:
  // Starts with count resources available (0 is allowed).
  explicit Semaphore(unsigned int count);

  // Blocks until at least count resources are available, then takes them.
  void Acquire(unsigned int count);

  // Gives count resources back and wakes every waiter, each of which takes
  // its resources once enough are available.
  void Release(unsigned int count);

  // Takes count resources and returns true when enough are available;
  // otherwise returns false at once and takes nothing.
  bool TryAcquire(unsigned int count);

  // A snapshot of the number of available resources.
  unsigned int GetAvailableResourcesCount() const;

  // Holds resources for the extent of a scope, so that an exception also
  // gives them back.
  class Locker : public boost::noncopyable
  {
   public:
    explicit Locker(Semaphore& that, unsigned int count = 1) : that_(that), count_(count)
    {
      that_.Acquire(count_);
    }

    ~Locker() { that_.Release(count_); }

   private:
    Semaphore& that_;
    unsigned int count_;
  };

 private:
  unsigned int availableResources_;
  mutable boost::mutex mutex_;
  boost::condition_variable condition_;
};

}  // namespace Morvane
