/*
 * Keeps the process-wide sets of main DICOM tags and the DicomMap operations that depend on them.
 * One configuration object holds a set per level, their union and a signature text per level;
 * changes update them together under the exclusive lock, while readers take the shared one.
 * Extraction and merging first copy a level's set, then work on the maps with the lock released.
 * The tests for computed tags and the logging of missing identifiers use fixed tags and no shared
 * state.
 */
#include "framework/dicom/DicomMap.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <boost/thread/locks.hpp>

#include <vector>

namespace Morvane
{
namespace
{
// A tag may stand only once within each of these lists: a repeated one makes
// ResetDefaultMainDicomTags throw, and with it the construction of the configuration.
const DicomTag DEFAULT_PATIENT_MAIN_DICOM_TAGS[] = {
    DICOM_TAG_PATIENT_NAME, DICOM_TAG_PATIENT_BIRTH_DATE, DICOM_TAG_PATIENT_SEX,
    DICOM_TAG_OTHER_PATIENT_IDS, DICOM_TAG_PATIENT_ID};

const DicomTag DEFAULT_STUDY_MAIN_DICOM_TAGS[] = {DICOM_TAG_STUDY_DATE,
                                                  DICOM_TAG_STUDY_TIME,
                                                  DICOM_TAG_STUDY_ID,
                                                  DICOM_TAG_STUDY_DESCRIPTION,
                                                  DICOM_TAG_ACCESSION_NUMBER,
                                                  DICOM_TAG_STUDY_INSTANCE_UID,
                                                  DICOM_TAG_REQUESTED_PROCEDURE_DESCRIPTION,
                                                  DICOM_TAG_INSTITUTION_NAME,
                                                  DICOM_TAG_REQUESTING_PHYSICIAN,
                                                  DICOM_TAG_REFERRING_PHYSICIAN_NAME};

const DicomTag DEFAULT_SERIES_MAIN_DICOM_TAGS[] = {
    DICOM_TAG_SERIES_DATE,
    DICOM_TAG_SERIES_TIME,
    DICOM_TAG_MODALITY,
    DICOM_TAG_MANUFACTURER,
    DICOM_TAG_STATION_NAME,
    DICOM_TAG_SERIES_DESCRIPTION,
    DICOM_TAG_BODY_PART_EXAMINED,
    DICOM_TAG_SEQUENCE_NAME,
    DICOM_TAG_PROTOCOL_NAME,
    DICOM_TAG_SERIES_NUMBER,
    DICOM_TAG_CARDIAC_NUMBER_OF_IMAGES,
    DICOM_TAG_IMAGES_IN_ACQUISITION,
    DICOM_TAG_NUMBER_OF_TEMPORAL_POSITIONS,
    DICOM_TAG_NUMBER_OF_SLICES,
    DICOM_TAG_NUMBER_OF_TIME_SLICES,
    DICOM_TAG_SERIES_INSTANCE_UID,
    DICOM_TAG_IMAGE_ORIENTATION_PATIENT,
    DICOM_TAG_SERIES_TYPE,
    DICOM_TAG_OPERATOR_NAME,
    DICOM_TAG_PERFORMED_PROCEDURE_STEP_DESCRIPTION,
    DICOM_TAG_ACQUISITION_DEVICE_PROCESSING_DESCRIPTION,
    DICOM_TAG_CONTRAST_BOLUS_AGENT};

// Image Orientation (Patient) is in the series list as well. That is allowed, as tags have to be
// unique within a level, not across levels.
const DicomTag DEFAULT_INSTANCE_MAIN_DICOM_TAGS[] = {DICOM_TAG_INSTANCE_CREATION_DATE,
                                                     DICOM_TAG_INSTANCE_CREATION_TIME,
                                                     DICOM_TAG_ACQUISITION_NUMBER,
                                                     DICOM_TAG_IMAGE_INDEX,
                                                     DICOM_TAG_INSTANCE_NUMBER,
                                                     DICOM_TAG_NUMBER_OF_FRAMES,
                                                     DICOM_TAG_TEMPORAL_POSITION_IDENTIFIER,
                                                     DICOM_TAG_SOP_INSTANCE_UID,
                                                     DICOM_TAG_IMAGE_POSITION_PATIENT,
                                                     DICOM_TAG_IMAGE_COMMENTS,
                                                     DICOM_TAG_IMAGE_ORIENTATION_PATIENT};

// The four levels that have a set of main tags; loops over this array never reach the throwing
// default of GetLevelTags.
const ResourceType LEVELS[] = {ResourceType_Patient, ResourceType_Study, ResourceType_Series,
                               ResourceType_Instance};

typedef boost::shared_lock<boost::shared_mutex> SharedLock;
typedef boost::unique_lock<boost::shared_mutex> ExclusiveLock;

// N is deduced from the array passed, so a list can grow without a count to maintain.
template <size_t N>
void AddAll(std::vector<std::pair<DicomTag, ResourceType>>& target, const DicomTag (&tags)[N],
            ResourceType level)
{
  for (const DicomTag& tag : tags)
  {
    target.emplace_back(tag, level);
  }
}

// The level's set, copied under the shared lock, which is released before
// the caller touches any map.
std::set<DicomTag> CopyLevelTags(ResourceType level)
{
  std::set<DicomTag> tags;
  DicomMap::MainDicomTagsConfiguration::GetInstance().GetMainDicomTagsByLevel(tags, level);
  return tags;
}

// Adds the identifier to one of two comma-separated lists: "name=value" to present, or the bare
// name to missing when the value is empty.
void AppendIdentifier(std::string& present, std::string& missing, const char* name,
                      const std::string& value)
{
  std::string& list = value.empty() ? missing : present;
  if (!list.empty())
  {
    list += ", ";
  }
  list += name;
  if (!value.empty())
  {
    list += "=" + value;
  }
}

// An absent tag and an empty value both give an empty text and so count as missing, whereas a null
// value gives "(null)" and is listed as present.
std::string GetIdentifierText(const DicomMap& map, const DicomTag& tag)
{
  const DicomValue* value = map.TestAndGetValue(tag);
  if (value == nullptr)
  {
    return "";
  }
  if (value->IsNull())
  {
    return "(null)";
  }
  return value->GetContent();
}
}  // namespace

DicomMap::MainDicomTagsConfiguration::MainDicomTagsConfiguration()
{
  ResetDefaultMainDicomTags();
}

DicomMap::MainDicomTagsConfiguration& DicomMap::MainDicomTagsConfiguration::GetInstance()
{
  // A local static is built once, at the first call, even when several threads arrive together.
  static MainDicomTagsConfiguration instance;
  return instance;
}

// Takes no lock itself: the caller holds mutex_ for as long as it uses the returned reference,
// exclusively if it changes the set.
std::set<DicomTag>& DicomMap::MainDicomTagsConfiguration::GetLevelTags(ResourceType level)
{
  switch (level)
  {
    case ResourceType_Patient:
      return patientTags_;
    case ResourceType_Study:
      return studyTags_;
    case ResourceType_Series:
      return seriesTags_;
    case ResourceType_Instance:
      return instanceTags_;
    default:
      throw MorvaneException(ErrorCode_InternalError);
  }
}

void DicomMap::MainDicomTagsConfiguration::ResetDefaultMainDicomTags()
{
  // Gathered before the lock is taken and the sets are cleared, so a failure while building the
  // list leaves the configuration as it was.
  std::vector<std::pair<DicomTag, ResourceType>> defaults;
  AddAll(defaults, DEFAULT_PATIENT_MAIN_DICOM_TAGS, ResourceType_Patient);
  AddAll(defaults, DEFAULT_STUDY_MAIN_DICOM_TAGS, ResourceType_Study);
  AddAll(defaults, DEFAULT_SERIES_MAIN_DICOM_TAGS, ResourceType_Series);
  AddAll(defaults, DEFAULT_INSTANCE_MAIN_DICOM_TAGS, ResourceType_Instance);

  // Held until the signatures are stored, so a reader sees either the former sets or the complete
  // defaults, never a half-filled state.
  ExclusiveLock lock(mutex_);
  patientTags_.clear();
  studyTags_.clear();
  seriesTags_.clear();
  instanceTags_.clear();
  allTags_.clear();

  for (const auto& entry : defaults)
  {
    // The internal form is needed here: DicomMap::AddMainDicomTag would lock mutex_ again, which
    // this thread already holds, and block forever.
    AddMainDicomTagInternal(entry.first, entry.second);
  }

  // signatures_ was not cleared above; it is right by now because each level's default list has at
  // least one tag, and every addition rewrites the signature of its level. A level with an empty
  // default list would keep its former signature.
  for (ResourceType level : LEVELS)
  {
    defaultSignatures_[level] = signatures_[level];
  }
}

void DicomMap::MainDicomTagsConfiguration::AddMainDicomTagInternal(const DicomTag& tag,
                                                                   ResourceType level)
{
  // Throws for an unknown level before anything has changed.
  std::set<DicomTag>& tags = GetLevelTags(level);
  if (tags.find(tag) != tags.end())
  {
    throw MorvaneException(ErrorCode_MainDicomTagsMultiplyDefined,
                           tag.Format() + " is already defined", true);
  }

  tags.insert(tag);
  // Does nothing when the tag is already main at another level, since allTags_ is the union of the
  // four sets.
  allTags_.insert(tag);
  // Computed anew from the whole set, so the signature matches the set whenever the lock is
  // released.
  signatures_[level] = ComputeSignature(tags);
}

// The result depends on the set's content alone, not on the order in which tags were added: the
// tags 0010,0020 and 0010,0010 give "0010,0010;0010,0020" either way. Two sets can thus be
// compared through their signatures.
std::string DicomMap::MainDicomTagsConfiguration::ComputeSignature(const std::set<DicomTag>& tags)
{
  // The fixed-width texts sort as the tags do.
  std::string signature;
  for (const DicomTag& tag : tags)
  {
    if (!signature.empty())
    {
      signature += ";";
    }
    signature += tag.Format();
  }
  return signature;
}

void DicomMap::MainDicomTagsConfiguration::GetMainDicomTagsByLevel(std::set<DicomTag>& target,
                                                                   ResourceType level)
{
  SharedLock lock(mutex_);
  // Copied while the lock is held, so the caller can use target afterwards without locking. An
  // unknown level throws before target is assigned.
  target = GetLevelTags(level);
}

bool DicomMap::MainDicomTagsConfiguration::IsMainDicomTag(const DicomTag& tag, ResourceType level)
{
  SharedLock lock(mutex_);
  const std::set<DicomTag>& tags = GetLevelTags(level);
  return tags.find(tag) != tags.end();
}

bool DicomMap::IsMainDicomTag(const DicomTag& tag, ResourceType level)
{
  return MainDicomTagsConfiguration::GetInstance().IsMainDicomTag(tag, level);
}

bool DicomMap::IsMainDicomTag(const DicomTag& tag)
{
  for (ResourceType level : LEVELS)
  {
    if (IsMainDicomTag(tag, level))
    {
      return true;
    }
  }
  return false;
}

void DicomMap::GetMainDicomTags(std::set<DicomTag>& target, ResourceType level)
{
  MainDicomTagsConfiguration::GetInstance().GetMainDicomTagsByLevel(target, level);
}

void DicomMap::GetAllMainDicomTags(std::set<DicomTag>& target)
{
  MainDicomTagsConfiguration& configuration = MainDicomTagsConfiguration::GetInstance();
  // Locks directly, through the friend access of DicomMap, because the configuration has no method
  // that returns the union.
  SharedLock lock(configuration.mutex_);
  target = configuration.allTags_;
}

void DicomMap::AddMainDicomTag(const DicomTag& tag, ResourceType level)
{
  MainDicomTagsConfiguration& configuration = MainDicomTagsConfiguration::GetInstance();
  // AddMainDicomTagInternal does not lock, so the exclusive lock must be taken here and kept until
  // the set, the union and the signature agree again.
  ExclusiveLock lock(configuration.mutex_);
  configuration.AddMainDicomTagInternal(tag, level);
}

void DicomMap::ResetDefaultMainDicomTags()
{
  MainDicomTagsConfiguration::GetInstance().ResetDefaultMainDicomTags();
}

std::string DicomMap::GetMainDicomTagsSignature(ResourceType level)
{
  MainDicomTagsConfiguration& configuration = MainDicomTagsConfiguration::GetInstance();
  SharedLock lock(configuration.mutex_);
  // find rather than operator[], which would insert an entry for an unknown level and so modify
  // the map under a mere shared lock.
  auto found = configuration.signatures_.find(level);
  return found == configuration.signatures_.end() ? std::string() : found->second;
}

std::string DicomMap::GetDefaultMainDicomTagsSignature(ResourceType level)
{
  MainDicomTagsConfiguration& configuration = MainDicomTagsConfiguration::GetInstance();
  SharedLock lock(configuration.mutex_);
  // AddMainDicomTag leaves these texts alone, so a level's current signature differs from its
  // default one once a tag has been added to it.
  auto found = configuration.defaultSignatures_.find(level);
  return found == configuration.defaultSignatures_.end() ? std::string() : found->second;
}

void DicomMap::ExtractResourceInformation(DicomMap& result, ResourceType level) const
{
  // The level's set is a private copy, so no lock is held while values are cloned into result.
  ExtractTags(result, CopyLevelTags(level));
}

void DicomMap::ExtractPatientInformation(DicomMap& result) const
{
  ExtractResourceInformation(result, ResourceType_Patient);
}

void DicomMap::ExtractStudyInformation(DicomMap& result) const
{
  ExtractResourceInformation(result, ResourceType_Study);
}

void DicomMap::ExtractSeriesInformation(DicomMap& result) const
{
  ExtractResourceInformation(result, ResourceType_Series);
}

void DicomMap::ExtractInstanceInformation(DicomMap& result) const
{
  ExtractResourceInformation(result, ResourceType_Instance);
}

void DicomMap::MergeMainDicomTags(const DicomMap& other, ResourceType level)
{
  // The copied set lives until the loop ends, and its lock is already released.
  for (const DicomTag& tag : CopyLevelTags(level))
  {
    const DicomValue* value = other.TestAndGetValue(tag);
    // A tag this map holds keeps its own value. If other is this map, each value found is also
    // held here, so nothing is written.
    if (value != nullptr && !HasTag(tag))
    {
      SetValue(tag, *value);
    }
  }
}

void DicomMap::ExtractMainDicomTags(const DicomMap& other)
{
  // Built aside because other may be this map; its values must stay readable until all the levels
  // are merged. A tag that is main at two levels is copied at the first and skipped at the second.
  DicomMap extracted;
  for (ResourceType level : LEVELS)
  {
    extracted.MergeMainDicomTags(other, level);
  }
  TakeContent(extracted);
}

bool DicomMap::HasOnlyMainDicomTags() const
{
  MainDicomTagsConfiguration& configuration = MainDicomTagsConfiguration::GetInstance();
  for (const auto& entry : content_)
  {
    SharedLock lock(configuration.mutex_);
    // One lookup in the union answers for all four levels.
    if (configuration.allTags_.find(entry.first) == configuration.allTags_.end())
    {
      return false;
    }
  }
  return true;
}

bool DicomMap::IsComputedTag(const DicomTag& tag)
{
  // Retrieve URL and Retrieve AE Title belong to no single level: they count as computed here, but
  // the form that takes a level returns false for them at each of the four.
  return (tag == DICOM_TAG_RETRIEVE_URL || tag == DICOM_TAG_RETRIEVE_AE_TITLE ||
          IsComputedTag(tag, ResourceType_Patient) || IsComputedTag(tag, ResourceType_Study) ||
          IsComputedTag(tag, ResourceType_Series) || IsComputedTag(tag, ResourceType_Instance));
}

bool DicomMap::IsComputedTag(const DicomTag& tag, ResourceType level)
{
  switch (level)
  {
    case ResourceType_Patient:
      return (tag == DICOM_TAG_NUMBER_OF_PATIENT_RELATED_STUDIES ||
              tag == DICOM_TAG_NUMBER_OF_PATIENT_RELATED_SERIES ||
              tag == DICOM_TAG_NUMBER_OF_PATIENT_RELATED_INSTANCES);
    case ResourceType_Study:
      return (tag == DICOM_TAG_MODALITIES_IN_STUDY || tag == DICOM_TAG_SOP_CLASSES_IN_STUDY ||
              tag == DICOM_TAG_NUMBER_OF_STUDY_RELATED_INSTANCES ||
              tag == DICOM_TAG_NUMBER_OF_STUDY_RELATED_SERIES);
    case ResourceType_Series:
      return tag == DICOM_TAG_NUMBER_OF_SERIES_RELATED_INSTANCES;
    case ResourceType_Instance:
      return tag == DICOM_TAG_INSTANCE_AVAILABILITY;
    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

bool DicomMap::HasOnlyComputedTags(const std::set<DicomTag>& tags)
{
  // Without this test the loop would find no counterexample in an empty set and the result would
  // be true.
  if (tags.empty())
  {
    return false;
  }
  for (const DicomTag& tag : tags)
  {
    if (!IsComputedTag(tag))
    {
      return false;
    }
  }
  return true;
}

bool DicomMap::HasComputedTags(const std::set<DicomTag>& tags)
{
  for (const DicomTag& tag : tags)
  {
    if (IsComputedTag(tag))
    {
      return true;
    }
  }
  return false;
}

// The level is checked only through IsComputedTag, so an empty set returns false even for a level
// that would otherwise throw.
bool DicomMap::HasComputedTags(const std::set<DicomTag>& tags, ResourceType level)
{
  for (const DicomTag& tag : tags)
  {
    if (IsComputedTag(tag, level))
    {
      return true;
    }
  }
  return false;
}

void DicomMap::LogMissingTagsForStore() const
{
  // All four texts are read before anything is logged, so an exception from one of them means that
  // no line is written.
  const std::string patientId = GetIdentifierText(*this, DICOM_TAG_PATIENT_ID);
  const std::string studyInstanceUid = GetIdentifierText(*this, DICOM_TAG_STUDY_INSTANCE_UID);
  const std::string seriesInstanceUid = GetIdentifierText(*this, DICOM_TAG_SERIES_INSTANCE_UID);
  const std::string sopInstanceUid = GetIdentifierText(*this, DICOM_TAG_SOP_INSTANCE_UID);
  LogMissingTagsForStore(patientId, studyInstanceUid, seriesInstanceUid, sopInstanceUid);
}

void DicomMap::LogMissingTagsForStore(const std::string& patientId,
                                      const std::string& studyInstanceUid,
                                      const std::string& seriesInstanceUid,
                                      const std::string& sopInstanceUid)
{
  // Example: patientId "P1" and three empty texts give present "PatientID=P1" and missing
  // "StudyInstanceUID, SeriesInstanceUID, SOPInstanceUID".
  std::string present;
  std::string missing;
  AppendIdentifier(present, missing, "PatientID", patientId);
  AppendIdentifier(present, missing, "StudyInstanceUID", studyInstanceUid);
  AppendIdentifier(present, missing, "SeriesInstanceUID", seriesInstanceUid);
  AppendIdentifier(present, missing, "SOPInstanceUID", sopInstanceUid);

  // With none of the four identifiers there is no instance to name, so the message gives a
  // possible cause instead.
  if (present.empty())
  {
    LOG(ERROR) << "Store has failed because all the required tags (" << missing
               << ") are missing (is it a DICOMDIR file?)";
  }
  else
  {
    LOG(ERROR) << "Store has failed because required tags (" << missing
               << ") are missing for the following instance: " << present;
  }
}
}  // namespace Morvane
