/*
 * Derives identifiers for a patient, study, series and instance by hashing their DICOM
 * identifiers. Both constructors pass through Setup, which stores the four strings and refuses
 * empty UIDs. Each Hash method joins the strings from the patient down to its own level, and keeps
 * the digest in a mutable field so that later calls return it.
 */
#include "framework/dicom/DicomInstanceHasher.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "framework/dicom/DicomMap.h"

namespace Morvane
{
DicomInstanceHasher::DicomInstanceHasher(const DicomMap& instance)
{
  // An absent Patient ID becomes an empty string, so HashPatient gives the same digest for every
  // such instance.
  const DicomValue* patientValue = instance.TestAndGetValue(DICOM_TAG_PATIENT_ID);
  const std::string patientId =
      (patientValue == nullptr ? std::string() : patientValue->GetContent());
  const std::string& studyUid = instance.GetValue(DICOM_TAG_STUDY_INSTANCE_UID).GetContent();
  const std::string& seriesUid = instance.GetValue(DICOM_TAG_SERIES_INSTANCE_UID).GetContent();
  const std::string& instanceUid = instance.GetValue(DICOM_TAG_SOP_INSTANCE_UID).GetContent();
  Setup(patientId, studyUid, seriesUid, instanceUid);
}

DicomInstanceHasher::DicomInstanceHasher(const std::string& patientId, const std::string& studyUid,
                                         const std::string& seriesUid,
                                         const std::string& instanceUid)
{
  Setup(patientId, studyUid, seriesUid, instanceUid);
}

void DicomInstanceHasher::Setup(const std::string& patientId, const std::string& studyUid,
                                const std::string& seriesUid, const std::string& instanceUid)
{
  patientId_ = patientId;
  studyUid_ = studyUid;
  seriesUid_ = seriesUid;
  instanceUid_ = instanceUid;

  // patientId_ is not tested here: an empty one is accepted.
  if (studyUid_.empty() || seriesUid_.empty() || instanceUid_.empty())
  {
    throw MorvaneException(ErrorCode_BadFileFormat,
                           "missing StudyInstanceUID, SeriesInstanceUID or SOPInstanceUID", true);
  }
}

const std::string& DicomInstanceHasher::HashPatient() const
{
  // An empty string marks a digest that has not been computed yet.
  if (patientHash_.empty())
  {
    Toolbox::ComputeSHA1(patientHash_, patientId_);
  }
  return patientHash_;
}

const std::string& DicomInstanceHasher::HashStudy() const
{
  if (studyHash_.empty())
  {
    // The separator keeps the parts apart: patient 1 with study 23 hashes "1|23" and patient 12
    // with study 3 hashes "12|3", where plain joining would give "123" for both.
    Toolbox::ComputeSHA1(studyHash_, patientId_ + "|" + studyUid_);
  }
  return studyHash_;
}

const std::string& DicomInstanceHasher::HashSeries() const
{
  if (seriesHash_.empty())
  {
    Toolbox::ComputeSHA1(seriesHash_, patientId_ + "|" + studyUid_ + "|" + seriesUid_);
  }
  return seriesHash_;
}

const std::string& DicomInstanceHasher::HashInstance() const
{
  if (instanceHash_.empty())
  {
    Toolbox::ComputeSHA1(instanceHash_,
                         patientId_ + "|" + studyUid_ + "|" + seriesUid_ + "|" + instanceUid_);
  }
  return instanceHash_;
}
}  // namespace Morvane
