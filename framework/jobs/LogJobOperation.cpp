/*
 * Logs a value according to its type tag, then appends a clone to the outputs whichever branch was
 * taken, so the chain goes on even for types it cannot print.
 */
#include "framework/jobs/LogJobOperation.h"

#include "framework/core/Logging.h"
#include "framework/jobs/JobOperationValues.h"
#include "framework/jobs/StringOperationValue.h"

namespace Morvane
{

void LogJobOperation::Apply(JobOperationValues& outputs, const IJobOperationValue& input)
{
  switch (input.GetType())
  {
    case IJobOperationValue::Type_String:
      // The cast relies on the tag: a mismatch would throw std::bad_cast.
      LOG(INFO) << "Job value: " << dynamic_cast<const StringOperationValue&>(input).GetContent();
      break;

    case IJobOperationValue::Type_Null:
      LOG(INFO) << "Job value: (null)";
      break;

    default:
      LOG(INFO) << "Job value: (unsupport)";
      break;
  }

  outputs.Append(input.Clone());
}

void LogJobOperation::Serialize(Json::Value& target) const
{
  target = Json::objectValue;
  target["Type"] = "Log";
}

}  // namespace Morvane
