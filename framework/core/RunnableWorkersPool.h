#pragma once

#include "framework/core/IRunnableBySteps.h"

#include <boost/noncopyable.hpp>

#include <memory>
#include <string>

namespace Morvane
{

// Runs objects in steps on a fixed set of threads: each thread takes an
// object from one shared queue, runs one step and puts the object back at
// the end of the queue when more steps remain, so that long tasks share the
// threads with short ones in turn. A step that throws destroys its object and
// is logged.
class RunnableWorkersPool : public boost::noncopyable
{
 public:
  // Starts countWorkers threads named name0, name1, ... A count of 0 throws
  // ParameterOutOfRange, and a worker name longer than 16 characters
  // InternalError, before any thread starts.
  RunnableWorkersPool(size_t countWorkers, const std::string& name);

  // Stops the pool and waits for every worker to leave; objects still
  // queued are destroyed without being run. Called from a step, it waits for
  // the other workers only: the calling worker leaves once the step returns,
  // and the queued objects are destroyed then. Must not run while a call to
  // Stop() still does.
  ~RunnableWorkersPool();

  // Queues runnable, which the pool then owns. After Stop() throws
  // BadSequenceOfCalls, and the caller keeps the object.
  void Add(IRunnableBySteps* runnable);

  // Waits for every worker to finish its current step and leave (within
  // 100 ms of that step); the pool then stays stopped. Does nothing the
  // second time. Called from a step, it waits for the other workers only:
  // the calling worker leaves once its step returns, and the destructor
  // joins it.
  void Stop();

 private:
  struct PImpl;

  static void WorkerThread(std::shared_ptr<PImpl> state, std::string name);

  std::shared_ptr<PImpl> pimpl_;
};

}  // namespace Morvane
