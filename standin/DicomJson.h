#pragma once

#include <json/value.h>

class DcmItem;

namespace MorvaneStandin
{

// The JSON forms in which the REST API publishes the tags of an instance.
//
// Full form: an object whose keys are tags written "gggg,eeee" (lower-case
// hexadecimal) and whose values are {"Name", "Type", "Value"}: "String" with
// the value as text (numbers in decimal, several values joined by "\"),
// "Sequence" with an array of items in the full form, "Null" for an empty
// value and "Binary" for bulk data (the bytes are not copied: "Value" is
// null). Short form: the same keys with the bare values. Simplified form:
// the tags' dictionary names as keys (the "gggg,eeee" text for private and
// unknown tags) with the bare values.
class DicomJson
{
 public:
  // Which elements the full form writes, and how long a text may be.
  struct Options
  {
    bool includeBinary = true;
    bool includePixelData = true;
    bool includePrivateTags = true;
    bool includeUnknownTags = true;
    // Texts longer than this are written as "Null" (0: no limit).
    unsigned int maxStringLength = 0;
  };

  // Sets target to the full form of the elements of item (a dataset or the
  // file meta information). Bulk values are never read from the file.
  static void ToFull(Json::Value& target, DcmItem& item, const Options& options);

  static void ToFull(Json::Value& target, DcmItem& item) { ToFull(target, item, Options()); }

  // Derives the short form from the full form.
  static void FullToShort(Json::Value& target, const Json::Value& full);

  // Derives the simplified form from the full form.
  static void FullToSimplified(Json::Value& target, const Json::Value& full);

  // The text of a "String" member of a full form, when present.
  static bool LookupString(std::string& target, const Json::Value& full, const char* tag);
};

}  // namespace MorvaneStandin
