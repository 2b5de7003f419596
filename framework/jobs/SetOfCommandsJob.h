#pragma once

#include "framework/jobs/IJob.h"

#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Morvane
{

// A job that executes a fixed list of commands, one per step, in order,
// keeping its position so that it can be paused, saved and resumed. In
// permissive mode a failed command is passed over. Subclasses give the job
// type and the reaction to Stop().
class SetOfCommandsJob : public IJob
{
 public:
  class ICommand : public boost::noncopyable
  {
   public:
    virtual ~ICommand() {}

    // False or a MorvaneException means that the command failed.
    virtual bool Execute(const std::string& jobId) = 0;

    // target arrives as JSON null.
    virtual void Serialize(Json::Value& target) const = 0;
  };

  class ICommandUnserializer : public boost::noncopyable
  {
   public:
    virtual ~ICommandUnserializer() {}

    // A new command, owned by the caller.
    virtual ICommand* Unserialize(const Json::Value& source) const = 0;
  };

  SetOfCommandsJob();

  // Rebuilds the job from its JSON form (BadFileFormat when it does not
  // match). Takes ownership of unserializer and deletes it in every case.
  SetOfCommandsJob(ICommandUnserializer* unserializer, const Json::Value& source);

  ~SetOfCommandsJob() override;

  // Takes ownership of command. NullPointer for a null command;
  // BadSequenceOfCalls once started (the command is then not taken).
  void AddCommand(ICommand* command);

  // BadSequenceOfCalls once started.
  void Reserve(size_t count);

  size_t GetCommandsCount() const { return commands_.size(); }

  // ParameterOutOfRange when index is not below the count.
  const ICommand& GetCommand(size_t index) const;

  size_t GetPosition() const { return position_; }

  bool IsStarted() const { return started_; }

  bool IsPermissive() const { return permissive_; }

  // BadSequenceOfCalls once started.
  void SetPermissive(bool permissive);

  // The description may change while the job runs: it is guarded.
  void SetDescription(const std::string& description);

  std::string GetDescription() const;

  void Start() override { started_ = true; }

  JobStepResult Step(const std::string& jobId) override;

  // Back to the first command; BadSequenceOfCalls when not started.
  void Reset() override;

  float GetProgress() override;

  void GetPublicContent(Json::Value& target) override;

  bool Serialize(Json::Value& target) override;

  bool GetOutput(std::string&, MimeType&, std::string&, const std::string&) override
  {
    return false;
  }

  bool DeleteOutput(const std::string&) override { return false; }

 private:
  bool started_;
  std::vector<std::unique_ptr<ICommand>> commands_;
  bool permissive_;
  size_t position_;
  mutable boost::mutex descriptionMutex_;
  std::string description_;
};

}  // namespace Morvane
