/*
 * Runs a list of instances as commands and remembers which of them failed. Each command holds a
 * reference back to the job, so executing it lands in the subclass's HandleInstance() or
 * HandleTrailingStep(), and a failed instance goes into a set guarded by mutex_. In JSON a command
 * is a string for an instance or null for the trailing step, which is how the unserializer tells
 * them apart when a job is rebuilt. The instance counts rest on the trailing step being the last
 * command whenever hasTrailingStep_ is true.
 */
#include "framework/jobs/SetOfInstancesJob.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/SerializationToolbox.h"

namespace Morvane
{

class SetOfInstancesJob::InstanceCommand : public SetOfCommandsJob::ICommand
{
 public:
  InstanceCommand(SetOfInstancesJob& that, const std::string& instance)
      : that_(that), instance_(instance)
  {
  }

  const std::string& GetInstance() const { return instance_; }

  bool Execute(const std::string&) override
  {
    bool success;
    try
    {
      // Runs without mutex_ held, so a subclass may call AddParentResource() from here; holding
      // the lock would deadlock, as the mutex is not recursive.
      success = that_.HandleInstance(instance_);
    }
    catch (...)
    {
      // A permissive job goes on past it: it must show among the failures.
      that_.AddFailedInstance(instance_);
      throw;
    }

    if (!success)
    {
      that_.AddFailedInstance(instance_);
    }
    return success;
  }

  void Serialize(Json::Value& target) const override { target = instance_; }

 private:
  SetOfInstancesJob& that_;
  std::string instance_;
};

class SetOfInstancesJob::TrailingStepCommand : public SetOfCommandsJob::ICommand
{
 public:
  explicit TrailingStepCommand(SetOfInstancesJob& that) : that_(that) {}

  // A failing trailing step is reported only through the result or the exception: it has no
  // instance to add to the failed set.
  bool Execute(const std::string&) override { return that_.HandleTrailingStep(); }

  void Serialize(Json::Value& target) const override { target = Json::nullValue; }

 private:
  SetOfInstancesJob& that_;
};

class SetOfInstancesJob::InstanceUnserializer : public SetOfCommandsJob::ICommandUnserializer
{
 public:
  explicit InstanceUnserializer(SetOfInstancesJob& that) : that_(that) {}

  // The caller owns the returned command. It may be called while the base constructor runs, before
  // the members of the job exist, so it must only pass that_ on and never use it.
  ICommand* Unserialize(const Json::Value& source) const override
  {
    if (source.type() == Json::nullValue)
    {
      return new TrailingStepCommand(that_);
    }
    else if (source.type() == Json::stringValue)
    {
      return new InstanceCommand(that_, source.asString());
    }
    else
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
  }

