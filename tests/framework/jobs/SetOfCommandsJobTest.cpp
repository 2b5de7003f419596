#include "framework/core/Toolbox.h"
#include "framework/jobs/SetOfCommandsJob.h"
#include "framework/jobs/SetOfInstancesJob.h"
#include "tests/framework/jobs/JobsTestSupport.h"

#include <gtest/gtest.h>

namespace Morvane
{
namespace
{

// Succeeds (true), fails (false) or throws BadFileFormat; written as its
// outcome's name.
class ScriptedCommand : public SetOfCommandsJob::ICommand
{
 public:
  enum Outcome
  {
    Outcome_True,
    Outcome_False,
    Outcome_Throw
  };

  explicit ScriptedCommand(Outcome outcome) : outcome_(outcome) {}

  bool Execute(const std::string& jobId) override
  {
    EXPECT_EQ("job", jobId);
    if (outcome_ == Outcome_Throw)
    {
      throw MorvaneException(ErrorCode_BadFileFormat, "broken", false);
    }
    return outcome_ == Outcome_True;
  }

  void Serialize(Json::Value& target) const override { target = static_cast<int>(outcome_); }

 private:
  Outcome outcome_;
};

class ScriptedUnserializer : public SetOfCommandsJob::ICommandUnserializer
{
 public:
  explicit ScriptedUnserializer(int* deleted) : deleted_(deleted) {}

  ~ScriptedUnserializer() override { (*deleted_)++; }

  SetOfCommandsJob::ICommand* Unserialize(const Json::Value& source) const override
  {
    if (!source.isInt())
    {
      throw MorvaneException(ErrorCode_BadFileFormat, "not a command", false);
    }
    return new ScriptedCommand(static_cast<ScriptedCommand::Outcome>(source.asInt()));
  }

 private:
  int* deleted_;
};

class ScriptedJob : public SetOfCommandsJob
{
 public:
  ScriptedJob() {}

  ScriptedJob(int* deleted, const Json::Value& source)
      : SetOfCommandsJob(new ScriptedUnserializer(deleted), source)
  {
  }

  void Stop(JobStopReason) override {}

