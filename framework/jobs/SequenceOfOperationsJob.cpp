/*
 * Runs a forward-only graph of operations, one input at a time. Step() passes the operations that
 * have no input left, lets the next one apply itself to an input, and hands the results to later
 * operations as work inputs. Once the end is reached it waits for the trailing timeout, then
 * finishes or goes on with what was added. Lock changes the same state from outside, so one mutex
 * orders steps, additions and saving. A saved job is rebuilt in two passes, nodes first and
 * connections second.
 */
#include "framework/jobs/SequenceOfOperationsJob.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SerializationToolbox.h"
#include "framework/jobs/JobsEngine.h"
#include "framework/jobs/JobsToolbox.h"

#include <map>

namespace Morvane
{

namespace
{
// Written by Serialize() and required when rebuilding; GetJobType() in the header spells the same
// text separately, so the two must change together.
const char* const JOB_TYPE = "SequenceOfOperations";
}

// One node of the chain: an operation, its inputs and the later operations
// that receive its outputs.
class SequenceOfOperationsJob::Operation : public boost::noncopyable
{
 public:
  Operation(size_t index, IJobOperation* operation)
      : index_(index),
        operation_(operation),
        originalInputs_(new JobOperationValues),
        workInputs_(new JobOperationValues),
        currentInput_(0)
  {
    if (operation == nullptr)
    {
      throw MorvaneException(ErrorCode_NullPointer);
    }
  }

  // Restores everything but the connections, which the job adds once all the nodes exist.
  Operation(IJobUnserializer& unserializer, const Json::Value& serialized, size_t index)
      : index_(index), currentInput_(0)
  {
    if (serialized.type() != Json::objectValue || !serialized.isMember("Operation") ||
        !serialized.isMember("OriginalInputs") || !serialized.isMember("WorkInputs"))
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }

    currentInput_ = JobsToolbox::ReadUnsignedInteger(serialized, "Current");
    operation_.reset(unserializer.UnserializeOperation(serialized["Operation"]));
    if (operation_ == nullptr)
    {
      throw MorvaneException(ErrorCode_NullPointer);
    }
    originalInputs_.reset(
        JobOperationValues::Unserialize(unserializer, serialized["OriginalInputs"]));
    workInputs_.reset(JobOperationValues::Unserialize(unserializer, serialized["WorkInputs"]));
  }

  size_t GetIndex() const { return index_; }

  bool HasInput() const
  {
    // One counter runs through both lists, original inputs first: with 2 original and 3 work
    // inputs, 0 and 1 are original, 2 to 4 are work inputs, and 5 means that nothing is left.
    return currentInput_ < originalInputs_->GetSize() + workInputs_->GetSize();
  }

  bool HasStarted() const { return currentInput_ != 0; }

  void AddOriginalInput(const IJobOperationValue& value) { originalInputs_->Append(value.Clone()); }

  void AddNextOperation(Operation& other, bool unserializing)
  {
    // Connections only go forward, which rules out cycles and lets the job run through the
    // operations once without turning back.
    if (other.index_ <= index_)
    {
      throw MorvaneException(ErrorCode_InternalError);
    }
    // A started operation has already sent some outputs, which a new receiver would miss. A saved
    // job may well have been started, so rebuilding skips this test.
    if (!unserializing && HasStarted())
    {
      throw MorvaneException(ErrorCode_BadSequenceOfCalls);
    }

    // The first connection to an operation creates its count at zero; the sixteenth is accepted
    // with a count of 15, the next one is refused.
    size_t& count = connections_[other.index_];
    if (count >= MAX_REPEATED_CONNECTIONS)
    {
      if (unserializing)
      {
        LOG(WARNING) << "Refusing a saved sequence of operations that connects operation " << index_
                     << " to operation " << other.index_ << " more than "
                     << MAX_REPEATED_CONNECTIONS << " times";
        throw MorvaneException(ErrorCode_BadFileFormat);
      }
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
    }
    nextOperations_.push_back(&other);
    count++;
  }

  void Step()
  {
    if (!HasInput())
    {
      throw MorvaneException(ErrorCode_BadSequenceOfCalls);
    }

    const IJobOperationValue& input =
        (currentInput_ < originalInputs_->GetSize()
             ? originalInputs_->GetValue(currentInput_)
             : workInputs_->GetValue(currentInput_ - originalInputs_->GetSize()));

    JobOperationValues outputs;
    // An exception from here leaves the step before anything is delivered or counted, so the same
    // input is still the current one.
    operation_->Apply(outputs, input);

    // The first next operation takes the outputs themselves, the others
    // clones of them.
    for (size_t i = 1; i < nextOperations_.size(); i++)
    {
      // The copies must precede the move, which gives the outputs away. An operation connected
      // twice is listed twice and receives the outputs twice.
      outputs.Copy(*nextOperations_[i]->workInputs_);
    }
    if (!nextOperations_.empty())
    {
      outputs.Move(*nextOperations_[0]->workInputs_);
    }

    currentInput_++;
  }

