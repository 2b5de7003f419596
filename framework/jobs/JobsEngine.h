#pragma once

#include "framework/jobs/JobsRegistry.h"

#include <boost/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <memory>
#include <vector>

namespace Morvane
{

// Runs the jobs of its registry on a pool of worker threads, plus one thread
// that queues again the jobs waiting for a retry. Configured in Setup,
// started once, stopped once; Stop() must be called before destruction.
// Lock order: the state mutex before the registry's, never the reverse.
class JobsEngine : public boost::noncopyable
{
 public:
  enum State
  {
    State_Setup = 0,
    State_Running = 1,
    State_Stopping = 2,
    State_Done = 3
  };

  // The supported number of workers: the thread name of a larger index
  // would be too long.
  static constexpr size_t MAX_WORKERS = 10000;

  explicit JobsEngine(size_t maxCompletedJobs);

  // Stops a running engine (with an error line: that is the caller's job),
  // then deletes the registry and its jobs.
  ~JobsEngine();

  // InternalError when there is none.
  JobsRegistry& GetRegistry();

  // Only in Setup (BadSequenceOfCalls otherwise). 0 means one worker per
  // hardware thread; more than MAX_WORKERS throws ParameterOutOfRange.
  void SetWorkersCount(size_t count);

  // Only in Setup. At least 1 ms (ParameterOutOfRange otherwise): idle
  // workers wait for a job at most this long before they look at the state.
  void SetThreadSleep(unsigned int ms);

  // Only in Setup: replaces the registry with a saved one, keeping the
  // history size. On failure the current registry stays.
  void LoadRegistryFromJson(IJobUnserializer& unserializer, const Json::Value& s);

  // As LoadRegistryFromJson(); text that is not JSON throws BadFileFormat.
  void LoadRegistryFromString(IJobUnserializer& unserializer, const std::string& s);

  // Starts the retry thread and the workers; BadSequenceOfCalls unless in
  // Setup.
  void Start();

  // Waits for the steps in progress, then joins every thread. Does nothing
  // unless running. A step is never interrupted, but for a wait it runs
  // within a StoppableWait (the trailing wait of a sequence of operations):
  // that wait is cut short, and its job is queued again as when the engine
  // stops between two steps. Every caller of the registry's SubmitAndWait
  // whose job has not completed then gets BadSequenceOfCalls, and the job
  // stays in the registry to be saved.
  void Stop();

  // Within its scope, on a worker of an engine, Stop() cuts short the waits
  // of the thread library (condition waits, sleeps): they throw
  // boost::thread_interrupted, which must leave the step. For a step that
  // only waits for more work, so that a stop need not wait it out; the
  // step's state must be as before the wait. Elsewhere it does nothing.
  class StoppableWait : public boost::noncopyable
  {
   public:
    StoppableWait();
    ~StoppableWait();

   private:
    std::unique_ptr<boost::this_thread::restore_interruption> restore_;
  };

 private:
  bool IsRunning();

  unsigned int GetThreadSleep();

  static void Worker(JobsEngine* engine, size_t index);

  static void RetryHandler(JobsEngine* engine);

  // True when the job should go on with another step.
  bool ExecuteStep(JobsRegistry::RunningJob& job, size_t workerIndex);

  boost::mutex stateMutex_;
  boost::condition_variable stateChanged_;
  State state_;
  std::unique_ptr<JobsRegistry> registry_;
  std::unique_ptr<boost::thread> retryHandler_;
  unsigned int threadSleep_;
  std::vector<std::unique_ptr<boost::thread>> workers_;
};

}  // namespace Morvane
