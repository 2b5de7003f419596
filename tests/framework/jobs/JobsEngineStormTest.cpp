/*
 * Runs engines with several workers and checks what the registry holds once they have stopped. The
 * largest test keeps three kinds of long jobs going, namely endless retries, a set of instances
 * and a sequence still being fed, while other threads submit short jobs, control the listed ones
 * and edit the running ones. Its winding down is ordered: the waiters and the editor finish, the
 * controllers leave, leftover jobs are resumed or canceled, and only then is the engine stopped
 * and the states read. The other two tests stop an engine without jobs and one whose workers all
 * hold unfinished jobs. Stops run on their own thread so that WaitOrAbort can bound them.
 */
#include "framework/jobs/JobsEngine.h"
#include "framework/jobs/LogJobOperation.h"
#include "framework/jobs/SequenceOfOperationsJob.h"
#include "framework/jobs/SetOfInstancesJob.h"
#include "framework/jobs/StringOperationValue.h"
#include "tests/framework/jobs/JobsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

// Concurrent runs of the engine, meant for the thread sanitizer: submissions,
// waits and controls from many threads against several workers, and stops
// of the engine in each of its situations. Every wait is bounded.

namespace Morvane
{
namespace
{

// Many quick instances: runs long enough for a thread to change its
// description and parent resources meanwhile.
class QuickInstancesJob : public SetOfInstancesJob
{
 public:
  // No step leaves anything to release, so the reason of the stop does not matter.
  void Stop(JobStopReason) override {}

  void GetJobType(std::string& target) override { target = "QuickInstances"; }

 protected:
  // Exactly one instance fails, which leaves a trace that the end of the storm can look up without
  // failing the whole job, since the set is made permissive.
  bool HandleInstance(const std::string& instance) override { return instance != "7"; }

