/*
 * Exercises a jobs registry from submission to history: claiming by priority, ending a run,
 * controlling jobs from outside, saving and reloading. The tests act as the workers: they build a
 * RunningJob to claim a pending job, mark an outcome on it and let it go out of scope, which ends
 * the run. In the fixture, Submit queues a job, Run ends the next pending one with a given
 * outcome, and MakeJobIn builds on the registry's own calls to reach a wanted state. Blocking
 * calls such as SubmitAndWait go to a std::async thread while the test thread plays the worker.
 */
#include "framework/core/Toolbox.h"
#include "framework/jobs/JobsRegistry.h"
#include "framework/jobs/JobsToolbox.h"
#include "tests/framework/jobs/JobsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace Morvane
{
namespace
{

class JobsRegistryTest : public ::testing::Test
{
 protected:
  // The history keeps 10 completed jobs, so a test that completes more must read the state of a
  // job before ten later ones have completed.
  JobsRegistryTest() : probe_(std::make_shared<JobProbe>()), registry_(10) {}

  std::string Submit(int priority = 0, unsigned int steps = 0)
  {
    std::string id;
    registry_.Submit(id, FakeJob::SucceedingAt(probe_, steps), priority);
    return id;
  }

  // The job must still be registered. One that has left the history fails the expectation here,
  // which is why HistorySize calls GetState directly.
  JobState StateOf(const std::string& id)
  {
    JobState state;
    EXPECT_TRUE(registry_.GetState(state, id));
    return state;
  }

  ErrorCode ErrorCodeOf(const std::string& id)
  {
    JobInfo info;
    EXPECT_TRUE(registry_.GetJobInfo(info, id));
    return info.GetStatus().GetErrorCode();
  }

  // Runs one claim of the next pending job through the given outcome,
  // waiting (bounded) for a job that another thread is submitting.
  void Run(const std::function<void(JobsRegistry::RunningJob&)>& outcome)
  {
    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + HANG_GUARD;
    while (std::chrono::steady_clock::now() < deadline)
    {
      // The timeout must not be 0: such a claim waits without limit, and the deadline of the loop
      // would not be looked at again. A claim that comes back empty is dropped and tried anew.
      JobsRegistry::RunningJob job(registry_, 100);
      if (job.IsValid())
      {
        // The claim is destroyed on return, so the run is over once Run gives control back and the
        // caller can check the final state.
        outcome(job);
        return;
      }
    }
    ADD_FAILURE() << "no pending job to run";
  }

  // Brings a new job (a fake one succeeding at its first step by default)
  // into the state wanted, through the registry's own transitions.
  std::string MakeJobIn(JobState state, IJob* job = nullptr)
  {
    // Above every earlier job, so that the claims below take this one.
    std::string id;
    // The first job gets priority 101, the next 102, while the tests pass at most 10 to Submit.
    // The registry owns the raw pointer from here on.
    registry_.Submit(id, job != nullptr ? job : FakeJob::SucceedingAt(probe_, 0), ++lastPriority_);
    switch (state)
    {
      case JobState_Pending:
        break;
      case JobState_Running:
        // The claim is kept in claims_ because a RunningJob that goes out of scope ends its run. A
        // short timeout is enough, the job being pending already.
        claims_.emplace_back(new JobsRegistry::RunningJob(registry_, 1));
        break;
      case JobState_Success:
        Run([](JobsRegistry::RunningJob& job) { job.MarkSuccess(); });
        break;
      case JobState_Failure:
        Run([](JobsRegistry::RunningJob& job) { job.MarkFailure(); });
        break;
      case JobState_Paused:
        registry_.Pause(id);
        break;
      case JobState_Retry:
        // The delay is long enough for the job to stay in retry during a test, even if
        // ScheduleRetries is called.
        Run([](JobsRegistry::RunningJob& job) { job.MarkRetry(3600 * 1000); });
        break;
    }
    // Checks the setup itself, so that a broken transition shows up here and not as a wrong answer
    // further on in the test.
    EXPECT_EQ(state, StateOf(id));
    return id;
  }

  std::shared_ptr<JobProbe> probe_;
  JobsRegistry registry_;
  // Declared after registry_ and therefore destroyed before it: a claim still held when the test
  // ends finishes its run on a registry that exists.
  std::vector<std::unique_ptr<JobsRegistry::RunningJob>> claims_;
  int lastPriority_ = 100;
};

TEST_F(JobsRegistryTest, ClaimsByPriority)
{
  const std::string five = Submit(5);
  const std::string ten = Submit(10);
  const std::string low = Submit(-3);

  // Jobs submitted with 5, 10 and -3 must be claimed as 10, 5, -3. Each claim ends with its
  // iteration, so one job runs at a time.
  std::vector<std::string> order;
  for (int i = 0; i < 3; i++)
  {
    JobsRegistry::RunningJob job(registry_, 1);
    ASSERT_TRUE(job.IsValid());
    order.push_back(job.GetId());
    EXPECT_EQ(JobState_Running, StateOf(job.GetId()));
    job.MarkSuccess();
  }
  EXPECT_EQ((std::vector<std::string>{ten, five, low}), order);

  // The queue is empty now, so the claim gives up after its timeout and stays invalid. Its
  // accessors must then throw instead of answering for a job that does not exist.
  JobsRegistry::RunningJob none(registry_, 5);
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { none.GetId(); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { none.MarkSuccess(); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { none.IsCancelScheduled(); }));

  // A priority changed while pending reorders the queue.
  const std::string first = Submit(1);
  const std::string second = Submit(2);
  // Moves the first job from 1 to 3, past the second one at 2, although both are already queued.
  EXPECT_TRUE(registry_.SetPriority(first, 3));
  JobsRegistry::RunningJob job(registry_, 1);
  EXPECT_EQ(first, job.GetId());
  EXPECT_EQ(3, job.GetPriority());
  registry_.CheckInvariants();
}

TEST_F(JobsRegistryTest, ClaimWithoutTimeoutWaitsForASubmission)
{
  // Either thread may come first: the claim may be waiting when the job arrives, or may find it
  // already queued. Both orders must yield the same identifier.
  std::future<std::string> claimed = std::async(std::launch::async,
                                                [this]
                                                {
                                                  JobsRegistry::RunningJob job(registry_, 0);
                                                  job.MarkSuccess();
                                                  // The identifier is still readable after the mark,
                                                  // since the claim stays valid until it is destroyed.
                                                  return job.GetId();
                                                });
  const std::string id = Submit();
  // Comes before get(), which would block for good if the wake-up were lost. Leaving the test
  // would not help either, as the destructor of a std::async future waits for its thread.
  WaitOrAbort(claimed, "a claim without timeout missed a submission");
  EXPECT_EQ(id, claimed.get());
}

// Its Start throws.
class UnstartableJob : public FakeJob
{
 public:
  explicit UnstartableJob(std::shared_ptr<JobProbe> probe)
      : FakeJob(probe, [](unsigned int) { return JobStepResult::Success(); })
  {
  }

  void Start() override { throw MorvaneException(ErrorCode_NotEnoughMemory); }
};

TEST_F(JobsRegistryTest, AJobThatCannotStartIsNotRegistered)
{
  // The job is deleted once, with its handler (the sanitizer build checks).
  EXPECT_EQ(ErrorCode_NotEnoughMemory,
            CodeOf([this] { registry_.Submit(new UnstartableJob(probe_), 0); }));
  // The waiting variant has to pass on the error from Start at once. Nothing here would ever claim
  // the job, so waiting for its end would hang the test.
  Json::Value content;
  EXPECT_EQ(ErrorCode_NotEnoughMemory,
            CodeOf([&] { registry_.SubmitAndWait(content, new UnstartableJob(probe_), 0); }));
  std::set<std::string> ids;
  registry_.ListJobs(ids);
  EXPECT_TRUE(ids.empty());
}

TEST_F(JobsRegistryTest, HistorySize)
{
  std::vector<std::string> ids;
  for (int i = 0; i < 3; i++)
  {
    ids.push_back(MakeJobIn(JobState_Success));
  }

  // A smaller limit applies at once to the jobs already completed: of the three, the oldest,
  // ids[0], is dropped and the two later ones stay.
  registry_.SetMaxCompletedJobs(2);
  JobState state;
  EXPECT_FALSE(registry_.GetState(state, ids[0]));
  EXPECT_TRUE(registry_.GetState(state, ids[1]));
  EXPECT_TRUE(registry_.GetState(state, ids[2]));
  EXPECT_EQ(2u, registry_.GetMaxCompletedJobs());

  // With a limit of 0 a job is forgotten as soon as it completes, so nothing can be read about it
  // after its run.
  registry_.SetMaxCompletedJobs(0);
  const std::string id = Submit();
  Run([](JobsRegistry::RunningJob& job) { job.MarkSuccess(); });
  JobInfo info;
  EXPECT_FALSE(registry_.GetJobInfo(info, id));

  // The waiter needs the status of a job that is gone once completed. It must wake up and get an
  // error, neither hanging nor reporting a success.
  std::future<void> waiter =
      std::async(std::launch::async,
                 [this]
                 {
                   Json::Value content;
                   registry_.SubmitAndWait(content, FakeJob::SucceedingAt(probe_, 0), 0);
                 });
  Run([](JobsRegistry::RunningJob& job) { job.MarkSuccess(); });
  WaitOrAbort(waiter, "a waiter of a forgotten job");
  try
  {
    waiter.get();
    ADD_FAILURE() << "the job left the history";
  }
  catch (MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_InexistentItem, e.GetErrorCode());
    EXPECT_EQ(std::string("Cannot retrieve the status of the job, make sure that "
                          "\"JobsHistorySize\" is not 0"),
              e.GetDetails());
  }
  registry_.CheckInvariants();
}

TEST_F(JobsRegistryTest, SubmitAndWaitReportsTheOutcome)
{
  const struct
  {
    // What the test thread does with the claimed job, followed by the error code and details that
    // the waiter should see in the exception. ErrorCode_Success stands for a normal return.
    std::function<void(JobsRegistry::RunningJob&)> outcome;
    ErrorCode expected;
    const char* details;
  } cases[] = {
      {[](JobsRegistry::RunningJob& job)
       {
         job.UpdateStatus(ErrorCode_BadFileFormat, "bad input");
         job.MarkFailure();
       },
       ErrorCode_BadFileFormat, "bad input"},
      {[](JobsRegistry::RunningJob& job) { job.MarkCanceled(); }, ErrorCode_CanceledJob, ""},
      // Ending a run without a mark is a failure: never reported as success.
      {[](JobsRegistry::RunningJob& job) { job.UpdateStatus(ErrorCode_Success, ""); },
       ErrorCode_InternalError, ""},
      {[](JobsRegistry::RunningJob& job) { job.MarkSuccess(); }, ErrorCode_Success, ""},
  };

  for (const auto& c : cases)
  {
    std::future<Json::Value> waiter =
        std::async(std::launch::async,
                   [this]
                   {
                     Json::Value content;
                     registry_.SubmitAndWait(content, FakeJob::SucceedingAt(probe_, 0), 0);
                     return content;
                   });
    // The waiter may not have submitted its job yet, so Run keeps trying. Its job is the only
    // pending one, hence the one claimed.
    Run(c.outcome);
    WaitOrAbort(waiter, "a waiter of a completed job");
    try
    {
      const Json::Value content = waiter.get();
      // Reached only if get() did not throw, so a case that expects an error fails here when
      // content comes back. No step was run before the mark, hence the 0 below.
      EXPECT_EQ(ErrorCode_Success, c.expected);
      EXPECT_EQ(0, content["Steps"].asInt());
    }
    catch (MorvaneException& e)
    {
      EXPECT_EQ(c.expected, e.GetErrorCode());
      EXPECT_EQ(std::string(c.details), e.GetDetails());
    }
  }

  // Canceled while pending: 37 without details.
  std::future<void> canceled =
      std::async(std::launch::async,
                 [this]
                 {
                   Json::Value content;
                   registry_.SubmitAndWait(content, FakeJob::SucceedingAt(probe_, 0), 0);
                 });
  std::set<std::string> ids;
  const std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::now() + HANG_GUARD;
  // SubmitAndWait does not tell the identifier of its job while it waits. The fifth entry in the
  // list shows that the job is registered, as the four completed ones are still within the history
  // of 10.
  while (ids.size() < 5 &&
         std::chrono::steady_clock::now() < deadline)  // The four above and this one
  {
    // ListJobs adds to the set without emptying it first, as QueriesAndOutputs checks with its
    // "kept" entry.
    ids.clear();
    registry_.ListJobs(ids);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Canceling all five spares finding out which one is pending. The completed ones keep their
  // state and status when canceled.
  for (const std::string& id : ids)
  {
    registry_.Cancel(id);
  }
  WaitOrAbort(canceled, "a waiter of a canceled job");
  try
  {
    canceled.get();
    ADD_FAILURE();
  }
  catch (MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_CanceledJob, e.GetErrorCode());
    EXPECT_FALSE(e.HasDetails());
  }

  EXPECT_EQ(ErrorCode_NullPointer, CodeOf([this] { registry_.Submit(nullptr, 0); }));
}

TEST_F(JobsRegistryTest, ControlsInEveryState)
{
  JobsLogCapture capture;
  // The order of this list is the index into the after and answers arrays below: 0 is pending, 1
  // running, 2 success, 3 failure, 4 paused, 5 retry.
  const JobState states[] = {JobState_Pending, JobState_Running, JobState_Success,
                             JobState_Failure, JobState_Paused,  JobState_Retry};

  // For each control, the state each of the six ends in, and the answer.
  const struct
  {
    // An answer of true means that the request was accepted, not that the state has changed: Pause
    // and Cancel return true for a running job, yet it stays running until its worker ends the
    // run. Resume answers true at index 4 alone, the paused job, and Resubmit at index 3 alone,
    // the failed one.
    const char* name;
    std::function<bool(JobsRegistry&, const std::string&)> control;
    JobState after[6];
    bool answers[6];
  } cases[] = {
      {"Pause",
       [](JobsRegistry& r, const std::string& id) { return r.Pause(id); },
       {JobState_Paused, JobState_Running, JobState_Success, JobState_Failure, JobState_Paused,
        JobState_Paused},
       {true, true, true, true, true, true}},
      {"Cancel",
       [](JobsRegistry& r, const std::string& id) { return r.Cancel(id); },
       {JobState_Failure, JobState_Running, JobState_Success, JobState_Failure, JobState_Failure,
        JobState_Failure},
       {true, true, true, true, true, true}},
      {"Resume",
       [](JobsRegistry& r, const std::string& id) { return r.Resume(id); },
       {JobState_Pending, JobState_Running, JobState_Success, JobState_Failure, JobState_Pending,
        JobState_Retry},
       {false, false, false, false, true, false}},
      {"Resubmit",
       [](JobsRegistry& r, const std::string& id) { return r.Resubmit(id); },
       {JobState_Pending, JobState_Running, JobState_Success, JobState_Pending, JobState_Paused,
        JobState_Retry},
       {false, false, false, true, false, false}},
      {"SetPriority",
       [](JobsRegistry& r, const std::string& id) { return r.SetPriority(id, 4); },
       {JobState_Pending, JobState_Running, JobState_Success, JobState_Failure, JobState_Paused,
        JobState_Retry},
       {true, true, true, true, true, true}},
  };

  for (const auto& c : cases)
  {
    for (size_t i = 0; i < 6; i++)
    {
      const std::string id = MakeJobIn(states[i]);
      EXPECT_EQ(c.answers[i], c.control(registry_, id)) << c.name << " " << i;
      EXPECT_EQ(c.after[i], StateOf(id)) << c.name << " in " << EnumerationToString(states[i]);
      // A job made to fail by the control carries the cancellation code. One that had failed
      // before is left out, since it keeps the code of its own failure.
      if (states[i] != JobState_Failure && c.after[i] == JobState_Failure)
      {
        EXPECT_EQ(ErrorCode_CanceledJob, ErrorCodeOf(id)) << c.name;
      }
      registry_.CheckInvariants();
      // Ends the run held for the running state. Until that is done, the Cancel below would only
      // be noted and the job would stay running.
      claims_.clear();
      // Clear the way for the next case: nothing pending stays behind.
      registry_.Cancel(id);
    }
    EXPECT_FALSE(c.control(registry_, "unknown")) << c.name;
  }

  const std::vector<std::string> warnings = capture.GetWarningLines();
  EXPECT_TRUE(HasLine(warnings, "Unknown job: unknown"));
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                          [](const std::string& line)
                          { return line.find("Cannot resume a job that is not paused: ") == 0; }));
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                          [](const std::string& line) {
                            return line.find("Cannot resubmit a job that has not failed: ") == 0;
                          }));
}

