#pragma once

#include "framework/jobs/IJobOperationValue.h"

#include <json/value.h>
#include <boost/noncopyable.hpp>

namespace Morvane
{

class JobOperationValues;

// One link of a sequence of operations: consumes one value at a time and
// appends what it produces for the operations after it.
class IJobOperation : public boost::noncopyable
{
 public:
  virtual ~IJobOperation() {}

  virtual void Apply(JobOperationValues& outputs, const IJobOperationValue& input) = 0;

  // Replaces target with the operation's JSON form.
  virtual void Serialize(Json::Value& target) const = 0;
};

}  // namespace Morvane