  bool HandleTrailingStep() override { return true; }
};

// The engine is returned configured but not started, because the worker count and thread sleep can
// no longer be set afterwards, and so that a test may submit jobs first. The caller owns it.
JobsEngine* MakeEngine(size_t workers)
{
  // The limit on completed jobs is far above what a test submits, so finished jobs stay in the
  // registry and can still be queried by identifier at the end.
  std::unique_ptr<JobsEngine> engine(new JobsEngine(100000));
  engine->SetWorkersCount(workers);
  engine->SetThreadSleep(2);
  return engine.release();
}

TEST(JobsEngineStorm, SubmissionsAndControls)
{
  std::unique_ptr<JobsEngine> engine(MakeEngine(4));
  JobsRegistry& registry = engine->GetRegistry();
  std::shared_ptr<JobProbe> probe = std::make_shared<JobProbe>();
  engine->Start();

  // Jobs that keep asking for retries until they are canceled.
  std::vector<std::string> retrying;
  // Twelve jobs against four workers, with priorities 0 to 2, so there is contention for the
  // workers throughout.
  for (int i = 0; i < 12; i++)
  {
    std::string id;
    // Each step asks to be run again after 1 ms, so such a job never ends by itself.
    registry.Submit(id, new FakeJob(probe, [](unsigned int) { return JobStepResult::Retry(1); }),
                    i % 3);
    retrying.push_back(id);
  }

  // A set of instances whose guarded fields change while it runs.
  QuickInstancesJob* instances = new QuickInstancesJob;
  // Without this, the failure of instance "7" would fail the job, and its success could not be
  // expected.
  instances->SetPermissive(true);
  for (int i = 0; i < 300; i++)
  {
    instances->AddInstance(std::to_string(i));
  }
  instances->AddTrailingStep();
  std::string instancesId;
  // The raw pointer is still used after this, by the editing thread and by the last checks, which
  // relies on the registry keeping the job once it has completed.
  registry.Submit(instancesId, instances, 0);

  // A sequence fed by a producer while it runs.
  SequenceOfOperationsJob* sequence = new SequenceOfOperationsJob;
  {
    // The lock lives in its own block so that it is released before the sequence is submitted and
    // a worker needs it.
    SequenceOfOperationsJob::Lock lock(*sequence);
    // Once its operations are done, the sequence waits up to 20 ms for more. The producer below
    // may therefore come in time or too late, and both are accepted.
    lock.SetTrailingOperationTimeout(20);
    lock.AddInput(lock.AddOperation(new LogJobOperation), StringOperationValue("first"));
  }
  std::string sequenceId;
  registry.Submit(sequenceId, sequence, 0);

  // Written by this thread and read by the controllers, hence atomic.
  std::atomic<bool> stopControls(false);
  // The waiters only count surprises here; the total is checked once, after all of them have
  // ended.
  std::atomic<unsigned int> unexpected(0);

  std::vector<std::future<void>> threads;
  for (int t = 0; t < 6; t++)
  {
    // The loop variable is captured by value, since it changes while the thread runs.
    threads.push_back(std::async(std::launch::async,
                                 [&registry, probe, &unexpected, t]
                                 {
                                   for (unsigned int i = 0; i < 15; i++)
                                   {
                                     // Varies the length of the jobs from 1 to 4 steps. For t = 5
                                     // and i = 14, last is 19 % 4 = 3, so the content must report
                                     // 4 steps.
                                     const unsigned int last = (i + t) % 4;
                                     try
                                     {
                                       Json::Value content;
                                       registry.SubmitAndWait(
                                           content, FakeJob::SucceedingAt(probe, last), t);
                                       if (content["Steps"].asUInt() != last + 1)
                                       {
                                         unexpected++;
                                       }
                                     }
                                     catch (MorvaneException& e)
                                     {
                                       // SubmitAndWait throws when the job fails. Cancellation by
                                       // a controller is the one failure that can be expected
                                       // here.
                                       if (e.GetErrorCode() != ErrorCode_CanceledJob)
                                       {
                                         unexpected++;
                                       }
                                     }
                                   }
                                 }));
  }

  std::vector<std::future<void>> controls;
  for (int t = 0; t < 2; t++)
  {
    controls.push_back(std::async(std::launch::async,
                                  [&registry, &stopControls, t]
                                  {
                                    // Seeded by the thread's number, so that the two controllers
                                    // draw different sequences that are the same in each run; the
                                    // interleaving still varies.
                                    std::mt19937 random(t);
                                    while (!stopControls)
                                    {
                                      // This list is a snapshot: a job may complete before its
                                      // turn comes, so the results of the controls are ignored.
                                      std::set<std::string> ids;
                                      registry.ListJobs(ids);
                                      for (const std::string& id : ids)
                                      {
                                        // Resume has two cases out of eight and Pause one, so that
                                        // paused jobs tend to get going again and the waiters make
                                        // progress.
                                        switch (random() % 8)
                                        {
                                          case 0:
                                            registry.Pause(id);
                                            break;
                                          case 1:
                                          case 2:
                                            registry.Resume(id);
                                            break;
                                          case 3:
                                            registry.SetPriority(id,
                                                                 static_cast<int>(random() % 5));
                                            break;
                                          case 4:
                                          {
                                            JobInfo info;
                                            if (registry.GetJobInfo(info, id))
                                            {
                                              Json::Value formatted;
                                              info.Format(formatted);
                                            }
                                            break;
                                          }
                                          case 5:
                                          {
                                            Json::Value saved;
                                            registry.Serialize(saved);
                                            break;
                                          }
                                          case 6:
                                            // A second draw makes cancellation rare, 1 in 8 * 16 =
                                            // 128 draws, so that most jobs can run to their end.
                                            if (random() % 16 == 0)
                                            {
                                              registry.Cancel(id);
                                            }
                                            break;
                                          default:
                                          {
                                            unsigned int a, b, c, d;
                                            registry.GetStatistics(a, b, c, d);
                                            break;
                                          }
                                        }
                                      }
                                    }
                                  }));
  }

  std::future<void> changes = std::async(
      std::launch::async,
      [instances, sequence]
      {
        for (int i = 0; i < 200; i++)
        {
          instances->SetDescription("description " + std::to_string(i));
          // Only ten distinct names are added, "parent 0" to "parent 9", twenty times each.
          // Duplicates must not pile up, as the count at the end shows.
          instances->AddParentResource("parent " + std::to_string(i % 10));
          Json::Value content(Json::objectValue);
          try
          {
            // The lock ends with the try block, so it is no longer held when the trailing sleep is
            // awakened below.
            SequenceOfOperationsJob::Lock lock(*sequence);
            if (!lock.IsDone())
            {
              lock.AddInput(lock.AddOperation(new LogJobOperation), StringOperationValue("more"));
            }
          }
          catch (MorvaneException&)
          {
            // Refused once the operation was passed.
          }
          sequence->AwakeTrailingSleep();
        }
      });

  // The waiters must be joined while the controllers still run: a short job left paused gets its
  // waiter out only through a later Resume or Cancel.
  for (std::future<void>& thread : threads)
  {
    WaitOrAbort(thread, "a waiter of the storm");
  }
  WaitOrAbort(changes, "the changes of running jobs");
  stopControls = true;
  for (std::future<void>& control : controls)
  {
    WaitOrAbort(control, "a controller of the storm");
  }

  // Whatever the controllers left paused resumes; the retrying jobs end
  // canceled.
  std::set<std::string> ids;
  // Nothing is submitted any more, so this list is final: 12 retrying jobs, the set, the sequence
  // and 6 * 15 = 90 short jobs. It is used again for the checks after the stop.
  registry.ListJobs(ids);
  for (const std::string& id : ids)
  {
    registry.Resume(id);
  }
  for (const std::string& id : retrying)
  {
    registry.Cancel(id);
  }
  // A running job whose pause a controller scheduled pauses only once its step ends, after the
  // resumes above: it is resumed again then. The controllers may have canceled any job.
  const auto resumedUntilCompleted = [&registry](const std::string& id)
  {
    // The predicate acts as well as tests: on seeing a paused job it resumes it and returns false,
    // which keeps the wait going. Failure also ends the wait, since that is the state of a
    // canceled job.
    return WaitForState(registry, id,
                        [&registry, &id](JobState state)
                        {
                          if (state == JobState_Paused)
                          {
                            registry.Resume(id);
                          }
                          return state == JobState_Success || state == JobState_Failure;
                        });
  };
  EXPECT_TRUE(resumedUntilCompleted(instancesId));
  EXPECT_TRUE(resumedUntilCompleted(sequenceId));
  for (const std::string& id : retrying)
  {
    EXPECT_TRUE(WaitForState(registry, id, JobState_Failure));
  }

  std::future<void> stop = std::async(std::launch::async, [&engine] { engine->Stop(); });
  WaitOrAbort(stop, "the stop after the storm");

  EXPECT_EQ(0u, unexpected.load());
  registry.CheckInvariants();
  for (const std::string& id : ids)
  {
    JobInfo info;
    ASSERT_TRUE(registry.GetJobInfo(info, id));
    // Every job was waited for above, directly or by its submitter, so none may be left pending,
    // paused or awaiting a retry.
    EXPECT_TRUE(info.GetState() == JobState_Success || info.GetState() == JobState_Failure)
        << id << " is " << EnumerationToString(info.GetState());
    if (info.GetState() == JobState_Failure)
    {
      EXPECT_NE(ErrorCode_Success, info.GetStatus().GetErrorCode()) << id;
    }
  }
  JobState state;
  ASSERT_TRUE(registry.GetState(state, instancesId));
  // If the set was canceled, it may not have reached instance "7", so the check holds only for a
  // success.
  if (state == JobState_Success)
  {
    EXPECT_TRUE(instances->IsFailedInstance("7"));
  }
  // The parents were added by the editing thread whether or not the set was still running, so this
  // holds even if the set was canceled.
  EXPECT_EQ(10u, instances->GetParentResources().size());
}

// No job is ever submitted, so the stop has to reach workers that have nothing to run.
TEST(JobsEngineStorm, StopWhileIdle)
{
  std::unique_ptr<JobsEngine> engine(MakeEngine(3));
  engine->Start();
  std::future<void> stop = std::async(std::launch::async, [&engine] { engine->Stop(); });
  WaitOrAbort(stop, "the stop of an idle engine");
}

TEST(JobsEngineStorm, StopDuringAndBetweenSteps)
{
  const size_t gated = 3;
  const size_t free = 3;
  // One worker per job, so that each job is held by a worker and none stays in the queue.
  std::unique_ptr<JobsEngine> engine(MakeEngine(gated + free));
  JobsRegistry& registry = engine->GetRegistry();

  Gate gate;
  std::vector<std::shared_ptr<JobProbe>> probes;
  std::vector<std::string> ids;
  for (size_t i = 0; i < gated + free; i++)
  {
    std::shared_ptr<JobProbe> probe = std::make_shared<JobProbe>();
    const bool waits = (i < gated);
    std::string id;
    registry.Submit(id,
                    new FakeJob(probe,
                                [&gate, waits](unsigned int)
                                {
                                  if (waits)
                                  {
                                    gate.Wait();
                                  }
                                  // Continue is returned each time, so the jobs never complete and
                                  // stay open to the stop.
                                  return JobStepResult::Continue();
                                }),
                    0);
    probes.push_back(probe);
    ids.push_back(id);
  }

  engine->Start();
  // A job that no worker had taken would be pending anyway and prove nothing, so each must have
  // begun a step. The step is recorded before the gate is waited on, so this returns for the gated
  // jobs too.
  for (const std::shared_ptr<JobProbe>& probe : probes)
  {
    ASSERT_TRUE(probe->WaitForSteps(1));
  }

  // Three workers are inside a step, three between steps.
  std::future<void> stop = std::async(std::launch::async, [&engine] { engine->Stop(); });
  // The stop waits for steps in progress, so it can return only once the gate lets the three held
  // steps end.
  gate.Open();
  WaitOrAbort(stop, "the stop of a busy engine");

  Json::Value saved;
  registry.Serialize(saved);
  for (size_t i = 0; i < ids.size(); i++)
  {
    JobInfo info;
    ASSERT_TRUE(registry.GetJobInfo(info, ids[i]));
    EXPECT_EQ(JobState_Pending, info.GetState()) << i;
    // A job put back by the stop of the engine is to go on later, so its own Stop must not be
    // called.
    EXPECT_TRUE(probes[i]->GetStops().empty()) << i;
    EXPECT_EQ("Pending", saved["Jobs"][ids[i]]["State"].asString());
  }
  registry.CheckInvariants();
}

}  // namespace
}  // namespace Morvane
