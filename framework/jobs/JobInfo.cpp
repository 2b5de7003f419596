/*
 * Holds a snapshot of a job, stamped with the moment at which it was built, and renders it as
 * JSON. The main constructor also extrapolates an arrival time from runtime and progress when
 * these are usable. Accessors for times that may not exist throw instead of returning a
 * meaningless value, while Format() simply leaves such fields out.
 */
#include "framework/jobs/JobInfo.h"

#include "framework/core/MorvaneException.h"
#include "framework/jobs/JobsToolbox.h"

#include <cmath>

namespace Morvane
{

// Members are initialised in the order in which the class declares them, so infoTime_ must be
// declared before the two times copied from it.
JobInfo::JobInfo()
    : priority_(0),
      state_(JobState_Failure),
      infoTime_(JobsToolbox::Now()),
      creationTime_(infoTime_),
      lastStateChangeTime_(infoTime_),
      runtime_(0, 0, 0),
      hasEta_(false),
      eta_(boost::posix_time::not_a_date_time)
{
}

JobInfo::JobInfo(const std::string& id, int priority, JobState state, const JobStatus& status,
                 const boost::posix_time::ptime& creationTime,
                 const boost::posix_time::ptime& lastStateChangeTime,
                 const boost::posix_time::time_duration& runtime)
    : id_(id),
      priority_(priority),
      state_(state),
      infoTime_(JobsToolbox::Now()),
      creationTime_(creationTime),
      lastStateChangeTime_(lastStateChangeTime),
      runtime_(runtime),
      hasEta_(false),
      eta_(boost::posix_time::not_a_date_time),
      status_(status)
{
  const float progress = status_.GetProgress();
  // The thresholds keep the division below meaningful: at least one millisecond has elapsed and
  // progress is above 1%. A progress that is not a number fails the comparison and gives no
  // estimate.
  if (state_ == JobState_Running && !runtime_.is_special() &&
      runtime_.total_microseconds() >= 1000 && progress > 0.01f)
  {
    const float elapsed = static_cast<float>(runtime_.total_milliseconds());
    // Assumes a steady pace. After 30000 ms at progress 0.25 the whole job would take 120000 ms,
    // so 0.75 of that, 90000 ms, remains.
    const float remaining = (1.0f - progress) * (elapsed / progress);
    eta_ = infoTime_ + boost::posix_time::milliseconds(std::lround(remaining));
    hasEta_ = true;
  }
}

const boost::posix_time::ptime& JobInfo::GetEstimatedTimeOfArrival() const
{
  if (!hasEta_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  return eta_;
}

bool JobInfo::HasCompletionTime() const
{
  // A default-constructed object is in the failure state, so it counts as completed too.
  return state_ == JobState_Success || state_ == JobState_Failure;
}

const boost::posix_time::ptime& JobInfo::GetCompletionTime() const
{
  if (!HasCompletionTime())
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  // A finished job's last state change is the one that finished it.
  return lastStateChangeTime_;
}

void JobInfo::Format(Json::Value& target) const
{
  target = Json::objectValue;
  target["ID"] = id_;
  target["Priority"] = priority_;
  target["ErrorCode"] = static_cast<int>(status_.GetErrorCode());
  target["ErrorDescription"] = EnumerationToString(status_.GetErrorCode());
  target["ErrorDetails"] = status_.GetDetails();
  target["State"] = EnumerationToString(state_);
  target["Timestamp"] = JobsToolbox::FormatTime(infoTime_);
  target["CreationTime"] = JobsToolbox::FormatTime(creationTime_);

  // A special duration, such as not-a-date-time, has no usable count and shows as 0. Otherwise
  // 1500 ms becomes 1.5 seconds.
  const int64_t milliseconds = runtime_.is_special() ? 0 : runtime_.total_milliseconds();
  target["EffectiveRuntime"] = static_cast<double>(milliseconds) / 1000.0;

  // A job may report a progress that is not a number; it shows as 0.
  const float percent = status_.GetProgress() * 100.0f;
  // Rounds to the nearest whole percent, so 0.257 shows as 26. The test comes first because lround
  // has no defined result for a value that is not a number.
  target["Progress"] = std::isnan(percent) ? 0 : static_cast<int>(std::lround(percent));

  target["Type"] = status_.GetJobType();
  target["Content"] = status_.GetPublicContent();

  // An estimate is made only for a running job and a completion time needs a finished one, so the
  // two fields do not appear together.
  if (hasEta_)
  {
    target["EstimatedTimeOfArrival"] = JobsToolbox::FormatTime(eta_);
  }
  if (HasCompletionTime())
  {
    target["CompletionTime"] = JobsToolbox::FormatTime(lastStateChangeTime_);
  }
}

}  // namespace Morvane
