#pragma once

#include <string>

namespace Morvane
{
class DicomMap;

// The identifiers of the four resource levels of an instance: the SHA-1 of
// the DICOM identifiers of its level and of the levels above, so that
// instances of one series share the series identifier. Digests are computed
// at first request and kept; a hasher is used by one thread at a time.
class DicomInstanceHasher
{
 public:
  // Patient ID may be absent; the three UIDs are required (InexistentTag).
  // A null or sequence value throws BadParameterType.
  explicit DicomInstanceHasher(const DicomMap& instance);

  // An empty study, series or instance UID throws BadFileFormat (logged).
  DicomInstanceHasher(const std::string& patientId, const std::string& studyUid,
                      const std::string& seriesUid, const std::string& instanceUid);

  const std::string& GetPatientId() const { return patientId_; }
  const std::string& GetStudyUid() const { return studyUid_; }
  const std::string& GetSeriesUid() const { return seriesUid_; }
  const std::string& GetInstanceUid() const { return instanceUid_; }

  const std::string& HashPatient() const;
  const std::string& HashStudy() const;
  const std::string& HashSeries() const;
  const std::string& HashInstance() const;

 private:
  void Setup(const std::string& patientId, const std::string& studyUid,
             const std::string& seriesUid, const std::string& instanceUid);

  std::string patientId_;
  std::string studyUid_;
  std::string seriesUid_;
  std::string instanceUid_;

  mutable std::string patientHash_;
  mutable std::string studyHash_;
  mutable std::string seriesHash_;
  mutable std::string instanceHash_;
};
}  // namespace Morvane
