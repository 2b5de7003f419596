#pragma once

#include "framework/jobs/IJob.h"
#include "framework/jobs/IJobOperation.h"
#include "framework/jobs/IJobUnserializer.h"
#include "framework/jobs/JobOperationValues.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Morvane
{

// A job that runs a growing chain of operations: each step applies one
// operation to one of its inputs, and what it produces becomes input of the
// operations connected after it. Work is added through Lock, also while the
// job runs. Once every input is consumed the job waits for the trailing
// timeout and ends only when no operation arrived meanwhile.
class SequenceOfOperationsJob : public IJob
{
 public:
  // Told, with the job's mutex held, that the sequence is over.
  class IObserver : public boost::noncopyable
  {
   public:
    virtual ~IObserver() {}

    virtual void SignalDone(const SequenceOfOperationsJob& job) = 0;
  };

 private:
  class Operation;

 public:
  // Holds the job's mutex for its whole life: how a user adds work. While
  // it is held, the jobs registry may be asked anything but the operations
  // that call this job (see JobsRegistry).
  class Lock : public boost::noncopyable
  {
   public:
    explicit Lock(SequenceOfOperationsJob& that) : that_(that), lock_(that.mutex_) {}

    bool IsDone() const { return that_.done_; }

    // In milliseconds.
    void SetTrailingOperationTimeout(unsigned int timeout);

    // Takes ownership of operation and returns its index. BadSequenceOfCalls
    // once done, NullPointer for a null operation.
    size_t AddOperation(IJobOperation* operation);

    size_t GetOperationsCount() const { return that_.operations_.size(); }

    // Adds a clone of value to the inputs of an operation that has not been
    // passed (ParameterOutOfRange) nor started (BadSequenceOfCalls).
    void AddInput(size_t index, const IJobOperationValue& value);

    // Sends the outputs of operation input to the later operation output;
    // neither may have been passed (ParameterOutOfRange), input may not have
    // started (BadSequenceOfCalls). ParameterOutOfRange also when the two
    // are connected MAX_REPEATED_CONNECTIONS times already.
    void Connect(size_t input, size_t output);

   private:
    SequenceOfOperationsJob& that_;
    boost::mutex::scoped_lock lock_;
  };

  // How many times one operation may be connected to another. Each
  // repetition sends every output once more, and the job is saved whole
  // after each step: unbounded repetitions would make a small saved job
  // cost without bound at every step.
  static constexpr size_t MAX_REPEATED_CONNECTIONS = 16;

  SequenceOfOperationsJob();

  // Rebuilds a job from its JSON form; BadFileFormat when it does not match
  // (InternalError for a backward connection), also, with a warning, when it
  // repeats a connection more than MAX_REPEATED_CONNECTIONS times.
  SequenceOfOperationsJob(IJobUnserializer& unserializer, const Json::Value& serialized);

  ~SequenceOfOperationsJob() override;

  void SetDescription(const std::string& description);

  void GetDescription(std::string& target);

  // The observer is not owned.
  void Register(IObserver& observer);

  // Cuts short a trailing wait in progress; takes no lock of the job.
  void AwakeTrailingSleep() { operationAdded_.notify_one(); }

  void Start() override {}

  JobStepResult Step(const std::string& jobId) override;

  // Back to the first operation, with the original inputs only.
  void Reset() override;

  void Stop(JobStopReason) override {}

  float GetProgress() override;

  void GetJobType(std::string& target) override { target = "SequenceOfOperations"; }

  void GetPublicContent(Json::Value& target) override;

  bool Serialize(Json::Value& target) override;

  bool GetOutput(std::string&, MimeType&, std::string&, const std::string&) override
  {
    return false;
  }

  bool DeleteOutput(const std::string&) override { return false; }

 private:
  std::string description_;
  bool done_;
  boost::mutex mutex_;
  std::vector<std::unique_ptr<Operation>> operations_;
  size_t current_;
  boost::condition_variable operationAdded_;
  boost::posix_time::time_duration trailingTimeout_;
  std::vector<IObserver*> observers_;
};

}  // namespace Morvane
