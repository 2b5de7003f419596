#pragma once

#include "framework/core/IDynamicObject.h"

#include <boost/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <list>

namespace Morvane
{

// Hands owned objects from producer threads to consumer threads, as a queue
// (first in, first out: the default) or as a stack (last in, first out).
// Queued objects are owned by the queue. Objects are destroyed while the
// queue's mutex is held, so their destructors must not use the queue.
class SharedMessageQueue : public boost::noncopyable
{
 public:
  // maxSize 0 means unbounded. Otherwise an Enqueue() that finds more than
  // maxSize objects destroys the oldest one first, so the queue holds at
  // most maxSize + 1 objects.
  explicit SharedMessageQueue(unsigned int maxSize = 0);

  // Destroys every object still queued.
  ~SharedMessageQueue();

  // Takes ownership of object (which may be null) and wakes one consumer.
  void Enqueue(IDynamicObject* object);

  // Removes and returns the next object, owned by the caller. Waits while
  // the queue is empty: without limit when millisecondsTimeout is 0,
  // otherwise returns null once a wait of that length ends by time-out.
  IDynamicObject* Dequeue(int millisecondsTimeout);

  // Returns true once the queue is empty (at once when it already is).
  // With a non-zero timeout, returns false when one wait of that length
  // ends by time-out.
  bool WaitEmpty(int millisecondsTimeout);

  // Destroys every queued object.
  void Clear();

  unsigned int GetSize();

  // The policy applies to objects enqueued afterwards.
  void SetFifoPolicy();

  void SetLifoPolicy();

  bool IsFifoPolicy() const;

  bool IsLifoPolicy() const;

 private:
  bool isFifo_;
  unsigned int maxSize_;
  std::list<IDynamicObject*> queue_;  // Always consumed from the front
  mutable boost::mutex mutex_;
  boost::condition_variable elementAvailable_;
  boost::condition_variable emptied_;
};

}  // namespace Morvane
