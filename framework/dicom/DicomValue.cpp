/*
 * Holds one DICOM attribute value as a kind tag plus two stores, one for text or bytes and one for
 * a JSON array, and converts it to numbers, data URIs and JSON. The tag decides which store is
 * meaningful, so the accessors and parsers test it before they touch the content. Serialize and
 * Unserialize mirror each other for null, text and binary values, and both refuse sequences.
 */
#include "framework/dicom/DicomValue.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/SerializationToolbox.h"
#include "framework/core/Toolbox.h"

#include <limits>

namespace Morvane
{
namespace
{
// Serialize and Unserialize share these keys; renaming one makes JSON already written unreadable.
const char* const KEY_TYPE = "Type";
const char* const KEY_CONTENT = "Content";
}  // namespace

DicomValue::DicomValue() : type_(Type_Null) {}

DicomValue::DicomValue(const std::string& content, bool isBinary)
    : type_(isBinary ? Type_Binary : Type_String), content_(content)
{
}

DicomValue::DicomValue(const char* data, size_t size, bool isBinary)
    : type_(isBinary ? Type_Binary : Type_String), content_(data, size)
{
}

DicomValue::DicomValue(const Json::Value& sequence) : type_(Type_Sequence)
{
  if (sequence.type() != Json::arrayValue)
  {
    throw MorvaneException(ErrorCode_BadParameterType);
  }
  sequence_ = sequence;
}

const std::string& DicomValue::GetContent() const
{
  if (type_ != Type_String && type_ != Type_Binary)
  {
    throw MorvaneException(ErrorCode_BadParameterType);
  }
  return content_;
}

const Json::Value& DicomValue::GetSequenceContent() const
{
  if (type_ != Type_Sequence)
  {
    throw MorvaneException(ErrorCode_BadParameterType);
  }
  return sequence_;
}

DicomValue* DicomValue::Clone() const
{
  return new DicomValue(*this);
}

bool DicomValue::CopyToString(std::string& target, bool allowBinary) const
{
  if (type_ == Type_String || (type_ == Type_Binary && allowBinary))
  {
    target = content_;
    return true;
  }
  return false;
}

void DicomValue::FormatDataUriScheme(std::string& target, const std::string& mime) const
{
  Toolbox::EncodeDataUriScheme(target, mime, GetContent());
}

void DicomValue::FormatDataUriScheme(std::string& target) const
{
  FormatDataUriScheme(target, "application/octet-stream");
}

bool DicomValue::ParseInteger32(int32_t& result) const
{
  // The kind is tested first, so the bytes of a binary value are never parsed, even when they
  // happen to spell a number; the parsers below rely on the same short circuit.
  return IsString() && SerializationToolbox::ParseInteger32(result, content_);
}

bool DicomValue::ParseInteger64(int64_t& result) const
{
  return IsString() && SerializationToolbox::ParseInteger64(result, content_);
}

bool DicomValue::ParseUnsignedInteger32(uint32_t& result) const
{
  return IsString() && SerializationToolbox::ParseUnsignedInteger32(result, content_);
}

bool DicomValue::ParseUnsignedInteger64(uint64_t& result) const
{
  return IsString() && SerializationToolbox::ParseUnsignedInteger64(result, content_);
}

bool DicomValue::ParseFloat(float& result) const
{
  return IsString() && SerializationToolbox::ParseFloat(result, content_);
}

bool DicomValue::ParseDouble(double& result) const
{
  return IsString() && SerializationToolbox::ParseDouble(result, content_);
}

bool DicomValue::ParseFirstFloat(float& result) const
{
  return IsString() && SerializationToolbox::ParseFirstFloat(result, content_);
}

bool DicomValue::ParseFirstUnsignedInteger(uint32_t& result) const
{
  // Parsed in 64 bits and then range-checked, so that a first value too large for the result is
  // refused rather than truncated: 4294967296 exceeds the limit of 4294967295 and gives false with
  // result untouched, where a bare cast would give 0.
  uint64_t value;
  if (IsString() && SerializationToolbox::ParseFirstUnsignedInteger64(value, content_) &&
      value <= std::numeric_limits<uint32_t>::max())
  {
    result = static_cast<uint32_t>(value);
    return true;
  }
  return false;
}

void DicomValue::Serialize(Json::Value& target) const
{
  // Replaces whatever target held, also when a sequence then throws: the caller is left with an
  // empty object.
  target = Json::objectValue;

  switch (type_)
  {
    case Type_Null:
      target[KEY_TYPE] = "Null";
      break;

    case Type_String:
      target[KEY_TYPE] = "String";
      target[KEY_CONTENT] = content_;
      break;

    case Type_Binary:
    {
      target[KEY_TYPE] = "Binary";
      std::string base64;
      // Raw bytes need not be valid text, which a JSON string requires, so they travel as Base64:
      // the three bytes "abc" become "YWJj".
      Toolbox::EncodeBase64(base64, content_);
      target[KEY_CONTENT] = base64;
      break;
    }

    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }
}

void DicomValue::Unserialize(const Json::Value& source)
{
  const std::string type = SerializationToolbox::ReadString(source, KEY_TYPE);

  if (type == "Null")
  {
    type_ = Type_Null;
    content_.clear();
    sequence_ = Json::nullValue;
  }
  else if (type == "String")
  {
    type_ = Type_String;
    sequence_ = Json::nullValue;
    content_ = SerializationToolbox::ReadString(source, KEY_CONTENT);
  }
  else if (type == "Binary")
  {
    type_ = Type_Binary;
    sequence_ = Json::nullValue;
    const std::string base64 = SerializationToolbox::ReadString(source, KEY_CONTENT);
    Toolbox::DecodeBase64(content_, base64);
  }
  else if (type == "Sequence")
  {
    // Told apart from an unknown kind, which is reported as a bad format; in both cases the throw
    // comes before any member changes.
    throw MorvaneException(ErrorCode_NotImplemented);
  }
  else
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
}
}  // namespace Morvane
