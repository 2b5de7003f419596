/*
 * Stores DICOM values by tag, each value owned by the map. The setters all end in
 * SetValueInternal, which replaces what the tag held; values coming from outside are cloned or
 * newly built first. Lookups pass through TestAndGetValue, whose null result for an absent tag
 * becomes an exception in GetValue and false in the string and number readers. Assign, Merge and
 * the Extract methods are built on these setters and lookups. Pointers and references handed out
 * stay valid until their tag is set again or removed, or the map is destroyed.
 */
#include "framework/dicom/DicomMap.h"

#include "framework/core/MorvaneException.h"
#include "framework/dicom/DicomArray.h"
#include "framework/dicom/DicomImageInformation.h"

namespace Morvane
{
namespace
{
// An absent tag does not parse.
template <typename T>
bool ParseTagValue(const DicomValue* value, T& result, bool (DicomValue::*parse)(T&) const)
{
  // The null test comes first, so an absent tag gives false and leaves result untouched. The
  // method pointer selects the conversion, and its parameter type must match that of result.
  return value != nullptr && (value->*parse)(result);
}

void SetupTemplate(DicomMap& result, const DicomTag* tags, size_t count)
{
  // Earlier entries go, so the template holds the listed tags alone.
  result.Clear();
  for (size_t i = 0; i < count; i++)
  {
    result.SetValue(tags[i], "", false);
  }
}
}  // namespace

void DicomMap::SetValueInternal(uint16_t group, uint16_t element, DicomValue* value)
{
  // Owned before the map is touched: if creating the entry throws, the value is still freed. The
  // assignment destroys an earlier value of the tag.
  std::unique_ptr<DicomValue> owned(value);
  content_[DicomTag(group, element)] = std::move(owned);
}

void DicomMap::TakeContent(DicomMap& source)
{
  // After the swap the source holds the old entries of this map, and clearing it destroys them.
  // The source must be a different map, or its content would be lost.
  content_.swap(source.content_);
  source.content_.clear();
}

void DicomMap::SetValue(uint16_t group, uint16_t element, const DicomValue& value)
{
  // The clone is made before the old value is destroyed, so a value of this same map may be passed
  // in.
  SetValueInternal(group, element, value.Clone());
}

void DicomMap::SetValue(const DicomTag& tag, const DicomValue& value)
{
  SetValueInternal(tag.GetGroup(), tag.GetElement(), value.Clone());
}

void DicomMap::SetValue(const DicomTag& tag, const std::string& content, bool isBinary)
{
  SetValueInternal(tag.GetGroup(), tag.GetElement(), new DicomValue(content, isBinary));
}

void DicomMap::SetValue(uint16_t group, uint16_t element, const std::string& content, bool isBinary)
{
  SetValueInternal(group, element, new DicomValue(content, isBinary));
}

void DicomMap::SetNullValue(uint16_t group, uint16_t element)
{
  // The tag stays in the map, unlike after Remove.
  SetValueInternal(group, element, new DicomValue);
}

void DicomMap::SetNullValue(const DicomTag& tag)
{
  SetValueInternal(tag.GetGroup(), tag.GetElement(), new DicomValue);
}

void DicomMap::SetSequenceValue(const DicomTag& tag, const Json::Value& sequence)
{
  SetValueInternal(tag.GetGroup(), tag.GetElement(), new DicomValue(sequence));
}

void DicomMap::Clear()
{
  content_.clear();
}

void DicomMap::Remove(const DicomTag& tag)
{
  // Erasing an absent tag does nothing.
  content_.erase(tag);
}

void DicomMap::RemoveTags(const std::set<DicomTag>& tags)
{
  for (const DicomTag& tag : tags)
  {
    Remove(tag);
  }
}

void DicomMap::RemoveBinaryTags()
{
  for (auto it = content_.begin(); it != content_.end();)
  {
    // Null values are removed together with the binary ones.
    if (it->second->IsBinary() || it->second->IsNull())
    {
      // erase returns the next entry; the erased iterator could no longer be incremented, hence no
      // step in the loop header.
      it = content_.erase(it);
    }
    else
    {
      ++it;
    }
  }
}

void DicomMap::RemoveSequences()
{
  for (auto it = content_.begin(); it != content_.end();)
  {
    if (it->second->IsSequence())
    {
      it = content_.erase(it);
    }
    else
    {
      ++it;
    }
  }
}

const DicomValue& DicomMap::GetValue(uint16_t group, uint16_t element) const
{
  return GetValue(DicomTag(group, element));
}

const DicomValue& DicomMap::GetValue(const DicomTag& tag) const
{
  const DicomValue* value = TestAndGetValue(tag);
  if (value == nullptr)
  {
    throw MorvaneException(ErrorCode_InexistentTag);
  }
  return *value;
}

const DicomValue* DicomMap::TestAndGetValue(const DicomTag& tag) const
{
  // Uses find, since operator[] would insert an entry for an absent tag and does not work on a
  // const map.
  Content::const_iterator found = content_.find(tag);
  return found == content_.end() ? nullptr : found->second.get();
}

const DicomValue* DicomMap::TestAndGetValue(uint16_t group, uint16_t element) const
{
  return TestAndGetValue(DicomTag(group, element));
}

void DicomMap::GetTags(std::set<DicomTag>& target) const
{
  target.clear();
  for (const auto& entry : content_)
  {
    target.insert(entry.first);
  }
}

bool DicomMap::LookupStringValue(std::string& result, const DicomTag& tag, bool allowBinary) const
{
  const DicomValue* value = TestAndGetValue(tag);
  // False stands for both an absent tag and a value that CopyToString does not deliver; callers
  // cannot tell them apart.
  return value != nullptr && value->CopyToString(result, allowBinary);
}

std::string DicomMap::GetStringValue(const DicomTag& tag, const std::string& defaultValue,
                                     bool allowBinary) const
{
  std::string result;
  return LookupStringValue(result, tag, allowBinary) ? result : defaultValue;
}

bool DicomMap::ParseInteger32(int32_t& result, const DicomTag& tag) const
{
  return ParseTagValue(TestAndGetValue(tag), result, &DicomValue::ParseInteger32);
}

bool DicomMap::ParseInteger64(int64_t& result, const DicomTag& tag) const
{
  return ParseTagValue(TestAndGetValue(tag), result, &DicomValue::ParseInteger64);
}

bool DicomMap::ParseUnsignedInteger32(uint32_t& result, const DicomTag& tag) const
{
  return ParseTagValue(TestAndGetValue(tag), result, &DicomValue::ParseUnsignedInteger32);
}

bool DicomMap::ParseUnsignedInteger64(uint64_t& result, const DicomTag& tag) const
{
  return ParseTagValue(TestAndGetValue(tag), result, &DicomValue::ParseUnsignedInteger64);
}

bool DicomMap::ParseFloat(float& result, const DicomTag& tag) const
{
  return ParseTagValue(TestAndGetValue(tag), result, &DicomValue::ParseFloat);
}

bool DicomMap::ParseFirstFloat(float& result, const DicomTag& tag) const
{
  return ParseTagValue(TestAndGetValue(tag), result, &DicomValue::ParseFirstFloat);
}

bool DicomMap::ParseDouble(double& result, const DicomTag& tag) const
{
  return ParseTagValue(TestAndGetValue(tag), result, &DicomValue::ParseDouble);
}

DicomMap* DicomMap::Clone() const
{
  // Held by a unique_ptr until the copy is complete, so an exception in Assign does not leak the
  // new map.
  std::unique_ptr<DicomMap> result(new DicomMap);
  result->Assign(*this);
  return result.release();
}

void DicomMap::Assign(const DicomMap& other)
{
  // Without this test, Clear would destroy the source before it is copied.
  if (&other == this)
  {
    return;
  }

  Clear();
  for (const auto& entry : other.content_)
  {
    SetValue(entry.first, *entry.second);
  }
}

void DicomMap::Merge(const DicomMap& other)
{
  for (const auto& entry : other.content_)
  {
    // If both maps hold a tag, the value of this map is kept.
    if (!HasTag(entry.first))
    {
      SetValue(entry.first, *entry.second);
    }
  }
}

void DicomMap::CopyTagIfExists(const DicomMap& source, const DicomTag& tag)
{
  const DicomValue* value = source.TestAndGetValue(tag);
  if (value != nullptr)
  {
    SetValue(tag, *value);
  }
}

void DicomMap::ExtractTags(DicomMap& result, const std::set<DicomTag>& tags) const
{
  // Built in a local map so that result may be this very map, whose entries are still being read.
  // Requested tags that are absent are skipped.
  DicomMap extracted;
  for (const DicomTag& tag : tags)
  {
    extracted.CopyTagIfExists(*this, tag);
  }
  result.TakeContent(extracted);
}

void DicomMap::ExtractSequences(DicomMap& result) const
{
  DicomMap extracted;
  for (const auto& entry : content_)
  {
    if (entry.second->IsSequence())
    {
      // Each sequence is rebuilt as a new value from its JSON content, so the two maps share no
      // value object.
      extracted.SetSequenceValue(entry.first, entry.second->GetSequenceContent());
    }
  }
  result.TakeContent(extracted);
}

void DicomMap::SetupFindPatientTemplate(DicomMap& result)
{
  static const DicomTag tags[] = {DICOM_TAG_PATIENT_ID, DICOM_TAG_OTHER_PATIENT_IDS,
                                  DICOM_TAG_PATIENT_BIRTH_DATE, DICOM_TAG_PATIENT_NAME,
                                  DICOM_TAG_PATIENT_SEX};
  // The count comes from sizeof, so the list can grow without another change.
  SetupTemplate(result, tags, sizeof(tags) / sizeof(tags[0]));
}

void DicomMap::SetupFindStudyTemplate(DicomMap& result)
{
  // Lower levels also list identifiers from above: here Patient ID, and for series the study UID
  // as well.
  static const DicomTag tags[] = {DICOM_TAG_PATIENT_ID,         DICOM_TAG_ACCESSION_NUMBER,
                                  DICOM_TAG_STUDY_INSTANCE_UID, DICOM_TAG_REFERRING_PHYSICIAN_NAME,
                                  DICOM_TAG_STUDY_DATE,         DICOM_TAG_STUDY_DESCRIPTION,
                                  DICOM_TAG_STUDY_ID,           DICOM_TAG_STUDY_TIME};
  SetupTemplate(result, tags, sizeof(tags) / sizeof(tags[0]));
}

void DicomMap::SetupFindSeriesTemplate(DicomMap& result)
{
  static const DicomTag tags[] = {
      DICOM_TAG_PATIENT_ID,         DICOM_TAG_ACCESSION_NUMBER,
      DICOM_TAG_STUDY_INSTANCE_UID, DICOM_TAG_SERIES_INSTANCE_UID,
      DICOM_TAG_BODY_PART_EXAMINED, DICOM_TAG_MODALITY,
      DICOM_TAG_OPERATOR_NAME,      DICOM_TAG_PERFORMED_PROCEDURE_STEP_DESCRIPTION,
      DICOM_TAG_PROTOCOL_NAME,      DICOM_TAG_SERIES_DATE,
      DICOM_TAG_SERIES_DESCRIPTION, DICOM_TAG_SERIES_NUMBER,
      DICOM_TAG_SERIES_TIME};
  SetupTemplate(result, tags, sizeof(tags) / sizeof(tags[0]));
}

void DicomMap::SetupFindInstanceTemplate(DicomMap& result)
{
  // Lists the identifiers of all four levels, from Patient ID down to SOP Instance UID.
  static const DicomTag tags[] = {DICOM_TAG_PATIENT_ID,
                                  DICOM_TAG_ACCESSION_NUMBER,
                                  DICOM_TAG_STUDY_INSTANCE_UID,
                                  DICOM_TAG_SERIES_INSTANCE_UID,
                                  DICOM_TAG_SOP_INSTANCE_UID,
                                  DICOM_TAG_ACQUISITION_NUMBER,
                                  DICOM_TAG_IMAGE_COMMENTS,
                                  DICOM_TAG_IMAGE_INDEX,
                                  DICOM_TAG_IMAGE_ORIENTATION_PATIENT,
                                  DICOM_TAG_IMAGE_POSITION_PATIENT,
                                  DICOM_TAG_INSTANCE_CREATION_DATE,
                                  DICOM_TAG_INSTANCE_CREATION_TIME,
                                  DICOM_TAG_INSTANCE_NUMBER,
                                  DICOM_TAG_NUMBER_OF_FRAMES,
                                  DICOM_TAG_TEMPORAL_POSITION_IDENTIFIER};
  SetupTemplate(result, tags, sizeof(tags) / sizeof(tags[0]));
}

void DicomMap::Print(FILE* output) const
{
  // The temporary array clones every value, which costs memory when the content is large.
  DicomArray(*this).Print(output);
}

ValueRepresentation DicomMap::GuessPixelDataValueRepresentation(DicomTransferSyntax syntax) const
{
  uint32_t bitsAllocated;
  if (!ParseUnsignedInteger32(bitsAllocated, DICOM_TAG_BITS_ALLOCATED))
  {
    // A missing or unreadable depth counts as 8 bits, which gives OB for the uncompressed explicit
    // syntaxes; 16 bits would give OW.
    bitsAllocated = 8;
  }
  return DicomImageInformation::GuessPixelDataValueRepresentation(syntax, bitsAllocated);
}
}  // namespace Morvane
