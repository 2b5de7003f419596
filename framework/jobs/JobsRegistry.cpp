/*
 * Keeps the records of jobs, moves them through their states and hands pending ones to workers.
 * index_ owns the handlers, while the heap of pending jobs, the set of retries and the history of
 * completed jobs borrow pointers to them; one mutex guards them. A job enters through
 * RegisterHandler, is claimed by the constructor of RunningJob, runs without the mutex and gets
 * its next state in that claim's destructor. Calls to a registered job that is not running go
 * through JobCall, which releases the mutex meanwhile; the methods that make them find the job
 * with FindIdleHandler and trim the history afterwards.
 */
#include "framework/jobs/JobsRegistry.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SerializationToolbox.h"
#include "framework/core/Toolbox.h"
#include "framework/jobs/JobsToolbox.h"

#include <algorithm>

namespace Morvane
{

// The registry's record of one job. Every field is guarded by the
// registry's mutex.
class JobsRegistry::JobHandler : public boost::noncopyable
{
 public:
  // A new job, Pending, with a new identifier.
  JobHandler(std::unique_ptr<IJob> job, int priority)
      : id_(Toolbox::GenerateUuid()),
        state_(JobState_Pending),
        job_(std::move(job)),
        priority_(priority),
        creationTime_(JobsToolbox::Now()),
        lastStateChangeTime_(creationTime_),
        runtime_(0, 0, 0),
        retryTime_(creationTime_),
        pauseScheduled_(false),
        cancelScheduled_(false),
        inCall_(false)
  {
    // Tested before the first use of the job; when the constructor throws, here or in a call of
    // the job, job_ deletes the job.
    if (job_ == nullptr)
    {
      throw MorvaneException(ErrorCode_NullPointer);
    }
    job_->GetJobType(jobType_);
    job_->Start();
    lastStatus_ = JobStatus(ErrorCode_Success, "", *job_);
  }

  // A job of a saved registry, in its saved state.
  JobHandler(IJobUnserializer& unserializer, const std::string& id, const Json::Value& source)
      : id_(id),
        state_(StringToJobState(SerializationToolbox::ReadString(source, "State"))),
        priority_(JobsToolbox::ReadInteger(source, "Priority")),
        creationTime_(
            JobsToolbox::ParseTime(SerializationToolbox::ReadString(source, "CreationTime"))),
        lastStateChangeTime_(
            JobsToolbox::ParseTime(SerializationToolbox::ReadString(source, "LastChangeTime"))),
        runtime_(boost::posix_time::milliseconds(ReadRuntime(source))),
        retryTime_(creationTime_),
        pauseScheduled_(false),
        cancelScheduled_(false),
        inCall_(false)
  {
    job_.reset(unserializer.UnserializeJob(source["Job"]));
    if (job_ == nullptr)
    {
      throw MorvaneException(ErrorCode_NullPointer);
    }
    job_->GetJobType(jobType_);
    job_->Start();

    const ErrorCode code =
        source.isMember("ErrorCode")
            ? static_cast<ErrorCode>(JobsToolbox::ReadInteger(source, "ErrorCode"))
            : ErrorCode_Success;
    const std::string details = source.isMember("ErrorDetails")
                                    ? SerializationToolbox::ReadString(source, "ErrorDetails")
                                    : std::string();
    lastStatus_ = JobStatus(code, details, *job_);
  }

  const std::string& GetId() const { return id_; }

  IJob& GetJob() const { return *job_; }

  const std::string& GetJobType() const { return jobType_; }

  JobState GetState() const { return state_; }

  // Clears both scheduled flags and touches the times.
  void SetState(JobState state)
  {
    // A request for a pause or a cancel ends with the state it was made in, so the destructor of
    // RunningJob must read the flags before it changes the state.
    state_ = state;
    pauseScheduled_ = false;
    cancelScheduled_ = false;
    Touch();
  }

  void SetRetryState(unsigned int timeout)
  {
    if (state_ != JobState_Running)
    {
      throw MorvaneException(ErrorCode_BadSequenceOfCalls);
    }
    SetState(JobState_Retry);
    retryTime_ = JobsToolbox::Now() + boost::posix_time::milliseconds(timeout);
  }

  // While Running, the interval since the last change counts as runtime;
  // the interval that ends with the entry into Running (the wait in the
  // queue) counts too, since the state is assigned first.
  void Touch()
  {
    // A job queued for 5 s gets those 5 s on entering Running; a 10 s step then adds 10 s when
    // UpdateStatus() touches it, 15 s in total. The stretch from that touch to the next state adds
    // nothing, because state_ is no longer Running by then.
    const boost::posix_time::ptime now = JobsToolbox::Now();
    // A clock set back, or a last time that is not a date, must not reach the sum.
    if (state_ == JobState_Running && !lastStateChangeTime_.is_special() &&
        now > lastStateChangeTime_)
    {
      runtime_ += now - lastStateChangeTime_;
    }
    lastStateChangeTime_ = now;
  }

  int GetPriority() const { return priority_; }

  void SetPriority(int priority) { priority_ = priority; }

  const boost::posix_time::ptime& GetCreationTime() const { return creationTime_; }

  const boost::posix_time::ptime& GetLastStateChangeTime() const { return lastStateChangeTime_; }

  void SetLastStateChangeTime(const boost::posix_time::ptime& time) { lastStateChangeTime_ = time; }

  const boost::posix_time::time_duration& GetRuntime() const { return runtime_; }

  void ResetRuntime() { runtime_ = boost::posix_time::time_duration(0, 0, 0); }

  bool IsRetryReady(const boost::posix_time::ptime& now) const { return now >= retryTime_; }

