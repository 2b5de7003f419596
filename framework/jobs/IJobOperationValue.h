#pragma once

#include <json/value.h>
#include <boost/noncopyable.hpp>

namespace Morvane
{

// A value that flows between the operations of a job. Whoever receives a
// new value by pointer owns it.
class IJobOperationValue : public boost::noncopyable
{
 public:
  enum Type
  {
    Type_Null = 1,
    Type_String = 2
  };

  virtual ~IJobOperationValue() {}

  virtual Type GetType() const = 0;

  // A new, equal value, owned by the caller.
  virtual IJobOperationValue* Clone() const = 0;

  // Replaces target with the value's JSON form.
  virtual void Serialize(Json::Value& target) const = 0;
};

}  // namespace Morvane
