#pragma once

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <string>

// Clock, time texts, integer readers and exception texts shared by the jobs, the registry and
// their JSON forms.

namespace Morvane
{
namespace JobsToolbox
{
// The current UTC time, to the microsecond.
boost::posix_time::ptime Now();

// YYYYMMDDTHHMMSS, followed by "." and six digits of microseconds only when
// the fraction of the second is not zero; "not-a-date-time", "+infinity" or
// "-infinity" for the special points.
std::string FormatTime(const boost::posix_time::ptime& time);

// Reads back what FormatTime() writes. Any other text throws BadFileFormat.
boost::posix_time::ptime ParseTime(const std::string& text);

// As SerializationToolbox::ReadInteger() and ReadUnsignedInteger(), except
// that an integer outside the range of int is refused with their
// BadFileFormat instead of the JSON library's own exception: a saved form is
// outside input.
int ReadInteger(const Json::Value& value, const std::string& field);
unsigned int ReadUnsignedInteger(const Json::Value& value, const std::string& field);

// Inside a catch block: a text for the exception being handled, for a log
// line (the error code's text for the framework's own, what() for a
// standard exception).
std::string DescribeCurrentException();
}  // namespace JobsToolbox
}  // namespace Morvane
