/*
 * Takes a snapshot of a job: the job is asked while the constructor runs, and the getters then
 * answer from the copies.
 */
#include "framework/jobs/JobStatus.h"

#include "framework/core/MorvaneException.h"
#include "framework/jobs/IJob.h"

namespace Morvane
{

JobStatus::JobStatus()
    : errorCode_(ErrorCode_InternalError),
      progress_(0),
      jobType_("Invalid"),
      publicContent_(Json::objectValue),
      serialized_(Json::nullValue),
      hasSerialized_(false)
{
}

JobStatus::JobStatus(ErrorCode code, const std::string& details, IJob& job)
    : errorCode_(code),
      progress_(job.GetProgress()),
      publicContent_(Json::objectValue),
      serialized_(Json::nullValue),
      hasSerialized_(false),
      details_(details)
{
  // A NaN passes both tests unchanged.
  if (progress_ < 0)
  {
    // A progress of -0.2 is kept as 0, and one of 1.5 as 1 by the branch below.
    progress_ = 0;
  }
  else if (progress_ > 1)
  {
    progress_ = 1;
  }

  job.GetJobType(jobType_);
  job.GetPublicContent(publicContent_);
  // On false, GetSerialized() refuses to hand out whatever the job wrote here.
  hasSerialized_ = job.Serialize(serialized_);
}

const Json::Value& JobStatus::GetSerialized() const
{
  if (!hasSerialized_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  return serialized_;
}

}  // namespace Morvane