  void Reset()
  {
    // Work inputs are produced again by the earlier operations when the job reruns; keeping them
    // would feed the old ones in as well.
    workInputs_->Clear();
    currentInput_ = 0;
  }

  // The repetition counts are not written: rebuilding recounts them from the repeated entries of
  // "Next".
  void Serialize(Json::Value& target) const
  {
    target = Json::objectValue;
    target["Current"] = static_cast<Json::UInt64>(currentInput_);
    operation_->Serialize(target["Operation"]);
    originalInputs_->Serialize(target["OriginalInputs"]);
    workInputs_->Serialize(target["WorkInputs"]);

    Json::Value next(Json::arrayValue);
    for (const Operation* operation : nextOperations_)
    {
      // Signed on purpose: the rebuilding constructor accepts only entries of type intValue.
      next.append(static_cast<Json::Int64>(operation->index_));
    }
    target["Next"] = next;
  }

 private:
  size_t index_;
  std::unique_ptr<IJobOperation> operation_;
  std::unique_ptr<JobOperationValues> originalInputs_;
  std::unique_ptr<JobOperationValues> workInputs_;
  // Not owned. The job holds its nodes through unique_ptr, so these pointers stay valid when its
  // vector grows.
  std::vector<Operation*> nextOperations_;
  std::map<size_t, size_t> connections_;  // Index of a next operation, its repetitions
  size_t currentInput_;
};

SequenceOfOperationsJob::SequenceOfOperationsJob()
    : done_(false), current_(0), trailingTimeout_(boost::posix_time::microseconds(1000000))
{
}

SequenceOfOperationsJob::SequenceOfOperationsJob(IJobUnserializer& unserializer,
                                                 const Json::Value& serialized)
    : done_(false), current_(0)
{
  if (SerializationToolbox::ReadString(serialized, "Type") != JOB_TYPE ||
      !serialized.isMember("Operations") || serialized["Operations"].type() != Json::arrayValue)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  description_ = SerializationToolbox::ReadString(serialized, "Description");
  trailingTimeout_ = boost::posix_time::microseconds(
      static_cast<int64_t>(JobsToolbox::ReadUnsignedInteger(serialized, "TrailingTimeout")) * 1000);
  current_ = JobsToolbox::ReadUnsignedInteger(serialized, "Current");

  const Json::Value& operations = serialized["Operations"];
  // All the nodes come first, because "Next" refers to operations later in the array.
  for (Json::ArrayIndex i = 0; i < operations.size(); i++)
  {
    std::unique_ptr<Operation> operation(new Operation(unserializer, operations[i], i));
    operations_.push_back(std::move(operation));
  }

  // Past the last operation, no step could ever end the job.
  if (current_ > operations_.size())
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  for (Json::ArrayIndex i = 0; i < operations.size(); i++)
  {
    const Json::Value& next = operations[i]["Next"];
    if (next.type() != Json::arrayValue)
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }

    for (Json::ArrayIndex j = 0; j < next.size(); j++)
    {
      const Json::Value& entry = next[j];
      // Checks sign and upper bound before the entry is used as an index; a backward connection
      // gets past this and is refused by AddNextOperation().
      if (entry.type() != Json::intValue || entry.asLargestInt() < 0 ||
          static_cast<Json::LargestUInt>(entry.asLargestInt()) >= operations_.size())
      {
        throw MorvaneException(ErrorCode_BadFileFormat);
      }
      operations_[i]->AddNextOperation(*operations_[entry.asLargestInt()], true);
    }
  }
}

SequenceOfOperationsJob::~SequenceOfOperationsJob() {}

void SequenceOfOperationsJob::SetDescription(const std::string& description)
{
  boost::mutex::scoped_lock lock(mutex_);
  description_ = description;
}

void SequenceOfOperationsJob::GetDescription(std::string& target)
{
  boost::mutex::scoped_lock lock(mutex_);
  target = description_;
}

void SequenceOfOperationsJob::Register(IObserver& observer)
{
  boost::mutex::scoped_lock lock(mutex_);
  observers_.push_back(&observer);
}

void SequenceOfOperationsJob::Lock::SetTrailingOperationTimeout(unsigned int timeout)
{
  // Widened before the multiplication: 5000000 ms makes 5000000000 microseconds, more than 32 bits
  // hold.
  that_.trailingTimeout_ = boost::posix_time::microseconds(static_cast<int64_t>(timeout) * 1000);
}

