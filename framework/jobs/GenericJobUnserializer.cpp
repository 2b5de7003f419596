/*
 * Maps the "Type" string of a JSON object to a new object of the matching class. Jobs, operations
 * and values have separate lists, so a name known to one method, such as "Log", is refused by the
 * other two. The comparison is exact: "log" is not "Log".
 */
#include "framework/jobs/GenericJobUnserializer.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/SerializationToolbox.h"
#include "framework/jobs/LogJobOperation.h"
#include "framework/jobs/NullOperationValue.h"
#include "framework/jobs/SequenceOfOperationsJob.h"
#include "framework/jobs/StringOperationValue.h"

namespace Morvane
{

IJob* GenericJobUnserializer::UnserializeJob(const Json::Value& source)
{
  const std::string type = SerializationToolbox::ReadString(source, "Type");
  if (type == "SequenceOfOperations")
  {
    // The job receives this unserializer together with the whole JSON object, not just a part of
    // it.
    return new SequenceOfOperationsJob(*this, source);
  }
  throw MorvaneException(ErrorCode_BadFileFormat, "Cannot unserialize job of type: " + type, true);
}

IJobOperation* GenericJobUnserializer::UnserializeOperation(const Json::Value& source)
{
  const std::string type = SerializationToolbox::ReadString(source, "Type");
  if (type == "Log")
  {
    return new LogJobOperation;
  }
  throw MorvaneException(ErrorCode_BadFileFormat, "Cannot unserialize operation of type: " + type,
                         true);
}

IJobOperationValue* GenericJobUnserializer::UnserializeValue(const Json::Value& source)
{
  const std::string type = SerializationToolbox::ReadString(source, "Type");
  if (type == "String")
  {
    // "Content" is read for this type only; a null value needs nothing beyond its type.
    return new StringOperationValue(SerializationToolbox::ReadString(source, "Content"));
  }
  else if (type == "Null")
  {
    return new NullOperationValue;
  }
  throw MorvaneException(ErrorCode_BadFileFormat, "Cannot unserialize value of type: " + type,
                         true);
}

}  // namespace Morvane
