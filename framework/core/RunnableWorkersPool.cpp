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

class Worker : public boost::noncopyable
{
 public:
  Worker(const std::atomic<bool>& continueFlag, SharedMessageQueue& queue, const std::string& name)
      : continue_(continueFlag), queue_(queue), name_(name)
  {
    thread_ = std::thread(&Worker::WorkerThread, this);
  }

  void Join()
  {
    if (thread_.joinable())
    {
      thread_.join();
    }
  }

 private:
  void RunOneStep(std::unique_ptr<IDynamicObject>& object)
  {
    try
    {
      if (static_cast<IRunnableBySteps&>(*object).RunOneStep())
      {
        queue_.Enqueue(object.get());
        object.release();  // Only once the queue holds it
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

  void WorkerThread()
  {
    Logging::SetCurrentThreadName(name_);  // Checked by the pool beforehand

    while (continue_)
    {
      std::unique_ptr<IDynamicObject> object(queue_.Dequeue(dequeueTimeout_));
      if (object != nullptr)
      {
        RunOneStep(object);
      }
    }
  }

  const std::atomic<bool>& continue_;
  SharedMessageQueue& queue_;
  const std::string name_;
  std::thread thread_;
};
}  // namespace

struct RunnableWorkersPool::PImpl
{
  PImpl() : continue_(true) {}

  std::atomic<bool> continue_;
  std::vector<std::unique_ptr<Worker>> workers_;
  SharedMessageQueue queue_;
};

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
      pimpl_->workers_.emplace_back(new Worker(pimpl_->continue_, pimpl_->queue_, workerName));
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
    for (std::unique_ptr<Worker>& worker : pimpl_->workers_)
    {
      worker->Join();
      worker.reset();
    }
  }
}

}  // namespace Morvane
