#pragma once

#include "framework/core/Enumerations.h"

#include <json/value.h>

#include <string>

namespace Morvane
{

class IJob;

// The snapshot of a job that the registry keeps after each step. A plain
// value.
class JobStatus
{
 public:
  // InternalError, progress 0, type "Invalid", empty content, not
  // serialized, no details.
  JobStatus();

  // Asks the job for its progress (clamped to [0, 1]), type, public content
  // and serialized form, in that order; their exceptions propagate.
  JobStatus(ErrorCode code, const std::string& details, IJob& job);

  JobStatus(const JobStatus& other) = default;
  JobStatus& operator=(const JobStatus& other) = default;
  JobStatus& operator=(JobStatus&& other) = default;

  ErrorCode GetErrorCode() const { return errorCode_; }

  void SetErrorCode(ErrorCode code) { errorCode_ = code; }

  float GetProgress() const { return progress_; }

  const std::string& GetJobType() const { return jobType_; }

  const Json::Value& GetPublicContent() const { return publicContent_; }

  bool HasSerialized() const { return hasSerialized_; }

  // BadSequenceOfCalls when the job could not serialize itself.
  const Json::Value& GetSerialized() const;

  const std::string& GetDetails() const { return details_; }

 private:
  ErrorCode errorCode_;
  float progress_;
  std::string jobType_;
  Json::Value publicContent_;
  Json::Value serialized_;
  bool hasSerialized_;
  std::string details_;
};

}  // namespace Morvane
