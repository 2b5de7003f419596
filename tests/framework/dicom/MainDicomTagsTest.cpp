/*
 * Exercises the table that lists the main DICOM tags of each resource level, and the DicomMap
 * operations that filter, merge or classify by it. The table is static state shared by the whole
 * process, so the tests use a fixture that restores the defaults after each one. Signatures, which
 * are the sorted tags of a level joined into one string, serve to detect whether the table has
 * changed. Refused calls are observed through CatchMorvane and log messages through LogCapture,
 * which must be created before the call that logs.
 */
#include "framework/dicom/DicomMap.h"

#include "tests/framework/core/LogCapture.h"
#include "tests/framework/dicom/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Morvane::DicomMap;
using Morvane::DicomTag;
using MorvaneTests::CatchMorvane;

namespace
{
// Neither this tag nor the next is in the default patient list, so a test can add both to that
// level without being refused as a duplicate.
const DicomTag PATIENT_AGE(0x0010, 0x1010);
const DicomTag PATIENT_WEIGHT(0x0010, 0x1030);

// The configuration is process-wide: every test leaves the defaults behind.
class MainDicomTags : public testing::Test
{
 protected:
  // GoogleTest also runs this after a failed ASSERT, so a tag added by a failing test does not
  // alter the signatures seen by the next one.
  void TearDown() override { DicomMap::ResetDefaultMainDicomTags(); }
};
}  // namespace

TEST_F(MainDicomTags, DefaultSignatures)
{
  // Tags stand in ascending order, as group,element in lower-case hexadecimal, joined by
  // semicolons with none at the end.
  EXPECT_EQ("0010,0010;0010,0020;0010,0030;0010,0040;0010,1000",
            DicomMap::GetMainDicomTagsSignature(Morvane::ResourceType_Patient));
  EXPECT_EQ(
      "0008,0020;0008,0030;0008,0050;0008,0080;0008,0090;0008,1030;0020,000d;0020,0010;"
      "0032,1032;0032,1060",
      DicomMap::GetMainDicomTagsSignature(Morvane::ResourceType_Study));
  EXPECT_EQ(
      "0008,0012;0008,0013;0008,0018;0020,0012;0020,0013;0020,0032;0020,0037;0020,0100;"
      "0020,4000;0028,0008;0054,1330",
      DicomMap::GetMainDicomTagsSignature(Morvane::ResourceType_Instance));

  const Morvane::ResourceType levels[] = {Morvane::ResourceType_Patient,
                                          Morvane::ResourceType_Study, Morvane::ResourceType_Series,
                                          Morvane::ResourceType_Instance};
  // The four levels add up to 5 + 10 + 22 + 11 = 48 tags, yet the union below holds 47. The image
  // orientation is listed for both series and instance and counts once in the set.
  const size_t sizes[] = {5, 10, 22, 11};
  for (size_t i = 0; i < 4; i++)
  {
    std::set<DicomTag> tags;
    DicomMap::GetMainDicomTags(tags, levels[i]);
    EXPECT_EQ(sizes[i], tags.size());
    // Computing the signature anew from the tags must agree with the stored default, and the
    // current signature must equal it too as long as nothing was added.
    EXPECT_EQ(DicomMap::MainDicomTagsConfiguration::ComputeSignature(tags),
              DicomMap::GetDefaultMainDicomTagsSignature(levels[i]));
    EXPECT_EQ(DicomMap::GetMainDicomTagsSignature(levels[i]),
              DicomMap::GetDefaultMainDicomTagsSignature(levels[i]));
  }

  std::set<DicomTag> all;
  DicomMap::GetAllMainDicomTags(all);
  EXPECT_EQ(47u, all.size());

  // An unknown level yields an empty signature here, while AddMainDicomTag and IsMainDicomTag
  // throw for one.
  EXPECT_EQ("", DicomMap::GetMainDicomTagsSignature(static_cast<Morvane::ResourceType>(9)));
  EXPECT_EQ("", DicomMap::MainDicomTagsConfiguration::ComputeSignature({}));
}