TEST_F(JobsRegistryTest, ScheduledPauseAndCancelAtTheEndOfARun)
{
  // Pause of a running job waits for its worker: resume is refused until then.
  const std::string paused = Submit();
  {
    JobsRegistry::RunningJob job(registry_, 1);
    EXPECT_TRUE(registry_.Pause(paused));
    EXPECT_TRUE(job.IsPauseScheduled());
    EXPECT_FALSE(registry_.Resume(paused));
    job.MarkPause();
  }
  EXPECT_EQ(JobState_Paused, StateOf(paused));
  EXPECT_TRUE(registry_.Resume(paused));
  EXPECT_EQ(JobState_Pending, StateOf(paused));
  // Takes the resumed job out of the queue. It has the same priority as the next submission, and
  // the claim below does not check which job it got.
  registry_.Cancel(paused);

  // A run that finishes the job drops the scheduled pause.
  const std::string finished = Submit();
  {
    JobsRegistry::RunningJob job(registry_, 1);
    registry_.Pause(finished);
    job.MarkSuccess();
  }
  EXPECT_EQ(JobState_Success, StateOf(finished));

  // A cancel asked during a step that then asks for a retry is not lost,
  // nor is a pause; a pause wins over a cancel.
  const struct
  {
    bool pause;
    bool cancel;
    // The state after MarkRetry. It also holds after MarkInterrupted, except in the last row,
    // where nothing was asked.
    JobState expected;
    ErrorCode code;
  } cases[] = {
      {false, true, JobState_Failure, ErrorCode_CanceledJob},
      {true, false, JobState_Paused, ErrorCode_Success},
      {true, true, JobState_Paused, ErrorCode_Success},
      {false, false, JobState_Retry, ErrorCode_Success},
  };
  for (const auto& c : cases)
  {
    for (bool interrupted : {false, true})
    {
      const std::string id = Submit();
      {
        JobsRegistry::RunningJob job(registry_, 1);
        // Starts from a known status, so that any other code read after the run comes from the
        // cancellation.
        job.UpdateStatus(ErrorCode_Success, "");
        if (c.pause)
        {
          registry_.Pause(id);
        }
        if (c.cancel)
        {
          registry_.Cancel(id);
        }
        if (interrupted)
        {
          job.MarkInterrupted();
        }
        else
        {
          job.MarkRetry(3600 * 1000);
        }
      }
      // With neither pause nor cancel, a retry ends in JobState_Retry while an interrupted run
      // goes straight back to pending. In the other three rows the request decides, whichever way
      // the run ended.
      const JobState expected =
          (interrupted && c.expected == JobState_Retry ? JobState_Pending : c.expected);
      EXPECT_EQ(expected, StateOf(id)) << c.pause << c.cancel << interrupted;
      EXPECT_EQ(c.code, ErrorCodeOf(id));
      registry_.CheckInvariants();
      // An interrupted job may be pending again, at the same priority 0 as the next submission.
      // Canceling it makes sure that the next claim takes the new job.
      registry_.Cancel(id);
    }
  }
}

