/*
 * Executes a list of commands, one per Step(), with position_ naming the next one to run. Commands
 * and permissive mode are set up before Start(), which freezes them and must precede Step() and
 * Reset(). The saved form carries the position but not the started flag, so a rebuilt job needs
 * Start() again before it continues.
 */
#include "framework/jobs/SetOfCommandsJob.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SerializationToolbox.h"
#include "framework/jobs/JobsToolbox.h"

namespace Morvane
{

SetOfCommandsJob::SetOfCommandsJob() : started_(false), permissive_(false), position_(0) {}

SetOfCommandsJob::SetOfCommandsJob(ICommandUnserializer* unserializer, const Json::Value& source)
    : started_(false), permissive_(false), position_(0)
{
  // Owned before anything can throw, so that each exit deletes it.
  std::unique_ptr<ICommandUnserializer> owned(unserializer);
  if (owned == nullptr)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }

  permissive_ = SerializationToolbox::ReadBoolean(source, "Permissive");
  position_ = JobsToolbox::ReadUnsignedInteger(source, "Position");
  description_ = SerializationToolbox::ReadString(source, "Description");

  if (!source.isMember("Commands") || source["Commands"].type() != Json::arrayValue)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  const Json::Value& commands = source["Commands"];
  commands_.reserve(commands.size());
  for (Json::ArrayIndex i = 0; i < commands.size(); i++)
  {
    std::unique_ptr<ICommand> command;
    try
    {
      command.reset(owned->Unserialize(commands[i]));
    }
    catch (MorvaneException&)
    {
      // A command that cannot be read makes the whole saved job malformed, whatever error code its
      // reader chose.
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
    if (command == nullptr)
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
    commands_.push_back(std::move(command));
  }

  // A position equal to the count means finished. An empty job finishes at 1, because Step() moves
  // it there, so 0 and 1 are both valid for it.
  if (commands_.empty() ? position_ > 1 : position_ > commands_.size())
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
}

SetOfCommandsJob::~SetOfCommandsJob() {}

void SetOfCommandsJob::AddCommand(ICommand* command)
{
  if (command == nullptr)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }
  if (started_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  commands_.emplace_back(command);
}

void SetOfCommandsJob::Reserve(size_t count)
{
  if (started_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  commands_.reserve(count);
}

const SetOfCommandsJob::ICommand& SetOfCommandsJob::GetCommand(size_t index) const
{
  if (index >= commands_.size())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  return *commands_[index];
}

void SetOfCommandsJob::SetPermissive(bool permissive)
{
  if (started_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  permissive_ = permissive;
}

void SetOfCommandsJob::SetDescription(const std::string& description)
{
  // Guards the description alone; the position and the commands are not covered by this mutex.
  boost::mutex::scoped_lock lock(descriptionMutex_);
  description_ = description;
}

std::string SetOfCommandsJob::GetDescription() const
{
  boost::mutex::scoped_lock lock(descriptionMutex_);
  return description_;
}

JobStepResult SetOfCommandsJob::Step(const std::string& jobId)
{
  if (!started_)
  {
    throw MorvaneException(ErrorCode_InternalError);
  }

  // An empty job succeeds in a single step; moving to 1 makes a further step fail the test below.
  if (commands_.empty() && position_ == 0)
  {
    position_ = 1;
    return JobStepResult::Success();
  }

  if (position_ >= commands_.size())
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }

  try
  {
    // A failure returns before position_ moves, so the same command would run again at the next
    // step. In permissive mode, false falls through and the command counts as done.
    if (!commands_[position_]->Execute(jobId) && !permissive_)
    {
      return JobStepResult::Failure(ErrorCode_InternalError, nullptr);
    }
  }
  catch (MorvaneException& e)
  {
    if (!permissive_)
    {
      return JobStepResult::Failure(e);
    }
    LOG(WARNING) << "Ignoring an error in a permissive job: " << e.What();
  }

  position_++;
  // With 3 commands, the steps end at positions 1 and 2 with Continue, and at 3 with Success.
  return position_ == commands_.size() ? JobStepResult::Success() : JobStepResult::Continue();
}

void SetOfCommandsJob::Reset()
{
  if (!started_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  position_ = 0;
}

float SetOfCommandsJob::GetProgress()
{
  // Without commands the division would be zero by zero.
  if (commands_.empty())
  {
    return 1;
  }
  return static_cast<float>(position_) / static_cast<float>(commands_.size());
}

void SetOfCommandsJob::GetPublicContent(Json::Value& target)
{
  target["Description"] = GetDescription();
}

bool SetOfCommandsJob::Serialize(Json::Value& target)
{
  target = Json::objectValue;

  std::string type;
  // The type comes from the subclass, so each kind of job is saved under its own name.
  GetJobType(type);
  target["Type"] = type;
  target["Permissive"] = permissive_;
  target["Position"] = static_cast<Json::UInt64>(position_);
  target["Description"] = GetDescription();

  Json::Value commands(Json::arrayValue);
  for (const std::unique_ptr<ICommand>& command : commands_)
  {
    // A fresh null for each command, as ICommand::Serialize() expects.
    Json::Value item(Json::nullValue);
    command->Serialize(item);
    commands.append(item);
  }
  target["Commands"] = commands;
  return true;
}

}  // namespace Morvane
