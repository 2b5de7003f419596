/*
 * Checks a single engine from its set-up to its stop: which calls each phase refuses, how the
 * outcome of a step becomes the state and error code of its job, how retries, pauses,
 * cancellations and stops take hold between steps, and how a saved registry is taken up again.
 * Most tests hand a job to the registry through Submit, let the one worker run it, then read the
 * result with InfoOf. As the worker runs on its own thread, they first wait on the observer for
 * completions or on the probe for steps and stops. Other tests build an engine of their own and
 * read what it logs.
 */
#include "framework/core/Toolbox.h"
#include "framework/jobs/JobsEngine.h"
#include "framework/jobs/JobsToolbox.h"
#include "tests/framework/jobs/JobsTestSupport.h"

#include <gtest/gtest.h>
#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <stdexcept>

namespace Morvane
{
namespace
{

// An engine of one worker with a short thread sleep, stopped at the end.
class JobsEngineTest : public ::testing::Test
{
 protected:
  JobsEngineTest() : probe_(std::make_shared<JobProbe>()), engine_(100)
  {
    engine_.SetWorkersCount(1);
    engine_.SetThreadSleep(5);
    engine_.GetRegistry().SetObserver(observer_);
  }

  // Stops explicitly, because the destructor of a running engine logs an error. Tests may have
  // stopped the engine already or never started it, so a repeated or needless Stop must be
  // harmless.
  ~JobsEngineTest() override { engine_.Stop(); }

  // Returns at once, without waiting for the job to run, and gives the job to the registry.
  std::string Submit(IJob* job)
  {
    std::string id;
    engine_.GetRegistry().Submit(id, job, 0);
    return id;
  }

  JobInfo InfoOf(const std::string& id)
  {
    JobInfo info;
    EXPECT_TRUE(engine_.GetRegistry().GetJobInfo(info, id));
    return info;
  }

  std::shared_ptr<JobProbe> probe_;
  CompletionObserver observer_;
  // Declared last so that it is destroyed first, while the observer its registry refers to still
  // exists.
  JobsEngine engine_;
};

TEST_F(JobsEngineTest, SetupRules)
{
  // The argument of the engine's constructor becomes the limit of its registry.
  EXPECT_EQ(100u, engine_.GetRegistry().GetMaxCompletedJobs());

  // A thread sleep of 0 would leave idle workers unjoinable; a worker past
  // the supported count would get a name too long, refused before any
  // thread starts.
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([this] { engine_.SetThreadSleep(0); }));
  EXPECT_EQ(ErrorCode_ParameterOutOfRange,
            CodeOf([this] { engine_.SetWorkersCount(JobsEngine::MAX_WORKERS + 1); }));
  engine_.SetWorkersCount(3);

  {
    JobsLogCapture capture;
    engine_.Start();
    EXPECT_TRUE(HasLine(capture.GetWarningLines(), "The jobs engine has started with 3 threads"));
  }