TEST_F(JobsRegistryTest, RetriesAndRuntime)
{
  const std::string id = Submit();
  {
    JobsRegistry::RunningJob job(registry_, 1);
    job.MarkRetry(0);
  }
  // Even with a delay of 0 the job does not return to the queue by itself: it stays in retry until
  // ScheduleRetries moves the jobs that are due.
  EXPECT_EQ(JobState_Retry, StateOf(id));

  unsigned int pending, running, success, failed;
  registry_.GetStatistics(pending, running, success, failed);
  // The statistics have no figure of their own for retries, and count such a job as pending.
  EXPECT_EQ(1u, pending);

  registry_.ScheduleRetries();
  EXPECT_EQ(JobState_Pending, StateOf(id));

  const std::string later = Submit();
  // Both jobs are pending at priority 0. Two runs send both into retry, whichever is claimed
  // first, and their long delay keeps them there when ScheduleRetries is called.
  Run([](JobsRegistry::RunningJob& job) { job.MarkRetry(3600 * 1000); });
  Run([](JobsRegistry::RunningJob& job) { job.MarkRetry(3600 * 1000); });
  registry_.ScheduleRetries();
  EXPECT_EQ(JobState_Retry, StateOf(later));
  EXPECT_EQ(JobState_Retry, StateOf(id));
  registry_.CheckInvariants();

  // Resubmission resets the runtime and keeps the priority.
  const std::string failedId = Submit(6);
  {
    JobsRegistry::RunningJob job(registry_, 1);
    ASSERT_EQ(failedId, job.GetId());
    job.UpdateStatus(ErrorCode_Success, "");
    job.MarkFailure();
  }
  // A failed run never keeps a success code: the status said ErrorCode_Success, and MarkFailure
  // turned it into an internal error.
  EXPECT_EQ(ErrorCode_InternalError, ErrorCodeOf(failedId));
  EXPECT_TRUE(registry_.Resubmit(failedId));
  // The probe is shared with the job and counts its resets, which shows that Resubmit called Reset
  // exactly once.
  EXPECT_EQ(1u, probe_->GetResets());
  JobInfo info;
  ASSERT_TRUE(registry_.GetJobInfo(info, failedId));
  EXPECT_EQ(0, info.GetRuntime().total_microseconds());
  EXPECT_EQ(6, info.GetPriority());
  EXPECT_EQ(JobState_Pending, info.GetState());
}

