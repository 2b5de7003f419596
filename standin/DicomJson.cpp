/*
 * Converts a DICOM data set to a JSON object keyed by tag, each entry holding a name, a type and a
 * value, and reduces that full form to two compact ones. ToFull descends through WriteItem and
 * WriteElement, which call each other for nested sequences. FullToShort and FullToSimplified read
 * only the full JSON and recurse through BareValue, so an element that the options kept out of
 * ToFull is missing from them too.
 */
#include "standin/DicomJson.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dctag.h>

#include <cstdio>

namespace MorvaneStandin
{

namespace
{

const char* const UNKNOWN_NAME = DcmTag_ERROR_TagName;

bool IsBulkRepresentation(DcmEVR vr)
{
  // ident() can return DCMTK's internal representations, such as EVR_PixelData, so they are listed
  // beside the standard ones.
  switch (vr)
  {
    case EVR_OB:
    case EVR_OW:
    case EVR_OF:
    case EVR_OD:
    case EVR_OL:
    case EVR_OV:
    case EVR_UN:
    case EVR_ox:
    case EVR_px:
    case EVR_lt:
    case EVR_pixelSQ:
    case EVR_PixelData:
    case EVR_OverlayData:
    case EVR_UNKNOWN:
    case EVR_UNKNOWN2B:
      return true;
    default:
      return false;
  }
}

std::string FormatTag(const DcmTagKey& key)
{
  char text[16];
  // Lower-case hexadecimal, padded to four digits: group 0x7FE0 and element 0x0010 give
  // "7fe0,0010". Lookups must spell tags the same way.
  snprintf(text, sizeof(text), "%04x,%04x", key.getGroup(), key.getElement());
  return text;
}

Json::Value MakeEntry(const char* name, const char* type, const Json::Value& value)
{
  Json::Value entry(Json::objectValue);
  entry["Name"] = name;
  entry["Type"] = type;
  entry["Value"] = value;
  return entry;
}

void WriteItem(Json::Value& target, DcmItem& item, const DicomJson::Options& options);

void WriteElement(Json::Value& target, DcmElement& element, const DicomJson::Options& options)
{
  DcmTag tag(element.getTag());
  const bool isPrivate = (tag.getGroup() % 2) == 1;
  const char* name = tag.getTagName();
  const bool isUnknown = (name == nullptr || std::string(name) == UNKNOWN_NAME);

  // A private tag that the dictionary does not know needs both options to be kept.
  if ((isPrivate && !options.includePrivateTags) || (isUnknown && !options.includeUnknownTags))
  {
    return;
  }
  if (name == nullptr)
  {
    name = UNKNOWN_NAME;
  }

  const std::string key = FormatTag(tag);
  const DcmEVR vr = element.ident();

  if (vr == EVR_SQ)
  {
    DcmSequenceOfItems& sequence = dynamic_cast<DcmSequenceOfItems&>(element);
    // A sequence without items keeps its entry, with an empty array as value.
    Json::Value items(Json::arrayValue);
    for (unsigned long i = 0; i < sequence.card(); i++)
    {
      Json::Value child(Json::objectValue);
      WriteItem(child, *sequence.getItem(i), options);
      items.append(child);
    }
    target[key] = MakeEntry(name, "Sequence", items);
    return;
  }

  // Pixel data is also recognised by its tag, whatever its representation, and needs both
  // includeBinary and includePixelData; otherwise it gets no entry at all.
  const bool isPixelData = (tag == DcmTagKey(0x7fe0, 0x0010));
  if (IsBulkRepresentation(vr) || isPixelData)
  {
    // The bytes are never read: bulk values of stored files stay on disk.
    if (options.includeBinary && (!isPixelData || options.includePixelData))
    {
      target[key] = MakeEntry(name, "Binary", Json::nullValue);
    }
    return;
  }

  if (element.getLength() == 0)
  {
    target[key] = MakeEntry(name, "Null", Json::nullValue);
    return;
  }

  OFString value;
  // Multiple values arrive as one text joined by backslashes. A value that cannot be read becomes
  // Null without stopping the conversion.
  if (element.getOFStringArray(value, OFTrue).bad())
  {
    target[key] = MakeEntry(name, "Null", Json::nullValue);
  }
  else if (options.maxStringLength != 0 && value.size() > options.maxStringLength)
  {
    // Too long a value is dropped whole, not cut: with a limit of 256, 256 bytes are kept and 257
    // give Null.
    target[key] = MakeEntry(name, "Null", Json::nullValue);
  }
  else
  {
    // Passing both ends keeps the full length even if the value contains a NUL.
    target[key] =
        MakeEntry(name, "String", Json::Value(value.c_str(), value.c_str() + value.size()));
  }
}

void WriteItem(Json::Value& target, DcmItem& item, const DicomJson::Options& options)
{
  for (unsigned long i = 0; i < item.card(); i++)
  {
    DcmElement* element = item.getElement(i);
    if (element != nullptr)
    {
      WriteElement(target, *element, options);
    }
  }
}

Json::Value BareValue(const Json::Value& entry, bool simplified)
{
  const Json::Value& value = entry["Value"];
  // Only sequences hold an array, so their items are reduced in the same style as the parent.
  if (value.isArray())
  {
    Json::Value items(Json::arrayValue);
    for (Json::Value::ArrayIndex i = 0; i < value.size(); i++)
    {
      Json::Value child;
      if (simplified)
      {
        DicomJson::FullToSimplified(child, value[i]);
      }
      else
      {
        DicomJson::FullToShort(child, value[i]);
      }
      items.append(child);
    }
    return items;
  }
  return value;
}

}  // namespace

void DicomJson::ToFull(Json::Value& target, DcmItem& item, const Options& options)
{
  target = Json::objectValue;
  WriteItem(target, item, options);
}

void DicomJson::FullToShort(Json::Value& target, const Json::Value& full)
{
  // The target is emptied before full is read, so the two must be different objects.
  target = Json::objectValue;
  for (auto it = full.begin(); it != full.end(); ++it)
  {
    target[it.name()] = BareValue(*it, false);
  }
}

void DicomJson::FullToSimplified(Json::Value& target, const Json::Value& full)
{
  target = Json::objectValue;
  for (auto it = full.begin(); it != full.end(); ++it)
  {
    const std::string key = it.name();
    const std::string name = (*it)["Name"].asString();
    unsigned int group = 0;
    // The scan stops at the comma: "0009,0010" gives group 9, which is odd and therefore private.
    const bool isPrivate = sscanf(key.c_str(), "%x,", &group) == 1 && (group % 2) == 1;
    // Private and unknown tags have no usable name (several may share one).
    const bool useName = !isPrivate && !name.empty() && name != UNKNOWN_NAME;
    target[useName ? name : key] = BareValue(*it, true);
  }
}

bool DicomJson::LookupString(std::string& target, const Json::Value& full, const char* tag)
{
  if (!full.isObject() || !full.isMember(tag))
  {
    return false;
  }
  const Json::Value& entry = full[tag];
  // Sequence, Binary and Null entries return false and leave target untouched, so an empty element
  // looks the same as an absent one.
  if (entry["Type"].asString() != "String" || !entry["Value"].isString())
  {
    return false;
  }
  target = entry["Value"].asString();
  return true;
}

}  // namespace MorvaneStandin