TEST_F(MainDicomTags, AddedTagChangesOnlyTheCurrentSignature)
{
  // Taken before the addition, as the expected strings below are built from it.
  const std::string before = DicomMap::GetMainDicomTagsSignature(Morvane::ResourceType_Patient);
  DicomMap::AddMainDicomTag(DicomTag(0x0010, 0x2160), Morvane::ResourceType_Patient);

  // The new tag sorts after 0010,1000, the last default one, which is why it shows up at the end.
  // A smaller tag would land in the middle.
  EXPECT_EQ(before + ";0010,2160",
            DicomMap::GetMainDicomTagsSignature(Morvane::ResourceType_Patient));
  EXPECT_EQ(before, DicomMap::GetDefaultMainDicomTagsSignature(Morvane::ResourceType_Patient));
  EXPECT_TRUE(DicomMap::IsMainDicomTag(DicomTag(0x0010, 0x2160), Morvane::ResourceType_Patient));
  std::set<DicomTag> all;
  DicomMap::GetAllMainDicomTags(all);
  EXPECT_EQ(1u, all.count(DicomTag(0x0010, 0x2160)));

  DicomMap::ResetDefaultMainDicomTags();
  // Without a level the lookup covers the four levels, so this shows that the reset left the tag
  // in none of them.
  EXPECT_FALSE(DicomMap::IsMainDicomTag(DicomTag(0x0010, 0x2160)));
  EXPECT_EQ(before, DicomMap::GetMainDicomTagsSignature(Morvane::ResourceType_Patient));
}

TEST_F(MainDicomTags, TagAddedTwiceToOneLevelIsRefused)
{
  Morvane::LogCapture log;
  const std::string before = DicomMap::GetMainDicomTagsSignature(Morvane::ResourceType_Patient);

  // PatientID is already a default patient tag, so adding it again must throw and leave the table
  // as it was.
  EXPECT_EQ(Morvane::ErrorCode_MainDicomTagsMultiplyDefined,
            CatchMorvane(
                [] {
                  DicomMap::AddMainDicomTag(Morvane::DICOM_TAG_PATIENT_ID,
                                            Morvane::ResourceType_Patient);
                })
                .GetErrorCode());
  ASSERT_EQ(1u, log.GetErrorLines().size());
  EXPECT_EQ(
      "A main DICOM Tag has been defined multiple times for the same resource level: 0010,0020 is "
      "already defined",
      log.GetErrorLines()[0]);
  EXPECT_EQ(before, DicomMap::GetMainDicomTagsSignature(Morvane::ResourceType_Patient));

  // Uniqueness holds per level only: the tag just refused for patients is accepted for studies.
  DicomMap::AddMainDicomTag(Morvane::DICOM_TAG_PATIENT_ID, Morvane::ResourceType_Study);
  EXPECT_TRUE(DicomMap::IsMainDicomTag(Morvane::DICOM_TAG_PATIENT_ID, Morvane::ResourceType_Study));

  EXPECT_EQ(
      Morvane::ErrorCode_InternalError,
      CatchMorvane(
          [] { DicomMap::AddMainDicomTag(PATIENT_AGE, static_cast<Morvane::ResourceType>(0)); })
          .GetErrorCode());
}