TEST_F(JobsRegistryTest, RuntimeCountsTheWaitInTheQueue)
{
  const std::string id = Submit();
  // Read after the submission, as the other time is read before the claim. The difference is thus
  // never more than the real wait: with a submission at 0, these readings at 1 and 21 and a claim
  // at 22, the runtime must be at least 20.
  const boost::posix_time::ptime submitted = JobsToolbox::Now();
  // Only makes the wait long enough to be seen in whole milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const boost::posix_time::ptime claimed = JobsToolbox::Now();

  JobsRegistry::RunningJob job(registry_, 1);
  ASSERT_TRUE(job.IsValid());
  JobInfo info;
  ASSERT_TRUE(registry_.GetJobInfo(info, id));
  EXPECT_GE(info.GetRuntime(), claimed - submitted);
  job.MarkSuccess();
}

TEST_F(JobsRegistryTest, QueriesAndOutputs)
{
  const std::string running = MakeJobIn(JobState_Running);
  MakeJobIn(JobState_Pending);
  const std::string succeeded = MakeJobIn(JobState_Success);
  const std::string failedId = MakeJobIn(JobState_Failure);
  MakeJobIn(JobState_Paused);
  MakeJobIn(JobState_Retry);

  unsigned int pending, runningCount, success, failed;
  registry_.GetStatistics(pending, runningCount, success, failed);
  // The six jobs fall into four figures, 2 + 2 + 1 + 1: pending includes the job in retry, and
  // running includes the paused one.
  EXPECT_EQ(2u, pending);
  EXPECT_EQ(2u, runningCount);
  EXPECT_EQ(1u, success);
  EXPECT_EQ(1u, failed);

  std::set<std::string> ids = {"kept"};
  registry_.ListJobs(ids);
  // The six jobs are added to the entry that was already in the set.
  EXPECT_EQ(7u, ids.size());
  EXPECT_EQ(1u, ids.count("kept"));

  std::string output, filename;
  // Differs from the type expected below, so that the check proves that the call has written it.
  MimeType mime = MimeType_Binary;
  EXPECT_TRUE(registry_.GetJobOutput(output, mime, filename, succeeded, "report"));
  EXPECT_EQ("done", output);
  EXPECT_EQ(MimeType_PlainText, mime);
  EXPECT_EQ("report.txt", filename);
  EXPECT_FALSE(registry_.GetJobOutput(output, mime, filename, succeeded, "other"));
  EXPECT_FALSE(registry_.GetJobOutput(output, mime, filename, failedId, "report"));
  EXPECT_FALSE(registry_.GetJobOutput(output, mime, filename, "unknown", "report"));
  EXPECT_TRUE(registry_.DeleteJobOutput(succeeded, "report"));
  EXPECT_FALSE(registry_.DeleteJobOutput(failedId, "report"));

  JobsLogCapture capture;
  // The claim on this job is still held in claims_. Information can be deleted for completed jobs
  // only, and a refusal is logged with the identifier.
  EXPECT_FALSE(registry_.DeleteJobInfo(running));
  EXPECT_FALSE(registry_.DeleteJobInfo("unknown"));
  EXPECT_TRUE(registry_.DeleteJobInfo(succeeded));
  JobState state;
  EXPECT_FALSE(registry_.GetState(state, succeeded));
  const std::vector<std::string> warnings = capture.GetWarningLines();
  EXPECT_TRUE(HasLine(warnings, "Can not delete a job that is not complete: " + running));
  EXPECT_TRUE(HasLine(warnings, "Unknown job to delete: unknown"));
  registry_.CheckInvariants();
}

