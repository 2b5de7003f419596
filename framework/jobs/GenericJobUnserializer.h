#pragma once

#include "framework/jobs/IJobUnserializer.h"

namespace Morvane
{

// Rebuilds the job, operation and values that the jobs engine itself
// defines: sequences of operations, the log operation, string and null
// values. Stateless: any number of threads may share one.
class GenericJobUnserializer : public IJobUnserializer
{
 public:
  IJob* UnserializeJob(const Json::Value& source) override;

  IJobOperation* UnserializeOperation(const Json::Value& source) override;

  IJobOperationValue* UnserializeValue(const Json::Value& source) override;
};

}  // namespace Morvane
