#include "framework/jobs/GenericJobUnserializer.h"
#include "framework/jobs/JobsEngine.h"
#include "framework/jobs/SequenceOfOperationsJob.h"
#include "tests/framework/jobs/JobsTestSupport.h"

#include <gtest/gtest.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

// What a stop of the engine leaves behind: no caller blocked, no step left
// waiting, the unfinished jobs pending in the saved registry. Every wait is
// bounded.

namespace Morvane
{
namespace
{

// Records the identifiers of the submissions; they are signalled with the
// registry's mutex held, before the submitter can wait.
class SubmissionObserver : public CompletionObserver
{
 public:
  void SignalJobSubmitted(const std::string& jobId) override
  {
    CompletionObserver::SignalJobSubmitted(jobId);
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(jobId);
    changed_.notify_all();
  }

  // The identifiers, once count submissions were seen (bounded wait).
  std::vector<std::string> WaitForSubmissions(size_t count)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, HANG_GUARD, [&] { return ids_.size() >= count; }));
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> ids_;
};

std::future<void> SubmitAndWaitAsync(JobsRegistry& registry, IJob* job)
{
  return std::async(std::launch::async,
                    [&registry, job]
                    {
                      Json::Value content;
                      registry.SubmitAndWait(content, job, 0);
                    });
}

void ExpectPendingWhenSaved(JobsRegistry& registry, const std::vector<std::string>& ids)
{
  Json::Value saved;
  registry.Serialize(saved);
  for (const std::string& id : ids)
  {
    EXPECT_EQ("Pending", saved["Jobs"][id]["State"].asString()) << id;
  }
}

TEST(JobsEngineStop, WaitersReturnWithTheirJobsPending)
{
  std::unique_ptr<JobsEngine> engine(new JobsEngine(10));
  engine->SetWorkersCount(1);
  engine->SetThreadSleep(2);
  SubmissionObserver observer;
  engine->GetRegistry().SetObserver(observer);
  engine->Start();

  // The one worker runs the first job, whose step waits for the gate; the
  // second job waits in the queue.
  Gate gate;
  std::shared_ptr<JobProbe> running = std::make_shared<JobProbe>();
  std::future<void> first =
      SubmitAndWaitAsync(engine->GetRegistry(), new FakeJob(running,
                                                            [&gate](unsigned int)
                                                            {
                                                              gate.Wait();
                                                              return JobStepResult::Continue();
                                                            }));
  ASSERT_TRUE(running->WaitForSteps(1));
  std::future<void> second =
      SubmitAndWaitAsync(engine->GetRegistry(), FakeJob::SucceedingAt(running, 0));
  std::vector<std::string> ids = observer.WaitForSubmissions(2);

  std::future<void> stop = std::async(std::launch::async, [&engine] { engine->Stop(); });
  gate.Open();
  WaitOrAbort(stop, "the stop of an engine with waiters");

  // A caller that comes after the stop does not wait either.
  std::future<void> late =
      SubmitAndWaitAsync(engine->GetRegistry(), FakeJob::SucceedingAt(running, 0));
  WaitOrAbort(late, "a waiter after the stop");
  ids = observer.WaitForSubmissions(3);
  ExpectPendingWhenSaved(engine->GetRegistry(), ids);

  // Stop() returned once the waiters had left: the registry may go.
  engine.reset();
  WaitOrAbort(first, "the waiter of a running job");
  WaitOrAbort(second, "the waiter of a pending job");
  for (std::future<void>* waiter : {&first, &second, &late})
  {
    EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([waiter] { waiter->get(); }));
  }
  EXPECT_EQ(0u, observer.GetFailures());
}

TEST(JobsEngineStop, ReplacedRegistryReleasesItsWaiter)
{
  JobsEngine engine(10);
  SubmissionObserver observer;
  engine.GetRegistry().SetObserver(observer);

  // Never started: nothing runs the job.
  std::shared_ptr<JobProbe> probe = std::make_shared<JobProbe>();
  std::future<void> waiter =
      SubmitAndWaitAsync(engine.GetRegistry(), FakeJob::SucceedingAt(probe, 0));
  observer.WaitForSubmissions(1);

  Json::Value empty;
  empty["Type"] = "JobsRegistry";
  empty["Jobs"] = Json::objectValue;
  FakeJobUnserializer unserializer(probe);
  engine.LoadRegistryFromJson(unserializer, empty);

  WaitOrAbort(waiter, "the waiter of a deleted registry");
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { waiter.get(); }));
  EXPECT_EQ(0u, probe->GetSteps());
}

// Tells when a step begins, before the sequence takes its own mutex.
class SteppedSequenceJob : public SequenceOfOperationsJob
{
 public:
  explicit SteppedSequenceJob(std::shared_ptr<JobProbe> probe) : probe_(probe) {}

