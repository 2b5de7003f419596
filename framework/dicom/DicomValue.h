#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Morvane
{
// The value of one DICOM attribute: nothing (null), a text, raw bytes, or a
// sequence kept whole as a JSON array. A plain value, copied freely.
class DicomValue
{
 public:
  enum Type : int32_t
  {
    Type_Null = 0,
    Type_String = 1,
    Type_Binary = 2,
    Type_Sequence = 3
  };

  // A null value.
  DicomValue();

  // A text, or raw bytes when isBinary is true.
  DicomValue(const std::string& content, bool isBinary);
  DicomValue(const char* data, size_t size, bool isBinary);

  // A sequence holding a copy of the array; another JSON value throws
  // BadParameterType.
  explicit DicomValue(const Json::Value& sequence);

  DicomValue(const DicomValue& other) = default;
  DicomValue& operator=(const DicomValue& other) = default;

  bool IsNull() const { return type_ == Type_Null; }
  bool IsString() const { return type_ == Type_String; }
  bool IsBinary() const { return type_ == Type_Binary; }
  bool IsSequence() const { return type_ == Type_Sequence; }

  // The text or the bytes; a null value or a sequence throws BadParameterType.
  const std::string& GetContent() const;

  // The array of a sequence; another kind throws BadParameterType.
  const Json::Value& GetSequenceContent() const;

  // A new copy, owned by the caller.
  DicomValue* Clone() const;

  // Copies the content of a text (or of bytes, when allowed) and returns
  // true; returns false and leaves target alone otherwise.
  bool CopyToString(std::string& target, bool allowBinary) const;

  // "data:<mime>;base64,<Base64 of the content>"; a null value or a sequence
  // throws BadParameterType.
  void FormatDataUriScheme(std::string& target, const std::string& mime) const;
  void FormatDataUriScheme(std::string& target) const;

  // Typed parsing of a text value (surrounding white space stripped, the
  // whole text one decimal number in range). Any other kind returns false;
  // after false the target is not to be relied on. The "First" forms read
  // only the first of backslash-separated values.
  bool ParseInteger32(int32_t& result) const;
  bool ParseInteger64(int64_t& result) const;
  bool ParseUnsignedInteger32(uint32_t& result) const;
  bool ParseUnsignedInteger64(uint64_t& result) const;
  bool ParseFloat(float& result) const;
  bool ParseDouble(double& result) const;
  bool ParseFirstFloat(float& result) const;
  bool ParseFirstUnsignedInteger(uint32_t& result) const;

  // {"Type": "Null"}, {"Type": "String", "Content": text} or
  // {"Type": "Binary", "Content": Base64}; a sequence throws NotImplemented.
  void Serialize(Json::Value& target) const;

  // Reads the form written by Serialize. A bad form throws BadFileFormat,
  // "Sequence" throws NotImplemented. The kind is set before "Content" is
  // read, so a failure there leaves the new kind with the former content.
  void Unserialize(const Json::Value& source);

 private:
  Type type_;
  std::string content_;
  Json::Value sequence_;
};
}  // namespace Morvane