  void GetJobType(std::string& target) override { target = "Scripted"; }
};

std::vector<JobStepCode> RunAll(SetOfCommandsJob& job)
{
  std::vector<JobStepCode> codes;
  for (;;)
  {
    const JobStepCode code = job.Step("job").GetCode();
    codes.push_back(code);
    if (code != JobStepCode_Continue)
    {
      return codes;
    }
  }
}

TEST(SetOfCommandsJob, WithoutCommands)
{
  ScriptedJob job;
  EXPECT_EQ(ErrorCode_InternalError, CodeOf([&] { job.Step("job"); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { job.Reset(); }));
  EXPECT_FLOAT_EQ(1, job.GetProgress());

  job.Start();
  EXPECT_EQ(JobStepCode_Success, job.Step("job").GetCode());
  EXPECT_EQ(1u, job.GetPosition());
  EXPECT_FLOAT_EQ(1, job.GetProgress());
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { job.Step("job"); }));
}

TEST(SetOfCommandsJob, PermissiveAndNot)
{
  const struct
  {
    bool permissive;
    ScriptedCommand::Outcome second;
    std::vector<JobStepCode> codes;
    ErrorCode failure;
    const char* details;
    size_t position;
    bool warned;
  } cases[] = {
      {false,
       ScriptedCommand::Outcome_False,
       {JobStepCode_Continue, JobStepCode_Failure},
       ErrorCode_InternalError,
       "",
       1,
       false},
      {false,
       ScriptedCommand::Outcome_Throw,
       {JobStepCode_Continue, JobStepCode_Failure},
       ErrorCode_BadFileFormat,
       "broken",
       1,
       false},
      {true,
       ScriptedCommand::Outcome_False,
       {JobStepCode_Continue, JobStepCode_Continue, JobStepCode_Success},
       ErrorCode_Success,
       "",
       3,
       false},
      {true,
       ScriptedCommand::Outcome_Throw,
       {JobStepCode_Continue, JobStepCode_Continue, JobStepCode_Success},
       ErrorCode_Success,
       "",
       3,
       true},
  };

  for (const auto& c : cases)
  {
    ScriptedJob job;
    job.SetPermissive(c.permissive);
    job.AddCommand(new ScriptedCommand(ScriptedCommand::Outcome_True));
    job.AddCommand(new ScriptedCommand(c.second));
    job.AddCommand(new ScriptedCommand(ScriptedCommand::Outcome_True));
    job.Start();

    JobsLogCapture capture;
    std::vector<JobStepCode> codes;
    JobStepResult last;
    for (;;)
    {
      last = job.Step("job");
      codes.push_back(last.GetCode());
      if (last.GetCode() != JobStepCode_Continue)
      {
        break;
      }
      if (codes.size() == 2)
      {
        EXPECT_FLOAT_EQ(2.0f / 3.0f, job.GetProgress());
      }
    }
    EXPECT_EQ(c.codes, codes) << c.permissive << c.second;
    if (last.GetCode() == JobStepCode_Failure)
    {
      EXPECT_EQ(c.failure, last.GetFailureCode());
      EXPECT_EQ(c.details, last.GetFailureDetails());
      EXPECT_FLOAT_EQ(1.0f / 3.0f, job.GetProgress());
    }
    EXPECT_EQ(c.position, job.GetPosition());
    const std::vector<std::string> warnings = capture.GetWarningLines();
    EXPECT_EQ(
        c.warned
            ? std::vector<std::string>{"Ignoring an error in a permissive job: Bad file format"}
            : std::vector<std::string>(),
        warnings);

    job.Reset();
    EXPECT_EQ(0u, job.GetPosition());
  }
}

TEST(SetOfCommandsJob, ConfigurationIsFixedOnceStarted)
{
  ScriptedJob job;
  job.SetDescription("before");
  job.Reserve(2);
  job.AddCommand(new ScriptedCommand(ScriptedCommand::Outcome_True));
  EXPECT_EQ(ErrorCode_NullPointer, CodeOf([&] { job.AddCommand(nullptr); }));
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { job.GetCommand(1); }));
  job.Start();
  EXPECT_TRUE(job.IsStarted());

  EXPECT_EQ(ErrorCode_NullPointer, CodeOf([&] { job.AddCommand(nullptr); }));
  std::unique_ptr<ScriptedCommand> refused(new ScriptedCommand(ScriptedCommand::Outcome_True));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { job.AddCommand(refused.get()); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { job.Reserve(3); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { job.SetPermissive(true); }));
  EXPECT_EQ(1u, job.GetCommandsCount());

  job.SetDescription("after");
  Json::Value content(Json::objectValue);
  job.GetPublicContent(content);
  EXPECT_EQ("after", content["Description"].asString());
}