  bool IsPauseScheduled() const { return pauseScheduled_; }

  void SchedulePause() { pauseScheduled_ = true; }

  bool IsCancelScheduled() const { return cancelScheduled_; }

  void ScheduleCancel() { cancelScheduled_ = true; }

  JobStatus& GetLastStatus() { return lastStatus_; }

  void SetLastStatus(const JobStatus& status) { lastStatus_ = status; }

  // A job call of the registry holds the job (see JobCall).
  bool IsInCall() const { return inCall_; }

  void SetInCall(bool inCall) { inCall_ = inCall; }

  // The members of the saved form but "Job".
  void WriteSavedForm(Json::Value& target) const
  {
    const int64_t milliseconds = runtime_.is_special() ? 0 : runtime_.total_milliseconds();
    target["State"] = EnumerationToString(state_);
    target["Priority"] = priority_;
    target["CreationTime"] = JobsToolbox::FormatTime(creationTime_);
    target["LastChangeTime"] = JobsToolbox::FormatTime(lastStateChangeTime_);
    target["Runtime"] = static_cast<Json::UInt>(milliseconds);
    target["ErrorCode"] = static_cast<int>(lastStatus_.GetErrorCode());
    target["ErrorDetails"] = lastStatus_.GetDetails();
  }

 private:
  // Written as an unsigned 32-bit number of milliseconds, which may exceed
  // the range of int.
  static unsigned int ReadRuntime(const Json::Value& source)
  {
    // A missing member reads as null and is refused by the type test, as is a real such as 5.0,
    // which isUInt() alone would accept. 3000000000 passes, though it is above the int limit of
    // 2147483647; -1 does not.
    const Json::Value& runtime = source["Runtime"];
    if ((runtime.type() != Json::intValue && runtime.type() != Json::uintValue) ||
        !runtime.isUInt())
    {
      throw MorvaneException(ErrorCode_BadFileFormat,
                             "Unsigned integer value expected in field: Runtime", true);
    }
    return runtime.asUInt();
  }

  std::string id_;
  JobState state_;
  std::string jobType_;
  std::unique_ptr<IJob> job_;
  int priority_;
  boost::posix_time::ptime creationTime_;
  boost::posix_time::ptime lastStateChangeTime_;
  boost::posix_time::time_duration runtime_;
  boost::posix_time::ptime retryTime_;
  bool pauseScheduled_;
  bool cancelScheduled_;
  bool inCall_;
  JobStatus lastStatus_;
};

// A call of the registry to a job that is not running, made without the
// registry's mutex so that code holding a lock of the job may call the
// registry meanwhile. While it lasts the job is neither claimed, called
// again nor deleted.
class JobsRegistry::JobCall : public boost::noncopyable
{
 public:
  // lock holds the registry's mutex, which is released until the end of the
  // call; no other call holds the handler.
  JobCall(JobsRegistry& registry, boost::mutex::scoped_lock& lock, JobHandler& handler)
      : registry_(registry), lock_(lock), handler_(handler)
  {
    // Set before the mutex is released, so no thread can see the job free in between.
    handler_.SetInCall(true);
    lock_.unlock();
  }

  // Takes the mutex again and gives the job back to the others. Trimming the
  // history is left to the caller, which may still need the handler.
  ~JobCall()
  {
    // Runs also when the job's method throws, so the caller holds its lock again whichever way the
    // call ends.
    lock_.lock();
    handler_.SetInCall(false);
    registry_.jobCallEnded_.notify_all();
    if (handler_.GetState() == JobState_Pending)
    {
      // The signal sent when the job was queued may have woken a worker that had to pass over it,
      // so a new one is due.
      registry_.pendingJobAvailable_.notify_one();
    }
  }

 private:
  JobsRegistry& registry_;
  boost::mutex::scoped_lock& lock_;
  JobHandler& handler_;
};

// Counts a caller of SubmitAndWait for as long as it may wait on the
// registry; built and destroyed with the mutex held.
class JobsRegistry::Waiter : public boost::noncopyable
{
 public:
  explicit Waiter(JobsRegistry& registry) : registry_(registry) { registry_.waiters_++; }

  ~Waiter()
  {
    registry_.waiters_--;
    registry_.waiterLeft_.notify_all();
  }

