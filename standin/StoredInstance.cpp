/*
 * Turns the bytes of a stored file into an indexed DICOM instance. Parse() loads the file with
 * DCMTK, converts the dataset and the file header to JSON, then derives the identifiers and main
 * tags from that JSON, while the frame geometry is read from the dataset itself. Missing UIDs
 * reject the file, but a failure to index the frames is just logged. After parsing, the metadata
 * map is the part these methods still change, under the instance's own mutex.
 */
#include "standin/StoredInstance.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "standin/DicomJson.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <cstdlib>

namespace MorvaneStandin
{

namespace
{

// Pairs the key under which a tag is looked up in the full-form JSON with the name it is published
// under. The four tables below follow the levels from patient to instance.
struct MainTag
{
  const char* tag;
  const char* name;
};

const MainTag PATIENT_TAGS[] = {{"0010,0020", "PatientID"},
                                {"0010,0010", "PatientName"},
                                {"0010,0030", "PatientBirthDate"},
                                {"0010,0040", "PatientSex"}};

const MainTag STUDY_TAGS[] = {{"0020,000d", "StudyInstanceUID"},
                              {"0008,0020", "StudyDate"},
                              {"0008,0030", "StudyTime"},
                              {"0008,1030", "StudyDescription"},
                              {"0020,0010", "StudyID"},
                              {"0008,0050", "AccessionNumber"},
                              {"0008,0090", "ReferringPhysicianName"}};

const MainTag SERIES_TAGS[] = {{"0020,000e", "SeriesInstanceUID"}, {"0008,0060", "Modality"},
                               {"0008,103e", "SeriesDescription"}, {"0020,0011", "SeriesNumber"},
                               {"0008,0021", "SeriesDate"},        {"0008,0031", "SeriesTime"}};

const MainTag INSTANCE_TAGS[] = {{"0008,0018", "SOPInstanceUID"},
                                 {"0008,0016", "SOPClassUID"},
                                 {"0020,0013", "InstanceNumber"},
                                 {"0028,0008", "NumberOfFrames"}};

// Taking the table by reference to an array lets the compiler deduce its length, so a table can
// grow by a row with no other change. A tag that is not found adds no member to the result.
template <size_t N>
Json::Value ExtractMainTags(const Json::Value& tags, const MainTag (&table)[N])
{
  Json::Value result(Json::objectValue);
  for (const MainTag& entry : table)
  {
    std::string value;
    if (DicomJson::LookupString(value, tags, entry.tag))
    {
      result[entry.name] = value;
    }
  }
  return result;
}

std::string Digest(const std::string& text)
{
  std::string result;
  Morvane::Toolbox::ComputeSHA1(result, text);
  return result;
}

// Reads a number whichever way the element stores it: as a 16-bit binary value, as Rows does, or
// as decimal text, as NumberOfFrames does. A missing element, text without leading digits or a
// negative number gives the default.
unsigned int GetUnsigned(DcmItem& dataset, const DcmTagKey& tag, unsigned int defaultValue)
{
  Uint16 value16;
  if (dataset.findAndGetUint16(tag, value16).good())
  {
    return value16;
  }
  OFString text;
  if (dataset.findAndGetOFString(tag, text).good())
  {
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    // When strtol() finds no number it leaves end at the start of the text. Trailing characters
    // are tolerated: "12x" gives 12, whereas "x12" and "-3" fall through to the default.
    if (end != text.c_str() && value >= 0)
    {
      return static_cast<unsigned int>(value);
    }
  }
  return defaultValue;
}

// Chooses the DCMTK source by where the bytes live. A file on disk is opened again through its
// path, not through the descriptor that StoredFile holds.
OFCondition LoadDicom(DcmFileFormat& dicom, const StoredFile& file)
{
  if (file.IsInMemory())
  {
    const std::string& content = *file.GetMemory();
    // The stream reads from the StoredFile's own buffer, which therefore has to outlive the
    // parsing. setEos() tells DCMTK that no more data will follow, so a truncated upload ends in
    // an error status instead of a request for more input.
    DcmInputBufferStream stream;
    stream.setBuffer(content.data(), static_cast<offile_off_t>(content.size()));
    stream.setEos();
    dicom.transferInit();
    OFCondition status = dicom.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    dicom.transferEnd();
    return status;
  }

  // Bulk values above the read length stay on disk: DCMTK loads them on demand.
  return dicom.loadFile(file.GetPath().c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                        ERM_autoDetect);
}

}  // namespace

std::string StoredInstance::ComputePatientId(const std::string& patientId)
{
  return Digest(patientId);
}

std::string StoredInstance::ComputeStudyId(const std::string& studyUid)
{
  return Digest(studyUid);
}

std::string StoredInstance::ComputeSeriesId(const std::string& studyUid,
                                            const std::string& seriesUid)
{
  // The study UID takes part so that one series UID found under two studies gives two series. The
  // separator keeps the parts distinct: without it, "1.2" with "3.4" and "1.23" with ".4" would
  // hash the same text.
  return Digest(studyUid + "|" + seriesUid);
}

std::string StoredInstance::ComputeInstanceId(const std::string& studyUid,
                                              const std::string& seriesUid,
                                              const std::string& sopUid)
{
  return Digest(studyUid + "|" + seriesUid + "|" + sopUid);
}

// Builds the instance in steps whose order matters: text conversion, JSON, identifiers and main
// tags, then frames. An exception before the end discards the partly built instance along with the
// file it was given.
std::shared_ptr<StoredInstance> StoredInstance::Parse(std::unique_ptr<StoredFile> file)
{
  DcmFileFormat dicom;
  OFCondition status = LoadDicom(dicom, *file);
  if (status.bad())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat,
                                    std::string("Not a DICOM file: ") + status.text(), false);
  }

  DcmDataset& dataset = *dicom.getDataset();
  // Has to come before ToFull() copies the texts, because the tags, the main tags and the patient
  // identifier are all taken from that copy.
  if (dataset.tagExists(DCM_SpecificCharacterSet))
  {
    // Texts are published in UTF-8; a set that cannot be converted is kept as it is.
    dataset.convertToUTF8();
  }

  std::shared_ptr<StoredInstance> instance(new StoredInstance);
  DicomJson::ToFull(instance->tags_, dataset);
  DicomJson::ToFull(instance->header_, *dicom.getMetaInfo());

  std::string patientId, studyUid, seriesUid, sopUid;
  DicomJson::LookupString(patientId, instance->tags_, "0010,0020");
  // Each UID must be both present and non-empty, since the identifiers below are built from them.
  // The lookup of PatientID above ignores its result, so a file without one is still accepted.
  if (!DicomJson::LookupString(studyUid, instance->tags_, "0020,000d") || studyUid.empty() ||
      !DicomJson::LookupString(seriesUid, instance->tags_, "0020,000e") || seriesUid.empty() ||
      !DicomJson::LookupString(sopUid, instance->tags_, "0008,0018") || sopUid.empty())
  {
    throw Morvane::MorvaneException(
        Morvane::ErrorCode_BadFileFormat,
        "A DICOM instance needs its Study, Series and SOP Instance UIDs", false);
  }

  // The array positions are the contract with GetId() and GetMainTags(): 0 patient, 1 study, 2
  // series, 3 instance.
  instance->ids_[0] = ComputePatientId(patientId);
  instance->ids_[1] = ComputeStudyId(studyUid);
  instance->ids_[2] = ComputeSeriesId(studyUid, seriesUid);
  instance->ids_[3] = ComputeInstanceId(studyUid, seriesUid, sopUid);
  instance->mainTags_[0] = ExtractMainTags(instance->tags_, PATIENT_TAGS);
  instance->mainTags_[1] = ExtractMainTags(instance->tags_, STUDY_TAGS);
  instance->mainTags_[2] = ExtractMainTags(instance->tags_, SERIES_TAGS);
  instance->mainTags_[3] = ExtractMainTags(instance->tags_, INSTANCE_TAGS);

  DicomJson::LookupString(instance->transferSyntax_, instance->header_, "0002,0010");

  std::string number;
  if (DicomJson::LookupString(number, instance->tags_, "0020,0013"))
  {
    char* end = nullptr;
    long value = strtol(number.c_str(), &end, 10);
    // Text that does not start with a number leaves the flag false and the number 0, as the
    // constructor set them. Negative numbers are kept here, unlike in GetUnsigned().
    if (end != number.c_str())
    {
      instance->hasInstanceNumber_ = true;
      instance->instanceNumber_ = value;
    }
  }

  FrameGeometry geometry;
  geometry.rows = GetUnsigned(dataset, DCM_Rows, 0);
  geometry.columns = GetUnsigned(dataset, DCM_Columns, 0);
  geometry.samplesPerPixel = GetUnsigned(dataset, DCM_SamplesPerPixel, 1);
  geometry.bitsAllocated = GetUnsigned(dataset, DCM_BitsAllocated, 8);
  // At least one frame is assumed, so a dataset that states "0" is treated like one that leaves
  // the element out.
  geometry.numberOfFrames = std::max(1u, GetUnsigned(dataset, DCM_NumberOfFrames, 1));
  OFString photometric;
  // In YBR_FULL_422 two neighbouring pixels share their chroma samples: an uncompressed pair takes
  // four samples instead of six. The frame size cannot be worked out from samplesPerPixel alone.
  geometry.halfChroma =
      dataset.findAndGetOFString(DCM_PhotometricInterpretation, photometric).good() &&
      photometric == "YBR_FULL_422";
  instance->numberOfFrames_ = geometry.numberOfFrames;

  // The instance takes the file before indexing, so the index is built from the object that stays
  // with it. From here on the file parameter is null and must not be used.
  instance->file_ = std::move(file);
  // Other kinds of exception still leave Parse(). The frame count set above keeps the dataset's
  // value even when the index could not be built.
  try
  {
    instance->frames_.Build(*instance->file_, geometry);
  }
  catch (Morvane::MorvaneException& e)
  {
    LOG(WARNING) << "The frames of instance " << instance->ids_[3]
                 << " cannot be indexed: " << e.GetDetails();
  }

  return instance;
}