TEST_F(MainDicomTags, Classification)
{
  // Image orientation belongs to the series and instance lists. The lookup without a level
  // therefore finds it, while the one for patients does not.
  EXPECT_TRUE(DicomMap::IsMainDicomTag(Morvane::DICOM_TAG_IMAGE_ORIENTATION_PATIENT));
  EXPECT_FALSE(DicomMap::IsMainDicomTag(Morvane::DICOM_TAG_IMAGE_ORIENTATION_PATIENT,
                                        Morvane::ResourceType_Patient));
  EXPECT_TRUE(DicomMap::IsMainDicomTag(Morvane::DICOM_TAG_IMAGE_ORIENTATION_PATIENT,
                                       Morvane::ResourceType_Series));
  // Pixel data is in none of the lists.
  EXPECT_FALSE(DicomMap::IsMainDicomTag(Morvane::DICOM_TAG_PIXEL_DATA));
  EXPECT_EQ(
      Morvane::ErrorCode_InternalError,
      CatchMorvane(
          [] { DicomMap::IsMainDicomTag(PATIENT_AGE, static_cast<Morvane::ResourceType>(5)); })
          .GetErrorCode());

  EXPECT_TRUE(DicomMap::IsComputedTag(Morvane::DICOM_TAG_RETRIEVE_URL));
  EXPECT_TRUE(DicomMap::IsComputedTag(Morvane::DICOM_TAG_MODALITIES_IN_STUDY));
  EXPECT_FALSE(DicomMap::IsComputedTag(Morvane::DICOM_TAG_MODALITY));
  // The retrieve tags count as computed only when no level is given. Asking level by level
  // therefore does not add up to the answer of the general lookup.
  for (Morvane::ResourceType level : {Morvane::ResourceType_Patient, Morvane::ResourceType_Study,
                                      Morvane::ResourceType_Series, Morvane::ResourceType_Instance})
  {
    EXPECT_FALSE(DicomMap::IsComputedTag(Morvane::DICOM_TAG_RETRIEVE_URL, level));
    EXPECT_FALSE(DicomMap::IsComputedTag(Morvane::DICOM_TAG_RETRIEVE_AE_TITLE, level));
  }
  // The same computed tag is accepted or not depending on the level: the number of series of a
  // patient belongs to the patient level and not to the study.
  EXPECT_TRUE(DicomMap::IsComputedTag(Morvane::DICOM_TAG_NUMBER_OF_PATIENT_RELATED_SERIES,
                                      Morvane::ResourceType_Patient));
  EXPECT_FALSE(DicomMap::IsComputedTag(Morvane::DICOM_TAG_NUMBER_OF_PATIENT_RELATED_SERIES,
                                       Morvane::ResourceType_Study));
  EXPECT_TRUE(DicomMap::IsComputedTag(Morvane::DICOM_TAG_NUMBER_OF_SERIES_RELATED_INSTANCES,
                                      Morvane::ResourceType_Series));
  EXPECT_TRUE(DicomMap::IsComputedTag(Morvane::DICOM_TAG_INSTANCE_AVAILABILITY,
                                      Morvane::ResourceType_Instance));
  // The computed tags report an unknown level as a parameter out of range, unlike the main tags,
  // which use the internal error.
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CatchMorvane(
                []
                {
                  DicomMap::HasComputedTags({Morvane::DICOM_TAG_MODALITY},
                                            static_cast<Morvane::ResourceType>(0));
                })
                .GetErrorCode());

  // An empty set gives false for both questions, so "only computed" also requires at least one
  // tag.
  EXPECT_FALSE(DicomMap::HasOnlyComputedTags({}));
  EXPECT_FALSE(DicomMap::HasComputedTags({}));
  EXPECT_TRUE(DicomMap::HasOnlyComputedTags(
      {Morvane::DICOM_TAG_RETRIEVE_URL, Morvane::DICOM_TAG_SOP_CLASSES_IN_STUDY}));
  EXPECT_FALSE(DicomMap::HasOnlyComputedTags(
      {Morvane::DICOM_TAG_RETRIEVE_URL, Morvane::DICOM_TAG_MODALITY}));
  EXPECT_TRUE(
      DicomMap::HasComputedTags({Morvane::DICOM_TAG_RETRIEVE_URL, Morvane::DICOM_TAG_MODALITY}));
  // The answer turns false with a level, because the retrieve URL belongs to no level and the
  // modality is not computed.
  EXPECT_FALSE(DicomMap::HasComputedTags(
      {Morvane::DICOM_TAG_RETRIEVE_URL, Morvane::DICOM_TAG_MODALITY}, Morvane::ResourceType_Study));
  EXPECT_TRUE(DicomMap::HasComputedTags(
      {Morvane::DICOM_TAG_MODALITY, Morvane::DICOM_TAG_SOP_CLASSES_IN_STUDY},
      Morvane::ResourceType_Study));
}

