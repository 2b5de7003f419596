#include "framework/core/Toolbox.h"
#include "framework/jobs/GenericJobUnserializer.h"
#include "framework/jobs/JobsRegistry.h"
#include "framework/jobs/LogJobOperation.h"
#include "framework/jobs/NullOperationValue.h"
#include "framework/jobs/SequenceOfOperationsJob.h"
#include "framework/jobs/StringOperationValue.h"
#include "tests/framework/jobs/JobsTestSupport.h"

#include <gtest/gtest.h>

namespace Morvane
{
namespace
{

class DoneCounter : public SequenceOfOperationsJob::IObserver
{
 public:
  void SignalDone(const SequenceOfOperationsJob&) override { count_++; }

  unsigned int count_ = 0;
};

// Work inputs of operation index, as "String" contents or "(null)".
std::vector<std::string> WorkInputs(SequenceOfOperationsJob& job, size_t index)
{
  Json::Value serialized;
  job.Serialize(serialized);
  std::vector<std::string> result;
  for (const Json::Value& value :
       serialized["Operations"][static_cast<Json::ArrayIndex>(index)]["WorkInputs"])
  {
    result.push_back(value["Type"] == "String" ? value["Content"].asString() : "(null)");
  }
  return result;
}

TEST(SequenceOfOperationsJob, WithoutOperationsItWaitsThenSucceeds)
{
  SequenceOfOperationsJob job;
  DoneCounter done;
  job.Register(done);
  {
    SequenceOfOperationsJob::Lock lock(job);
    lock.SetTrailingOperationTimeout(0);
  }

  EXPECT_FLOAT_EQ(0, job.GetProgress());
  EXPECT_EQ(JobStepCode_Success, job.Step("id").GetCode());
  EXPECT_EQ(1u, done.count_);
  EXPECT_FLOAT_EQ(0, job.GetProgress());

  SequenceOfOperationsJob::Lock lock(job);
  EXPECT_TRUE(lock.IsDone());
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { lock.AddOperation(new LogJobOperation); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { lock.AddInput(0, NullOperationValue()); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { lock.Connect(0, 1); }));
}

TEST(SequenceOfOperationsJob, ConnectionsCarryEveryOutput)
{
  SequenceOfOperationsJob job;
  {
    SequenceOfOperationsJob::Lock lock(job);
    lock.SetTrailingOperationTimeout(0);
    for (int i = 0; i < 3; i++)
    {
      EXPECT_EQ(static_cast<size_t>(i), lock.AddOperation(new LogJobOperation));
    }
    lock.AddInput(0, StringOperationValue("a"));
    lock.AddInput(0, NullOperationValue());
    lock.Connect(0, 1);
    lock.Connect(0, 2);
    EXPECT_EQ(ErrorCode_NullPointer, CodeOf([&] { lock.AddOperation(nullptr); }));
    EXPECT_EQ(3u, lock.GetOperationsCount());
  }

  EXPECT_FLOAT_EQ(0, job.GetProgress());
  EXPECT_EQ(JobStepCode_Continue, job.Step("id").GetCode());
  EXPECT_EQ(JobStepCode_Continue, job.Step("id").GetCode());
  const std::vector<std::string> expected = {"a", "(null)"};
  EXPECT_EQ(expected, WorkInputs(job, 1));
  EXPECT_EQ(expected, WorkInputs(job, 2));

  // Four applications, one step to pass the last operation, then the
  // trailing step.
  for (int i = 0; i < 5; i++)
  {
    EXPECT_EQ(JobStepCode_Continue, job.Step("id").GetCode()) << i;
  }
  EXPECT_FLOAT_EQ(0.75f, job.GetProgress());
  EXPECT_EQ(JobStepCode_Success, job.Step("id").GetCode());

  // Reset keeps the original inputs and connections only.
  job.Reset();
  EXPECT_TRUE(WorkInputs(job, 1).empty());
  EXPECT_FLOAT_EQ(0, job.GetProgress());
  SequenceOfOperationsJob::Lock lock(job);
  EXPECT_FALSE(lock.IsDone());
}

// Two operations, the first with two inputs.
void AddTwoOperations(SequenceOfOperationsJob& job)
{
  SequenceOfOperationsJob::Lock lock(job);
  lock.AddOperation(new LogJobOperation);
  lock.AddOperation(new LogJobOperation);
  lock.AddInput(0, StringOperationValue("x"));
  lock.AddInput(0, StringOperationValue("y"));
}

TEST(SequenceOfOperationsJob, RefusedChanges)
{
  SequenceOfOperationsJob job;
  AddTwoOperations(job);
  SequenceOfOperationsJob::Lock lock(job);

  const struct
  {
    size_t input;
    size_t output;
  } ranges[] = {{1, 0}, {0, 0}, {0, 2}, {2, 3}};
  for (const auto& r : ranges)
  {
    EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { lock.Connect(r.input, r.output); }));
  }
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { lock.AddInput(2, NullOperationValue()); }));
}

