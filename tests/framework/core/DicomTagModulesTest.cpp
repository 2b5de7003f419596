/*
 * Verifies which DICOM tags DicomTag::AddTagsForModule() puts into a set for the patient, study,
 * series and instance modules. Exact counts catch a missing or extra entry, and sample tags are
 * looked up in all four modules to catch one listed at the wrong level. The function adds to the
 * set it is given, which the tests use to build a union and to show that a refused module changes
 * nothing.
 */
#include "framework/core/DicomTag.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace Morvane
{
namespace
{
std::set<DicomTag> TagsOf(DicomModule module)
{
  std::set<DicomTag> tags;
  DicomTag::AddTagsForModule(tags, module);
  return tags;
}

TEST(DicomTagModules, SizesAndUnion)
{
  const struct
  {
    DicomModule module;
    size_t count;
  } cases[] = {
      {DicomModule_Patient, 24},
      {DicomModule_Study, 17},
      {DicomModule_Series, 27},
      {DicomModule_Instance, 22},
  };

  std::set<DicomTag> all;
  for (const auto& c : cases)
  {
    std::set<DicomTag> tags = TagsOf(c.module);
    EXPECT_EQ(c.count, tags.size()) << c.module;

    DicomTag::AddTagsForModule(tags, c.module);  // Twice: unchanged
    EXPECT_EQ(c.count, tags.size()) << c.module;

    DicomTag::AddTagsForModule(all, c.module);  // Not cleared: the union grows
  }
  EXPECT_EQ(90u, all.size());  // 24 + 17 + 27 + 22: the lists are disjoint
}

TEST(DicomTagModules, TagsOfEachLevel)
{
  const struct
  {
    DicomTag tag;
    DicomModule module;
  } cases[] = {
      {DicomTag(0x0008, 0x1120), DicomModule_Patient},
      {DICOM_TAG_PATIENT_NAME, DicomModule_Patient},
      {DicomTag(0x0012, 0x0064), DicomModule_Patient},
      {DicomTag(0x0008, 0x0020), DicomModule_Study},
      {DICOM_TAG_STUDY_INSTANCE_UID, DicomModule_Study},
      {DicomTag(0x0040, 0x1012), DicomModule_Study},
      {DICOM_TAG_SERIES_INSTANCE_UID, DicomModule_Series},
      {DicomTag(0x0028, 0x0108), DicomModule_Series},
      {DicomTag(0x0028, 0x0109), DicomModule_Series},
      {DicomTag(0x0040, 0x0280), DicomModule_Series},
      {DicomTag(0x0008, 0x0005), DicomModule_Instance},
      {DICOM_TAG_SOP_INSTANCE_UID, DicomModule_Instance},
      {DicomTag(0x0018, 0xa001), DicomModule_Instance},
      {DicomTag(0x4ffe, 0x0001), DicomModule_Instance},
      {DicomTag(0xfffa, 0xfffa), DicomModule_Instance},
  };

  for (const auto& c : cases)
  {
    // Every tag is tried against all four modules, so the 15 rows make 60 checks: present in its
    // own module, absent from the three others.
    for (DicomModule module :
         {DicomModule_Patient, DicomModule_Study, DicomModule_Series, DicomModule_Instance})
    {
      // Both sides are booleans, so a tag missing where it belongs fails just like one found where
      // it does not.
      EXPECT_EQ(module == c.module, TagsOf(module).count(c.tag) == 1)
          << c.tag.Format() << " in module " << module;
    }
  }
}

TEST(DicomTagModules, UnknownModuleLeavesTheTargetAlone)
{
  for (int module : {4, -1, 100})
  {
    // Starting with one tag makes an unwanted clearing as visible as an unwanted addition.
    std::set<DicomTag> tags = {DicomTag(0x1234, 0x5678)};
    EXPECT_EQ(ErrorCode_ParameterOutOfRange,
              MorvaneTests::CodeOf(
                  [&] { DicomTag::AddTagsForModule(tags, static_cast<DicomModule>(module)); }));
    EXPECT_EQ((std::set<DicomTag>{DicomTag(0x1234, 0x5678)}), tags);
  }
}

}  // namespace
}  // namespace Morvane