TEST(SetOfCommandsJob, JsonForm)
{
  ScriptedJob job;
  job.SetPermissive(true);
  job.SetDescription("three");
  job.AddCommand(new ScriptedCommand(ScriptedCommand::Outcome_True));
  job.AddCommand(new ScriptedCommand(ScriptedCommand::Outcome_False));
  job.Start();
  job.Step("job");

  Json::Value serialized;
  EXPECT_TRUE(job.Serialize(serialized));
  EXPECT_EQ("Scripted", serialized["Type"].asString());
  EXPECT_TRUE(serialized["Permissive"].asBool());
  EXPECT_EQ(1u, serialized["Position"].asUInt());
  EXPECT_EQ("three", serialized["Description"].asString());
  EXPECT_EQ(2u, serialized["Commands"].size());

  int deleted = 0;
  ScriptedJob back(&deleted, serialized);
  EXPECT_EQ(1, deleted);
  EXPECT_FALSE(back.IsStarted());
  Json::Value again;
  back.Serialize(again);
  EXPECT_EQ(serialized, again);
  back.Start();
  EXPECT_EQ((std::vector<JobStepCode>{JobStepCode_Success}), RunAll(back));

  // Position against the number of commands; bad members.
  const struct
  {
    const char* commands;
    int position;
    bool accepted;
  } positions[] = {{"[]", 1, true},       {"[]", 2, false}, {"[0, 0]", 2, true},
                   {"[0, 0]", 3, false},  {"{}", 0, false}, {"[0, \"x\"]", 0, false},
                   {"[0, 1.5]", 0, false}};
  for (const auto& p : positions)
  {
    Json::Value source = serialized;
    ASSERT_TRUE(Toolbox::ReadJson(source["Commands"], p.commands));
    source["Position"] = p.position;
    deleted = 0;
    const ErrorCode code = CodeOf([&] { ScriptedJob(&deleted, source); });
    EXPECT_EQ(p.accepted ? ErrorCode_Success : ErrorCode_BadFileFormat, code) << p.commands;
    EXPECT_EQ(1, deleted) << p.commands;
  }

  for (const char* member : {"Permissive", "Position", "Description", "Commands"})
  {
    Json::Value source = serialized;
    source.removeMember(member);
    deleted = 0;
    EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { ScriptedJob(&deleted, source); })) << member;
    EXPECT_EQ(1, deleted);
  }
}

// Fails the instances named "bad" (false) and "throw" (exception).
class TestInstancesJob : public SetOfInstancesJob
{
 public:
  TestInstancesJob() {}

  explicit TestInstancesJob(const Json::Value& source) : SetOfInstancesJob(source) {}

  void Stop(JobStopReason) override {}

  void GetJobType(std::string& target) override { target = "TestInstances"; }

  std::vector<std::string> handled_;
  unsigned int trailing_ = 0;

 protected:
  bool HandleInstance(const std::string& instance) override
  {
    handled_.push_back(instance);
    if (instance == "throw")
    {
      throw MorvaneException(ErrorCode_UnknownResource);
    }
    return instance != "bad";
  }

  bool HandleTrailingStep() override
  {
    trailing_++;
    return true;
  }
};

TEST(SetOfInstancesJob, FailedInstancesAndTrailingStep)
{
  const struct
  {
    bool permissive;
    std::vector<std::string> instances;
    JobStepCode last;
    std::set<std::string> failed;
    unsigned int trailing;
  } cases[] = {
      {true, {"a", "bad", "c"}, JobStepCode_Success, {"bad"}, 1},
      {true, {"a", "throw", "bad"}, JobStepCode_Success, {"bad", "throw"}, 1},
      {false, {"a", "bad", "c"}, JobStepCode_Failure, {"bad"}, 0},
      {false, {"throw", "b"}, JobStepCode_Failure, {"throw"}, 0},
  };

  for (const auto& c : cases)
  {
    TestInstancesJob job;
    job.SetPermissive(c.permissive);
    for (const std::string& instance : c.instances)
    {
      job.AddInstance(instance);
    }
    job.AddTrailingStep();
    job.Start();

    EXPECT_EQ(c.last, RunAll(job).back());
    EXPECT_EQ(c.failed, job.GetFailedInstances());
    for (const std::string& instance : c.failed)
    {
      EXPECT_TRUE(job.IsFailedInstance(instance));
    }
    EXPECT_EQ(c.trailing, job.trailing_);

    Json::Value content(Json::objectValue);
    job.GetPublicContent(content);
    EXPECT_EQ(c.failed.size(), content["FailedInstancesCount"].asUInt());
    EXPECT_EQ(c.instances.size(), content["InstancesCount"].asUInt());

    job.Reset();
    EXPECT_TRUE(job.GetFailedInstances().empty());
    EXPECT_EQ(0u, job.GetPosition());
  }
}