 private:
  JobsRegistry& registry_;
};

// A smaller priority sorts lower, so the front of the heap has the highest: among 1, 5 and 3 the
// job with 5 is taken first. Jobs of equal priority come out in no promised order.
bool JobsRegistry::PriorityComparator::operator()(const JobHandler* a, const JobHandler* b) const
{
  return a->GetPriority() < b->GetPriority();
}

namespace
{
const char* GetReasonText(int reason)
{
  switch (reason)
  {
    case 0:
      return "success";
    case 1:
      return "failure";
    case 2:
      return "cancel";
    default:
      throw MorvaneException(ErrorCode_InternalError);
  }
}
}  // namespace

JobsRegistry::JobsRegistry(size_t maxCompletedJobs)
    : maxCompletedJobs_(maxCompletedJobs), observer_(nullptr), waiters_(0), waitersReleased_(false)
{
}

// The jobs that can be read are registered like new ones, in the order of getMemberNames().
// Completed jobs fill the history in that order too, so with room for two, a third one pushes out
// the first.
JobsRegistry::JobsRegistry(IJobUnserializer& unserializer, const Json::Value& s,
                           size_t maxCompletedJobs)
    : maxCompletedJobs_(maxCompletedJobs), observer_(nullptr), waiters_(0), waitersReleased_(false)
{
  if (SerializationToolbox::ReadString(s, "Type") != "JobsRegistry" || !s.isMember("Jobs") ||
      s["Jobs"].type() != Json::objectValue)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  const Json::Value& jobs = s["Jobs"];
  try
  {
    for (const std::string& name : jobs.getMemberNames())
    {
      std::unique_ptr<JobHandler> handler;
      // A job that cannot be read costs that job alone; exceptions of other types reach the outer
      // handler and end the load.
      try
      {
        handler.reset(new JobHandler(unserializer, name, jobs[name]));
      }
      catch (MorvaneException& e)
      {
        LOG(WARNING) << "Cannot unserialize one job from previous execution, "
                     << "skipping it: " << e.What();
        continue;
      }
      catch (Json::Exception&)
      {
        // The JSON library's refusals (a number out of range, say) are a
        // malformed saved job like any other.
        LOG(WARNING) << "Cannot unserialize one job from previous execution, "
                     << "skipping it: " << EnumerationToString(ErrorCode_BadFileFormat);
        continue;
      }

      // Read now because registration sets the state again, which overwrites this time with the
      // present.
      const boost::posix_time::ptime lastChange = handler->GetLastStateChangeTime();
      std::string id;
      SubmitInternal(id, std::move(handler));

      // The job may already have left a history that is too short.
      boost::mutex::scoped_lock lock(mutex_);
      JobsIndex::iterator found = index_.find(id);
      if (found != index_.end())
      {
        found->second->SetLastStateChangeTime(lastChange);
      }
    }
  }
  catch (...)
  {
    // The destructor does not run for a registry whose constructor throws, so the handlers owned
    // by index_ must be deleted here.
    for (JobsIndex::value_type& item : index_)
    {
      delete item.second;
    }
    throw;
  }
}

JobsRegistry::~JobsRegistry()
{
  // Nobody may be left waiting on a condition that is about to vanish.
  ReleaseWaiters();

  // Going through index_ meets each job once; the other containers borrow the same pointers.
  for (JobsIndex::value_type& item : index_)
  {
    delete item.second;
  }
}

// Needs the mutex held. Unlike FindIdleHandler() it returns a job even while a JobCall holds it,
// which suits callers that change the record and do not call the job.
bool JobsRegistry::LookupHandler(JobHandler*& handler, const std::string& id)
{
  JobsIndex::iterator found = index_.find(id);
  if (found == index_.end())
  {
    LOG(WARNING) << "Unknown job: " << id;
    return false;
  }
  handler = found->second;
  return true;
}

// Needs the mutex held. The caller sets the state to Pending under the same hold, since queue and
// state must agree once the mutex is free.
void JobsRegistry::PushPendingJob(JobHandler& handler)
{
  pendingJobs_.push_back(&handler);
  std::push_heap(pendingJobs_.begin(), pendingJobs_.end(), PriorityComparator());
  pendingJobAvailable_.notify_one();
}

// Needs the mutex held, and returns null when the queue is empty or a JobCall holds each job in
// it. The job taken is still marked Pending until the caller changes its state.
JobsRegistry::JobHandler* JobsRegistry::TakePendingJob()
{
  if (pendingJobs_.empty())
  {
    return nullptr;
  }

  if (!pendingJobs_.front()->IsInCall())
  {
    std::pop_heap(pendingJobs_.begin(), pendingJobs_.end(), PriorityComparator());
    JobHandler* taken = pendingJobs_.back();
    pendingJobs_.pop_back();
    return taken;
  }

  // The top is held by a job call: the best of the others, if any.
  std::vector<JobHandler*>::iterator best = pendingJobs_.end();
  // With priorities 9 (held), 4 and 7 in the queue, 4 is the first candidate, then 7 replaces it
  // and is taken; 9 and 4 remain. On a tie the earlier entry is kept.
  for (std::vector<JobHandler*>::iterator it = pendingJobs_.begin(); it != pendingJobs_.end(); ++it)
  {
    if (!(*it)->IsInCall() && (best == pendingJobs_.end() || PriorityComparator()(*best, *it)))
    {
      best = it;
    }
  }
  if (best == pendingJobs_.end())
  {
    return nullptr;
  }

  JobHandler* taken = *best;
  pendingJobs_.erase(best);
  // Erasing from the middle breaks the heap order, which push_heap and pop_heap rely on.
  std::make_heap(pendingJobs_.begin(), pendingJobs_.end(), PriorityComparator());
  return taken;
}

void JobsRegistry::RemovePendingJob(const std::string& id)
{
  pendingJobs_.erase(
      std::remove_if(pendingJobs_.begin(), pendingJobs_.end(),
                     [&id](const JobHandler* handler) { return handler->GetId() == id; }),
      pendingJobs_.end());
  std::make_heap(pendingJobs_.begin(), pendingJobs_.end(), PriorityComparator());
}

void JobsRegistry::RemoveRetryJob(JobHandler* handler)
{
  retryJobs_.erase(handler);
}

void JobsRegistry::SubmitInternal(std::string& id, std::unique_ptr<JobHandler> handler)
{
  boost::mutex::scoped_lock lock(mutex_);
  RegisterHandler(id, std::move(handler));
}

// Needs the mutex held, so that SubmitAndWait() can register a job and count itself without a gap.
// Takes over the handler and files the job by its state: a completed one in the history, a paused
// one in index_ alone, the rest, saved Running and Retry jobs included, in the queue as Pending.
void JobsRegistry::RegisterHandler(std::string& id, std::unique_ptr<JobHandler> handler)
{
  if (handler == nullptr)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }

  id = handler->GetId();
  JobHandler& added = *handler;
  JobHandler*& slot = index_[id];  // May throw: the handler is still owned
  slot = handler.release();

