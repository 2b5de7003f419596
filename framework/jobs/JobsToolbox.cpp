/*
 * Gives jobs their UTC clock, time texts and integer fields, so that malformed saved text surfaces
 * as BadFileFormat. The integer readers check the range first and then hand over to
 * SerializationToolbox, while ParseTime() proves its result by formatting it again.
 */
#include "framework/jobs/JobsToolbox.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/SerializationToolbox.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <exception>

namespace Morvane
{
namespace JobsToolbox
{
namespace
{
void CheckIntRange(const Json::Value& value, const std::string& field, const char* kind)
{
  // A missing field or a value that is not an object passes through, leaving the
  // SerializationToolbox reader called next to deal with it.
  if (value.type() == Json::objectValue && value.isMember(field))
  {
    const Json::Value& member = value[field];
    // Both readers share the limit of int, so 2147483648 is refused even for an unsigned field.
    if ((member.type() == Json::intValue || member.type() == Json::uintValue) && !member.isInt())
    {
      throw MorvaneException(ErrorCode_BadFileFormat, std::string(kind) + field, true);
    }
  }
}
}  // namespace

boost::posix_time::ptime Now()
{
  return boost::posix_time::microsec_clock::universal_time();
}

std::string FormatTime(const boost::posix_time::ptime& time)
{
  return boost::posix_time::to_iso_string(time);
}

boost::posix_time::ptime ParseTime(const std::string& text)
{
  try
  {
    const boost::posix_time::ptime time = boost::posix_time::from_iso_string(text);
    // The parser accepts more than the written form (other separators, more
    // digits); only what reads back to the same text is a saved time.
    if (FormatTime(time) == text)
    {
      return time;
    }
  }
  catch (std::exception&)
  {
  }
  // Reached both when the parser throws and when the text differs: a fraction written .5 would
  // come back as .500000.
  throw MorvaneException(ErrorCode_BadFileFormat, "Bad time text: " + text, true);
}

int ReadInteger(const Json::Value& value, const std::string& field)
{
  CheckIntRange(value, field, "Integer value expected in field: ");
  return SerializationToolbox::ReadInteger(value, field);
}

unsigned int ReadUnsignedInteger(const Json::Value& value, const std::string& field)
{
  CheckIntRange(value, field, "Unsigned integer value expected in field: ");
  return SerializationToolbox::ReadUnsignedInteger(value, field);
}

std::string DescribeCurrentException()
{
  try
  {
    // Rethrows to sort the exception by type; with none being handled, this would terminate the
    // program.
    throw;
  }
  catch (MorvaneException& e)
  {
    return e.What();
  }
  catch (std::exception& e)
  {
    return e.what();
  }
  catch (...)
  {
    return "unknown exception";
  }
}
}  // namespace JobsToolbox
}  // namespace Morvane
