/*
 * Reads, writes and copies JSON, fetches typed members, and condenses the full DICOM-as-JSON form.
 * The public readers and writers are thin calls to ReadJsonInternal() and WriteJsonInternal(),
 * differing only in one setting. The typed getters go through HasField(), which chooses between
 * the member, the default and an exception. CopyJsonWithoutComments() and SimplifyDicomAsJson()
 * call themselves for nested values, so their stack use grows with the depth of the source.
 */
#include "framework/core/Toolbox.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

namespace Morvane
{
namespace
{
bool ReadJsonInternal(Json::Value& target, const void* buffer, size_t size, bool collectComments)
{
  Json::CharReaderBuilder builder;
  builder.settings_["collectComments"] = collectComments;

  // With size 0 the buffer may be null; an empty literal gives the parser a valid range, and the
  // parse then fails in the ordinary way.
  const char* begin = (size == 0) ? "" : reinterpret_cast<const char*>(buffer);
  std::string errors;
  bool success;

  // The library reports some failures (nesting too deep, say) by throwing:
  // those are parse failures like the others.
  try
  {
    // The caller owns the reader that newCharReader() returns; the smart pointer frees it even
    // when parse() throws.
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    success = reader->parse(begin, begin + size, &target, &errors);
  }
  catch (const Json::Exception& e)
  {
    // An exception skips the assignment above, so success has to be set here before it is read.
    success = false;
    errors = e.what();
  }

  if (!success)
  {
    LOG(ERROR) << "Cannot parse JSON: " << errors;
  }
  return success;
}

void WriteJsonInternal(std::string& target, const Json::Value& source, const char* indentation)
{
  Json::StreamWriterBuilder builder;
  builder.settings_["indentation"] = indentation;
  target = Json::writeString(builder, source);
}

// Whether json is an object with a member key. A member of another type than
// expected throws BadParameterType.
bool HasField(const Json::Value& json, const std::string& key, Json::ValueType expectedType)
{
  // isMember() may not be called on an array, a string or a number, so the type is tested first.
  if (json.type() != Json::objectValue || !json.isMember(key))
  {
    return false;
  }
  // The type must match exactly. A member that is present but null does not count as absent: it
  // throws instead of giving the default. So does a value stored as unsigned when a signed one is
  // expected.
  if (json[key].type() != expectedType)
  {
    throw MorvaneException(ErrorCode_BadParameterType);
  }
  return true;
}
}  // namespace

namespace Toolbox
{
bool ReadJson(Json::Value& target, const std::string& source)
{
  return ReadJsonInternal(target, source.data(), source.size(), true);
}

bool ReadJson(Json::Value& target, const void* buffer, size_t size)
{
  return ReadJsonInternal(target, buffer, size, true);
}

bool ReadJsonWithoutComments(Json::Value& target, const std::string& source)
{
  return ReadJsonInternal(target, source.data(), source.size(), false);
}

bool ReadJsonWithoutComments(Json::Value& target, const void* buffer, size_t size)
{
  return ReadJsonInternal(target, buffer, size, false);
}

void WriteFastJson(std::string& target, const Json::Value& source)
{
  WriteJsonInternal(target, source, "");
}

void WriteStyledJson(std::string& target, const Json::Value& source)
{
  WriteJsonInternal(target, source, "   ");
}

void CopyJsonWithoutComments(Json::Value& target, const Json::Value& source)
{
  // Every value is rebuilt from its bare content. Comments belong to the Value objects themselves
  // and are not read here, so they stay behind. target must be neither source nor a part of it,
  // since the assignments below would destroy what is still to be copied.
  switch (source.type())
  {
    case Json::nullValue:
      target = Json::nullValue;
      break;

    case Json::intValue:
      // The 64-bit accessors keep the full range; asInt() would throw for a number beyond 32 bits.
      target = source.asInt64();
      break;

    case Json::uintValue:
      target = source.asUInt64();
      break;

    case Json::realValue:
      target = source.asDouble();
      break;

    case Json::stringValue:
      target = source.asString();
      break;

    case Json::booleanValue:
      target = source.asBool();
      break;

    case Json::arrayValue:
      target = Json::arrayValue;
      for (Json::ArrayIndex i = 0; i < source.size(); i++)
      {
        // append() returns a reference to the new element, so the nested call fills it in place.
        Json::Value& item = target.append(Json::nullValue);
        CopyJsonWithoutComments(item, source[i]);
      }
      break;

    case Json::objectValue:
    {
      target = Json::objectValue;
      for (const std::string& name : source.getMemberNames())
      {
        // target[name] creates the member, which the nested call then fills.
        CopyJsonWithoutComments(target[name], source[name]);
      }
      break;
    }
  }
}

std::string GetJsonStringField(const Json::Value& json, const std::string& key,
                               const std::string& defaultValue)
{
  return HasField(json, key, Json::stringValue) ? json[key].asString() : defaultValue;
}

bool GetJsonBooleanField(const Json::Value& json, const std::string& key, bool defaultValue)
{
  return HasField(json, key, Json::booleanValue) ? json[key].asBool() : defaultValue;
}

int GetJsonIntegerField(const Json::Value& json, const std::string& key, int defaultValue)
{
  if (!HasField(json, key, Json::intValue))
  {
    return defaultValue;
  }
  // The library's signed integers are 64-bit: one beyond 32 bits is of the wrong type here.
  if (!json[key].isInt())
  {
    throw MorvaneException(ErrorCode_BadParameterType);
  }
  return json[key].asInt();
}

unsigned int GetJsonUnsignedIntegerField(const Json::Value& json, const std::string& key,
                                         unsigned int defaultValue)
{
  // The default travels as a signed number: 3000000000 becomes -1294967296 and is refused below,
  // but only when the member is absent.
  const int value = GetJsonIntegerField(json, key, static_cast<int>(defaultValue));
  if (value < 0)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  return static_cast<unsigned int>(value);
}

void SimplifyDicomAsJson(Json::Value& target, const Json::Value& source, DicomToJsonFormat format)
{
  if (!source.isObject())
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  // Done after the type check, so a source that is not an object leaves target as it was. A later
  // exception leaves it partly filled.
  target = Json::objectValue;

  for (const std::string& name : source.getMemberNames())
  {
    const Json::Value& member = source[name];
    const std::string type = member["Type"].asString();

    std::string key;
    switch (format)
    {
      // {"0010,0010": {"Name": "PatientName", "Type": "String", "Value": "X"}} becomes
      // {"0010,0010": "X"} here and {"PatientName": "X"} in the next case.
      case DicomToJsonFormat_Short:
        key = name;
        break;

      case DicomToJsonFormat_Simplify:
        // Names need not be unique as tags are: when two members share a name, the later one
        // replaces the earlier.
        key = member["Name"].asString();
        break;

      default:
        throw MorvaneException(ErrorCode_ParameterOutOfRange);
    }

    // A member whose type is none of those tested, or that has no type, is left out without an
    // error.
    if (type == "String")
    {
      target[key] = member["Value"].asString();
    }
    else if (type == "TooLong" || type == "Null" || type == "Binary")
    {
      target[key] = Json::nullValue;
    }
    else if (type == "Sequence")
    {
      const Json::Value& items = member["Value"];
      Json::Value sequence = Json::arrayValue;
      // An item that is not an object makes the nested call throw, which ends the whole
      // conversion. A sequence without items gives an empty array, not null.
      for (Json::ArrayIndex i = 0; i < items.size(); i++)
      {
        Json::Value item;
        SimplifyDicomAsJson(item, items[i], format);
        sequence.append(item);
      }
      target[key] = sequence;
    }
  }
}

}  // namespace Toolbox
}  // namespace Morvane
