#pragma once

#include "framework/jobs/IJobOperationValue.h"

#include <json/value.h>
#include <boost/noncopyable.hpp>

#include <memory>
#include <vector>

namespace Morvane
{

class IJobUnserializer;

// An ordered list of owned values, none of them null. Not locked: one thread
// at a time.
class JobOperationValues : public boost::noncopyable
{
 public:
  JobOperationValues() {}

  void Reserve(size_t count) { values_.reserve(count); }

  // Takes ownership of value and appends it; null throws NullPointer.
  void Append(IJobOperationValue* value);

  size_t GetSize() const { return values_.size(); }

  // ParameterOutOfRange when index is not below the size.
  IJobOperationValue& GetValue(size_t index) const;

  void Clear() { values_.clear(); }

  // Appends every value to the end of target, which takes them over; this
  // list becomes empty.
  void Move(JobOperationValues& target);

  // Appends a clone of every value to the end of target; this list is
  // unchanged.
  void Copy(JobOperationValues& target) const;

  // Replaces target with a JSON array of the values' forms, in order.
  void Serialize(Json::Value& target) const;

  // A new list, owned by the caller, from a JSON array (BadFileFormat
  // otherwise). Nothing half-built survives a failure.
  static JobOperationValues* Unserialize(IJobUnserializer& unserializer, const Json::Value& source);

 private:
  std::vector<std::unique_ptr<IJobOperationValue>> values_;
};

}  // namespace Morvane