  switch (added.GetState())
  {
    case JobState_Success:
      SetCompletedJob(added, true);
      break;

    case JobState_Failure:
      SetCompletedJob(added, false);
      break;

    case JobState_Paused:
      break;

    default:
      added.SetState(JobState_Pending);
      PushPendingJob(added);
      break;
  }

  LOG(INFO) << "New job submitted with priority " << added.GetPriority() << ": " << id;

  SignalObserver(&IObserver::SignalJobSubmitted, id);
  // May delete the job just added, if it came in completed and the history has no room; added must
  // not be used after this.
  ForgetOldCompletedJobs();
}

// Runs with the mutex held, so the observer must not call the registry back: it would wait for a
// mutex that its own thread holds.
void JobsRegistry::SignalObserver(void (IObserver::*signal)(const std::string&),
                                  const std::string& id)
{
  if (observer_ == nullptr)
  {
    return;
  }

  // The observer only watches: its failure must not undo a submission that
  // a worker may already be waiting for, nor a completed run.
  try
  {
    (observer_->*signal)(id);
  }
  catch (...)
  {
    LOG(ERROR) << "The observer of the jobs registry failed for job " << id << ": "
               << JobsToolbox::DescribeCurrentException();
  }
}

void JobsRegistry::Submit(std::string& id, IJob* job, int priority)
{
  // Owned at once, so the job is deleted if the handler cannot be built. The handler is built
  // before the mutex is taken, because its constructor calls the job.
  std::unique_ptr<IJob> owned(job);
  std::unique_ptr<JobHandler> handler(new JobHandler(std::move(owned), priority));
  SubmitInternal(id, std::move(handler));
}

void JobsRegistry::Submit(IJob* job, int priority)
{
  std::string id;
  Submit(id, job, priority);
}

// Blocks until the job reaches Success, whose content is copied out, or Failure, which is thrown
// with the job's code and details. A paused or retrying job keeps the caller waiting, until
// ReleaseWaiters() at the latest.
void JobsRegistry::SubmitAndWait(Json::Value& successContent, IJob* job, int priority)
{
  std::unique_ptr<IJob> owned(job);
  std::unique_ptr<JobHandler> handler(new JobHandler(std::move(owned), priority));

  // Submitted and counted under one hold of the mutex: no worker can claim
  // the job before this waiter is known to ReleaseWaiters().
  boost::mutex::scoped_lock lock(mutex_);
  std::string id;
  RegisterHandler(id, std::move(handler));
  // Declared after lock and so destroyed before it: the count drops with the mutex still held,
  // also when an exception leaves the loop.
  Waiter waiter(*this);

  for (;;)
  {
    // Looked up anew on each turn, since the wait lets go of the mutex and the job may have been
    // deleted meanwhile.
    JobsIndex::const_iterator found = index_.find(id);
    if (found == index_.end())
    {
      throw MorvaneException(ErrorCode_InexistentItem,
                             "Cannot retrieve the status of the job, make sure that "
                             "\"JobsHistorySize\" is not 0",
                             true);
    }

    const JobHandler& handler = *found->second;
    if (handler.GetState() == JobState_Success)
    {
      successContent = found->second->GetLastStatus().GetPublicContent();
      return;
    }
    else if (handler.GetState() == JobState_Failure)
    {
      const JobStatus& status = found->second->GetLastStatus();
      // A failure is never reported with the code of a success (a saved
      // registry may hold one).
      const ErrorCode code = (status.GetErrorCode() == ErrorCode_Success ? ErrorCode_InternalError
                                                                         : status.GetErrorCode());
      if (status.GetDetails().empty())
      {
        throw MorvaneException(code);
      }
      else
      {
        throw MorvaneException(code, status.GetDetails(), true);
      }
    }
    else if (waitersReleased_)
    {
      // Tested after the end states, so a job that did finish still reports its outcome when the
      // engine stops. A call made after the release submits its job, then ends here instead of
      // waiting.
      throw MorvaneException(ErrorCode_BadSequenceOfCalls,
                             "The jobs engine has stopped before the end of job: " + id, true);
    }

    someJobComplete_.wait(lock);
  }
}

void JobsRegistry::ReleaseWaiters()
{
  boost::mutex::scoped_lock lock(mutex_);
  waitersReleased_ = true;
  someJobComplete_.notify_all();
  // Staying until the count is 0 lets the destructor go on with no waiter left inside its loop.
  while (waiters_ > 0)
  {
    waiterLeft_.wait(lock);
  }
}

// Needs the mutex held and the job out of the queue and the retry set. New entries go to the back,
// so the front of the history is the one filed first. Woken waiters cannot look before the mutex
// is free, so the caller can still set the error code.
void JobsRegistry::SetCompletedJob(JobHandler& handler, bool success)
{
  handler.SetState(success ? JobState_Success : JobState_Failure);
  completedJobs_.push_back(&handler);
  someJobComplete_.notify_all();
}

void JobsRegistry::DeleteHandler(JobHandler* handler)
{
  // The key is a string inside the handler, so the erase must come before the delete. The caller
  // has already taken the job out of the other containers.
  index_.erase(handler->GetId());
  delete handler;
}

// With a limit of 2 and three completed jobs, the first filed is deleted. A front job held by a
// JobCall stops the trimming, even if later ones are free, so the methods that make such a call
// trim again afterwards. Pointers to completed handlers may dangle after this.
void JobsRegistry::ForgetOldCompletedJobs()
{
  while (completedJobs_.size() > maxCompletedJobs_ && !completedJobs_.front()->IsInCall())
  {
    JobHandler* oldest = completedJobs_.front();
    completedJobs_.pop_front();
    DeleteHandler(oldest);
  }
}

