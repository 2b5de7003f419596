#pragma once

#include "framework/jobs/IJob.h"
#include "framework/jobs/IJobUnserializer.h"
#include "framework/jobs/JobInfo.h"
#include "framework/jobs/JobStatus.h"

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Morvane
{

// The store of every job of the engine: owns the jobs, queues the pending
// ones by priority, keeps those waiting for a retry and a bounded history of
// completed ones, and hands pending jobs to workers through RunningJob. One
// mutex guards everything; the registry never runs a step itself, and never
// calls a job while it runs.
//
// The registry calls a job (to save, reset it or read its outputs) without
// holding its mutex, so code holding a lock of a job may call the registry
// meanwhile. Such code must not call, while it holds that lock, the
// operations that call the same job: Serialize, Resubmit, GetJobOutput,
// DeleteJobOutput and DeleteJobInfo.
class JobsRegistry : public boost::noncopyable
{
 public:
  // Told of every submission and of every completion of a run, with the
  // registry's mutex held: it must not call back into the registry. What it
  // throws is logged and changes nothing: the job stays submitted, or its
  // run completed.
  class IObserver : public boost::noncopyable
  {
   public:
    virtual ~IObserver() {}

    virtual void SignalJobSubmitted(const std::string& jobId) = 0;

    virtual void SignalJobSuccess(const std::string& jobId) = 0;

    virtual void SignalJobFailure(const std::string& jobId) = 0;
  };

 private:
  enum CompletedReason
  {
    CompletedReason_Success = 0,
    CompletedReason_Failure = 1,
    CompletedReason_Canceled = 2
  };

  class JobHandler;

  class JobCall;

  class Waiter;

  struct PriorityComparator
  {
    bool operator()(const JobHandler* a, const JobHandler* b) const;
  };

 public:
  // A worker's claim on one pending job for one run. The outcome marked on
  // it is applied when it is destroyed; without a mark, the job fails.
  class RunningJob : public boost::noncopyable
  {
   public:
    // Claims the pending job of highest priority, waiting for one: without
    // limit when timeout is 0, otherwise at most timeout milliseconds per
    // wait (the claim is then invalid). A job that the registry is calling
    // (saving it) is passed over.
    RunningJob(JobsRegistry& registry, unsigned int timeout);

    // Applies the marked outcome. A pause or cancel scheduled during a run
    // that ends in a retry or an interruption is honoured here.
    ~RunningJob();

    bool IsValid() const { return handler_ != nullptr && job_ != nullptr; }

    // Each of the following throws BadSequenceOfCalls on an invalid claim.
    const std::string& GetId() const;

    int GetPriority() const;

    IJob& GetJob();

    bool IsPauseScheduled();

    bool IsCancelScheduled();

    void MarkSuccess();

    void MarkFailure();

    void MarkCanceled();

    void MarkPause();

    void MarkRetry(unsigned int timeout);

    // The run was cut short by the engine's stop: the job is queued again
    // as it stands, so that a saved registry resumes it.
    void MarkInterrupted();

    // Takes a snapshot of the job (without the mutex) and stores it as its
    // last status.
    void UpdateStatus(ErrorCode code, const std::string& details);

   private:
    void CheckValid() const;

    JobsRegistry& registry_;
    JobHandler* handler_;
    IJob* job_;
    std::string id_;
    int priority_;
    JobState targetState_;
    unsigned int targetRetryTimeout_;
    bool canceled_;
    bool interrupted_;
  };

  explicit JobsRegistry(size_t maxCompletedJobs);

  // Rebuilds a saved registry. A job that cannot be rebuilt is skipped with
  // a warning; a saved form that is not a registry throws BadFileFormat.
  JobsRegistry(IJobUnserializer& unserializer, const Json::Value& s, size_t maxCompletedJobs);

  // Releases the waiters (see ReleaseWaiters), then deletes every job,
  // whatever its state.
  ~JobsRegistry();

  // Takes ownership of job (also on failure) and queues it; id receives its
  // new identifier. A null job throws NullPointer.
  void Submit(std::string& id, IJob* job, int priority);

  void Submit(IJob* job, int priority);

  // Submits, then blocks until the job completes: on success successContent
  // receives its public content; on failure its error code (never Success)
  // and details are thrown. InexistentItem when the job left the history
  // before the wait saw it complete. BadSequenceOfCalls, the job left as it
  // is, once the waiters are released.
  void SubmitAndWait(Json::Value& successContent, IJob* job, int priority);

  // For the stop of the engine: every SubmitAndWait, in progress or to come,
  // whose job has not completed throws BadSequenceOfCalls. Returns once the
  // waiters in progress have left the registry.
  void ReleaseWaiters();

  // Each returns false, with a warning, for an unknown identifier.
  bool SetPriority(const std::string& id, int priority);

  bool Pause(const std::string& id);

  // False also when the job is not paused.
  bool Resume(const std::string& id);

  bool Cancel(const std::string& id);

  // False also when the job has not failed.
  bool Resubmit(const std::string& id);

  // Deletes a completed job; false when unknown or not completed.
  bool DeleteJobInfo(const std::string& id);

  bool GetState(JobState& state, const std::string& id);

  bool GetJobInfo(JobInfo& target, const std::string& id);

  // Adds every identifier to target, which is not cleared.
  void ListJobs(std::set<std::string>& target);

  // False for an unknown job or one not in Success.
  bool GetJobOutput(std::string& output, MimeType& mime, std::string& filename,
                    const std::string& jobId, const std::string& key);

  bool DeleteJobOutput(const std::string& jobId, const std::string& key);

  // Pending and Retry count as pending, Running and Paused as running.
  void GetStatistics(unsigned int& pending, unsigned int& running, unsigned int& success,
                     unsigned int& failed);

  size_t GetMaxCompletedJobs();

  // Trims the history to the new size at once.
  void SetMaxCompletedJobs(size_t n);

  void SetObserver(IObserver& observer);

  void ResetObserver();

  // The saved form: {"Type": "JobsRegistry", "Jobs": {id: saved job}}. Jobs
  // that cannot be saved are left out.
  void Serialize(Json::Value& target);

  // Queues again the jobs waiting for a retry whose time has come. A job of
  // the retry set that is not in Retry stays in the set and makes the call
  // throw BadSequenceOfCalls once every other job has been handled.
  void ScheduleRetries();

  // Throws InternalError when the containers disagree with the states of
  // their jobs.
  void CheckInvariants();

 private:
  typedef std::map<std::string, JobHandler*> JobsIndex;

  void SubmitInternal(std::string& id, std::unique_ptr<JobHandler> handler);

  // SubmitInternal with the mutex held.
  void RegisterHandler(std::string& id, std::unique_ptr<JobHandler> handler);

  // The pending job of highest priority that no job call holds, taken out of
  // the queue; null when there is none.
  JobHandler* TakePendingJob();

  // The handler of id once no job call holds it (the mutex is released while
  // waiting); null when the identifier is unknown.
  JobHandler* FindIdleHandler(boost::mutex::scoped_lock& lock, const std::string& id);

  // Tells the observer, logging what it throws.
  void SignalObserver(void (IObserver::*signal)(const std::string&), const std::string& id);

  void PushPendingJob(JobHandler& handler);

  void RemovePendingJob(const std::string& id);

  void RemoveRetryJob(JobHandler* handler);

  void SetCompletedJob(JobHandler& handler, bool success);

  void MarkRunningAsCompleted(JobHandler& handler, CompletedReason reason);

  void MarkRunningAsRetry(JobHandler& handler, unsigned int timeout);

  void MarkRunningAsPaused(JobHandler& handler);

  void MarkRunningAsInterrupted(JobHandler& handler);

  // Oldest first; a job that a job call holds stops the trimming until the
  // call ends.
  void ForgetOldCompletedJobs();

  void DeleteHandler(JobHandler* handler);

  bool LookupHandler(JobHandler*& handler, const std::string& id);

  // The result of call on the job of id, made as a job call; false when the
  // job is unknown or not in Success.
  bool CallSucceededJob(const std::string& id, const std::function<bool(IJob&)>& call);

  boost::mutex mutex_;
  JobsIndex index_;
  std::vector<JobHandler*> pendingJobs_;  // A heap under PriorityComparator
  std::list<JobHandler*> completedJobs_;  // Oldest first
  std::set<JobHandler*> retryJobs_;
  boost::condition_variable pendingJobAvailable_;
  boost::condition_variable someJobComplete_;
  boost::condition_variable jobCallEnded_;
  boost::condition_variable waiterLeft_;
  size_t maxCompletedJobs_;
  IObserver* observer_;
  size_t waiters_;
  bool waitersReleased_;
};

}  // namespace Morvane
