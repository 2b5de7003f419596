#pragma once

#include "framework/jobs/JobStatus.h"

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <string>

namespace Morvane
{

// The public description of one job at one instant. A plain value: it does
// not follow the job afterwards.
class JobInfo
{
 public:
  // Empty identifier, priority 0, state Failure, the three times now, zero
  // runtime, no estimated time of arrival, a default status.
  JobInfo();

  // Copies its arguments, takes now as the time of info and estimates the
  // time of arrival of a running job from its runtime and progress.
  JobInfo(const std::string& id, int priority, JobState state, const JobStatus& status,
          const boost::posix_time::ptime& creationTime,
          const boost::posix_time::ptime& lastStateChangeTime,
          const boost::posix_time::time_duration& runtime);

  const std::string& GetIdentifier() const { return id_; }

  int GetPriority() const { return priority_; }

  JobState GetState() const { return state_; }

  const boost::posix_time::ptime& GetInfoTime() const { return infoTime_; }

  const boost::posix_time::ptime& GetCreationTime() const { return creationTime_; }

  const boost::posix_time::time_duration& GetRuntime() const { return runtime_; }

  bool HasEstimatedTimeOfArrival() const { return hasEta_; }

  // BadSequenceOfCalls when there is no estimate.
  const boost::posix_time::ptime& GetEstimatedTimeOfArrival() const;

  // True in the states Success and Failure.
  bool HasCompletionTime() const;

  // The last state change time; BadSequenceOfCalls in the other states.
  const boost::posix_time::ptime& GetCompletionTime() const;

  const JobStatus& GetStatus() const { return status_; }

  JobStatus& GetStatus() { return status_; }

  // Replaces target with the JSON description of the job.
  void Format(Json::Value& target) const;

 private:
  std::string id_;
  int priority_;
  JobState state_;
  boost::posix_time::ptime infoTime_;
  boost::posix_time::ptime creationTime_;
  boost::posix_time::ptime lastStateChangeTime_;
  boost::posix_time::time_duration runtime_;
  bool hasEta_;
  boost::posix_time::ptime eta_;
  JobStatus status_;
};

}  // namespace Morvane