TEST_F(JobsRegistryTest, SavedAndReloaded)
{
  CompletionObserver observer;
  registry_.SetObserver(observer);

  const std::string pending = MakeJobIn(JobState_Pending);
  const std::string running = MakeJobIn(JobState_Running);
  const std::string succeeded = MakeJobIn(JobState_Success);
  const std::string failedId = MakeJobIn(JobState_Failure);
  const std::string paused = MakeJobIn(JobState_Paused);
  const std::string retry = MakeJobIn(JobState_Retry);
  // Each of the six jobs signals its submission, but a pause or a retry signals neither a success
  // nor a failure.
  EXPECT_EQ(6u, observer.GetSubmitted());
  EXPECT_EQ(1u, observer.GetSuccesses());
  EXPECT_EQ(1u, observer.GetFailures());
  // The observer is local to this test, while the running job ends later, when the fixture
  // destroys claims_. Detached here, the observer is not signaled after its own end.
  registry_.ResetObserver();

  // A running job is saved from its last snapshot, never asked itself.
  Json::Value saved;
  registry_.Serialize(saved);
  EXPECT_EQ("JobsRegistry", saved["Type"].asString());
  ASSERT_EQ(6u, saved["Jobs"].size());
  const Json::Value& item = saved["Jobs"][failedId];
  EXPECT_EQ("Failure", item["State"].asString());
  EXPECT_EQ("Fake", item["Job"]["Type"].asString());
  EXPECT_EQ(ErrorCode_InternalError, item["ErrorCode"].asInt());
  EXPECT_TRUE(item["ErrorDetails"].isString());
  EXPECT_TRUE(item["Runtime"].isUInt());
  EXPECT_EQ("Running", saved["Jobs"][running]["State"].asString());

  FakeJobUnserializer unserializer(probe_);
  JobsRegistry loaded(unserializer, saved, 10);
  const struct
  {
    // Jobs saved as running or in retry come back pending, ready to be claimed. The other four
    // keep their state.
    std::string id;
    JobState state;
  } expected[] = {
      {pending, JobState_Pending},  {running, JobState_Pending}, {succeeded, JobState_Success},
      {failedId, JobState_Failure}, {paused, JobState_Paused},   {retry, JobState_Pending},
  };
  for (const auto& e : expected)
  {
    JobInfo before, after;
    ASSERT_TRUE(registry_.GetJobInfo(before, e.id));
    ASSERT_TRUE(loaded.GetJobInfo(after, e.id));
    EXPECT_EQ(e.state, after.GetState()) << e.id;
    EXPECT_EQ(before.GetCreationTime(), after.GetCreationTime());
    // Compared in whole milliseconds because "Runtime" is saved as an integer, so a finer
    // remainder does not survive the trip.
    EXPECT_EQ(before.GetRuntime().total_milliseconds(), after.GetRuntime().total_milliseconds());
    EXPECT_EQ(before.GetStatus().GetErrorCode(), after.GetStatus().GetErrorCode());
  }
  loaded.CheckInvariants();

  // Saved, reloaded and saved again, the registry reads the same, the
  // last state change times included.
  Json::Value again, third;
  // The comparison starts from the second save, as the first one still says "Running" and "Retry"
  // for jobs that are pending after a reload. From then on, loading and saving must change
  // nothing.
  loaded.Serialize(again);
  JobsRegistry reloaded(unserializer, again, 10);
  reloaded.Serialize(third);
  EXPECT_EQ(again, third);
  EXPECT_EQ(saved["Jobs"][paused]["LastChangeTime"], third["Jobs"][paused]["LastChangeTime"]);

  // A history shorter than the saved completions keeps the last ones in
  // identifier order.
  JobsRegistry shortHistory(unserializer, saved, 1);
  std::set<std::string> ids;
  shortHistory.ListJobs(ids);
  // Of the six saved jobs, the four unfinished ones do not count towards the history. The limit of
  // 1 drops one of the two completed jobs.
  EXPECT_EQ(5u, ids.size());
  EXPECT_EQ(1u, ids.count(std::max(succeeded, failedId)));
}