 private:
  SetOfInstancesJob& that_;
};

SetOfInstancesJob::SetOfInstancesJob() : hasTrailingStep_(false) {}

SetOfInstancesJob::SetOfInstancesJob(const Json::Value& source)
    : SetOfCommandsJob(new InstanceUnserializer(*this), source), hasTrailingStep_(false)
{
  SerializationToolbox::ReadSetOfStrings(failedInstances_, source, "FailedInstances");

  // This key and the next are optional: without them the job has no parent resources and no
  // trailing step.
  if (source.isMember("ParentResources"))
  {
    SerializationToolbox::ReadSetOfStrings(parentResources_, source, "ParentResources");
  }

  if (source.isMember("TrailingStep"))
  {
    hasTrailingStep_ = SerializationToolbox::ReadBoolean(source, "TrailingStep");
  }

  // The counts of instances rely on a trailing step that stands last and
  // alone, exactly when the flag says there is one.
  for (size_t i = 0; i < GetCommandsCount(); i++)
  {
    const bool trailing = dynamic_cast<const TrailingStepCommand*>(&GetCommand(i)) != nullptr;
    // With the flag set and 3 commands, only i = 2 may be the trailing step, and it must be one;
    // with the flag clear, a trailing step at any position is refused.
    if (trailing != (hasTrailingStep_ && i + 1 == GetCommandsCount()))
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
  }
  // The loop checks nothing when there are no commands, and GetInstancesCount() would then compute
  // 0 - 1 and wrap to a huge value.
  if (hasTrailingStep_ && GetCommandsCount() == 0)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
}

void SetOfInstancesJob::AddInstance(const std::string& instance)
{
  // The pointer keeps ownership until AddCommand() has returned, so a refused command is freed;
  // release() then leaves it to the job.
  std::unique_ptr<ICommand> command(new InstanceCommand(*this, instance));
  AddCommand(command.get());
  command.release();
}

void SetOfInstancesJob::AddTrailingStep()
{
  std::unique_ptr<ICommand> command(new TrailingStepCommand(*this));
  AddCommand(command.get());
  command.release();
  // Set only once the command is in: if AddCommand() throws, the flag stays as it was and
  // GetInstancesCount() does not subtract a step that was never added.
  hasTrailingStep_ = true;
}

void SetOfInstancesJob::AddParentResource(const std::string& resource)
{
  boost::mutex::scoped_lock lock(mutex_);
  parentResources_.insert(resource);
}

std::set<std::string> SetOfInstancesJob::GetParentResources() const
{
  boost::mutex::scoped_lock lock(mutex_);
  return parentResources_;
}

size_t SetOfInstancesJob::GetInstancesCount() const
{
  return hasTrailingStep_ ? GetCommandsCount() - 1 : GetCommandsCount();
}

const std::string& SetOfInstancesJob::GetInstance(size_t index) const
{
  if (index >= GetInstancesCount())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  // The bound above excludes the trailing step, which comes last: of 3 commands with a trailing
  // step, only indexes 0 and 1 get here. The cast by reference would throw on another kind of
  // command.
  return dynamic_cast<const InstanceCommand&>(GetCommand(index)).GetInstance();
}

std::set<std::string> SetOfInstancesJob::GetFailedInstances() const
{
  boost::mutex::scoped_lock lock(mutex_);
  return failedInstances_;
}

bool SetOfInstancesJob::IsFailedInstance(const std::string& instance) const
{
  boost::mutex::scoped_lock lock(mutex_);
  return failedInstances_.count(instance) == 1;
}

void SetOfInstancesJob::AddFailedInstance(const std::string& instance)
{
  boost::mutex::scoped_lock lock(mutex_);
  // Being a set, it counts an instance that fails twice as one failure.
  failedInstances_.insert(instance);
}

void SetOfInstancesJob::Reset()
{
  // Comes first, so that the failures are kept if the base class throws. The parent resources
  // survive a reset.
  SetOfCommandsJob::Reset();

  boost::mutex::scoped_lock lock(mutex_);
  failedInstances_.clear();
}

void SetOfInstancesJob::GetPublicContent(Json::Value& target)
{
  SetOfCommandsJob::GetPublicContent(target);

  boost::mutex::scoped_lock lock(mutex_);
  // GetInstancesCount() can be called under the lock because it does not take mutex_ itself.
  target["InstancesCount"] = static_cast<Json::UInt64>(GetInstancesCount());
  target["FailedInstancesCount"] = static_cast<Json::UInt64>(failedInstances_.size());
  if (!parentResources_.empty())
  {
    SerializationToolbox::WriteSetOfStrings(target, parentResources_, "ParentResources");
  }
}

bool SetOfInstancesJob::Serialize(Json::Value& target)
{
  SetOfCommandsJob::Serialize(target);

  boost::mutex::scoped_lock lock(mutex_);
  target["TrailingStep"] = hasTrailingStep_;
  SerializationToolbox::WriteSetOfStrings(target, failedInstances_, "FailedInstances");
  SerializationToolbox::WriteSetOfStrings(target, parentResources_, "ParentResources");
  return true;
}

}  // namespace Morvane
