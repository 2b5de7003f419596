/*
 * Builds the outcome of a job's step through named factories, so that the code and the fields that
 * go with it agree, and guards the getters so that a timeout is read only from a Retry and failure
 * data only from a Failure.
 */
#include "framework/jobs/JobStepResult.h"

namespace Morvane
{

JobStepResult::JobStepResult(JobStepCode code, unsigned int timeout, ErrorCode failureCode)
    : code_(code), timeout_(timeout), failureCode_(failureCode)
{
}

// A result that was declared but not assigned thus reads as a failure, not as a success.
JobStepResult::JobStepResult() : JobStepResult(JobStepCode_Failure, 0, ErrorCode_InternalError) {}

JobStepResult JobStepResult::Success()
{
  return JobStepResult(JobStepCode_Success, 0, ErrorCode_Success);
}

JobStepResult JobStepResult::Continue()
{
  return JobStepResult(JobStepCode_Continue, 0, ErrorCode_Success);
}

JobStepResult JobStepResult::Retry(unsigned int timeout)
{
  // The Success merely fills failureCode_: GetFailureCode() throws for a Retry.
  return JobStepResult(JobStepCode_Retry, timeout, ErrorCode_Success);
}

JobStepResult JobStepResult::Failure(const ErrorCode& code, const char* details)
{
  JobStepResult result(JobStepCode_Failure, 0, code);
  // A std::string cannot be assigned from a null pointer.
  if (details != nullptr)
  {
    result.failureDetails_ = details;
  }
  return result;
}

JobStepResult JobStepResult::Failure(const MorvaneException& e)
{
  return Failure(e.GetErrorCode(), e.HasDetails() ? e.GetDetails() : nullptr);
}

unsigned int JobStepResult::GetRetryTimeout() const
{
  if (code_ != JobStepCode_Retry)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  return timeout_;
}

ErrorCode JobStepResult::GetFailureCode() const
{
  if (code_ != JobStepCode_Failure)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  return failureCode_;
}

const std::string& JobStepResult::GetFailureDetails() const
{
  if (code_ != JobStepCode_Failure)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  return failureDetails_;
}

}  // namespace Morvane
