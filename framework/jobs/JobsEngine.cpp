#include "framework/jobs/JobsEngine.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "framework/jobs/JobsToolbox.h"

#include <boost/lexical_cast.hpp>

namespace Morvane
{

namespace
{
// What keeps a worker uninterruptible, so that a StoppableWait can lift it;
// null on every other thread.
thread_local boost::this_thread::disable_interruption* workerUninterruptible_ = nullptr;

std::string GetWorkerName(size_t index)
{
  return "JOBS-WORKER-" + boost::lexical_cast<std::string>(index);
}
}  // namespace

JobsEngine::StoppableWait::StoppableWait()
{
  if (workerUninterruptible_ != nullptr)
  {
    restore_.reset(new boost::this_thread::restore_interruption(*workerUninterruptible_));
  }
}

JobsEngine::StoppableWait::~StoppableWait() {}

JobsEngine::JobsEngine(size_t maxCompletedJobs)
    : state_(State_Setup), registry_(new JobsRegistry(maxCompletedJobs)), threadSleep_(200)
{
}

JobsEngine::~JobsEngine()
{
  bool running;
  {
    boost::mutex::scoped_lock lock(stateMutex_);
    running = (state_ == State_Running || state_ == State_Stopping);
  }

  if (running)
  {
    CLOG(ERROR, JOBS) << "INTERNAL ERROR: JobsEngine::Stop() should be invoked manually to avoid "
                         "mess in the destruction order!";
    Stop();
  }
}

JobsRegistry& JobsEngine::GetRegistry()
{
  if (registry_ == nullptr)
  {
    throw MorvaneException(ErrorCode_InternalError);
  }
  return *registry_;
}

void JobsEngine::SetWorkersCount(size_t count)
{
  boost::mutex::scoped_lock lock(stateMutex_);
  if (state_ != State_Setup)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  if (count > MAX_WORKERS)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange,
                           "The jobs engine supports at most " +
                               boost::lexical_cast<std::string>(MAX_WORKERS) + " workers",
                           true);
  }
  workers_.clear();
  workers_.resize(count);
}

void JobsEngine::SetThreadSleep(unsigned int ms)
{
  boost::mutex::scoped_lock lock(stateMutex_);
  if (state_ != State_Setup)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  if (ms == 0)
  {
    // Idle workers would wait for a job without limit, and Stop() with them.
    throw MorvaneException(ErrorCode_ParameterOutOfRange,
                           "The thread sleep of the jobs engine must be at least 1 ms", true);
  }
  threadSleep_ = ms;
}

void JobsEngine::LoadRegistryFromJson(IJobUnserializer& unserializer, const Json::Value& s)
{
  boost::mutex::scoped_lock lock(stateMutex_);
  if (state_ != State_Setup)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  std::unique_ptr<JobsRegistry> loaded(
      new JobsRegistry(unserializer, s, GetRegistry().GetMaxCompletedJobs()));
  registry_ = std::move(loaded);
}

void JobsEngine::LoadRegistryFromString(IJobUnserializer& unserializer, const std::string& s)
{
  Json::Value value;
  if (!Toolbox::ReadJson(value, s))
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
  LoadRegistryFromJson(unserializer, value);
}

void JobsEngine::Start()
{
  // Held to the end: the new threads wait on it until the engine runs.
  boost::unique_lock<boost::mutex> lock(stateMutex_);
  if (state_ != State_Setup)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }

  if (workers_.empty())
  {
    const unsigned int hardware = boost::thread::hardware_concurrency();
    workers_.resize(hardware == 0 ? 1 : std::min<size_t>(hardware, MAX_WORKERS));
  }

  // Refuses a name that the last worker could not take before any thread
  // exists.
  Logging::CheckThreadName(GetWorkerName(workers_.size() - 1));

  try
  {
    retryHandler_.reset(new boost::thread(RetryHandler, this));
    for (size_t i = 0; i < workers_.size(); i++)
    {
      workers_[i].reset(new boost::thread(Worker, this, i));
    }
  }
  catch (...)
  {
    // The threads started so far find the engine not running and end.
    lock.unlock();
    if (retryHandler_ != nullptr)
    {
      retryHandler_->join();
      retryHandler_.reset();
    }
    for (std::unique_ptr<boost::thread>& worker : workers_)
    {
      if (worker != nullptr)
      {
        worker->join();
        worker.reset();
      }
    }
    throw;
  }

  state_ = State_Running;
  CLOG(WARNING, JOBS) << "The jobs engine has started with " << workers_.size() << " threads";
}

void JobsEngine::Stop()
{
  {
    boost::mutex::scoped_lock lock(stateMutex_);
    if (state_ != State_Running)
    {
      return;
    }
    state_ = State_Stopping;
  }
  stateChanged_.notify_all();

  CLOG(INFO, JOBS) << "Stopping the jobs engine";

  if (retryHandler_ != nullptr && retryHandler_->joinable())
  {
    retryHandler_->join();
  }

  // Cuts short the steps that wait within a StoppableWait, such as the
  // trailing wait of a sequence of operations.
  for (std::unique_ptr<boost::thread>& worker : workers_)
  {
    if (worker != nullptr)
    {
      worker->interrupt();
    }
  }

  for (std::unique_ptr<boost::thread>& worker : workers_)
  {
    if (worker != nullptr && worker->joinable())
    {
      worker->join();
    }
    worker.reset();
  }

  // No worker is left to complete the jobs that callers wait for.
  GetRegistry().ReleaseWaiters();

  {
    boost::mutex::scoped_lock lock(stateMutex_);
    state_ = State_Done;
  }

  CLOG(WARNING, JOBS) << "The jobs engine has stopped";
}