size_t SequenceOfOperationsJob::Lock::AddOperation(IJobOperation* operation)
{
  // Owned from the start, so the operation is deleted when the job turns out to be done.
  std::unique_ptr<IJobOperation> owned(operation);
  if (that_.done_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  if (operation == nullptr)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }

  const size_t index = that_.operations_.size();
  std::unique_ptr<Operation> added(new Operation(index, owned.release()));
  that_.operations_.push_back(std::move(added));
  // Wakes a Step() in its trailing wait, which can go on only after this Lock has released the
  // mutex.
  that_.operationAdded_.notify_one();
  return index;
}

void SequenceOfOperationsJob::Lock::AddInput(size_t index, const IJobOperationValue& value)
{
  if (that_.done_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  // Step() does not return to an operation below current_, so an input added there would stay
  // unused until a Reset().
  if (index >= that_.operations_.size() || index < that_.current_)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  Operation& operation = *that_.operations_[index];
  if (operation.HasStarted())
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  operation.AddOriginalInput(value);
}

void SequenceOfOperationsJob::Lock::Connect(size_t input, size_t output)
{
  if (that_.done_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  if (input >= output || input >= that_.operations_.size() || output >= that_.operations_.size() ||
      input < that_.current_ || output < that_.current_)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  that_.operations_[input]->AddNextOperation(*that_.operations_[output], false);
}

JobStepResult SequenceOfOperationsJob::Step(const std::string&)
{
  // A unique_lock, because the timed wait has to release the mutex while it sleeps; otherwise no
  // Lock could add an operation meanwhile.
  boost::unique_lock<boost::mutex> lock(mutex_);

  if (current_ == operations_.size())
  {
    LOG(INFO) << "Executing the trailing timeout in the sequence of operations";
    {
      // A stop of the engine need not wait the timeout out: nothing has
      // changed yet, and the job resumes this wait when it runs again.
      JobsEngine::StoppableWait stoppable;
      operationAdded_.timed_wait(lock, trailingTimeout_);
    }

    // The number of operations decides, not the reason for waking: a wake-up without a new
    // operation ends the job just as the timeout does.
    if (current_ == operations_.size())
    {
      LOG(INFO) << "The sequence of operations is over";
      done_ = true;
      for (IObserver* observer : observers_)
      {
        // The mutex is still held and is not recursive, so an observer that takes a Lock or calls
        // GetDescription() here would deadlock.
        observer->SignalDone(*this);
      }
      return JobStepResult::Success();
    }

    LOG(INFO) << "New operation were added to the sequence of operations";
  }

  // An operation is passed at the step after its last input, not at once. This is final until a
  // Reset(), which is why additions below current_ are refused.
  while (current_ < operations_.size() && !operations_[current_]->HasInput())
  {
    current_++;
  }

  // When no operation had input left, this step only moved to the end, and the next one does the
  // trailing wait.
  if (current_ < operations_.size())
  {
    operations_[current_]->Step();
  }

  return JobStepResult::Continue();
}

void SequenceOfOperationsJob::Reset()
{
  boost::mutex::scoped_lock lock(mutex_);
  current_ = 0;
  // Makes Lock accept additions again.
  done_ = false;
  for (std::unique_ptr<Operation>& operation : operations_)
  {
    operation->Reset();
  }
}

float SequenceOfOperationsJob::GetProgress()
{
  boost::mutex::scoped_lock lock(mutex_);
  // The extra one stands for the trailing wait and avoids a division by zero: with 3 operations
  // all passed, progress is 0.75.
  return static_cast<float>(current_) / static_cast<float>(operations_.size() + 1);
}

void SequenceOfOperationsJob::GetPublicContent(Json::Value& target)
{
  boost::mutex::scoped_lock lock(mutex_);
  target["CountOperations"] = static_cast<Json::UInt64>(operations_.size());
  target["Description"] = description_;
}

// Holds the mutex throughout, so that the position, the inputs and the connections belong to the
// same moment. done_ is not saved: a finished job, once rebuilt, goes through the trailing wait
// again.
bool SequenceOfOperationsJob::Serialize(Json::Value& target)
{
  boost::mutex::scoped_lock lock(mutex_);
  target = Json::objectValue;
  target["Type"] = JOB_TYPE;
  target["Description"] = description_;
  target["TrailingTimeout"] =
      static_cast<Json::UInt64>(trailingTimeout_.total_microseconds() / 1000);
  target["Current"] = static_cast<Json::UInt64>(current_);

  Json::Value operations(Json::arrayValue);
  for (const std::unique_ptr<Operation>& operation : operations_)
  {
    Json::Value item;
    operation->Serialize(item);
    operations.append(item);
  }
  target["Operations"] = operations;
  return true;
}

}  // namespace Morvane
