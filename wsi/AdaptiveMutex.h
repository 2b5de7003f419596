#pragma once

#include <boost/noncopyable.hpp>

#include <pthread.h>

namespace MorvaneWSI
{
// A mutex whose waiters spin for a short while before they sleep. Meant for a
// lock that many threads take briefly, like the pyramid cache's, taken by
// every tile request to look its pyramid up: putting a waiter to sleep and
// waking it costs more than the wait itself, and on a busy machine the woken
// thread may wait long for a processor. Meets the standard Lockable
// requirements, so std::unique_lock and std::lock_guard take it.
class AdaptiveMutex : public boost::noncopyable
{
 public:
  // Throws InternalError when the system refuses to create the mutex.
  AdaptiveMutex();

  ~AdaptiveMutex();

  void lock();

  bool try_lock();

  void unlock();

 private:
  pthread_mutex_t mutex_;
};
}  // namespace MorvaneWSI