void JobsRegistry::MarkRunningAsCompleted(JobHandler& handler, CompletedReason reason)
{
  const std::string id = handler.GetId();
  LOG(INFO) << "Job has completed with " << GetReasonText(reason) << ": " << id;

  SetCompletedJob(handler, reason == CompletedReason_Success);

  if (reason == CompletedReason_Canceled)
  {
    // A canceled job is a Failure told apart by this code, and is signaled to the observer as a
    // failure.
    handler.GetLastStatus().SetErrorCode(ErrorCode_CanceledJob);
  }
  else if (reason == CompletedReason_Failure &&
           handler.GetLastStatus().GetErrorCode() == ErrorCode_Success)
  {
    // The run ended without a failure of its own (its worker left by an
    // exception): it must not read as a success.
    handler.GetLastStatus().SetErrorCode(ErrorCode_InternalError);
  }

  SignalObserver(reason == CompletedReason_Success ? &IObserver::SignalJobSuccess
                                                   : &IObserver::SignalJobFailure,
                 id);
  // With a limit of 0 the job is deleted here, so the caller must not touch the handler
  // afterwards.
  ForgetOldCompletedJobs();
}

void JobsRegistry::MarkRunningAsRetry(JobHandler& handler, unsigned int timeout)
{
  LOG(INFO) << "Job scheduled for retry in " << timeout << "ms: " << handler.GetId();
  retryJobs_.insert(&handler);
  handler.SetRetryState(timeout);
}

void JobsRegistry::MarkRunningAsPaused(JobHandler& handler)
{
  LOG(INFO) << "Job paused: " << handler.GetId();
  handler.SetState(JobState_Paused);
}

void JobsRegistry::MarkRunningAsInterrupted(JobHandler& handler)
{
  LOG(INFO) << "Job interrupted by the stop of the jobs engine: " << handler.GetId();
  // A registry saved after the stop thus holds the job as Pending, and it runs again once
  // reloaded.
  handler.SetState(JobState_Pending);
  PushPendingJob(handler);
}

bool JobsRegistry::SetPriority(const std::string& id, int priority)
{
  LOG(INFO) << "Changing priority to " << priority << " for job: " << id;

  boost::mutex::scoped_lock lock(mutex_);
  JobHandler* handler = nullptr;
  if (!LookupHandler(handler, id))
  {
    return false;
  }

  handler->SetPriority(priority);
  // A new priority can leave the heap out of order. A job in another state is not in the heap, and
  // its priority counts when it is next queued.
  if (handler->GetState() == JobState_Pending)
  {
    std::make_heap(pendingJobs_.begin(), pendingJobs_.end(), PriorityComparator());
  }
  return true;
}

bool JobsRegistry::Pause(const std::string& id)
{
  LOG(INFO) << "Pausing job: " << id;

  boost::mutex::scoped_lock lock(mutex_);
  JobHandler* handler = nullptr;
  if (!LookupHandler(handler, id))
  {
    return false;
  }

  switch (handler->GetState())
  {
    case JobState_Pending:
      RemovePendingJob(id);
      handler->SetState(JobState_Paused);
      break;

    case JobState_Running:
      // A step in progress is left alone: the worker sees the flag before the next step, or the
      // destructor of RunningJob does at a retry or an interruption.
      handler->SchedulePause();
      break;

    case JobState_Retry:
      // What was left of the timeout is dropped: Resume() queues the job at once.
      RemoveRetryJob(handler);
      handler->SetState(JobState_Paused);
      break;

    default:
      break;
  }
  return true;
}

bool JobsRegistry::Cancel(const std::string& id)
{
  LOG(INFO) << "Canceling job: " << id;

  boost::mutex::scoped_lock lock(mutex_);
  JobHandler* handler = nullptr;
  if (!LookupHandler(handler, id))
  {
    return false;
  }

  bool completed = true;
  switch (handler->GetState())
  {
    case JobState_Pending:
      // Must leave the queue before it is filed as completed, or a worker could claim a finished
      // job.
      RemovePendingJob(id);
      break;

    case JobState_Retry:
      RemoveRetryJob(handler);
      break;

    case JobState_Paused:
      break;

    case JobState_Running:
      // The job stays Running until its worker sees the flag, so it must not enter the history
      // here.
      handler->ScheduleCancel();
      completed = false;
      break;

    default:
      completed = false;
      break;
  }

  if (completed)
  {
    SetCompletedJob(*handler, false);
    handler->GetLastStatus().SetErrorCode(ErrorCode_CanceledJob);
  }

  ForgetOldCompletedJobs();
  return true;
}

bool JobsRegistry::Resume(const std::string& id)
{
  LOG(INFO) << "Resuming job: " << id;

  boost::mutex::scoped_lock lock(mutex_);
  JobHandler* handler = nullptr;
  if (!LookupHandler(handler, id))
  {
    return false;
  }

  if (handler->GetState() != JobState_Paused)
  {
    LOG(WARNING) << "Cannot resume a job that is not paused: " << id;
    return false;
  }

  handler->SetState(JobState_Pending);
  PushPendingJob(*handler);
  return true;
}

bool JobsRegistry::Resubmit(const std::string& id)
{
  LOG(INFO) << "Resubmitting failed job: " << id;

  boost::mutex::scoped_lock lock(mutex_);
  // May wait, with the mutex released, until another call to this job has ended; the state is
  // therefore tested afterwards.
  JobHandler* handler = FindIdleHandler(lock, id);
  if (handler == nullptr)
  {
    LOG(WARNING) << "Unknown job: " << id;
    return false;
  }

  if (handler->GetState() != JobState_Failure)
  {
    LOG(WARNING) << "Cannot resubmit a job that has not failed: " << id;
    return false;
  }

  {
    // Meanwhile the job stays failed: it can be neither deleted nor called
    // again.
    JobCall call(*this, lock, *handler);
    // If Reset() throws, the job keeps its place in the history and its Failure state.
    handler->GetJob().Reset();
  }
  // Out of the history before it is queued: trimming would otherwise delete a job that a worker
  // can claim.
  completedJobs_.remove(handler);
  handler->ResetRuntime();
  handler->SetState(JobState_Pending);
  PushPendingJob(*handler);
  ForgetOldCompletedJobs();
  return true;
}