TEST_F(MainDicomTags, ExtractionAndMergeByLevel)
{
  // One value for the patient, one for the study, one shared by series and instance, one for the
  // instance alone, and pixel data, which is no main tag. The sizes expected below follow from
  // this mix.
  DicomMap instance;
  instance.SetValue(Morvane::DICOM_TAG_PATIENT_NAME, "DOE", false);
  instance.SetValue(Morvane::DICOM_TAG_STUDY_DATE, "20240101", false);
  instance.SetValue(Morvane::DICOM_TAG_IMAGE_ORIENTATION_PATIENT, "1\\0\\0\\0\\1\\0", false);
  instance.SetValue(Morvane::DICOM_TAG_SOP_INSTANCE_UID, "1.2.3", false);
  instance.SetValue(Morvane::DICOM_TAG_PIXEL_DATA, "pixels", true);

  DicomMap result;
  // This leftover must vanish: an extraction replaces the content of the target and does not add
  // to it.
  result.SetValue(PATIENT_AGE, "042Y", false);
  instance.ExtractPatientInformation(result);
  ASSERT_EQ(1u, result.GetSize());
  EXPECT_EQ("DOE", result.GetValue(Morvane::DICOM_TAG_PATIENT_NAME).GetContent());

  instance.ExtractSeriesInformation(result);
  EXPECT_EQ(1u, result.GetSize());
  EXPECT_TRUE(result.HasTag(Morvane::DICOM_TAG_IMAGE_ORIENTATION_PATIENT));
  // Two values: the image orientation, which the series level also has, and the SOP instance UID.
  instance.ExtractInstanceInformation(result);
  EXPECT_EQ(2u, result.GetSize());
  instance.ExtractStudyInformation(result);
  EXPECT_EQ(1u, result.GetSize());

  DicomMap instanceOnly;
  instanceOnly.SetValue(Morvane::DICOM_TAG_SOP_INSTANCE_UID, "1.2.3", false);
  // The source has no study tag, so the target ends up empty and loses the study date from the
  // previous extraction.
  instanceOnly.ExtractResourceInformation(result, Morvane::ResourceType_Study);
  EXPECT_EQ(0u, result.GetSize());

  DicomMap main;
  main.SetValue(PATIENT_AGE, "stale", false);
  main.ExtractMainDicomTags(instance);
  // Name, study date, image orientation and SOP instance UID remain. The pixel data is filtered
  // out and the stale age is gone.
  EXPECT_EQ(4u, main.GetSize());
  EXPECT_FALSE(main.HasTag(Morvane::DICOM_TAG_PIXEL_DATA));
  EXPECT_TRUE(main.HasOnlyMainDicomTags());
  EXPECT_FALSE(instance.HasOnlyMainDicomTags());
  // An empty map has nothing that breaks the rule and so passes, unlike the empty set given to
  // HasOnlyComputedTags.
  EXPECT_TRUE(DicomMap().HasOnlyMainDicomTags());

  DicomMap merged;
  merged.SetValue(Morvane::DICOM_TAG_PATIENT_NAME, "OWN", false);
  // Merging adds what is missing at the given level and never overwrites: the map keeps OWN
  // although the source says DOE.
  merged.MergeMainDicomTags(instance, Morvane::ResourceType_Patient);
  EXPECT_EQ(1u, merged.GetSize());
  EXPECT_EQ("OWN", merged.GetValue(Morvane::DICOM_TAG_PATIENT_NAME).GetContent());
  // A merge for another level keeps the name and adds the study date.
  merged.MergeMainDicomTags(instance, Morvane::ResourceType_Study);
  EXPECT_EQ("20240101", merged.GetValue(Morvane::DICOM_TAG_STUDY_DATE).GetContent());

  EXPECT_EQ(
      Morvane::ErrorCode_InternalError,
      CatchMorvane(
          [&]
          { instance.ExtractResourceInformation(result, static_cast<Morvane::ResourceType>(7)); })
          .GetErrorCode());
}

// The map operations on the main tags may be given the map itself.
TEST_F(MainDicomTags, ExtractionIntoItself)
{
  DicomMap map;
  map.SetValue(Morvane::DICOM_TAG_PATIENT_NAME, "DOE", false);
  map.SetValue(Morvane::DICOM_TAG_STUDY_DATE, "20240101", false);
  map.SetValue(Morvane::DICOM_TAG_PIXEL_DATA, "pixels", true);

  // Clearing the target before reading the source would lose the values here, as both are the same
  // map. Only the pixel data may go.
  map.ExtractMainDicomTags(map);
  EXPECT_EQ(2u, map.GetSize());
  EXPECT_EQ("DOE", map.GetValue(Morvane::DICOM_TAG_PATIENT_NAME).GetContent());

  // Each study tag is already present, so merging the map into itself changes nothing.
  map.MergeMainDicomTags(map, Morvane::ResourceType_Study);
  EXPECT_EQ(2u, map.GetSize());

  // Narrowing to the patient level drops the study date and keeps the name.
  map.ExtractPatientInformation(map);
  ASSERT_EQ(1u, map.GetSize());
  EXPECT_EQ("DOE", map.GetValue(Morvane::DICOM_TAG_PATIENT_NAME).GetContent());
}