TEST_F(JobsRegistryTest, UnsavableJobsAreLeftOut)
{
  JobsLogCapture capture;
  // The level is global to the process, so it is set back at the end of the test.
  Logging::EnableTraceLevel(true);

  FakeJob* unsavable = new FakeJob(probe_, [](unsigned int) { return JobStepResult::Success(); });
  // Done before the submission, since the job belongs to the registry afterwards.
  unsavable->SetSerializable(false);
  std::string id;
  registry_.Submit(id, unsavable, 0);
  Submit();

  Json::Value saved;
  registry_.Serialize(saved);
  EXPECT_EQ(1u, saved["Jobs"].size());
  EXPECT_FALSE(saved["Jobs"].isMember(id));
  EXPECT_TRUE(HasLine(capture.GetInfoLines(), "Job backup is not supported for job of type: Fake"));
  Logging::EnableTraceLevel(false);
}

TEST_F(JobsRegistryTest, LoadingRefusesAndSkips)
{
  FakeJobUnserializer unserializer(probe_);
  const std::string good = Submit(3);
  Json::Value saved;
  registry_.Serialize(saved);
  // Each faulty job below is a copy of this valid one with a single member replaced, so a refusal
  // can be put down to that member.
  const Json::Value goodJob = saved["Jobs"][good];

  // Errors in the outer structure refuse the whole source: a wrong or missing "Type", "Jobs"
  // missing or not an object, or a root that is not an object.
  for (const char* json :
       {"{\"Type\": \"Jobs\", \"Jobs\": {}}", "{\"Jobs\": {}}", "{\"Type\": \"JobsRegistry\"}",
        "{\"Type\": \"JobsRegistry\", \"Jobs\": []}", "[]", "null"})
  {
    Json::Value source;
    ASSERT_TRUE(Toolbox::ReadJson(source, json));
    EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { JobsRegistry(unserializer, source, 10); }))
        << json;
  }

  // One malformed job each; the good one loads beside it.
  const struct
  {
    // The values cover a wrong type, an unknown name and a number out of range. For example,
    // 4000000000 fits an unsigned 32-bit integer but not an int, which ends at 2147483647.
    const char* member;
    Json::Value value;
  } faults[] = {
      {"State", "Sleeping"},
      {"State", 1},
      {"Priority", Json::UInt64(4000000000u)},
      {"Priority", "high"},
      {"CreationTime", "yesterday"},
      {"LastChangeTime", Json::nullValue},
      {"Runtime", -1},
      {"Runtime", 2.5},
      {"ErrorCode", Json::UInt64(4000000000u)},
      {"ErrorDetails", 3},
      {"Job", Json::objectValue},
  };
  for (const auto& fault : faults)
  {
    Json::Value source = saved;
    Json::Value bad = goodJob;
    bad[fault.member] = fault.value;
    source["Jobs"]["bad"] = bad;

    JobsLogCapture capture;
    JobsRegistry loaded(unserializer, source, 10);
    std::set<std::string> ids;
    loaded.ListJobs(ids);
    // The good job must be there and the bad one must not: a fault in one job costs that job
    // alone, with a warning.
    EXPECT_EQ(std::set<std::string>{good}, ids) << fault.member;
    const std::vector<std::string> warnings = capture.GetWarningLines();
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                            [](const std::string& line)
                            {
                              return line.find(
                                         "Cannot unserialize one job from previous "
                                         "execution, skipping it: ") == 0;
                            }))
        << fault.member;
  }

  // Without "ErrorCode" and "ErrorDetails"; a runtime beyond the range of
  // int (24 days) still loads.
  Json::Value source = saved;
  source["Jobs"][good].removeMember("ErrorCode");
  source["Jobs"][good].removeMember("ErrorDetails");
  // About 34 days in milliseconds. The value is above 2147483647 but below 4294967295, so it has
  // to be read as unsigned and must not pass through an int.
  source["Jobs"][good]["Runtime"] = Json::UInt(3000000000u);
  source["Jobs"][good]["State"] = "Paused";
  JobsRegistry loaded(unserializer, source, 10);
  JobInfo info;
  ASSERT_TRUE(loaded.GetJobInfo(info, good));
  // The missing members stand for a success without details, and do not make the job malformed.
  EXPECT_EQ(ErrorCode_Success, info.GetStatus().GetErrorCode());
  EXPECT_EQ("", info.GetStatus().GetDetails());
  EXPECT_EQ(3000000000ll, info.GetRuntime().total_milliseconds());
  EXPECT_EQ(3, info.GetPriority());
}