bool JobsRegistry::DeleteJobInfo(const std::string& id)
{
  LOG(INFO) << "Deleting job: " << id;

  boost::mutex::scoped_lock lock(mutex_);
  JobHandler* handler = FindIdleHandler(lock, id);
  if (handler == nullptr)
  {
    LOG(WARNING) << "Unknown job to delete: " << id;
    return false;
  }

  // The history holds Success and Failure jobs alike, canceled ones included.
  if (std::find(completedJobs_.begin(), completedJobs_.end(), handler) == completedJobs_.end())
  {
    LOG(WARNING) << "Can not delete a job that is not complete: " << id;
    return false;
  }

  {
    // A completed job that a call holds stays completed.
    JobCall call(*this, lock, *handler);
    // Comes first: if it throws, the record stays and the deletion can be asked for again.
    handler->GetJob().DeleteAllOutputs();
  }
  completedJobs_.remove(handler);
  DeleteHandler(handler);
  ForgetOldCompletedJobs();
  return true;
}

bool JobsRegistry::GetState(JobState& state, const std::string& id)
{
  boost::mutex::scoped_lock lock(mutex_);
  JobsIndex::const_iterator found = index_.find(id);
  if (found == index_.end())
  {
    return false;
  }
  state = found->second->GetState();
  return true;
}

bool JobsRegistry::GetJobInfo(JobInfo& target, const std::string& id)
{
  boost::mutex::scoped_lock lock(mutex_);
  JobsIndex::const_iterator found = index_.find(id);
  if (found == index_.end())
  {
    return false;
  }

  JobHandler& handler = *found->second;
  // Built from the last snapshot, without calling the job: for a running one, progress and content
  // date from its last UpdateStatus(), or from before the run if no step has ended.
  target =
      JobInfo(handler.GetId(), handler.GetPriority(), handler.GetState(), handler.GetLastStatus(),
              handler.GetCreationTime(), handler.GetLastStateChangeTime(), handler.GetRuntime());
  return true;
}

void JobsRegistry::ListJobs(std::set<std::string>& target)
{
  boost::mutex::scoped_lock lock(mutex_);
  for (const JobsIndex::value_type& item : index_)
  {
    target.insert(item.first);
  }
}

// False covers an unknown job, one that has not succeeded, and a call that itself returned false.
// The call runs without the mutex, so the registry goes on serving other threads meanwhile.
bool JobsRegistry::CallSucceededJob(const std::string& id, const std::function<bool(IJob&)>& call)
{
  boost::mutex::scoped_lock lock(mutex_);
  JobHandler* handler = FindIdleHandler(lock, id);
  if (handler == nullptr || handler->GetState() != JobState_Success)
  {
    return false;
  }

  bool result;
  {
    JobCall jobCall(*this, lock, *handler);
    result = call(handler->GetJob());
  }
  // The scope above has ended, so the mutex is held again. The job may be deleted here; handler
  // must not be used afterwards.
  ForgetOldCompletedJobs();
  return result;
}

bool JobsRegistry::GetJobOutput(std::string& output, MimeType& mime, std::string& filename,
                                const std::string& jobId, const std::string& key)
{
  return CallSucceededJob(jobId,
                          [&](IJob& job) { return job.GetOutput(output, mime, filename, key); });
}

bool JobsRegistry::DeleteJobOutput(const std::string& jobId, const std::string& key)
{
  return CallSucceededJob(jobId, [&](IJob& job) { return job.DeleteOutput(key); });
}

void JobsRegistry::GetStatistics(unsigned int& pending, unsigned int& running,
                                 unsigned int& success, unsigned int& failed)
{
  pending = 0;
  running = 0;
  success = 0;
  failed = 0;

  boost::mutex::scoped_lock lock(mutex_);
  for (const JobsIndex::value_type& item : index_)
  {
    switch (item.second->GetState())
    {
      // A job waiting for a retry counts as pending and a paused one as running: one Pending, one
      // Retry and one Paused give pending 2 and running 1.
      case JobState_Pending:
      case JobState_Retry:
        pending++;
        break;

      case JobState_Running:
      case JobState_Paused:
        running++;
        break;

      case JobState_Success:
        success++;
        break;

      case JobState_Failure:
        failed++;
        break;
    }
  }
}

size_t JobsRegistry::GetMaxCompletedJobs()
{
  boost::mutex::scoped_lock lock(mutex_);
  return maxCompletedJobs_;
}

void JobsRegistry::SetMaxCompletedJobs(size_t n)
{
  LOG(INFO) << "The size of the history of the jobs engine is set to: " << n << " job(s)";

  boost::mutex::scoped_lock lock(mutex_);
  maxCompletedJobs_ = n;
  // A lower limit applies at once: going from 10 to 3 with 8 completed jobs deletes 5, unless a
  // JobCall holds one of those.
  ForgetOldCompletedJobs();
}

void JobsRegistry::SetObserver(IObserver& observer)
{
  boost::mutex::scoped_lock lock(mutex_);
  observer_ = &observer;
}

void JobsRegistry::ResetObserver()
{
  boost::mutex::scoped_lock lock(mutex_);
  // Signals are sent under the same mutex, so none is in progress once this returns.
  observer_ = nullptr;
}

