#pragma once

#include "framework/jobs/IJobOperation.h"

namespace Morvane
{

// Logs each value it is given and passes it on unchanged: {"Type": "Log"}.
class LogJobOperation : public IJobOperation
{
 public:
  void Apply(JobOperationValues& outputs, const IJobOperationValue& input) override;

  void Serialize(Json::Value& target) const override;
};

}  // namespace Morvane
