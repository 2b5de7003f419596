/*
 * Checks the identifiers computed for a patient, study, series and instance, each the SHA-1 of the
 * DICOM identifiers from the patient down to that level, joined with "|". Fixed digests pin the
 * exact text that is hashed, and comparisons between hashers show which levels a changed
 * identifier affects. The last test covers maps whose identifiers are missing or stored in another
 * form.
 */
#include "framework/dicom/DicomInstanceHasher.h"

#include "framework/dicom/DicomMap.h"
#include "tests/framework/core/LogCapture.h"
#include "tests/framework/dicom/TestSupport.h"

#include <gtest/gtest.h>

using Morvane::DicomInstanceHasher;
using Morvane::DicomMap;
using MorvaneTests::CatchMorvane;

namespace
{
// Sets the four identifiers without clearing the map, so calling it again repairs a map in which a
// test removed or replaced one of them.
void MakeInstance(DicomMap& map)
{
  map.SetValue(Morvane::DICOM_TAG_PATIENT_ID, "P", false);
  map.SetValue(Morvane::DICOM_TAG_STUDY_INSTANCE_UID, "1.2", false);
  map.SetValue(Morvane::DICOM_TAG_SERIES_INSTANCE_UID, "1.2.3", false);
  map.SetValue(Morvane::DICOM_TAG_SOP_INSTANCE_UID, "1.2.3.4", false);
}
}  // namespace

// The digests as "sha1sum" gives them for the joined identifiers, in groups of eight digits.
TEST(DicomInstanceHasher, KnownDigests)
{
  DicomMap map;
  MakeInstance(map);
  const DicomInstanceHasher hasher(map);
  EXPECT_EQ("P", hasher.GetPatientId());
  EXPECT_EQ("1.2", hasher.GetStudyUid());
  EXPECT_EQ("1.2.3", hasher.GetSeriesUid());
  EXPECT_EQ("1.2.3.4", hasher.GetInstanceUid());

  // sha1("P"), sha1("P|1.2"), sha1("P|1.2|1.2.3"), sha1("P|1.2|1.2.3|1.2.3.4")
  EXPECT_EQ("511993d3-c99719e3-8a677907-3019dacd-7178ddb9", hasher.HashPatient());
  EXPECT_EQ("38213a87-6c701570-228f8693-27cc2a0f-f5f6ede7", hasher.HashStudy());
  EXPECT_EQ("96876a06-3ffa75ed-2ae4d7b1-e132c0d3-0361abba", hasher.HashSeries());
  EXPECT_EQ("45ee1518-507b741a-aab5bb28-d6831be1-d449663a", hasher.HashInstance());

  // An empty Patient ID is hashed as it stands.
  const DicomInstanceHasher anonymous("", "1.2", "1.2.3", "1.2.3.4");
  EXPECT_EQ("da39a3ee-5e6b4b0d-3255bfef-95601890-afd80709", anonymous.HashPatient());
  EXPECT_EQ("8ce84afd-c9fdeccc-831b731a-5867e537-db9442b0", anonymous.HashStudy());
}

TEST(DicomInstanceHasher, EachLevelDependsOnTheLevelsAbove)
{
  const DicomInstanceHasher a("P", "1.2", "1.2.3", "1.2.3.4");
  const DicomInstanceHasher same("P", "1.2", "1.2.3", "1.2.3.4");
  const DicomInstanceHasher otherInstance("P", "1.2", "1.2.3", "1.2.3.5");
  const DicomInstanceHasher otherPatient("Q", "1.2", "1.2.3", "1.2.3.4");
  // The explicit size of 8 keeps the trailing null in the string; without it the text would end at
  // the null and equal that of "a". The null counts in the digest, as the last comparison of this
  // group shows.
  const DicomInstanceHasher padded("P", "1.2", "1.2.3", std::string("1.2.3.4\0", 8));

  EXPECT_EQ(a.HashInstance(), same.HashInstance());
  // Only the SOP Instance UID differs, and it enters no digest above the instance level.
  EXPECT_EQ(a.HashSeries(), otherInstance.HashSeries());
  EXPECT_EQ(a.HashStudy(), otherInstance.HashStudy());
  EXPECT_NE(a.HashInstance(), otherInstance.HashInstance());
  EXPECT_NE(a.HashInstance(), padded.HashInstance());

  // The Patient ID begins every joined text, so the same UIDs under another patient give four
  // different digests.
  EXPECT_NE(a.HashPatient(), otherPatient.HashPatient());
  EXPECT_NE(a.HashStudy(), otherPatient.HashStudy());
  EXPECT_NE(a.HashSeries(), otherPatient.HashSeries());
  EXPECT_NE(a.HashInstance(), otherPatient.HashInstance());

  // The digest is kept: the same string comes back.
  EXPECT_EQ(&a.HashSeries(), &a.HashSeries());
}

TEST(DicomInstanceHasher, MissingIdentifiers)
{
  Morvane::LogCapture log;
  DicomMap map;
  MakeInstance(map);
  // The Patient ID is the one identifier that may be absent.
  map.Remove(Morvane::DICOM_TAG_PATIENT_ID);
  EXPECT_EQ("", DicomInstanceHasher(map).GetPatientId());

  map.Remove(Morvane::DICOM_TAG_STUDY_INSTANCE_UID);
  EXPECT_EQ(Morvane::ErrorCode_InexistentTag,
            CatchMorvane([&] { DicomInstanceHasher h(map); }).GetErrorCode());

  // Puts back the Patient ID and the study UID, so that the series UID is the sole cause of the
  // next error.
  MakeInstance(map);
  map.SetValue(Morvane::DICOM_TAG_SERIES_INSTANCE_UID, "", false);
  const Morvane::MorvaneException e = CatchMorvane([&] { DicomInstanceHasher h(map); });
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, e.GetErrorCode());
  EXPECT_EQ(std::string("missing StudyInstanceUID, SeriesInstanceUID or SOPInstanceUID"),
            e.GetDetails());

  MakeInstance(map);
  // A null value is not treated like an absent tag: it is refused, although a map without any
  // Patient ID was accepted above.
  map.SetNullValue(Morvane::DICOM_TAG_PATIENT_ID);
  EXPECT_EQ(Morvane::ErrorCode_BadParameterType,
            CatchMorvane([&] { DicomInstanceHasher h(map); }).GetErrorCode());

  MakeInstance(map);
  // Passing true as the last argument does not keep the UID from being read.
  map.SetValue(Morvane::DICOM_TAG_SOP_INSTANCE_UID, "1.9", true);
  EXPECT_EQ("1.9", DicomInstanceHasher(map).GetInstanceUid());
}