TEST(SequenceOfOperationsJob, ChangesRefusedOnceStartedOrPassed)
{
  SequenceOfOperationsJob job;
  AddTwoOperations(job);

  job.Step("id");
  {
    SequenceOfOperationsJob::Lock lock(job);
    EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { lock.Connect(0, 1); }));
    EXPECT_EQ(ErrorCode_BadSequenceOfCalls,
              CodeOf([&] { lock.AddInput(0, NullOperationValue()); }));
  }

  job.Step("id");
  job.Step("id");  // Moves to operation 1, which has no input, and past it
  SequenceOfOperationsJob::Lock lock(job);
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { lock.Connect(0, 1); }));
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { lock.AddInput(0, NullOperationValue()); }));
}

TEST(SequenceOfOperationsJob, OperationAddedDuringTheTrailingWait)
{
  SequenceOfOperationsJob job;
  {
    SequenceOfOperationsJob::Lock lock(job);
    // Long enough that only the added operation ends the wait.
    lock.SetTrailingOperationTimeout(60 * 1000);
  }

  JobsLogCapture capture;
  std::future<JobStepCode> step =
      std::async(std::launch::async, [&job] { return job.Step("id").GetCode(); });

  // The step holds the mutex until it waits; a lock taken afterwards adds
  // the operation, signalling it. Repeat until the step saw it.
  bool added = false;
  while (!added)
  {
    SequenceOfOperationsJob::Lock lock(job);
    const std::vector<std::string> lines = capture.GetInfoLines();
    if (std::find(lines.begin(), lines.end(),
                  "Executing the trailing timeout in the sequence of operations") != lines.end())
    {
      lock.AddInput(lock.AddOperation(new LogJobOperation), StringOperationValue("late"));
      added = true;
    }
  }

  WaitOrAbort(step, "the trailing wait missed an added operation");
  EXPECT_EQ(JobStepCode_Continue, step.get());
  const std::vector<std::string> lines = capture.GetInfoLines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "New operation were added to the sequence of operations"));
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Job value: late"));
}

TEST(SequenceOfOperationsJob, JsonFormRoundTrip)
{
  SequenceOfOperationsJob job;
  job.SetDescription("chain");
  {
    SequenceOfOperationsJob::Lock lock(job);
    lock.SetTrailingOperationTimeout(1500);
    lock.AddOperation(new LogJobOperation);
    lock.AddOperation(new LogJobOperation);
    lock.AddOperation(new LogJobOperation);
    lock.AddInput(0, StringOperationValue("one"));
    lock.AddInput(0, NullOperationValue());
    lock.Connect(0, 2);
    lock.Connect(0, 1);
  }
  job.Step("id");

  Json::Value serialized;
  EXPECT_TRUE(job.Serialize(serialized));
  EXPECT_EQ("SequenceOfOperations", serialized["Type"].asString());
  EXPECT_EQ(1500u, serialized["TrailingTimeout"].asUInt());
  EXPECT_EQ(0u, serialized["Current"].asUInt());
  EXPECT_EQ(1u, serialized["Operations"][0]["Current"].asUInt());
  EXPECT_EQ(2, serialized["Operations"][0]["Next"][0].asInt());

  Json::Value content(Json::objectValue);
  job.GetPublicContent(content);
  EXPECT_EQ(3u, content["CountOperations"].asUInt());
  EXPECT_EQ("chain", content["Description"].asString());

  GenericJobUnserializer unserializer;
  std::unique_ptr<IJob> back(unserializer.UnserializeJob(serialized));
  Json::Value again;
  back->Serialize(again);
  EXPECT_EQ(serialized, again);

  // The rebuilt job goes on where the first one was.
  EXPECT_EQ(JobStepCode_Continue, back->Step("id").GetCode());
  job.Step("id");
  Json::Value left, right;
  job.Serialize(left);
  back->Serialize(right);
  EXPECT_EQ(left, right);

  SequenceOfOperationsJob fresh;
  Json::Value defaults;
  fresh.Serialize(defaults);
  EXPECT_EQ(1000u, defaults["TrailingTimeout"].asUInt());
}