void JobsRegistry::Serialize(Json::Value& target)
{
  boost::mutex::scoped_lock lock(mutex_);
  // The mutex is released during the calls below, and jobs may come and go; identifiers stay
  // usable where iterators into index_ might not.
  std::vector<std::string> ids;
  ids.reserve(index_.size());
  for (const JobsIndex::value_type& item : index_)
  {
    ids.push_back(item.first);
  }

  // One job at a time, each saved as it stands when its turn comes.
  Json::Value jobs(Json::objectValue);
  for (const std::string& id : ids)
  {
    JobHandler* handler = FindIdleHandler(lock, id);
    if (handler == nullptr)
    {
      continue;  // Deleted meanwhile
    }

    Json::Value saved(Json::objectValue);
    // Written before the call, which releases the mutex: state and times are those of one instant
    // even if the job is paused or canceled during the call.
    handler->WriteSavedForm(saved);
    // Copied, since the trimming below may delete the handler before the log line needs it.
    const std::string jobType = handler->GetJobType();
    bool hasJob;
    if (handler->GetState() == JobState_Running)
    {
      // A running job belongs to its worker: use its last snapshot.
      hasJob = handler->GetLastStatus().HasSerialized();
      if (hasJob)
      {
        saved["Job"] = handler->GetLastStatus().GetSerialized();
      }
    }
    else
    {
      {
        JobCall call(*this, lock, *handler);
        hasJob = handler->GetJob().Serialize(saved["Job"]);
      }
      ForgetOldCompletedJobs();
    }

    if (hasJob)
    {
      jobs[id] = saved;
    }
    else
    {
      LOG(TRACE) << "Job backup is not supported for job of type: " << jobType;
    }
  }

  // Assigned after the loop, so an exception from a job leaves target as it was.
  target = Json::objectValue;
  target["Type"] = "JobsRegistry";
  target["Jobs"] = jobs;
}

// Needs lock to hold the mutex, and returns with it held. The wait lets go of it, so whatever the
// caller learned before, handlers above all, may be out of date.
JobsRegistry::JobHandler* JobsRegistry::FindIdleHandler(boost::mutex::scoped_lock& lock,
                                                        const std::string& id)
{
  for (;;)
  {
    JobsIndex::const_iterator found = index_.find(id);
    if (found == index_.end())
    {
      return nullptr;
    }
    if (!found->second->IsInCall())
    {
      return found->second;
    }
    jobCallEnded_.wait(lock);
  }
}