  // Once the engine runs, starting it again or changing its settings is an error in the order of
  // calls, even with values that were valid before.
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([this] { engine_.Start(); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([this] { engine_.SetThreadSleep(10); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([this] { engine_.SetWorkersCount(2); }));

  FakeJobUnserializer unserializer(probe_);
  // The phase is checked before the content: "{}" describes no registry, yet the error is about
  // the order of calls and not about the format.
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls,
            CodeOf([&] { engine_.LoadRegistryFromString(unserializer, "{}"); }));

  engine_.Stop();
  // A stop is final: running again takes a new engine, loaded with the saved registry.
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([this] { engine_.Start(); }));
}

TEST_F(JobsEngineTest, OneWorkerPerHardwareThreadByDefault)
{
  // Boost returns 0 when the number of hardware threads is unknown, and the engine still needs one
  // worker.
  const unsigned int hardware = std::max(1u, boost::thread::hardware_concurrency());
  for (bool setToZero : {false, true})
  {
    JobsEngine engine(10);
    engine.SetThreadSleep(5);
    if (setToZero)
    {
      // Setting 0 asks for the same default as not setting the count at all.
      engine.SetWorkersCount(0);
    }
    JobsLogCapture capture;
    engine.Start();
    // The workers log from their own threads, so the engine is stopped before the lines are read.
    // They are numbered from 0: with 8 hardware threads, the last one is 7.
    engine.Stop();
    EXPECT_TRUE(HasLine(capture.GetWarningLines(), "The jobs engine has started with " +
                                                       std::to_string(hardware) + " threads"));
    EXPECT_TRUE(HasLine(capture.GetInfoLines(),
                        "(jobs) Worker thread " + std::to_string(hardware - 1) + " has started"));
  }
}

TEST_F(JobsEngineTest, NeverStartedEngineStopsSilently)
{
  JobsLogCapture capture;
  {
    // The inner block makes the destructor run before the log is read, so both the explicit Stop
    // and the destruction must be silent.
    JobsEngine engine(10);
    engine.Stop();
  }
  EXPECT_TRUE(capture.GetWarningLines().empty());
  EXPECT_TRUE(capture.GetErrorLines().empty());
  EXPECT_TRUE(capture.GetInfoLines().empty());
}

TEST_F(JobsEngineTest, DestroyingARunningEngineStopsIt)
{
  // Captured from outside the block, since the lines looked for are written by the destructor of
  // the engine.
  JobsLogCapture capture;
  {
    JobsEngine engine(10);
    engine.SetThreadSleep(5);
    engine.Start();
  }
  EXPECT_TRUE(HasLine(capture.GetErrorLines(),
                      "INTERNAL ERROR: JobsEngine::Stop() should be invoked manually to avoid "
                      "mess in the destruction order!"));
  EXPECT_TRUE(HasLine(capture.GetWarningLines(), "The jobs engine has stopped"));
}

TEST_F(JobsEngineTest, StepOutcomes)
{
  // Each case gives what the step does and what must come out of it. An exception counts as a
  // failure: a MorvaneException keeps its code and details, a failed lexical cast becomes
  // ErrorCode_BadFileFormat, and other standard exceptions become ErrorCode_InternalError without
  // details.
  const struct
  {
    std::function<JobStepResult()> step;
    JobState state;
    ErrorCode code;
    const char* details;
    JobStopReason stop;
  } cases[] = {
      {[] { return JobStepResult::Success(); }, JobState_Success, ErrorCode_Success, "",
       JobStopReason_Success},
      {[] { return JobStepResult::Failure(ErrorCode_UnknownResource, "gone"); }, JobState_Failure,
       ErrorCode_UnknownResource, "gone", JobStopReason_Failure},
      {[]() -> JobStepResult { throw MorvaneException(ErrorCode_CorruptedFile, "md5", false); },
       JobState_Failure, ErrorCode_CorruptedFile, "md5", JobStopReason_Failure},
      {[]() -> JobStepResult
       { return JobStepResult::Retry(boost::lexical_cast<unsigned int>("x")); },
       JobState_Failure, ErrorCode_BadFileFormat, "", JobStopReason_Failure},
      {[]() -> JobStepResult { throw std::runtime_error("other"); }, JobState_Failure,
       ErrorCode_InternalError, "", JobStopReason_Failure},
  };

  engine_.Start();
  // The observer counts completions over the whole test, failures included, so each case waits for
  // a running total, from 1 to 5.
  unsigned int completed = 0;
  for (const auto& c : cases)
  {
    std::shared_ptr<JobProbe> probe = std::make_shared<JobProbe>();
    std::function<JobStepResult()> step = c.step;
    const std::string id = Submit(new FakeJob(probe, [step](unsigned int) { return step(); }));
    ASSERT_TRUE(observer_.WaitForCompletions(++completed));

    const JobInfo info = InfoOf(id);
    EXPECT_EQ(c.state, info.GetState());
    EXPECT_EQ(c.code, info.GetStatus().GetErrorCode());
    EXPECT_EQ(c.details, info.GetStatus().GetDetails());
    // The job is told of its end exactly once, with the reason that matches the outcome, even when
    // the step threw.
    EXPECT_EQ(std::vector<JobStopReason>{c.stop}, probe->GetStops());
  }
}

// Its Stop throws: the worker leaves the run by an exception.
class ThrowingStopJob : public FakeJob
{
 public:
  // The step itself succeeds, so a failure of this job can only come from its Stop.
  explicit ThrowingStopJob(std::shared_ptr<JobProbe> probe)
      : FakeJob(probe, [](unsigned int) { return JobStepResult::Success(); })
  {
  }