// Throws from every signal.
class ThrowingObserver : public JobsRegistry::IObserver
{
 public:
  explicit ThrowingObserver(std::function<void()> thrower) : thrower_(thrower) {}

  void SignalJobSubmitted(const std::string&) override { thrower_(); }

  void SignalJobSuccess(const std::string&) override { thrower_(); }

  void SignalJobFailure(const std::string&) override { thrower_(); }

 private:
  // Throws whatever the test wants, so that a single class covers exceptions of unrelated types.
  std::function<void()> thrower_;
};

TEST_F(JobsRegistryTest, ThrowingObserverChangesNoOutcome)
{
  const struct
  {
    // One exception of the project, one from the standard library, and one that derives from
    // neither, which only a catch-all handler can stop.
    std::function<void()> thrower;
    const char* text;
  } cases[] = {
      {[] { throw MorvaneException(ErrorCode_NotEnoughMemory); },
       "The server hosting Morvane is running out of memory"},
      {[] { throw std::runtime_error("observer down"); }, "observer down"},
      {[] { throw 7; }, "unknown exception"},
  };

  for (const auto& c : cases)
  {
    // With a history of 1, the second completion must push out the first job. This shows whether
    // the clean-up after a run still happens when the observer has thrown.
    JobsRegistry registry(1);
    ThrowingObserver observer(c.thrower);
    registry.SetObserver(observer);
    JobsLogCapture capture;

    // Submitted once and for all: a caller has no reason to submit again.
    std::string first, second;
    EXPECT_EQ(ErrorCode_Success,
              CodeOf([&] { registry.Submit(first, FakeJob::SucceedingAt(probe_, 0), 1); }));
    // The caller gets its identifier and no error. The exception is logged together with the job
    // concerned.
    EXPECT_TRUE(
        HasLine(capture.GetErrorLines(),
                "The observer of the jobs registry failed for job " + first + ": " + c.text))
        << c.text;
    registry.Submit(second, FakeJob::SucceedingAt(probe_, 0), 0);

    // Both runs complete, and the history keeps its size.
    for (const std::string& id : {first, second})
    {
      JobsRegistry::RunningJob job(registry, 1);
      ASSERT_TRUE(job.IsValid());
      EXPECT_EQ(id, job.GetId());
      job.MarkSuccess();
    }
    JobState state;
    EXPECT_FALSE(registry.GetState(state, first)) << c.text;
    ASSERT_TRUE(registry.GetState(state, second));
    EXPECT_EQ(JobState_Success, state);
    registry.CheckInvariants();
  }
}

// Blocks in the operation that it is armed for, until released: a job call
// of the registry in progress.
class BlockingCallJob : public FakeJob
{
 public:
  enum Call
  {
    // The unarmed state. No operation passes this value to Block, so a job that is not armed never
    // stops.
    Call_None,
    Call_Serialize,
    Call_Reset,
    Call_GetOutput,
    Call_DeleteOutput,
    Call_DeleteAllOutputs
  };

