#pragma once

#include "framework/jobs/IJob.h"
#include "framework/jobs/IJobOperation.h"
#include "framework/jobs/IJobOperationValue.h"

#include <json/value.h>
#include <boost/noncopyable.hpp>

namespace Morvane
{

// Rebuilds jobs, operations and values from their JSON forms. Each result
// is new and owned by the caller; input of a form it does not know is
// refused with BadFileFormat.
class IJobUnserializer : public boost::noncopyable
{
 public:
  virtual ~IJobUnserializer() {}

  virtual IJob* UnserializeJob(const Json::Value& source) = 0;

  virtual IJobOperation* UnserializeOperation(const Json::Value& source) = 0;

  virtual IJobOperationValue* UnserializeValue(const Json::Value& source) = 0;
};

}  // namespace Morvane
