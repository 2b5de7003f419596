#pragma once

#include "framework/jobs/SetOfCommandsJob.h"

#include <boost/thread/mutex.hpp>

#include <set>
#include <string>

namespace Morvane
{

// A set-of-commands job whose commands are DICOM instances, plus an optional
// trailing step run once after all of them. Subclasses say what to do with
// one instance and what the trailing step does; this class records the
// instances whose handling failed and keeps a set of parent resources.
class SetOfInstancesJob : public SetOfCommandsJob
{
 public:
  SetOfInstancesJob();

  // Rebuilds the job from its JSON form; BadFileFormat when it does not
  // match.
  explicit SetOfInstancesJob(const Json::Value& source);

  // BadSequenceOfCalls once started.
  void AddInstance(const std::string& instance);

  // Added once, after every instance. BadSequenceOfCalls once started.
  void AddTrailingStep();

  // Allowed at any time, also while the job runs.
  void AddParentResource(const std::string& resource);

  std::set<std::string> GetParentResources() const;

  // The commands less the trailing step.
  size_t GetInstancesCount() const;

  // ParameterOutOfRange when index is not below GetInstancesCount().
  const std::string& GetInstance(size_t index) const;

  bool HasTrailingStep() const { return hasTrailingStep_; }

  // A copy: the set grows while the job runs.
  std::set<std::string> GetFailedInstances() const;

  bool IsFailedInstance(const std::string& instance) const;

  // Also empties the failed instances.
  void Reset() override;

  void GetPublicContent(Json::Value& target) override;

  bool Serialize(Json::Value& target) override;

 protected:
  // False means that this instance failed.
  virtual bool HandleInstance(const std::string& instance) = 0;

  // False means failure.
  virtual bool HandleTrailingStep() = 0;

 private:
  class InstanceCommand;
  class TrailingStepCommand;
  class InstanceUnserializer;

  void AddFailedInstance(const std::string& instance);

  bool hasTrailingStep_;
  mutable boost::mutex mutex_;  // Guards the two sets
  std::set<std::string> failedInstances_;
  std::set<std::string> parentResources_;
};

}  // namespace Morvane
