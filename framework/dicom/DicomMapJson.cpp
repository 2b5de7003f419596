/*
 * Converts a DicomMap to and from three JSON forms: its own serialized form, the "Type"/"Value"
 * form and the DICOM JSON model. The readers walk an object's members in name order, turn each
 * name into a tag through ParseTagName, and store the decoded value through the setters. They
 * store as they go, so an exception at one member leaves those read before it in the map. The
 * writers build a fresh JSON object from the map's content.
 */
#include "framework/dicom/DicomMap.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

#include <cstdio>
#include <cstring>

namespace Morvane
{
namespace
{
// Member names holding a NUL byte are refused: the tag parser would stop
// at it and read the name's prefix alone.
bool ParseTagName(DicomTag& tag, const std::string& name)
{
  return (strlen(name.c_str()) == name.size() && DicomTag::ParseHexadecimal(tag, name.c_str()));
}

// The DICOM text of one person-name item of the JSON model.
void AppendPersonName(std::string& target, const Json::Value& item)
{
  // A const lookup of an absent member yields a null JSON value, so a missing group fails the
  // isString tests below.
  const Json::Value& alphabetic = item["Alphabetic"];
  const Json::Value& ideographic = item["Ideographic"];
  const Json::Value& phonetic = item["Phonetic"];

  if (alphabetic.isString())
  {
    target += alphabetic.asString();
  }

  if (ideographic.isString())
  {
    target += "=" + ideographic.asString();
  }

  if (phonetic.isString())
  {
    // Groups are told apart by the count of "=" before them, so a missing ideographic group still
    // needs its sign: alphabetic "A" with phonetic "C" gives "A==C".
    if (!ideographic.isString())
    {
      target += "=";
    }
    target += "=" + phonetic.asString();
  }
}

// The backslash-separated text of a "Value" array; false when an item is
// an object outside a person name, which this form cannot hold.
bool FormatDicomWebValues(std::string& target, const Json::Value& values, ValueRepresentation vr)
{
  target.clear();

  // Example: ["a", null, "b"] becomes a, two backslashes, b, which still reads as three values.
  for (Json::Value::ArrayIndex i = 0; i < values.size(); i++)
  {
    // Every item but the first is preceded by a separator, so that empty
    // values keep their place.
    if (i > 0)
    {
      target += '\\';
    }

    const Json::Value& item = values[i];
    switch (item.type())
    {
      case Json::intValue:
        target += std::to_string(item.asLargestInt());
        break;

      case Json::uintValue:
        target += std::to_string(item.asLargestUInt());
        break;

      case Json::realValue:
      {
        char buffer[64];
        // 17 significant digits let a double be read back unchanged; 0.1 is written as
        // 0.10000000000000001.
        snprintf(buffer, sizeof(buffer), "%.*g", 17, item.asDouble());
        target += buffer;
        break;
      }

      case Json::stringValue:
        target += item.asString();
        break;

      case Json::objectValue:
        if (vr != ValueRepresentation_PN)
        {
          // Target may already hold part of the text here; the caller drops it.
          return false;
        }
        AppendPersonName(target, item);
        break;

      default:
        break;  // null, Boolean and array items hold no value
    }
  }

  return true;
}
}  // namespace

void DicomMap::Serialize(Json::Value& target) const
{
  target = Json::objectValue;
  for (const auto& entry : content_)
  {
    Json::Value value;
    entry.second->Serialize(value);
    target[entry.first.Format()] = value;
  }
}

void DicomMap::Unserialize(const Json::Value& source)
{
  // Emptied before the type check, so a refused source also leaves the map empty.
  Clear();

  if (source.type() != Json::objectValue)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  for (const std::string& name : source.getMemberNames())
  {
    DicomTag tag(0, 0);
    // Member names differ within one object, but two spellings can parse to the same tag; HasTag
    // catches that.
    if (!ParseTagName(tag, name) || HasTag(tag))
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }

    // Held by the unique_ptr until Unserialize has succeeded, so an exception there leaks nothing;
    // release then hands it to the map.
    std::unique_ptr<DicomValue> value(new DicomValue);
    value->Unserialize(source[name]);
    SetValueInternal(tag.GetGroup(), tag.GetElement(), value.release());
  }
}

