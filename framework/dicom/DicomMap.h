#pragma once

#include "framework/core/DicomTag.h"
#include "framework/core/Enumerations.h"
#include "framework/dicom/DicomValue.h"

#include <json/value.h>
#include <boost/thread/shared_mutex.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace Morvane
{
// The attributes of one DICOM resource: one owned value per tag, in tag
// order. Values given by reference are cloned. Not synchronised: one thread
// changes a map at a time. Operations that fill a result map empty it first;
// a result that is the map itself is computed whole before it replaces the
// map's content.
class DicomMap
{
 public:
  // The process-wide sets of main DICOM tags of each level, under a
  // reader/writer lock. Created with the defaults at first use.
  class MainDicomTagsConfiguration
  {
   public:
    static MainDicomTagsConfiguration& GetInstance();

    MainDicomTagsConfiguration(const MainDicomTagsConfiguration&) = delete;
    MainDicomTagsConfiguration& operator=(const MainDicomTagsConfiguration&) = delete;

    // Back to the default lists; the default signatures are taken anew.
    void ResetDefaultMainDicomTags();

    // A level other than the four throws InternalError.
    void GetMainDicomTagsByLevel(std::set<DicomTag>& target, ResourceType level);
    bool IsMainDicomTag(const DicomTag& tag, ResourceType level);

    // The sorted "gggg,eeee" texts of the tags joined with ";".
    static std::string ComputeSignature(const std::set<DicomTag>& tags);

   private:
    friend class DicomMap;

    MainDicomTagsConfiguration();

    std::set<DicomTag>& GetLevelTags(ResourceType level);

    // Runs under the exclusive lock. A tag already main at that level throws
    // MainDicomTagsMultiplyDefined (logged) and changes nothing.
    void AddMainDicomTagInternal(const DicomTag& tag, ResourceType level);

    boost::shared_mutex mutex_;
    std::set<DicomTag> patientTags_;
    std::set<DicomTag> studyTags_;
    std::set<DicomTag> seriesTags_;
    std::set<DicomTag> instanceTags_;
    std::set<DicomTag> allTags_;
    std::map<ResourceType, std::string> signatures_;
    std::map<ResourceType, std::string> defaultSignatures_;
  };

  DicomMap() = default;
  DicomMap(const DicomMap&) = delete;
  DicomMap& operator=(const DicomMap&) = delete;

  // ---- Setting and removing; every setter replaces the tag's former value.

  void SetValue(uint16_t group, uint16_t element, const DicomValue& value);
  void SetValue(const DicomTag& tag, const DicomValue& value);
  void SetValue(const DicomTag& tag, const std::string& content, bool isBinary);
  void SetValue(uint16_t group, uint16_t element, const std::string& content, bool isBinary);
  void SetNullValue(uint16_t group, uint16_t element);
  void SetNullValue(const DicomTag& tag);

  // A JSON value that is not an array throws BadParameterType, nothing
  // stored.
  void SetSequenceValue(const DicomTag& tag, const Json::Value& sequence);

  void Clear();

  // An absent tag is no error.
  void Remove(const DicomTag& tag);
  void RemoveTags(const std::set<DicomTag>& tags);

  // Drops every binary and every null value.
  void RemoveBinaryTags();

  void RemoveSequences();

  // ---- Lookup

  size_t GetSize() const { return content_.size(); }

  bool HasTag(uint16_t group, uint16_t element) const { return HasTag(DicomTag(group, element)); }
  bool HasTag(const DicomTag& tag) const { return content_.find(tag) != content_.end(); }

  // An absent tag throws InexistentTag.
  const DicomValue& GetValue(uint16_t group, uint16_t element) const;
  const DicomValue& GetValue(const DicomTag& tag) const;

  // Null for an absent tag; the map keeps the value.
  const DicomValue* TestAndGetValue(const DicomTag& tag) const;
  const DicomValue* TestAndGetValue(uint16_t group, uint16_t element) const;

  void GetTags(std::set<DicomTag>& target) const;

  // False for an absent tag, otherwise DicomValue::CopyToString.
  bool LookupStringValue(std::string& result, const DicomTag& tag, bool allowBinary) const;

  // The text LookupStringValue would copy, or defaultValue.
  std::string GetStringValue(const DicomTag& tag, const std::string& defaultValue,
                             bool allowBinary) const;

  // False for an absent tag; otherwise the value's parser of the same name.
  bool ParseInteger32(int32_t& result, const DicomTag& tag) const;
  bool ParseInteger64(int64_t& result, const DicomTag& tag) const;
  bool ParseUnsignedInteger32(uint32_t& result, const DicomTag& tag) const;
  bool ParseUnsignedInteger64(uint64_t& result, const DicomTag& tag) const;
  bool ParseFloat(float& result, const DicomTag& tag) const;
  bool ParseFirstFloat(float& result, const DicomTag& tag) const;
  bool ParseDouble(double& result, const DicomTag& tag) const;

  // ---- Copying, merging and extraction

  // A new copy, owned by the caller.
  DicomMap* Clone() const;

  // This map becomes a copy of other.
  void Assign(const DicomMap& other);

  // Adds a copy of each tag of other that this map lacks.
  void Merge(const DicomMap& other);

  // Copies the tag from source when it holds it; otherwise changes nothing.
  void CopyTagIfExists(const DicomMap& source, const DicomTag& tag);

  // result becomes the tags of the set that this map holds.
  void ExtractTags(DicomMap& result, const std::set<DicomTag>& tags) const;

  // result becomes the sequences of this map.
  void ExtractSequences(DicomMap& result) const;

  // ---- Query templates: result becomes an empty text at each tag that a
  // find query of the level returns.

  static void SetupFindPatientTemplate(DicomMap& result);
  static void SetupFindStudyTemplate(DicomMap& result);
  static void SetupFindSeriesTemplate(DicomMap& result);
  static void SetupFindInstanceTemplate(DicomMap& result);

  // One line per tag, in tag order (see DicomArray::Print).
  void Print(FILE* output) const;

  // The VR of a pixel-data element under that syntax, from Bits Allocated
  // (8 when absent or not a number).
  ValueRepresentation GuessPixelDataValueRepresentation(DicomTransferSyntax syntax) const;

  // ---- Main DICOM tags (process-wide configuration). A level other than
  // Patient, Study, Series or Instance throws InternalError.

  static bool IsMainDicomTag(const DicomTag& tag, ResourceType level);

  // Main at any level.
  static bool IsMainDicomTag(const DicomTag& tag);

  static void GetMainDicomTags(std::set<DicomTag>& target, ResourceType level);
  static void GetAllMainDicomTags(std::set<DicomTag>& target);

  // A tag already main at that level throws MainDicomTagsMultiplyDefined.
  static void AddMainDicomTag(const DicomTag& tag, ResourceType level);

  static void ResetDefaultMainDicomTags();

  // The signature of a level's current, respectively default, set; empty
  // for a level other than the four.
  static std::string GetMainDicomTagsSignature(ResourceType level);
  static std::string GetDefaultMainDicomTagsSignature(ResourceType level);

  // result becomes this map's main tags of the level.
  void ExtractResourceInformation(DicomMap& result, ResourceType level) const;
  void ExtractPatientInformation(DicomMap& result) const;
  void ExtractStudyInformation(DicomMap& result) const;
  void ExtractSeriesInformation(DicomMap& result) const;
  void ExtractInstanceInformation(DicomMap& result) const;

  // Adds a copy of each main tag of the level that other holds and this
  // map lacks.
  void MergeMainDicomTags(const DicomMap& other, ResourceType level);

  // This map becomes the main tags of every level that other holds.
  void ExtractMainDicomTags(const DicomMap& other);

  // True when every tag is main at some level (an empty map included).
  bool HasOnlyMainDicomTags() const;

  // ---- Computed tags: counts and lists describing a resource rather than
  // stored in its instances.

  static bool IsComputedTag(const DicomTag& tag);

  // Computed at that level; a level other than the four throws
  // ParameterOutOfRange.
  static bool IsComputedTag(const DicomTag& tag, ResourceType level);

  // False for an empty set.
  static bool HasOnlyComputedTags(const std::set<DicomTag>& tags);
  static bool HasComputedTags(const std::set<DicomTag>& tags);
  static bool HasComputedTags(const std::set<DicomTag>& tags, ResourceType level);

  // Writes one ERROR line naming the identifiers of an instance whose
  // storage failed and those that are missing. The member form reads them
  // from this map ("(null)" for a null value; a sequence there throws
  // BadParameterType).
  void LogMissingTagsForStore() const;
  static void LogMissingTagsForStore(const std::string& patientId,
                                     const std::string& studyInstanceUid,
                                     const std::string& seriesInstanceUid,
                                     const std::string& sopInstanceUid);

  // ---- File meta-information

  // At least 132 bytes with "DICM" at offset 128.
  static bool IsDicomFile(const void* dicom, size_t size);

  // result becomes the elements of the meta-information group; true when
  // the whole group was read. A VR code that is not known throws
  // ParameterOutOfRange.
  static bool ParseDicomMetaInformation(DicomMap& result, const void* dicom, size_t size);

  // ---- JSON forms. Writers name tags "gggg,eeee"; readers accept every
  // form of DicomTag::ParseHexadecimal and read members in name order.

  // {"gggg,eeee": DicomValue::Serialize, ...}; a sequence throws
  // NotImplemented.
  void Serialize(Json::Value& target) const;

  // Reads the form of Serialize; a member that is not a tag, or a tag
  // written twice, throws BadFileFormat.
  void Unserialize(const Json::Value& source);

  // Reads {"gggg,eeee": {"Type": ..., "Value": ...}, ...}: texts, and
  // sequences when parseSequences is true; other types are skipped. A bad
  // member throws CorruptedFile. With append, tags absent from the source
  // stay.
  void FromDicomAsJson(const Json::Value& source, bool append, bool parseSequences);

  // Reads the DICOM JSON model of DICOMweb; a member that is not an object
  // with a text "vr", or whose name is not a tag, throws BadFileFormat.
  void FromDicomWeb(const Json::Value& source);

  // target becomes {"gggg,eeee": text} for each main tag of the level that
  // holds a text (a sequence there throws BadParameterType).
  void DumpMainDicomTags(Json::Value& target, ResourceType level) const;

 private:
  friend class DicomArray;

  typedef std::map<DicomTag, std::unique_ptr<DicomValue>> Content;

  // Takes ownership of value.
  void SetValueInternal(uint16_t group, uint16_t element, DicomValue* value);

  // Replaces this map's content by that of source, which is left empty.
  void TakeContent(DicomMap& source);

  Content content_;
};

// Reads the explicit VR little-endian element that starts at position.
// Returns false when the buffer ends before the element does (tag and VR
// may then be written, position is not moved) or when the value breaks the
// rule of its VR (everything written, position moved past the element). An
// unknown VR code throws ParameterOutOfRange.
bool ReadNextTag(DicomTag& tag, ValueRepresentation& vr, std::string& value, const char* dicom,
                 size_t size, size_t& position);
}  // namespace Morvane
