/*
 * Passes owned object pointers between threads through one list guarded by one mutex. Consumers
 * take from the front, so the policy only decides the end at which Enqueue inserts. One condition
 * variable wakes consumers when an object arrives, the other wakes the WaitEmpty callers when
 * Dequeue or Clear removes the last object.
 */
#include "framework/core/SharedMessageQueue.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Morvane
{

SharedMessageQueue::SharedMessageQueue(unsigned int maxSize) : isFifo_(true), maxSize_(maxSize) {}

SharedMessageQueue::~SharedMessageQueue()
{
  // Takes no lock: no other thread may still be using or waiting on the queue.
  for (IDynamicObject* object : queue_)
  {
    delete object;
  }
}

void SharedMessageQueue::Enqueue(IDynamicObject* object)
{
  {
    boost::lock_guard<boost::mutex> lock(mutex_);

    // With maxSize_ 2, the third object is added without eviction and the fourth destroys one
    // first, leaving 3. An eviction starts from at least two objects, so it cannot empty the queue
    // and need not signal emptied_.
    if (maxSize_ != 0 && queue_.size() > maxSize_)
    {
      // The oldest object is at the front of a queue, at the back of a stack.
      if (isFifo_)
      {
        delete queue_.front();
        queue_.pop_front();
      }
      else
      {
        delete queue_.back();
        queue_.pop_back();
      }
    }

    try
    {
      if (isFifo_)
      {
        queue_.push_back(object);
      }
      else
      {
        queue_.push_front(object);
      }
    }
    catch (...)
    {
      // The queue took ownership even though it could not hold the object.
      delete object;
      throw;
    }
  }

  // Signalled after the mutex is released, so the woken consumer does not block on it at once.
  elementAvailable_.notify_one();
}

IDynamicObject* SharedMessageQueue::Dequeue(int millisecondsTimeout)
{
  boost::unique_lock<boost::mutex> lock(mutex_);

  // Tested again after each wake-up, which may be spurious or come after another consumer took the
  // object. Each new wait starts with the full timeout.
  while (queue_.empty())
  {
    if (millisecondsTimeout == 0)
    {
      elementAvailable_.wait(lock);
    }
    else if (!elementAvailable_.timed_wait(lock,
                                           boost::posix_time::milliseconds(millisecondsTimeout)))
    {
      return nullptr;
    }
  }

  IDynamicObject* object = queue_.front();
  queue_.pop_front();

  if (queue_.empty())
  {
    emptied_.notify_all();
  }

  return object;
}

bool SharedMessageQueue::WaitEmpty(int millisecondsTimeout)
{
  boost::unique_lock<boost::mutex> lock(mutex_);

  while (!queue_.empty())
  {
    if (millisecondsTimeout == 0)
    {
      emptied_.wait(lock);
    }
    else if (!emptied_.timed_wait(lock, boost::posix_time::milliseconds(millisecondsTimeout)))
    {
      return false;
    }
  }

  return true;
}

void SharedMessageQueue::Clear()
{
  boost::lock_guard<boost::mutex> lock(mutex_);

  if (!queue_.empty())
  {
    while (!queue_.empty())
    {
      delete queue_.front();
      queue_.pop_front();
    }

    emptied_.notify_all();
  }
}

unsigned int SharedMessageQueue::GetSize()
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  return static_cast<unsigned int>(queue_.size());
}

// Locked so that the policy cannot change between the eviction and the insertion of one Enqueue().
void SharedMessageQueue::SetFifoPolicy()
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  isFifo_ = true;
}

void SharedMessageQueue::SetLifoPolicy()
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  isFifo_ = false;
}

bool SharedMessageQueue::IsFifoPolicy() const
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  return isFifo_;
}

bool SharedMessageQueue::IsLifoPolicy() const
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  return !isFifo_;
}

}  // namespace Morvane