TEST_F(MainDicomTags, LogMissingTagsForStore)
{
  Morvane::LogCapture log;
  // The identifiers go in the order patient, study, series, instance, and an empty string stands
  // for a missing one. With four of them missing the message is a special one, without an instance
  // description.
  DicomMap::LogMissingTagsForStore("", "", "", "");
  DicomMap::LogMissingTagsForStore("123", "", "", "");

  DicomMap map;
  // A null value still counts as present. The third message therefore has an empty list of missing
  // tags and shows the identifier as (null), while the binary series identifier is printed like
  // text.
  map.SetNullValue(Morvane::DICOM_TAG_PATIENT_ID);
  map.SetValue(Morvane::DICOM_TAG_STUDY_INSTANCE_UID, "1.2", false);
  map.SetValue(Morvane::DICOM_TAG_SERIES_INSTANCE_UID, "1.2.3", true);
  map.SetValue(Morvane::DICOM_TAG_SOP_INSTANCE_UID, "1.2.3.4", false);
  map.LogMissingTagsForStore();

  const std::vector<std::string> lines = log.GetErrorLines();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(
      "Store has failed because all the required tags (PatientID, StudyInstanceUID, "
      "SeriesInstanceUID, SOPInstanceUID) are missing (is it a DICOMDIR file?)",
      lines[0]);
  EXPECT_EQ(
      "Store has failed because required tags (StudyInstanceUID, SeriesInstanceUID, "
      "SOPInstanceUID) are missing for the following instance: PatientID=123",
      lines[1]);
  EXPECT_EQ(
      "Store has failed because required tags () are missing for the following instance: "
      "PatientID=(null), StudyInstanceUID=1.2, SeriesInstanceUID=1.2.3, SOPInstanceUID=1.2.3.4",
      lines[2]);

  // A sequence has no text to print, so the method throws where a null value was still accepted.
  map.SetSequenceValue(Morvane::DICOM_TAG_PATIENT_ID, Json::Value(Json::arrayValue));
  EXPECT_EQ(Morvane::ErrorCode_BadParameterType,
            CatchMorvane([&] { map.LogMissingTagsForStore(); }).GetErrorCode());
}

// Readers of the configuration run alongside a writer; the sanitizer build checks the locking.
TEST_F(MainDicomTags, ConcurrentLookupsAndAdditions)
{
  // Shared by the four readers, which may set it at the same time. The test looks at it once they
  // have been joined.
  std::atomic<bool> wrong(false);
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; i++)
  {
    readers.emplace_back(
        [&wrong]
        {
          for (int j = 0; j < 2000; j++)
          {
            // PatientID is a default tag and the writer only adds, so both conditions hold before,
            // during and after the additions. A failure means that a reader saw a table in between
            // two states.
            if (!DicomMap::IsMainDicomTag(Morvane::DICOM_TAG_PATIENT_ID) ||
                DicomMap::GetMainDicomTagsSignature(Morvane::ResourceType_Patient).empty())
            {
              wrong = true;
            }
          }
        });
  }

  // The additions run on the test thread while the readers may still be looping.
  DicomMap::AddMainDicomTag(PATIENT_AGE, Morvane::ResourceType_Patient);
  DicomMap::AddMainDicomTag(PATIENT_WEIGHT, Morvane::ResourceType_Patient);
  // The threads refer to the local flag, and destroying a thread that was not joined would end the
  // process.
  for (std::thread& t : readers)
  {
    t.join();
  }

  EXPECT_FALSE(wrong);
  std::set<DicomTag> tags;
  DicomMap::GetMainDicomTags(tags, Morvane::ResourceType_Patient);
  // The 5 default patient tags plus the 2 added above.
  EXPECT_EQ(7u, tags.size());
}