  void Stop(JobStopReason) override { throw std::runtime_error("cannot stop"); }
};

TEST_F(JobsEngineTest, WorkerSurvivesAThrowingStop)
{
  engine_.Start();
  const std::string thrown = Submit(new ThrowingStopJob(probe_));
  ASSERT_TRUE(observer_.WaitForCompletions(1));

  // A failure, never with the code of a success; the worker goes on.
  const JobInfo info = InfoOf(thrown);
  EXPECT_EQ(JobState_Failure, info.GetState());
  EXPECT_EQ(ErrorCode_InternalError, info.GetStatus().GetErrorCode());

  // There is only one worker, so this job completes only if the thread that met the exception is
  // still serving the queue.
  const std::string next = Submit(FakeJob::SucceedingAt(probe_, 0));
  ASSERT_TRUE(observer_.WaitForCompletions(2));
  EXPECT_EQ(JobState_Success, InfoOf(next).GetState());
}

TEST_F(JobsEngineTest, RetryRunsTheJobAgain)
{
  engine_.Start();
  // Taken before the submission, so the time measured covers the whole delay of the retry and
  // cannot come out shorter than 100 ms.
  const boost::posix_time::ptime before = JobsToolbox::Now();
  const std::string id = Submit(
      new FakeJob(probe_, [](unsigned int step)
                  { return step == 0 ? JobStepResult::Retry(100) : JobStepResult::Success(); }));

  ASSERT_TRUE(observer_.WaitForCompletions(1));
  EXPECT_EQ(JobState_Success, InfoOf(id).GetState());
  EXPECT_GE(JobsToolbox::Now() - before, boost::posix_time::milliseconds(100));
  // The job is also stopped when it leaves the worker to await its retry, hence two reasons for
  // one job.
  EXPECT_EQ((std::vector<JobStopReason>{JobStopReason_Retry, JobStopReason_Success}),
            probe_->GetStops());
  EXPECT_EQ(2u, probe_->GetSteps());
}

TEST_F(JobsEngineTest, PauseAndCancelBetweenSteps)
{
  Gate gate;
  const std::string id = Submit(new FakeJob(probe_,
                                            [&gate](unsigned int step)
                                            {
                                              // Only the first step is held; later ones return at
                                              // once, and the job goes on until it is paused or
                                              // canceled.
                                              if (step == 0)
                                              {
                                                gate.Wait();
                                              }
                                              return JobStepResult::Continue();
                                            }));
  engine_.Start();
  // The worker is now inside the first step, so the two requests below can take effect only when
  // that step ends.
  ASSERT_TRUE(probe_->WaitForSteps(1));

  // Both asked during the first step: the pause wins, after that step.
  EXPECT_TRUE(engine_.GetRegistry().Pause(id));
  EXPECT_TRUE(engine_.GetRegistry().Cancel(id));
  gate.Open();
  ASSERT_TRUE(probe_->WaitForStops(1));
  // The job's Stop and the state in the registry do not change at the same instant, so each has
  // its own wait.
  ASSERT_TRUE(WaitForState(engine_.GetRegistry(), id, JobState_Paused));
  EXPECT_EQ(std::vector<JobStopReason>{JobStopReason_Paused}, probe_->GetStops());
  EXPECT_EQ(1u, probe_->GetSteps());

  // Resumed, then canceled while it runs.
  EXPECT_TRUE(engine_.GetRegistry().Resume(id));
  // The probe counts on across the pause: 2 means that the job has begun a new step since it was
  // resumed.
  ASSERT_TRUE(probe_->WaitForSteps(2));
  EXPECT_TRUE(engine_.GetRegistry().Cancel(id));
  ASSERT_TRUE(observer_.WaitForCompletions(1));
  const JobInfo info = InfoOf(id);
  EXPECT_EQ(JobState_Failure, info.GetState());
  EXPECT_EQ(ErrorCode_CanceledJob, info.GetStatus().GetErrorCode());
  EXPECT_EQ(JobStopReason_Canceled, probe_->GetStops().back());
}

TEST_F(JobsEngineTest, CancelDuringARetryingStepIsKept)
{
  // The first gate tells that the step has begun, the second holds it there, so the cancellation
  // is sure to fall within the step.
  Gate entered, release;
  const std::string id = Submit(new FakeJob(probe_,
                                            [&](unsigned int)
                                            {
                                              entered.Open();
                                              release.Wait();
                                              return JobStepResult::Retry(1);
                                            }));
  engine_.Start();
  ASSERT_TRUE(entered.Wait());
  EXPECT_TRUE(engine_.GetRegistry().Cancel(id));
  release.Open();

  ASSERT_TRUE(observer_.WaitForCompletions(1));
  const JobInfo info = InfoOf(id);
  EXPECT_EQ(JobState_Failure, info.GetState());
  EXPECT_EQ(ErrorCode_CanceledJob, info.GetStatus().GetErrorCode());
  // The retry that the step asked for must not win over the cancellation: a second step would show
  // that it did.
  EXPECT_EQ(1u, probe_->GetSteps());
}

TEST_F(JobsEngineTest, StopBetweenStepsKeepsTheJobResumable)
{
  const std::string id =
      Submit(new FakeJob(probe_, [](unsigned int) { return JobStepResult::Continue(); }));
  engine_.Start();
  // Some steps must have been made, so that the saved job has progress to carry over.
  ASSERT_TRUE(probe_->WaitForSteps(3));
  engine_.Stop();

  const JobInfo info = InfoOf(id);
  EXPECT_EQ(JobState_Pending, info.GetState());
  // Being interrupted by the stop is not an error of the job, so no failure may be recorded or
  // signalled.
  EXPECT_EQ(ErrorCode_Success, info.GetStatus().GetErrorCode());
  EXPECT_TRUE(probe_->GetStops().empty());
  EXPECT_EQ(0u, observer_.GetFailures());

  Json::Value saved;
  engine_.GetRegistry().Serialize(saved);
  EXPECT_EQ("Pending", saved["Jobs"][id]["State"].asString());
  EXPECT_LT(0, saved["Jobs"][id]["Job"]["Steps"].asInt());

  // After a restart the job is taken up again.
  std::shared_ptr<JobProbe> resumed = std::make_shared<JobProbe>();
  // A fresh probe keeps the steps of the rebuilt job apart from those made before the stop. The
  // step function is not part of the JSON, so the rebuilt job can succeed although the first one
  // never ended.
  FakeJobUnserializer unserializer(resumed);
  JobsEngine restarted(10);
  restarted.SetThreadSleep(5);
  restarted.SetWorkersCount(1);
  restarted.LoadRegistryFromJson(unserializer, saved);
  CompletionObserver observer;
  // Set after the load, which replaces the registry and would leave an observer set earlier on the
  // old one.
  restarted.GetRegistry().SetObserver(observer);
  restarted.Start();
  ASSERT_TRUE(observer.WaitForCompletions(1));
  JobState state;
  EXPECT_TRUE(restarted.GetRegistry().GetState(state, id));
  EXPECT_EQ(JobState_Success, state);
  restarted.Stop();
}

TEST_F(JobsEngineTest, LoadingARegistry)
{
  // The engine is never started before the checks, as loading requires, so the job stays pending
  // throughout.
  const std::string id = Submit(FakeJob::SucceedingAt(probe_, 0));
  FakeJobUnserializer unserializer(probe_);

  EXPECT_EQ(ErrorCode_BadFileFormat,
            CodeOf([&] { engine_.LoadRegistryFromString(unserializer, "not json"); }));
  EXPECT_EQ(ErrorCode_BadFileFormat,
            CodeOf([&] { engine_.LoadRegistryFromString(unserializer, "{\"Type\": \"Jobs\"}"); }));
  JobState state;
  // The refused loads must leave the present registry in place, with its job.
  EXPECT_TRUE(engine_.GetRegistry().GetState(state, id));

  Json::Value saved;
  engine_.GetRegistry().Serialize(saved);
  std::string text;
  Toolbox::WriteFastJson(text, saved);
  // Changed after the save, so the 7 found after the load can only come from the registry being
  // replaced: the limit belongs to the engine's setup, not to the saved text.
  engine_.GetRegistry().SetMaxCompletedJobs(7);
  engine_.LoadRegistryFromString(unserializer, text);
  EXPECT_EQ(7u, engine_.GetRegistry().GetMaxCompletedJobs());
  EXPECT_TRUE(engine_.GetRegistry().GetState(state, id));
  EXPECT_EQ(JobState_Pending, state);
}

}  // namespace
}  // namespace Morvane