void DicomMap::FromDicomAsJson(const Json::Value& source, bool append, bool parseSequences)
{
  // Checked before Clear: a source that is not an object leaves the map as it was, whatever append
  // says.
  if (source.type() != Json::objectValue)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  if (!append)
  {
    Clear();
  }

  for (const std::string& name : source.getMemberNames())
  {
    DicomTag tag(0, 0);
    if (!ParseTagName(tag, name))
    {
      throw MorvaneException(ErrorCode_CorruptedFile);
    }

    const Json::Value& member = source[name];
    // Required of each member, even one whose type is skipped further down.
    if (member.type() != Json::objectValue || !member.isMember("Type") ||
        !member.isMember("Value") || member["Type"].type() != Json::stringValue)
    {
      throw MorvaneException(ErrorCode_CorruptedFile);
    }

    const std::string type = member["Type"].asString();
    const Json::Value& value = member["Value"];

    if (type == "String")
    {
      if (value.type() != Json::stringValue)
      {
        throw MorvaneException(ErrorCode_CorruptedFile);
      }
      // Replaces a value already held for the tag, either kept by append or read earlier under
      // another spelling of the same tag.
      SetValue(tag, value.asString(), false);
    }
    else if (type == "Sequence" && parseSequences)
    {
      if (value.type() != Json::arrayValue)
      {
        throw MorvaneException(ErrorCode_CorruptedFile);
      }
      SetSequenceValue(tag, value);
    }
  }
}

void DicomMap::FromDicomWeb(const Json::Value& source)
{
  Clear();

  if (source.type() != Json::objectValue)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  for (const std::string& name : source.getMemberNames())
  {
    const Json::Value& member = source[name];
    DicomTag tag(0, 0);
    if (member.type() != Json::objectValue || !member.isMember("vr") ||
        member["vr"].type() != Json::stringValue || !ParseTagName(tag, name))
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }

    const ValueRepresentation vr = StringToValueRepresentation(member["vr"].asString(), false);

    // "InlineBinary" wins over "Value" when both are there; if it is not a text, nothing is stored
    // for the tag.
    if (member.isMember("InlineBinary"))
    {
      const Json::Value& inlineBinary = member["InlineBinary"];
      if (inlineBinary.type() == Json::stringValue)
      {
        std::string bytes;
        Toolbox::DecodeBase64(bytes, inlineBinary.asString());
        SetValue(tag, bytes, true);
      }
    }
    else if (member.isMember("Value"))
    {
      const Json::Value& values = member["Value"];
      std::string text;
      // An empty array gives an empty text, which is stored. Items that are objects, as in a
      // sequence, make the formatter return false and the tag is left out.
      if (values.type() == Json::arrayValue && FormatDicomWebValues(text, values, vr))
      {
        SetValue(tag, text, false);
      }
    }
    else
    {
      // An attribute with neither member is kept as an empty text, so HasTag still finds it.
      SetValue(tag, "", false);
    }
  }
}

void DicomMap::DumpMainDicomTags(Json::Value& target, ResourceType level) const
{
  // Fetched before target is touched, so a level that is refused leaves target unchanged.
  std::set<DicomTag> mainTags;
  GetMainDicomTags(mainTags, level);

  target = Json::objectValue;
  for (const auto& entry : content_)
  {
    const DicomValue& value = *entry.second;
    if (!value.IsBinary() && !value.IsNull() && mainTags.find(entry.first) != mainTags.end())
    {
      target[entry.first.Format()] = value.GetContent();
    }
  }
}
}  // namespace Morvane
