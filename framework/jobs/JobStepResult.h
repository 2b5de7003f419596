#pragma once

#include "framework/core/MorvaneException.h"

#include <cstdint>
#include <string>

namespace Morvane
{

// The kind of outcome of one step of a job.
enum JobStepCode : int32_t
{
  JobStepCode_Success = 0,   // Finished and succeeded
  JobStepCode_Failure = 1,   // Finished and failed, with a code and details
  JobStepCode_Continue = 2,  // Run the next step
  JobStepCode_Retry = 3      // Run the job again after a timeout
};

// The outcome of one step, as a job hands it to the engine. A plain value.
class JobStepResult
{
 public:
  // A failure with InternalError and no details.
  JobStepResult();

  static JobStepResult Success();

  static JobStepResult Continue();

  // timeout in milliseconds.
  static JobStepResult Retry(unsigned int timeout);

  // details may be null (no details).
  static JobStepResult Failure(const ErrorCode& code, const char* details);

  // The exception's code, and its details when it has any.
  static JobStepResult Failure(const MorvaneException& e);

  JobStepCode GetCode() const { return code_; }

  // BadSequenceOfCalls unless the code is Retry.
  unsigned int GetRetryTimeout() const;

  // BadSequenceOfCalls unless the code is Failure.
  ErrorCode GetFailureCode() const;
  const std::string& GetFailureDetails() const;

 private:
  JobStepResult(JobStepCode code, unsigned int timeout, ErrorCode failureCode);

  JobStepCode code_;
  unsigned int timeout_;
  ErrorCode failureCode_;
  std::string failureDetails_;
};

}  // namespace Morvane