TEST(SetOfInstancesJob, CountsAndJsonForm)
{
  TestInstancesJob job;
  job.SetDescription("series");
  job.AddInstance("a");
  job.AddInstance("b");
  job.AddInstance("bad");
  job.AddTrailingStep();
  job.SetPermissive(true);
  EXPECT_EQ(3u, job.GetInstancesCount());
  EXPECT_EQ(4u, job.GetCommandsCount());
  EXPECT_EQ("b", job.GetInstance(1));
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { job.GetInstance(3); }));

  Json::Value content(Json::objectValue);
  job.GetPublicContent(content);
  EXPECT_FALSE(content.isMember("ParentResources"));
  EXPECT_EQ("series", content["Description"].asString());

  job.AddParentResource("p2");
  job.AddParentResource("p1");
  job.AddParentResource("p2");
  job.Start();
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { job.AddInstance("late"); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { job.AddTrailingStep(); }));
  job.Step("job");
  job.Step("job");
  job.Step("job");

  Json::Value serialized;
  EXPECT_TRUE(job.Serialize(serialized));
  EXPECT_EQ("TestInstances", serialized["Type"].asString());
  const Json::Value& commands = serialized["Commands"];
  ASSERT_EQ(4u, commands.size());
  EXPECT_EQ("a", commands[0].asString());
  EXPECT_TRUE(commands[3].isNull());
  EXPECT_TRUE(serialized["TrailingStep"].asBool());
  EXPECT_EQ("bad", serialized["FailedInstances"][0].asString());
  ASSERT_EQ(2u, serialized["ParentResources"].size());
  EXPECT_EQ("p1", serialized["ParentResources"][0].asString());

  TestInstancesJob back(serialized);
  EXPECT_EQ(3u, back.GetPosition());
  EXPECT_TRUE(back.IsPermissive());
  EXPECT_TRUE(back.HasTrailingStep());
  EXPECT_EQ((std::set<std::string>{"p1", "p2"}), back.GetParentResources());
  EXPECT_TRUE(back.IsFailedInstance("bad"));
  Json::Value again;
  back.Serialize(again);
  EXPECT_EQ(serialized, again);
  back.Start();
  EXPECT_EQ(JobStepCode_Success, back.Step("job").GetCode());
  EXPECT_EQ(1u, back.trailing_);

  TestInstancesJob empty;
  Json::Value emptyForm;
  empty.Serialize(emptyForm);
  EXPECT_TRUE(emptyForm["ParentResources"].isArray());
  EXPECT_EQ(0u, emptyForm["ParentResources"].size());
}

TEST(SetOfInstancesJob, UnserializingRefusals)
{
  TestInstancesJob job;
  job.AddInstance("a");
  job.AddTrailingStep();
  Json::Value valid;
  job.Serialize(valid);

  Json::Value minimal = valid;
  minimal.removeMember("ParentResources");
  minimal.removeMember("TrailingStep");
  minimal["Commands"].resize(1);
  TestInstancesJob plain(minimal);
  EXPECT_FALSE(plain.HasTrailingStep());
  EXPECT_TRUE(plain.GetParentResources().empty());
  EXPECT_EQ(1u, plain.GetInstancesCount());

  const struct
  {
    std::function<void(Json::Value&)> change;
  } cases[] = {
      {[](Json::Value& v) { v.removeMember("FailedInstances"); }},
      {[](Json::Value& v) { v["FailedInstances"] = "a"; }},
      {[](Json::Value& v) { v["ParentResources"][0] = 1; }},
      {[](Json::Value& v) { v["TrailingStep"] = "yes"; }},
      {[](Json::Value& v) { v["Commands"][0] = 3; }},
      // The trailing step must stand last, and only with its flag.
      {[](Json::Value& v) { v["TrailingStep"] = false; }},
      {[](Json::Value& v)
       {
         v["Commands"][0] = Json::nullValue;
         v["Commands"][1] = "a";
       }},
      {[](Json::Value& v)
       {
         v["Commands"] = Json::arrayValue;
         v["Position"] = 0;
       }},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
  {
    Json::Value source = valid;
    cases[i].change(source);
    EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { TestInstancesJob rebuilt(source); }))
        << "case " << i;
  }
}

}  // namespace
}  // namespace Morvane
