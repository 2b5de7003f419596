#pragma once

#include "framework/core/Enumerations.h"
#include "framework/jobs/JobStepResult.h"

#include <json/value.h>
#include <boost/noncopyable.hpp>

#include <cstdint>
#include <string>

namespace Morvane
{

// Why the engine tells a job that a run of it ends.
enum JobStopReason : int32_t
{
  JobStopReason_Paused = 0,
  JobStopReason_Canceled = 1,
  JobStopReason_Success = 2,
  JobStopReason_Failure = 3,
  JobStopReason_Retry = 4
};

// A unit of work that the engine runs step by step. Whoever holds a job
// handed over by pointer owns it. Step() is called from one thread at a
// time; the other operations are called between steps.
class IJob : public boost::noncopyable
{
 public:
  virtual ~IJob() {}

  // Called once when the registry takes the job in (submitted or loaded),
  // after GetJobType().
  virtual void Start() = 0;

  // Runs one step of the job whose identifier is jobId.
  virtual JobStepResult Step(const std::string& jobId) = 0;

  // Called before a failed job is queued again.
  virtual void Reset() = 0;

  // Called when a run ends through a pause, a cancellation or the outcome
  // of a step (not when the engine stops between two steps).
  virtual void Stop(JobStopReason reason) = 0;

  // Between 0 and 1.
  virtual float GetProgress() = 0;

  virtual void GetJobType(std::string& target) = 0;

  // target arrives as an empty JSON object.
  virtual void GetPublicContent(Json::Value& target) = 0;

  // target arrives as JSON null. False when the job cannot be saved.
  virtual bool Serialize(Json::Value& target) = 0;

  // One named output of a succeeded job; false when there is none.
  virtual bool GetOutput(std::string& output, MimeType& mime, std::string& filename,
                         const std::string& key) = 0;

  // Forgets one named output; false when there is none.
  virtual bool DeleteOutput(const std::string& key) = 0;

  // Forgets every output.
  virtual void DeleteAllOutputs() {}
};

}  // namespace Morvane