  SteppedSequenceJob(std::shared_ptr<JobProbe> probe, IJobUnserializer& unserializer,
                     const Json::Value& serialized)
      : SequenceOfOperationsJob(unserializer, serialized), probe_(probe)
  {
  }

  JobStepResult Step(const std::string& jobId) override
  {
    probe_->RecordStep();
    return SequenceOfOperationsJob::Step(jobId);
  }

 private:
  std::shared_ptr<JobProbe> probe_;
};

// Rebuilds sequences as SteppedSequenceJob.
class SteppedSequenceUnserializer : public GenericJobUnserializer
{
 public:
  explicit SteppedSequenceUnserializer(std::shared_ptr<JobProbe> probe) : probe_(probe) {}

  IJob* UnserializeJob(const Json::Value& source) override
  {
    return new SteppedSequenceJob(probe_, *this, source);
  }

 private:
  std::shared_ptr<JobProbe> probe_;
};

TEST(JobsEngineStop, StopWakesTheTrailingWait)
{
  const unsigned int longest = 2147483647;  // Milliseconds: 24.8 days

  for (bool loaded : {false, true})
  {
    std::shared_ptr<JobProbe> probe = std::make_shared<JobProbe>();
    JobsEngine engine(10);
    engine.SetWorkersCount(1);
    engine.SetThreadSleep(2);

    // Without operations, the first step goes straight to the trailing wait.
    std::unique_ptr<SteppedSequenceJob> job(new SteppedSequenceJob(probe));
    {
      SequenceOfOperationsJob::Lock lock(*job);
      lock.SetTrailingOperationTimeout(longest);
    }
    std::string id;
    if (loaded)
    {
      JobsRegistry source(10);
      source.Submit(id, job.release(), 0);
      Json::Value saved;
      source.Serialize(saved);
      SteppedSequenceUnserializer unserializer(probe);
      engine.LoadRegistryFromJson(unserializer, saved);
    }
    else
    {
      engine.GetRegistry().Submit(id, job.release(), 0);
    }

    engine.Start();
    ASSERT_TRUE(probe->WaitForSteps(1));
    std::future<void> stop = std::async(std::launch::async, [&engine] { engine.Stop(); });
    WaitOrAbort(stop, "the stop of an engine in a trailing wait");

    // Not over: the job waits again after a restart.
    ExpectPendingWhenSaved(engine.GetRegistry(), {id});
    Json::Value saved;
    engine.GetRegistry().Serialize(saved);
    EXPECT_EQ(longest, saved["Jobs"][id]["Job"]["TrailingTimeout"].asUInt()) << loaded;
    EXPECT_EQ(1u, probe->GetSteps());
  }
}

// Only the trailing wait is stoppable: any other wait of a step is waited
// for, since cutting it short could leave the step's work half done.
TEST(JobsEngineStop, OtherWaitsOfAStepAreWaitedFor)
{
  std::shared_ptr<JobProbe> probe = std::make_shared<JobProbe>();
  Gate entered;
  boost::mutex mutex;
  boost::condition_variable changed;
  bool released = false;
  bool interrupted = false;

  JobsEngine engine(10);
  engine.SetWorkersCount(1);
  engine.SetThreadSleep(2);
  std::string id;
  engine.GetRegistry().Submit(id,
                              new FakeJob(probe,
                                          [&](unsigned int)
                                          {
                                            entered.Open();
                                            boost::unique_lock<boost::mutex> lock(mutex);
                                            try
                                            {
                                              changed.timed_wait(lock,
                                                                 boost::posix_time::seconds(30),
                                                                 [&] { return released; });
                                            }
                                            catch (boost::thread_interrupted&)
                                            {
                                              interrupted = true;
                                              changed.notify_all();
                                              throw;
                                            }
                                            return JobStepResult::Success();
                                          }),
                              0);
  engine.Start();
  ASSERT_TRUE(entered.Wait());

  std::future<void> stop = std::async(std::launch::async, [&engine] { engine.Stop(); });
  {
    // A stop that cut the wait short would do so within a few thread sleeps.
    boost::unique_lock<boost::mutex> lock(mutex);
    EXPECT_FALSE(
        changed.timed_wait(lock, boost::posix_time::seconds(2), [&] { return interrupted; }));
    released = true;
    changed.notify_all();
  }
  WaitOrAbort(stop, "the stop of an engine whose step waits");

  EXPECT_EQ(std::vector<JobStopReason>{JobStopReason_Success}, probe->GetStops());
  Json::Value saved;
  engine.GetRegistry().Serialize(saved);
  EXPECT_EQ("Success", saved["Jobs"][id]["State"].asString());
}

}  // namespace
}  // namespace Morvane