bool JobsEngine::IsRunning()
{
  boost::mutex::scoped_lock lock(stateMutex_);
  return state_ == State_Running;
}

unsigned int JobsEngine::GetThreadSleep()
{
  boost::mutex::scoped_lock lock(stateMutex_);
  return threadSleep_;
}

void JobsEngine::RetryHandler(JobsEngine* engine)
{
  for (;;)
  {
    {
      // The sleep ends early when the engine stops.
      boost::unique_lock<boost::mutex> lock(engine->stateMutex_);
      if (engine->state_ != State_Running)
      {
        return;
      }
      engine->stateChanged_.timed_wait(lock, boost::posix_time::milliseconds(engine->threadSleep_),
                                       [engine] { return engine->state_ != State_Running; });
      if (engine->state_ != State_Running)
      {
        return;
      }
    }

    try
    {
      engine->GetRegistry().ScheduleRetries();
    }
    catch (...)
    {
      CLOG(ERROR, JOBS) << "Cannot schedule the retries of jobs: "
                        << JobsToolbox::DescribeCurrentException();
    }
  }
}

void JobsEngine::Worker(JobsEngine* engine, size_t index)
{
  // Only a StoppableWait of a step may be interrupted.
  boost::this_thread::disable_interruption uninterruptible;
  workerUninterruptible_ = &uninterruptible;

  try
  {
    Logging::SetCurrentThreadName(GetWorkerName(index));
    CLOG(INFO, JOBS) << "Worker thread " << index << " has started";
  }
  catch (...)
  {
    // Start() checked the name; a log line that fails is no reason to stop.
  }

  while (engine->IsRunning())
  {
    try
    {
      JobsRegistry::RunningJob job(engine->GetRegistry(), engine->GetThreadSleep());
      if (job.IsValid())
      {
        CLOG(INFO, JOBS) << "Executing job with priority " << job.GetPriority()
                         << " in worker thread " << index << ": " << job.GetId();
        for (;;)
        {
          if (!engine->IsRunning())
          {
            job.MarkInterrupted();
            break;
          }
          if (!engine->ExecuteStep(job, index))
          {
            break;
          }
        }
      }
    }
    catch (...)
    {
      // The claim has already completed its job as a failure; the worker
      // goes on with the next one.
      try
      {
        CLOG(ERROR, JOBS) << "Unexpected error in worker thread " << index;
      }
      catch (...)
      {
      }
    }
  }
}

bool JobsEngine::ExecuteStep(JobsRegistry::RunningJob& job, size_t workerIndex)
{
  (void)workerIndex;

  if (job.IsPauseScheduled())
  {
    job.GetJob().Stop(JobStopReason_Paused);
    job.MarkPause();
    return false;
  }

  if (job.IsCancelScheduled())
  {
    job.GetJob().Stop(JobStopReason_Canceled);
    job.MarkCanceled();
    return false;
  }

  JobStepResult result;
  try
  {
    result = job.GetJob().Step(job.GetId());
  }
  catch (boost::thread_interrupted&)
  {
    if (!IsRunning())
    {
      // Stop() cut a wait of the step short: the job is queued again, as
      // when the engine stops between two steps.
      job.MarkInterrupted();
      return false;
    }
    result = JobStepResult::Failure(ErrorCode_InternalError, nullptr);
  }
  catch (MorvaneException& e)
  {
    result = JobStepResult::Failure(e);
  }
  catch (boost::bad_lexical_cast&)
  {
    result = JobStepResult::Failure(ErrorCode_BadFileFormat, nullptr);
  }
  catch (...)
  {
    result = JobStepResult::Failure(ErrorCode_InternalError, nullptr);
  }

  switch (result.GetCode())
  {
    case JobStepCode_Success:
      job.GetJob().Stop(JobStopReason_Success);
      job.UpdateStatus(ErrorCode_Success, "");
      job.MarkSuccess();
      return false;

    case JobStepCode_Failure:
      job.GetJob().Stop(JobStopReason_Failure);
      job.UpdateStatus(result.GetFailureCode(), result.GetFailureDetails());
      job.MarkFailure();
      return false;

    case JobStepCode_Continue:
      job.UpdateStatus(ErrorCode_Success, "");
      return true;

    case JobStepCode_Retry:
      job.GetJob().Stop(JobStopReason_Retry);
      job.UpdateStatus(ErrorCode_Success, "");
      job.MarkRetry(result.GetRetryTimeout());
      return false;

    default:
      throw MorvaneException(ErrorCode_InternalError);
  }
}

}  // namespace Morvane