TEST(SequenceOfOperationsJob, UnserializingRefusals)
{
  const char* base =
      "{\"Type\": \"SequenceOfOperations\", \"Description\": \"\", \"TrailingTimeout\": 0,"
      " \"Current\": 0, \"Operations\": [{\"Current\": 0, \"Operation\": {\"Type\": \"Log\"},"
      " \"OriginalInputs\": [], \"WorkInputs\": [], \"Next\": [1]},"
      " {\"Current\": 0, \"Operation\": {\"Type\": \"Log\"},"
      " \"OriginalInputs\": [], \"WorkInputs\": [], \"Next\": []}]}";
  Json::Value valid;
  ASSERT_TRUE(Toolbox::ReadJson(valid, base));

  GenericJobUnserializer unserializer;
  delete unserializer.UnserializeJob(valid);

  const struct
  {
    std::function<void(Json::Value&)> change;
    ErrorCode expected;
  } cases[] = {
      {[](Json::Value& v) { v.removeMember("Operations"); }, ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v["Operations"] = Json::objectValue; }, ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v["Type"] = "Sequence"; }, ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v.removeMember("Description"); }, ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v["TrailingTimeout"] = -1; }, ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v["TrailingTimeout"] = Json::UInt64(5000000000u); },
       ErrorCode_BadFileFormat},
      // Past its operations, a job would step forever.
      {[](Json::Value& v) { v["Current"] = 3; }, ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v["Operations"][0]["Next"][0] = "1"; }, ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v["Operations"][0]["Next"][0] = 2; }, ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v["Operations"][0]["Next"][0] = -1; }, ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v["Operations"][0]["Next"][0] = 0; }, ErrorCode_InternalError},
      {[](Json::Value& v) { v["Operations"][1]["Next"][0] = 0; }, ErrorCode_InternalError},
      {[](Json::Value& v) { v["Operations"][1].removeMember("Next"); }, ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v["Operations"][1].removeMember("WorkInputs"); },
       ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v["Operations"][1]["Operation"]["Type"] = "Copy"; },
       ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v["Operations"][1]["OriginalInputs"].append(3); },
       ErrorCode_BadFileFormat},
      {[](Json::Value& v) { v["Operations"][0] = 1; }, ErrorCode_BadFileFormat},
  };

  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
  {
    Json::Value source = valid;
    cases[i].change(source);
    EXPECT_EQ(cases[i].expected, CodeOf([&] { delete unserializer.UnserializeJob(source); }))
        << "case " << i;
  }
}

TEST(SequenceOfOperationsJob, RepeatedConnectionsAreBounded)
{
  const size_t most = SequenceOfOperationsJob::MAX_REPEATED_CONNECTIONS;
  SequenceOfOperationsJob job;
  {
    SequenceOfOperationsJob::Lock lock(job);
    lock.AddOperation(new LogJobOperation);
    lock.AddOperation(new LogJobOperation);
    lock.AddInput(0, StringOperationValue("x"));
    for (size_t i = 0; i < most; i++)
    {
      lock.Connect(0, 1);
    }
    EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { lock.Connect(0, 1); }));
  }

  // Each repetition carries the output once more.
  job.Step("id");
  EXPECT_EQ(most, WorkInputs(job, 1).size());

  Json::Value saved;
  job.Serialize(saved);
  GenericJobUnserializer unserializer;
  delete unserializer.UnserializeJob(saved);

  // One more repetition, or the 200,000 of a hostile saved job, is refused.
  for (size_t count : {most + 1, static_cast<size_t>(200000)})
  {
    Json::Value hostile = saved;
    Json::Value& next = hostile["Operations"][0]["Next"];
    while (next.size() < count)
    {
      next.append(1);
    }
    JobsLogCapture capture;
    EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { delete unserializer.UnserializeJob(hostile); }))
        << count;
    EXPECT_TRUE(HasLine(capture.GetWarningLines(),
                        "Refusing a saved sequence of operations that connects operation 0 to "
                        "operation 1 more than " +
                            std::to_string(most) + " times"))
        << count;
  }
}

// A producer that holds the job's lock while it asks the registry, against
// saves of the registry that call the job: neither waits on the other while
// holding what the other needs (the thread sanitizer checks the lock order).
TEST(SequenceOfOperationsJob, ProducerAsksTheRegistryDuringSaves)
{
  JobsRegistry registry(10);
  SequenceOfOperationsJob* job = new SequenceOfOperationsJob;
  {
    SequenceOfOperationsJob::Lock lock(*job);
    lock.AddOperation(new LogJobOperation);
  }
  std::string id;
  registry.Submit(id, job, 0);  // No worker: the job stays pending, saved by its own form

  const unsigned int rounds = 200;
  std::future<void> producer = std::async(std::launch::async,
                                          [&]
                                          {
                                            for (unsigned int i = 0; i < rounds; i++)
                                            {
                                              SequenceOfOperationsJob::Lock lock(*job);
                                              JobState state;
                                              EXPECT_TRUE(registry.GetState(state, id));
                                              lock.AddInput(0, StringOperationValue("more"));
                                            }
                                          });
  std::future<void> saver = std::async(std::launch::async,
                                       [&]
                                       {
                                         for (unsigned int i = 0; i < rounds; i++)
                                         {
                                           Json::Value saved;
                                           registry.Serialize(saved);
                                           EXPECT_TRUE(saved["Jobs"].isMember(id));
                                         }
                                       });
  WaitOrAbort(producer, "a producer asking the registry");
  WaitOrAbort(saver, "a save of the registry");

  Json::Value saved;
  registry.Serialize(saved);
  EXPECT_EQ(rounds, saved["Jobs"][id]["Job"]["Operations"][0]["OriginalInputs"].size());
}

}  // namespace
}  // namespace Morvane
