/*
 * Keeps an ordered list of owned values and moves, clones, saves or rebuilds it; Append refuses
 * null, so the code that dereferences the entries does not test them again.
 */
#include "framework/jobs/JobOperationValues.h"

#include "framework/core/MorvaneException.h"
#include "framework/jobs/IJobUnserializer.h"

namespace Morvane
{

void JobOperationValues::Append(IJobOperationValue* value)
{
  if (value == nullptr)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }
  // Owned before push_back, so that a failed growth of the vector deletes the value instead of
  // leaking it.
  std::unique_ptr<IJobOperationValue> owned(value);
  values_.push_back(std::move(owned));
}

IJobOperationValue& JobOperationValues::GetValue(size_t index) const
{
  if (index >= values_.size())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  return *values_[index];
}

void JobOperationValues::Move(JobOperationValues& target)
{
  // Allocates before the first value changes hands, so a failure leaves both lists whole.
  target.values_.reserve(target.values_.size() + values_.size());
  for (std::unique_ptr<IJobOperationValue>& value : values_)
  {
    target.values_.push_back(std::move(value));
  }
  // The moved entries are null by now and must not stay in the list.
  values_.clear();
}

void JobOperationValues::Copy(JobOperationValues& target) const
{
  target.values_.reserve(target.values_.size() + values_.size());
  for (const std::unique_ptr<IJobOperationValue>& value : values_)
  {
    // A clone that throws, or comes back null, ends the copy; those appended before it stay in
    // target.
    target.Append(value->Clone());
  }
}

void JobOperationValues::Serialize(Json::Value& target) const
{
  target = Json::arrayValue;
  for (const std::unique_ptr<IJobOperationValue>& value : values_)
  {
    Json::Value item(Json::nullValue);
    value->Serialize(item);
    target.append(item);
  }
}

JobOperationValues* JobOperationValues::Unserialize(IJobUnserializer& unserializer,
                                                    const Json::Value& source)
{
  if (source.type() != Json::arrayValue)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  std::unique_ptr<JobOperationValues> result(new JobOperationValues);
  result->Reserve(source.size());
  for (Json::ArrayIndex i = 0; i < source.size(); i++)
  {
    result->Append(unserializer.UnserializeValue(source[i]));
  }
  return result.release();
}

}  // namespace Morvane