  // Kept apart from the job, which the registry may delete.
  struct Control
  {
    // Atomic because the test thread sets it while another thread calls the job.
    std::atomic<Call> armed{Call_None};
    Gate entered;
    Gate released;
  };

  BlockingCallJob(std::shared_ptr<JobProbe> probe, std::shared_ptr<Control> control)
      : FakeJob(probe, [](unsigned int) { return JobStepResult::Success(); }), control_(control)
  {
  }

  bool Serialize(Json::Value& target) override
  {
    Block(Call_Serialize);
    return FakeJob::Serialize(target);
  }

  void Reset() override
  {
    Block(Call_Reset);
    FakeJob::Reset();
  }

  bool GetOutput(std::string& output, MimeType& mime, std::string& filename,
                 const std::string& key) override
  {
    Block(Call_GetOutput);
    return FakeJob::GetOutput(output, mime, filename, key);
  }

  bool DeleteOutput(const std::string& key) override
  {
    Block(Call_DeleteOutput);
    return FakeJob::DeleteOutput(key);
  }

  void DeleteAllOutputs() override { Block(Call_DeleteAllOutputs); }

 private:
  void Block(Call call)
  {
    // compare_exchange_strong overwrites this copy when the values differ. Success disarms the job
    // in the same step, so only the first matching call blocks and later ones go through.
    Call expected = call;
    if (control_->armed.compare_exchange_strong(expected, Call_None))
    {
      // Opened before the wait: the test thread releases the job only after it has seen that the
      // call was entered.
      control_->entered.Open();
      control_->released.Wait();
    }
  }

  // Shared with the test, which still uses the gates after DeleteJobInfo has removed the job.
  std::shared_ptr<Control> control_;
};

TEST_F(JobsRegistryTest, JobCallsLeaveTheRegistryFree)
{
  const struct
  {
    const char* name;
    // The state the job is put in first, which others must still see while the call is in
    // progress.
    JobState state;
    BlockingCallJob::Call call;
    std::function<bool(JobsRegistry&, const std::string&)> operation;
  } cases[] = {
      // First: its job is then the only pending one.
      {"Serialize", JobState_Pending, BlockingCallJob::Call_Serialize,
       [](JobsRegistry& registry, const std::string& id)
       {
         Json::Value saved;
         registry.Serialize(saved);
         return saved["Jobs"][id]["State"] == "Pending";
       }},
      {"Resubmit", JobState_Failure, BlockingCallJob::Call_Reset,
       [](JobsRegistry& registry, const std::string& id) { return registry.Resubmit(id); }},
      {"GetJobOutput", JobState_Success, BlockingCallJob::Call_GetOutput,
       [](JobsRegistry& registry, const std::string& id)
       {
         std::string output, filename;
         MimeType mime;
         return registry.GetJobOutput(output, mime, filename, id, "report") && output == "done";
       }},
      {"DeleteJobOutput", JobState_Success, BlockingCallJob::Call_DeleteOutput,
       [](JobsRegistry& registry, const std::string& id)
       { return registry.DeleteJobOutput(id, "report"); }},
      {"DeleteJobInfo", JobState_Success, BlockingCallJob::Call_DeleteAllOutputs,
       [](JobsRegistry& registry, const std::string& id) { return registry.DeleteJobInfo(id); }},
  };

  for (const auto& c : cases)
  {
    std::shared_ptr<BlockingCallJob::Control> control =
        std::make_shared<BlockingCallJob::Control>();
    const std::string id = MakeJobIn(c.state, new BlockingCallJob(probe_, control));
    // Armed only now, because the registry may call the job while MakeJobIn brings it into its
    // state, and a block there would stop the test thread itself.
    control->armed = c.call;

    std::future<bool> operation =
        std::async(std::launch::async, [&] { return c.operation(registry_, id); });
    // From here on the operation is known to be inside the job, so what follows really runs during
    // the call.
    ASSERT_TRUE(control->entered.Wait()) << c.name;

    // While the job is called, the registry answers others, and no worker
    // may take the job.
    std::future<JobState> query = std::async(std::launch::async,
                                             [&]
                                             {
                                               // None of the cases uses this state, so a GetState
                                               // that finds no job cannot pass for a right answer.
                                               JobState state = JobState_Running;
                                               registry_.GetState(state, id);
                                               return state;
                                             });
    const bool answered = (query.wait_for(HANG_GUARD) == std::future_status::ready);
    // An expectation and not an assertion, since the test must go on to open the gate below, or
    // the operation would never end.
    EXPECT_TRUE(answered) << c.name;
    // Without an answer the registry is still held, and a claim on this thread could block as
    // well.
    if (answered && c.state == JobState_Pending)
    {
      // The job is pending and alone in the queue, yet it is being serialized, so the claim must
      // come back empty and not run it at the same time.
      JobsRegistry::RunningJob claim(registry_, 1);
      EXPECT_FALSE(claim.IsValid());
    }

    control->released.Open();
    WaitOrAbort(operation, c.name);
    WaitOrAbort(query, c.name);
    // When the query was answered before the release, this is the state from the middle of the
    // call: a job being resubmitted still reads as failed, and one being deleted as successful.
    EXPECT_EQ(c.state, query.get()) << c.name;
    EXPECT_TRUE(operation.get()) << c.name;
    registry_.CheckInvariants();
  }
}

}  // namespace
}  // namespace Morvane