const std::string& StoredInstance::GetId(Morvane::ResourceType level) const
{
  if (level < Morvane::ResourceType_Patient || level > Morvane::ResourceType_Instance)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
  // Counts from the patient level, so a series, two levels down, reads entry 2. The check above
  // keeps the index within the four entries.
  return ids_[level - Morvane::ResourceType_Patient];
}

const Json::Value& StoredInstance::GetMainTags(Morvane::ResourceType level) const
{
  if (level < Morvane::ResourceType_Patient || level > Morvane::ResourceType_Instance)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
  return mainTags_[level - Morvane::ResourceType_Patient];
}

// Copies the text out while holding the lock, so the caller keeps no reference into a map that
// another thread may change. When the name is unknown, value is left as it was.
bool StoredInstance::LookupMetadata(std::string& value, const std::string& name) const
{
  std::lock_guard<std::mutex> lock(metadataMutex_);
  auto found = metadata_.find(name);
  if (found == metadata_.end())
  {
    return false;
  }
  value = found->second;
  return true;
}

void StoredInstance::SetMetadata(const std::string& name, const std::string& value)
{
  std::lock_guard<std::mutex> lock(metadataMutex_);
  // Creates the entry or replaces the text it already had.
  metadata_[name] = value;
}

bool StoredInstance::DeleteMetadata(const std::string& name)
{
  std::lock_guard<std::mutex> lock(metadataMutex_);
  // erase() returns the number of entries removed, 0 or 1 in a map, which tells whether the name
  // existed.
  return metadata_.erase(name) > 0;
}

}  // namespace MorvaneStandin