// The engine's retry thread calls this after each sleep, 200 ms by default. A job that asks for
// 500 ms as a sleep begins is thus passed over at 200 and 400 ms and queued at about 600 ms.
void JobsRegistry::ScheduleRetries()
{
  boost::mutex::scoped_lock lock(mutex_);
  const boost::posix_time::ptime now = JobsToolbox::Now();

  // A job is taken out of the set only once it is queued, so that nothing
  // is lost when one of them cannot be handled.
  bool misplaced = false;
  std::set<JobHandler*>::iterator it = retryJobs_.begin();
  while (it != retryJobs_.end())
  {
    JobHandler& handler = **it;
    if (handler.GetState() != JobState_Retry)
    {
      misplaced = true;
      ++it;
    }
    else if (handler.IsRetryReady(now))
    {
      LOG(INFO) << "Retrying job: " << handler.GetId();
      PushPendingJob(handler);
      handler.SetState(JobState_Pending);
      it = retryJobs_.erase(it);
    }
    else
    {
      ++it;
    }
  }

  if (misplaced)
  {
    // Thrown after the loop, so one job in the wrong state does not hold up the others.
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
}

void JobsRegistry::CheckInvariants()
{
  boost::mutex::scoped_lock lock(mutex_);

  if (!std::is_heap(pendingJobs_.begin(), pendingJobs_.end(), PriorityComparator()))
  {
    throw MorvaneException(ErrorCode_InternalError, "The queue of pending jobs is not a heap",
                           true);
  }

  for (const JobsIndex::value_type& item : index_)
  {
    JobHandler* handler = item.second;
    const JobState state = handler->GetState();
    const bool pending =
        std::find(pendingJobs_.begin(), pendingJobs_.end(), handler) != pendingJobs_.end();
    const bool completed =
        std::find(completedJobs_.begin(), completedJobs_.end(), handler) != completedJobs_.end();
    const bool retry = retryJobs_.count(handler) == 1;

    // A job belongs to one container when it is Pending, in Retry or completed, and to none when
    // Running or Paused.
    if (item.first != handler->GetId() || pending != (state == JobState_Pending) ||
        retry != (state == JobState_Retry) ||
        completed != (state == JobState_Success || state == JobState_Failure))
    {
      throw MorvaneException(ErrorCode_InternalError, "Inconsistent state of job: " + item.first,
                             true);
    }
  }

  // Known jobs take up at most one container each, so a larger sum means a job filed twice or a
  // pointer that index_ does not know: three known jobs, all filed, and one stray pointer give 4 >
  // 3.
  if (pendingJobs_.size() + completedJobs_.size() + retryJobs_.size() > index_.size())
  {
    throw MorvaneException(ErrorCode_InternalError, "Unknown jobs in the registry's queues", true);
  }
}

// Claims the best free job, waiting up to timeout milliseconds at a time, or without limit if
// timeout is 0. The target state starts as Failure, so a claim abandoned by an exception completes
// its job as failed.
JobsRegistry::RunningJob::RunningJob(JobsRegistry& registry, unsigned int timeout)
    : registry_(registry),
      handler_(nullptr),
      job_(nullptr),
      priority_(0),
      targetState_(JobState_Failure),
      targetRetryTimeout_(0),
      canceled_(false),
      interrupted_(false)
{
  boost::mutex::scoped_lock lock(registry_.mutex_);

  JobHandler* handler = registry_.TakePendingJob();
  while (handler == nullptr)
  {
    if (timeout == 0)
    {
      registry_.pendingJobAvailable_.wait(lock);
    }
    else if (!registry_.pendingJobAvailable_.timed_wait(lock,
                                                        boost::posix_time::milliseconds(timeout)))
    {
      // Timed out: one last look before giving up.
      handler = registry_.TakePendingJob();
      if (handler == nullptr)
      {
        return;
      }
      break;
    }
    // Another worker may have taken the job first; the next wait then gets the full timeout again.
    handler = registry_.TakePendingJob();
  }

  handler_ = handler;
  // Out of the queue and Running, the job belongs to this claim: the registry's methods neither
  // call nor delete a running job.
  handler_->SetState(JobState_Running);
  // Clears the code of an earlier run, such as the failure before a Resubmit(), which could
  // otherwise pass for this run's.
  handler_->GetLastStatus().SetErrorCode(ErrorCode_Success);
  job_ = &handler_->GetJob();
  // Copies, so that they can be read without the mutex while SetPriority() may change the record.
  id_ = handler_->GetId();
  priority_ = handler_->GetPriority();
}

// Applies the outcome that the Mark methods recorded; this is where the job leaves Running. An
// exception must not escape a destructor, hence the catch that logs it.
JobsRegistry::RunningJob::~RunningJob()
{
  if (!IsValid())
  {
    return;
  }

  try
  {
    boost::mutex::scoped_lock lock(registry_.mutex_);

    JobState target = targetState_;
    bool canceled = canceled_;
    // A Retry marked with 1000 ms while a cancel is scheduled becomes a canceled Failure and does
    // not enter the retry set. Other targets are not revised without an interruption: a job that
    // succeeded stays a success.
    if (target == JobState_Retry || interrupted_)
    {
      // The run ends without finishing the job: a pause or cancel asked
      // meanwhile still holds (a pause first, as between steps).
      if (handler_->IsPauseScheduled())
      {
        target = JobState_Paused;
        interrupted_ = false;
      }
      else if (handler_->IsCancelScheduled())
      {
        target = JobState_Failure;
        canceled = true;
        interrupted_ = false;
      }
    }

    if (interrupted_)
    {
      registry_.MarkRunningAsInterrupted(*handler_);
      return;
    }

    switch (target)
    {
      case JobState_Success:
        registry_.MarkRunningAsCompleted(*handler_, CompletedReason_Success);
        break;

      case JobState_Failure:
        registry_.MarkRunningAsCompleted(
            *handler_, canceled ? CompletedReason_Canceled : CompletedReason_Failure);
        break;

      case JobState_Paused:
        registry_.MarkRunningAsPaused(*handler_);
        break;

      case JobState_Retry:
        registry_.MarkRunningAsRetry(*handler_, targetRetryTimeout_);
        break;

      default:
        throw MorvaneException(ErrorCode_InternalError);
    }
  }
  catch (...)
  {
    LOG(ERROR) << "Cannot apply the outcome of the run of job: " << id_;
  }
}

void JobsRegistry::RunningJob::CheckValid() const
{
  if (!IsValid())
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
}

const std::string& JobsRegistry::RunningJob::GetId() const
{
  CheckValid();
  return id_;
}

int JobsRegistry::RunningJob::GetPriority() const
{
  CheckValid();
  return priority_;
}

IJob& JobsRegistry::RunningJob::GetJob()
{
  CheckValid();
  return *job_;
}

bool JobsRegistry::RunningJob::IsPauseScheduled()
{
  CheckValid();
  boost::mutex::scoped_lock lock(registry_.mutex_);
  return handler_->IsPauseScheduled();
}

bool JobsRegistry::RunningJob::IsCancelScheduled()
{
  CheckValid();
  boost::mutex::scoped_lock lock(registry_.mutex_);
  return handler_->IsCancelScheduled();
}

void JobsRegistry::RunningJob::MarkSuccess()
{
  CheckValid();
  // Notes the outcome and no more. The registry still shows the job as Running until this object
  // is destroyed, and a later Mark call can replace the choice.
  targetState_ = JobState_Success;
}

void JobsRegistry::RunningJob::MarkFailure()
{
  CheckValid();
  targetState_ = JobState_Failure;
}

void JobsRegistry::RunningJob::MarkCanceled()
{
  CheckValid();
  targetState_ = JobState_Failure;
  // A cancel shares the Failure state, so this flag carries the difference to the destructor.
  canceled_ = true;
}

void JobsRegistry::RunningJob::MarkPause()
{
  CheckValid();
  targetState_ = JobState_Paused;
}

void JobsRegistry::RunningJob::MarkRetry(unsigned int timeout)
{
  CheckValid();
  targetState_ = JobState_Retry;
  targetRetryTimeout_ = timeout;
}

void JobsRegistry::RunningJob::MarkInterrupted()
{
  CheckValid();
  // The destructor then queues the job again whatever targetState_ says, unless a pause or cancel
  // is scheduled.
  interrupted_ = true;
}

void JobsRegistry::RunningJob::UpdateStatus(ErrorCode code, const std::string& details)
{
  CheckValid();
  // Built before the mutex is taken, because it calls the job, which could be slow or call the
  // registry itself.
  const JobStatus status(code, details, *job_);

  boost::mutex::scoped_lock lock(registry_.mutex_);
  handler_->SetLastStatus(status);
  // Adds the time since the last touch to the runtime, as the job is still Running.
  handler_->Touch();
}

}  // namespace Morvane
