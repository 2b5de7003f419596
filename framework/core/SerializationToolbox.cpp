/*
 * Moves strings, numbers, booleans and DICOM tags between JSON values and C++ types, and parses
 * numbers and booleans from plain text. Readers check the JSON type before converting and report a
 * mismatch through ThrowBadFormat(), which logs. Writers of a field first pass CheckNewMember(),
 * then create the member and fill it in place. The text parsers do not throw for malformed text
 * but return false, and the numeric ones all end in ParseValue().
 */
#include "framework/core/SerializationToolbox.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

#include <boost/lexical_cast.hpp>

#include <limits>

namespace Morvane
{
namespace SerializationToolbox
{
namespace
{
[[noreturn]] void ThrowBadFormat(const std::string& details)
{
  throw MorvaneException(ErrorCode_BadFileFormat, details, true);
}

// value[field] when value is an object holding field of the given kind;
// throws message followed by the field's name otherwise.
const Json::Value& GetMember(const Json::Value& value, const std::string& field,
                             Json::ValueType kind, const char* message)
{
  // The order of the tests matters: isMember() and the lookup by name are valid on an object, so
  // the type of value is checked first.
  if (value.type() != Json::objectValue || !value.isMember(field) || value[field].type() != kind)
  {
    ThrowBadFormat(message + field);
  }
  // Refers into value rather than to a copy, so callers may use it only while value lives and is
  // not modified.
  return value[field];
}

// Writers refuse a target that is not an object or already holds field.
void CheckNewMember(const Json::Value& target, const std::string& field)
{
  // A default-constructed Json::Value is null, not an object, so callers must create target as
  // Json::objectValue beforehand.
  if (target.type() != Json::objectValue || target.isMember(field))
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
}

// Converts the whole stripped text to T. allowMinus is false for the
// unsigned types, whose conversion would otherwise wrap a negative value.
template <typename T, bool allowMinus>
bool ParseValue(T& target, const std::string& source)
{
  const std::string text = Toolbox::StripSpaces(source);
  // Without the sign test, "-1" would convert to 18446744073709551615 as a uint64_t. The test
  // looks at the first character alone, so "-0" is refused too.
  if (text.empty() || (!allowMinus && text[0] == '-'))
  {
    return false;
  }

  try
  {
    // lexical_cast must consume the whole text, so "12abc" fails, as does a number too large for
    // T. The assignment comes after the conversion, hence a failure leaves target as it was.
    target = boost::lexical_cast<T>(text);
    return true;
  }
  catch (const boost::bad_lexical_cast&)
  {
    return false;
  }
}

// The first backslash-separated item of a multi-valued DICOM text.
std::string GetFirstItem(const std::string& source)
{
  std::vector<std::string> items;
  Toolbox::TokenizeString(items, source, '\\');
  // Needs at least one item, so this relies on TokenizeString() giving one even for an empty
  // source.
  return items[0];
}

// Parses in 64 bits, then compares with the limits of int, so that a number too large for int is
// detected instead of wrapped. For example, 2147483648 fits int64_t but exceeds the maximum
// 2147483647, and gives false. target is meaningful only when the result is true.
bool ParseInteger32Internal(int& target, const std::string& source)
{
  int64_t value;
  if (!ParseValue<int64_t, true>(value, source))
  {
    return false;
  }
  target = static_cast<int>(value);
  return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// Same method as the signed form: 4294967295 is accepted, while 4294967296 parses in 64 bits and
// then fails the comparison. Use target only when the result is true.
bool ParseUnsignedInteger32Internal(unsigned int& target, const std::string& source)
{
  uint64_t value;
  if (!ParseValue<uint64_t, false>(value, source))
  {
    return false;
  }
  target = static_cast<unsigned int>(value);
  return value <= std::numeric_limits<unsigned int>::max();
}
}  // namespace

std::string ReadString(const Json::Value& value, const std::string& field)
{
  return GetMember(value, field, Json::stringValue, "String value expected in field: ").asString();
}

std::string ReadString(const Json::Value& value, const std::string& field,
                       const std::string& defaultValue)
{
  // The default stands in for an absent field only. A field that is present with another type,
  // null included, still throws.
  return value.isMember(field) ? ReadString(value, field) : defaultValue;
}

int ReadInteger(const Json::Value& value, const std::string& field)
{
  // JsonCpp has two integer kinds, signed and unsigned, and both are accepted, which is why
  // GetMember() with its single kind is not used. A number written as 3.0 is read as a real and
  // refused.
  if (value.type() != Json::objectValue || !value.isMember(field) ||
      (value[field].type() != Json::intValue && value[field].type() != Json::uintValue))
  {
    ThrowBadFormat("Integer value expected in field: " + field);
  }
  return value[field].asInt();
}

int ReadInteger(const Json::Value& value, const std::string& field, int defaultValue)
{
  return value.isMember(field) ? ReadInteger(value, field) : defaultValue;
}

unsigned int ReadUnsignedInteger(const Json::Value& value, const std::string& field)
{
  // Going through ReadInteger() limits the accepted values to 0 up to 2147483647, less than an
  // unsigned int can hold.
  const int result = ReadInteger(value, field);
  // Must come before the cast, which would turn -1 into 4294967295.
  if (result < 0)
  {
    ThrowBadFormat("Unsigned integer value expected in field: " + field);
  }
  return static_cast<unsigned int>(result);
}

unsigned int ReadUnsignedInteger(const Json::Value& value, const std::string& field,
                                 unsigned int defaultValue)
{
  return value.isMember(field) ? ReadUnsignedInteger(value, field) : defaultValue;
}

// No conversion from other kinds: the number 1 or the string "true" is refused.
bool ReadBoolean(const Json::Value& value, const std::string& field)
{
  return GetMember(value, field, Json::booleanValue, "Boolean value expected in field: ").asBool();
}

void ReadArrayOfStrings(std::vector<std::string>& target, const Json::Value& value)
{
  if (value.type() != Json::arrayValue)
  {
    ThrowBadFormat("List of strings expected");
  }

  // Replaces any earlier content. If an item then proves not to be a string, target is left partly
  // filled.
  target.resize(value.size());
  for (Json::ArrayIndex i = 0; i < value.size(); i++)
  {
    if (value[i].type() != Json::stringValue)
    {
      ThrowBadFormat("List of strings expected");
    }
    target[i] = value[i].asString();
  }
}

void ReadArrayOfStrings(std::vector<std::string>& target, const Json::Value& value,
                        const std::string& field)
{
  const Json::Value& member =
      GetMember(value, field, Json::arrayValue, "List of strings expected in field: ");
  // GetMember() has already ensured an array, so what is caught here is an item that is not a
  // string. The new error adds the field's name; as ThrowBadFormat() logs each time, such a
  // failure writes two error lines.
  try
  {
    ReadArrayOfStrings(target, member);
  }
  catch (const MorvaneException&)
  {
    ThrowBadFormat("List of strings expected in field: " + field);
  }
}

void ReadListOfStrings(std::list<std::string>& target, const Json::Value& value,
                       const std::string& field)
{
  // Reading into a temporary leaves target untouched when the field is missing or malformed.
  std::vector<std::string> items;
  ReadArrayOfStrings(items, value, field);
  target.assign(items.begin(), items.end());
}

void ReadSetOfStrings(std::set<std::string>& target, const Json::Value& value,
                      const std::string& field)
{
  // As for lists, target changes only once the whole array has been read. Strings that occur twice
  // are kept once.
  std::vector<std::string> items;
  ReadArrayOfStrings(items, value, field);
  target.clear();
  target.insert(items.begin(), items.end());
}

void ReadSetOfStrings(std::set<std::string>& target, const Json::Value& value)
{
  std::vector<std::string> items;
  ReadArrayOfStrings(items, value);
  target.clear();
  target.insert(items.begin(), items.end());
}

void ReadSetOfTags(std::set<DicomTag>& target, const Json::Value& value, const std::string& field)
{
  static const char kMessage[] = "Set of DICOM tags expected in field: ";
  const Json::Value& member = GetMember(value, field, Json::arrayValue, kMessage);

  // Cleared after the check of the member, but before the items are checked: a bad item leaves the
  // tags read so far in target.
  target.clear();
  for (Json::ArrayIndex i = 0; i < member.size(); i++)
  {
    DicomTag tag(0, 0);
    // The type test comes first because asCString() requires a string. The tag (0, 0) is just a
    // starting value for ParseHexadecimal() to replace.
    if (member[i].type() != Json::stringValue ||
        !DicomTag::ParseHexadecimal(tag, member[i].asCString()))
    {
      ThrowBadFormat(kMessage + field);
    }
    target.insert(tag);
  }
}

void ReadMapOfStrings(std::map<std::string, std::string>& target, const Json::Value& value,
                      const std::string& field)
{
  const Json::Value& member =
      GetMember(value, field, Json::objectValue,
                "Associative array of strings to strings expected in field: ");

  // A missing or mistyped field throws before this point and keeps the old content; a value that
  // is not a string throws later, with target partly filled.
  target.clear();
  for (const std::string& name : member.getMemberNames())
  {
    if (member[name].type() != Json::stringValue)
    {
      ThrowBadFormat("Associative array of string to strings expected in field: " + field);
    }
    target[name] = member[name].asString();
  }
}

void ReadMapOfTags(std::map<DicomTag, std::string>& target, const Json::Value& value,
                   const std::string& field)
{
  static const char kMessage[] = "Associative array of DICOM tags to strings expected in field: ";
  const Json::Value& member = GetMember(value, field, Json::objectValue, kMessage);

  target.clear();
  for (const std::string& name : member.getMemberNames())
  {
    DicomTag tag(0, 0);
    if (!DicomTag::ParseHexadecimal(tag, name.c_str()) || member[name].type() != Json::stringValue)
    {
      ThrowBadFormat(kMessage + field);
    }
    // Should two names parse to the same tag, the later one in the order of getMemberNames() wins.
    target[tag] = member[name].asString();
  }
}

void WriteArrayOfStrings(Json::Value& target, const std::vector<std::string>& values,
                         const std::string& field)
{
  CheckNewMember(target, field);
  // Assigning the empty array first makes an empty vector appear as [] rather than as a missing or
  // null member. The reference is to the element stored in target, so the appends below go
  // straight into it.
  Json::Value& member = target[field] = Json::arrayValue;
  for (const std::string& item : values)
  {
    member.append(item);
  }
}

void WriteListOfStrings(Json::Value& target, const std::list<std::string>& values,
                        const std::string& field)
{
  CheckNewMember(target, field);
  Json::Value& member = target[field] = Json::arrayValue;
  for (const std::string& item : values)
  {
    member.append(item);
  }
}

void WriteSetOfStrings(Json::Value& target, const std::set<std::string>& values,
                       const std::string& field)
{
  CheckNewMember(target, field);
  Json::Value& member = target[field] = Json::arrayValue;
  // A set iterates in increasing order, so equal sets give identical arrays.
  for (const std::string& item : values)
  {
    member.append(item);
  }
}

void WriteSetOfStrings(Json::Value& target, const std::set<std::string>& values)
{
  // Unlike the forms that take a field, this one replaces existing content, but target must
  // already be an array. clear() keeps that type, so an empty set yields [].
  if (target.type() != Json::arrayValue)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  target.clear();
  for (const std::string& item : values)
  {
    target.append(item);
  }
}

void WriteSetOfTags(Json::Value& target, const std::set<DicomTag>& tags, const std::string& field)
{
  CheckNewMember(target, field);
  Json::Value& member = target[field] = Json::arrayValue;
  for (const DicomTag& tag : tags)
  {
    // Each tag is stored as the text from Format(), in the order of the set.
    member.append(tag.Format());
  }
}

void WriteMapOfStrings(Json::Value& target, const std::map<std::string, std::string>& values,
                       const std::string& field)
{
  CheckNewMember(target, field);
  // Created as an object up front, so an empty map is written as {}.
  Json::Value& member = target[field] = Json::objectValue;
  for (const auto& entry : values)
  {
    member[entry.first] = entry.second;
  }
}

void WriteMapOfTags(Json::Value& target, const std::map<DicomTag, std::string>& values,
                    const std::string& field)
{
  CheckNewMember(target, field);
  Json::Value& member = target[field] = Json::objectValue;
  for (const auto& entry : values)
  {
    member[entry.first.Format()] = entry.second;
  }
}

bool ParseInteger32(int& target, const std::string& source)
{
  return ParseInteger32Internal(target, source);
}

bool ParseInteger64(int64_t& target, const std::string& source)
{
  return ParseValue<int64_t, true>(target, source);
}

bool ParseUnsignedInteger32(unsigned int& target, const std::string& source)
{
  return ParseUnsignedInteger32Internal(target, source);
}

bool ParseUnsignedInteger64(uint64_t& target, const std::string& source)
{
  return ParseValue<uint64_t, false>(target, source);
}

// Accepts a fraction such as "1.5", which the integer parsers refuse.
bool ParseFloat(float& target, const std::string& source)
{
  return ParseValue<float, true>(target, source);
}

bool ParseDouble(double& target, const std::string& source)
{
  return ParseValue<double, true>(target, source);
}

// Later items are not examined, so malformed text after the first backslash does not make the call
// fail. The other ParseFirst functions work the same way.
bool ParseFirstInteger32(int& target, const std::string& source)
{
  return ParseInteger32(target, GetFirstItem(source));
}

bool ParseFirstInteger64(int64_t& target, const std::string& source)
{
  return ParseInteger64(target, GetFirstItem(source));
}

bool ParseFirstUnsignedInteger32(unsigned int& target, const std::string& source)
{
  return ParseUnsignedInteger32(target, GetFirstItem(source));
}

bool ParseFirstUnsignedInteger64(uint64_t& target, const std::string& source)
{
  return ParseUnsignedInteger64(target, GetFirstItem(source));
}

bool ParseFirstFloat(float& target, const std::string& source)
{
  return ParseFloat(target, GetFirstItem(source));
}

bool ParseFirstDouble(double& target, const std::string& source)
{
  return ParseDouble(target, GetFirstItem(source));
}

// Compares the exact text, without stripping spaces or ignoring case as a lenient parser might: "
// true" and "TRUE" return false and leave target unchanged.
bool ParseBoolean(bool& target, const std::string& source)
{
  if (source == "0" || source == "false")
  {
    target = false;
    return true;
  }
  if (source == "1" || source == "true")
  {
    target = true;
    return true;
  }
  return false;
}

}  // namespace SerializationToolbox
}  // namespace Morvane
