#pragma once

#include "framework/core/MorvaneException.h"
#include "framework/jobs/IJob.h"
#include "framework/jobs/IJobUnserializer.h"
#include "framework/jobs/JobsRegistry.h"
#include "tests/common/Gate.h"
#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Morvane
{

// Captures the log lines of its lifetime, and leaves the information lines
// off afterwards, as the tests of this folder run.
class JobsLogCapture : public LogCapture
{
 public:
  ~JobsLogCapture() { Logging::EnableInfoLevel(false); }
};

// Whether one of the captured lines is the text.
inline bool HasLine(const std::vector<std::string>& lines, const std::string& text)
{
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Generous bound of every wait of these tests: reaching it means a hang.
const std::chrono::seconds HANG_GUARD(30);

// What a fake job reports of its life, kept apart from the job so that it
// survives the job's deletion by the registry. Shared between the worker
// and the test thread.
class JobProbe
{
 public:
  void RecordStop(JobStopReason reason)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stops_.push_back(reason);
    changed_.notify_all();
  }

  void RecordStep()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_++;
    changed_.notify_all();
  }

  void RecordReset()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    resets_++;
  }

  std::vector<JobStopReason> GetStops() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_;
  }

  unsigned int GetSteps() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
  }

  unsigned int GetResets() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
  }

  // Waits (bounded) until at least count stops were recorded.
  bool WaitForStops(size_t count) const
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, HANG_GUARD, [&] { return stops_.size() >= count; });
  }

  bool WaitForSteps(unsigned int count) const
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, HANG_GUARD, [&] { return steps_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<JobStopReason> stops_;
  unsigned int steps_ = 0;
  unsigned int resets_ = 0;
};

using MorvaneTests::Gate;

// A job whose steps are given by a function of the step's number (from 0).
// Its JSON form is {"Type": "Fake", "Steps": steps done}, when saving is
// allowed.
class FakeJob : public IJob
{
 public:
  typedef std::function<JobStepResult(unsigned int step)> Stepper;

  FakeJob(std::shared_ptr<JobProbe> probe, Stepper stepper)
      : probe_(probe), stepper_(stepper), steps_(0), progress_(0), serializable_(true)
  {
  }

  // Succeeds at the given step.
  static FakeJob* SucceedingAt(std::shared_ptr<JobProbe> probe, unsigned int last)
  {
    return new FakeJob(
        probe, [last](unsigned int step)
        { return step >= last ? JobStepResult::Success() : JobStepResult::Continue(); });
  }

  void SetProgress(float progress) { progress_ = progress; }

  void SetSerializable(bool serializable) { serializable_ = serializable; }

  void Start() override {}

  JobStepResult Step(const std::string&) override
  {
    const unsigned int step = steps_++;
    probe_->RecordStep();
    return stepper_(step);
  }

  void Reset() override
  {
    steps_ = 0;
    probe_->RecordReset();
  }

  void Stop(JobStopReason reason) override { probe_->RecordStop(reason); }

  float GetProgress() override { return progress_; }

  void GetJobType(std::string& target) override { target = "Fake"; }

  void GetPublicContent(Json::Value& target) override { target["Steps"] = steps_; }

  bool Serialize(Json::Value& target) override
  {
    if (!serializable_)
    {
      return false;
    }
    target = Json::objectValue;
    target["Type"] = "Fake";
    target["Steps"] = steps_;
    return true;
  }

  bool GetOutput(std::string& output, MimeType& mime, std::string& filename,
                 const std::string& key) override
  {
    if (key != "report")
    {
      return false;
    }
    output = "done";
    mime = MimeType_PlainText;
    filename = "report.txt";
    return true;
  }

  bool DeleteOutput(const std::string& key) override { return key == "report"; }

 private:
  std::shared_ptr<JobProbe> probe_;
  Stepper stepper_;
  unsigned int steps_;
  float progress_;
  bool serializable_;
};

// Rebuilds fake jobs (each succeeding at its next step) from their JSON
// forms; refuses everything else.
class FakeJobUnserializer : public IJobUnserializer
{
 public:
  explicit FakeJobUnserializer(std::shared_ptr<JobProbe> probe) : probe_(probe) {}

  IJob* UnserializeJob(const Json::Value& source) override
  {
    if (source.type() != Json::objectValue || source["Type"] != "Fake")
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
    return FakeJob::SucceedingAt(probe_, 0);
  }

  IJobOperation* UnserializeOperation(const Json::Value&) override
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  IJobOperationValue* UnserializeValue(const Json::Value&) override
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

 private:
  std::shared_ptr<JobProbe> probe_;
};

// Counts the completions that the registry reports; waits for them with a
// bound.
class CompletionObserver : public JobsRegistry::IObserver
{
 public:
  void SignalJobSubmitted(const std::string&) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    submitted_++;
  }

  void SignalJobSuccess(const std::string&) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    success_++;
    changed_.notify_all();
  }

  void SignalJobFailure(const std::string&) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_++;
    changed_.notify_all();
  }

  bool WaitForCompletions(unsigned int count)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, HANG_GUARD, [&] { return success_ + failure_ >= count; });
  }

  unsigned int GetSubmitted()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return submitted_;
  }

  unsigned int GetSuccesses()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return success_;
  }

  unsigned int GetFailures()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned int submitted_ = 0;
  unsigned int success_ = 0;
  unsigned int failure_ = 0;
};

// The code of the framework error that the action throws; Success when it
// throws none.
inline ErrorCode CodeOf(const std::function<void()>& action)
{
  try
  {
    action();
  }
  catch (MorvaneException& e)
  {
    return e.GetErrorCode();
  }
  return ErrorCode_Success;
}

// Waits (bounded) until the job's state passes the test; registry
// transitions that nobody signals (pause, retry) are watched this way.
inline bool WaitForState(JobsRegistry& registry, const std::string& id,
                         const std::function<bool(JobState)>& test)
{
  const std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::now() + HANG_GUARD;
  JobState state;
  while (!registry.GetState(state, id) || !test(state))
  {
    if (std::chrono::steady_clock::now() > deadline)
    {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline bool WaitForState(JobsRegistry& registry, const std::string& id, JobState expected)
{
  return WaitForState(registry, id, [expected](JobState state) { return state == expected; });
}

inline bool WaitForCompletion(JobsRegistry& registry, const std::string& id)
{
  return WaitForState(registry, id,
                      [](JobState state)
                      { return state == JobState_Success || state == JobState_Failure; });
}

// Waits for a future with the bound; a hang aborts the test program rather
// than blocking it.
template <typename T>
void WaitOrAbort(std::future<T>& future, const char* what)
{
  if (future.wait_for(HANG_GUARD) != std::future_status::ready)
  {
    fprintf(stderr, "Hang: %s\n", what);
    std::abort();
  }
}

}  // namespace Morvane
