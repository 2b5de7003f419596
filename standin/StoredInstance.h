#pragma once

#include "framework/core/Enumerations.h"
#include "standin/FrameIndex.h"
#include "standin/StoredFile.h"

#include <json/value.h>
#include <boost/noncopyable.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace MorvaneStandin
{

// One stored DICOM instance: its file, the identifiers of the instance and of
// its series, study and patient, its tags in the REST API's full form, the
// main tags of each level, the index of its frames, and the metadata entries
// attached to it. Everything but the metadata is fixed once parsed.
//
// Identifiers are the SHA-1 text form (five groups of eight hexadecimal
// digits joined by "-") of the UIDs that make the resource unique, joined by
// "|": the patient of PatientID, the study of StudyInstanceUID, the series of
// StudyInstanceUID|SeriesInstanceUID, the instance of
// StudyInstanceUID|SeriesInstanceUID|SOPInstanceUID.
class StoredInstance : public boost::noncopyable
{
 public:
  // Parses a stored file. Throws BadFileFormat (with details naming the
  // reason) when it is not a DICOM file, or lacks one of the Study, Series
  // and SOP Instance UIDs. Frames that cannot be indexed leave the instance
  // without frames (logged), the rest of it usable.
  static std::shared_ptr<StoredInstance> Parse(std::unique_ptr<StoredFile> file);

  static std::string ComputePatientId(const std::string& patientId);
  static std::string ComputeStudyId(const std::string& studyUid);
  static std::string ComputeSeriesId(const std::string& studyUid, const std::string& seriesUid);
  static std::string ComputeInstanceId(const std::string& studyUid, const std::string& seriesUid,
                                       const std::string& sopUid);

  // The identifier of this instance or of its parent at the given level.
  const std::string& GetId(Morvane::ResourceType level) const;

  // The main DICOM tags of the given level, an object of dictionary names to
  // texts (absent tags are left out).
  const Json::Value& GetMainTags(Morvane::ResourceType level) const;

  // The dataset, and the file meta information, in the full form.
  const Json::Value& GetTags() const { return tags_; }
  const Json::Value& GetHeader() const { return header_; }

  const std::string& GetTransferSyntax() const { return transferSyntax_; }

  // The Instance Number, when the instance has one that reads as a number.
  bool HasInstanceNumber() const { return hasInstanceNumber_; }
  long GetInstanceNumber() const { return instanceNumber_; }

  // Number of Frames as the dataset gives it (1 when absent).
  unsigned int GetNumberOfFrames() const { return numberOfFrames_; }

  const StoredFile& GetFile() const { return *file_; }
  const FrameIndex& GetFrames() const { return frames_; }

  bool LookupMetadata(std::string& value, const std::string& name) const;
  void SetMetadata(const std::string& name, const std::string& value);
  // False when there was no such entry.
  bool DeleteMetadata(const std::string& name);

 private:
  StoredInstance() : hasInstanceNumber_(false), instanceNumber_(0), numberOfFrames_(1) {}

  std::unique_ptr<StoredFile> file_;
  std::string ids_[4];       // by level: patient, study, series, instance
  Json::Value mainTags_[4];  // by level
  Json::Value tags_;
  Json::Value header_;
  std::string transferSyntax_;
  bool hasInstanceNumber_;
  long instanceNumber_;
  unsigned int numberOfFrames_;
  FrameIndex frames_;

  mutable std::mutex metadataMutex_;  // per instance: no lock is shared between instances
  std::map<std::string, std::string> metadata_;
};

}  // namespace MorvaneStandin
