/*
 * Defines a stateless value that carries only its type tag, so a clone is simply a new object,
 * which the caller must own.
 */
#pragma once

#include "framework/jobs/IJobOperationValue.h"

namespace Morvane
{

// A value without content: {"Type": "Null"}.
class NullOperationValue : public IJobOperationValue
{
 public:
  Type GetType() const override { return Type_Null; }

  IJobOperationValue* Clone() const override { return new NullOperationValue; }

  void Serialize(Json::Value& target) const override
  {
    target = Json::objectValue;
    target["Type"] = "Null";
  }
};

}  // namespace Morvane
