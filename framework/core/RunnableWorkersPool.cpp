#include "framework/core/RunnableWorkersPool.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SharedMessageQueue.h"

#include <atomic>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace Morvane
{
namespace
{
const int dequeueTimeout_ = 100;  // Milliseconds: how soon a worker notices Stop()
}  // namespace

// The state that the workers share. Each worker's thread holds it too, so
// that the worker of a step that destroyed the pool (and which therefore
// cannot be joined) still finds its flag and queue until it leaves.
struct RunnableWorkersPool::PImpl : public boost::noncopyable
{
  PImpl() : continue_(true) {}

  std::atomic<bool> continue_;
  std::vector<std::thread> workers_;
  SharedMessageQueue queue_;
};

namespace
{
void RunOneStep(SharedMessageQueue& queue, std::unique_ptr<IDynamicObject>& object)
{
  try
  {
    if (static_cast<IRunnableBySteps&>(*object).RunOneStep())
    {
      // The queue owns the object from the call on, even when it fails to hold it.
      queue.Enqueue(object.release());
    }
  }
  catch (const MorvaneException& e)
  {
    LOG(ERROR) << "Exception while handling some runnable object: " << e.What();
  }
  catch (const std::bad_alloc&)
  {
    LOG(ERROR) << "Not enough memory to handle some runnable object";
  }
  catch (const std::exception& e)
  {
    LOG(ERROR) << "std::exception while handling some runnable object: " << e.what();
  }
  catch (...)
  {
    LOG(ERROR) << "Native exception while handling some runnable object";
  }
}
}  // namespace

void RunnableWorkersPool::WorkerThread(std::shared_ptr<PImpl> state, std::string name)
{
  Logging::SetCurrentThreadName(name);  // Checked by the pool beforehand

  while (state->continue_)
  {
    std::unique_ptr<IDynamicObject> object(state->queue_.Dequeue(dequeueTimeout_));
    if (object != nullptr)
    {
      RunOneStep(state->queue_, object);
    }
  }
}

RunnableWorkersPool::RunnableWorkersPool(size_t countWorkers, const std::string& name)
    : pimpl_(new PImpl)
{
  if (countWorkers == 0)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  // Refused here rather than inside a thread, where nobody could catch it.
  std::vector<std::string> names;
  for (size_t i = 0; i < countWorkers; i++)
  {
    names.push_back(name + std::to_string(i));
    Logging::CheckThreadName(names.back());
  }

  pimpl_->workers_.reserve(countWorkers);  // So that storing a started worker cannot fail
  try
  {
    for (const std::string& workerName : names)
    {
      pimpl_->workers_.emplace_back(&RunnableWorkersPool::WorkerThread, pimpl_, workerName);
    }
  }
  catch (...)
  {
    Stop();  // The workers already started must not outlive the pool
    throw;
  }
}

RunnableWorkersPool::~RunnableWorkersPool()
{
  Stop();

  // What Stop() left: the worker of a step that stopped the pool, joined now
  // that its step has returned, or the worker of the step that destroys the
  // pool, which can only be left to end on its own.
  for (std::thread& worker : pimpl_->workers_)
  {
    if (worker.get_id() == std::this_thread::get_id())
    {
      worker.detach();
    }
    else if (worker.joinable())
    {
      worker.join();
    }
  }
}

void RunnableWorkersPool::Add(IRunnableBySteps* runnable)
{
  if (!pimpl_->continue_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }

  pimpl_->queue_.Enqueue(runnable);
}

void RunnableWorkersPool::Stop()
{
  if (pimpl_->continue_.exchange(false))
  {
    for (std::thread& worker : pimpl_->workers_)
    {
      // Called from a step, the calling worker is left to the destructor:
      // it leaves its loop once the step returns.
      if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
      {
        worker.join();
      }
    }
  }
}

}  // namespace Morvane
