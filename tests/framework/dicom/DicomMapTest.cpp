/*
 * Checks DicomMap as a container from tags to values, and DicomArray as a sorted copy of its
 * content. FillWithEveryKind gives the tests of removal, copying, extraction and self-application
 * the same four values, and the tags left afterwards are read with GetTags and compared as a set.
 * Targets often hold a stale tag first, to show whether an operation replaces its result or adds
 * to it. The printed form goes through a real file, as Print takes a stdio stream.
 */
#include "framework/dicom/DicomMap.h"

#include "framework/core/TemporaryFile.h"
#include "framework/dicom/DicomArray.h"
#include "tests/framework/dicom/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using Morvane::DicomArray;
using Morvane::DicomMap;
using Morvane::DicomTag;
using Morvane::DicomValue;
using MorvaneTests::CatchMorvane;

namespace
{
const DicomTag PATIENT_NAME(0x0010, 0x0010);
const DicomTag STUDY_DATE(0x0008, 0x0020);
// Used as the tag that is absent, or as the stale one that must vanish, so it does not appear in
// the expected results.
const DicomTag PIXEL_DATA(0x7fe0, 0x0010);

// The single empty item matters: a size of 1 after a copy proves that the sequence content came
// along, which an empty array could not show.
Json::Value OneItemSequence()
{
  Json::Value items(Json::arrayValue);
  items.append(Json::Value(Json::objectValue));
  return items;
}

// A map of one value of each kind: a text, bytes, a null value and a sequence.
void FillWithEveryKind(DicomMap& map)
{
  // Sets four tags without clearing the map, so other tags stay, and calling it again restores
  // what a removal took away.
  map.SetValue(PATIENT_NAME, "DOE", false);
  // The length is needed to keep the zero byte, which would end a C string.
  map.SetValue(0x0028, 0x0010, std::string("\x02\x00", 2), true);
  map.SetNullValue(0x0008, 0x0050);
  map.SetSequenceValue(DicomTag(0x0008, 0x1115), OneItemSequence());
}

// What Print writes to a file.
std::string PrintToFile(const DicomMap& map)
{
  Morvane::TemporaryFile file;
  FILE* output = fopen(file.GetPath().c_str(), "wb");
  EXPECT_NE(nullptr, output);
  map.Print(output);
  // Closing flushes the stdio buffer, so it has to come before the file is read back.
  fclose(output);
  std::string content;
  file.Read(content);
  return content;
}
}  // namespace

TEST(DicomMap, SettersReplaceAndOwnTheirValues)
{
  DicomMap map;
  map.SetValue(PATIENT_NAME, "A", false);
  // The overload with two numbers reaches the same entry as the one with a tag, so the value is
  // replaced and the size stays 1.
  map.SetValue(0x0010, 0x0010, "B", false);
  EXPECT_EQ(1u, map.GetSize());
  EXPECT_EQ("B", map.GetValue(PATIENT_NAME).GetContent());

  DicomValue value("C", false);
  map.SetValue(STUDY_DATE, value);
  // The map holds its own copy of the value, so assigning to the caller's object afterwards leaves
  // the stored "C" alone.
  value = DicomValue("changed", false);
  EXPECT_EQ("C", map.GetValue(0x0008, 0x0020).GetContent());

  map.SetNullValue(STUDY_DATE);
  EXPECT_TRUE(map.GetValue(STUDY_DATE).IsNull());

  // Sequence content must be a JSON array. The check comes before the map is touched, so the
  // refused tag is not created and the size stays 2.
  EXPECT_EQ(
      Morvane::ErrorCode_BadParameterType,
      CatchMorvane([&] { map.SetSequenceValue(PIXEL_DATA, Json::Value("x")); }).GetErrorCode());
  EXPECT_FALSE(map.HasTag(PIXEL_DATA));
  EXPECT_EQ(2u, map.GetSize());
}

TEST(DicomMap, LookupOfAbsentTags)
{
  DicomMap map;
  map.SetValue(PATIENT_NAME, "12", false);
  map.SetValue(STUDY_DATE, "ab", true);

  // GetValue throws for an absent tag where TestAndGetValue returns null, so the latter suits tags
  // that may be missing.
  EXPECT_EQ(Morvane::ErrorCode_InexistentTag,
            CatchMorvane([&] { map.GetValue(PIXEL_DATA); }).GetErrorCode());
  EXPECT_EQ(nullptr, map.TestAndGetValue(PIXEL_DATA));
  EXPECT_EQ(nullptr, map.TestAndGetValue(0x7fe0, 0x0010));
  EXPECT_NE(nullptr, map.TestAndGetValue(PATIENT_NAME));
  EXPECT_TRUE(map.HasTag(0x0010, 0x0010));

  std::string text = "untouched";
  // The last argument allows binary values. The first lookup fails because the tag is absent, the
  // second because STUDY_DATE holds bytes, and in both cases the output string keeps its old text.
  EXPECT_FALSE(map.LookupStringValue(text, PIXEL_DATA, true));
  EXPECT_FALSE(map.LookupStringValue(text, STUDY_DATE, false));
  EXPECT_EQ("untouched", text);
  // A binary value that is not allowed gives the default, just as an absent tag would.
  EXPECT_EQ("default", map.GetStringValue(STUDY_DATE, "default", false));
  EXPECT_EQ("ab", map.GetStringValue(STUDY_DATE, "default", true));
  EXPECT_EQ("12", map.GetStringValue(PATIENT_NAME, "default", false));

  int32_t i32 = 0;
  // The number parsers read the decimal text "12" and report failure by returning false, without
  // an exception, also when the tag is absent.
  EXPECT_TRUE(map.ParseInteger32(i32, PATIENT_NAME));
  EXPECT_EQ(12, i32);
  EXPECT_FALSE(map.ParseInteger32(i32, PIXEL_DATA));
  uint64_t u64 = 0;
  EXPECT_TRUE(map.ParseUnsignedInteger64(u64, PATIENT_NAME));
  EXPECT_EQ(12u, u64);
  double d = 0;
  EXPECT_TRUE(map.ParseDouble(d, PATIENT_NAME));
  EXPECT_DOUBLE_EQ(12, d);
  float f = 0;
  EXPECT_FALSE(map.ParseFirstFloat(f, STUDY_DATE));
}

TEST(DicomMap, RemovalByKind)
{
  DicomMap map;
  FillWithEveryKind(map);
  map.RemoveBinaryTags();
  std::set<DicomTag> tags;
  map.GetTags(tags);
  // The null value (0008,0050) is gone as well: RemoveBinaryTags takes out null values together
  // with bytes, while text and sequences stay.
  EXPECT_EQ((std::set<DicomTag>{PATIENT_NAME, DicomTag(0x0008, 0x1115)}), tags);

  // Brings back the bytes and the null value that were just removed, so that RemoveSequences
  // starts from all four kinds.
  FillWithEveryKind(map);
  map.RemoveSequences();
  map.GetTags(tags);
  EXPECT_EQ((std::set<DicomTag>{DicomTag(0x0008, 0x0050), PATIENT_NAME, DicomTag(0x0028, 0x0010)}),
            tags);

  // Removing an absent tag is not an error and changes nothing.
  map.Remove(PIXEL_DATA);
  map.RemoveTags({PATIENT_NAME, DicomTag(0x0008, 0x0050)});
  map.GetTags(tags);
  EXPECT_EQ((std::set<DicomTag>{DicomTag(0x0028, 0x0010)}), tags);
}

TEST(DicomMap, CopiesAreDeep)
{
  DicomMap source;
  FillWithEveryKind(source);

  std::unique_ptr<DicomMap> clone(source.Clone());
  DicomMap assigned;
  // Assign must drop this tag, as it replaces the whole content where Merge would keep it.
  assigned.SetValue(PIXEL_DATA, "old", true);
  assigned.Assign(source);
  // Emptying the source before the checks shows that neither copy depends on the values of the
  // source.
  source.Clear();

  for (const DicomMap* copy : {clone.get(), &assigned})
  {
    EXPECT_EQ(4u, copy->GetSize());
    EXPECT_EQ("DOE", copy->GetValue(PATIENT_NAME).GetContent());
    EXPECT_EQ(1u, copy->GetValue(DicomTag(0x0008, 0x1115)).GetSequenceContent().size());
    EXPECT_FALSE(copy->HasTag(PIXEL_DATA));
  }
}

TEST(DicomMap, MergeAndCopyTagKeepOwnValues)
{
  DicomMap map;
  map.SetValue(PATIENT_NAME, "B", false);
  DicomMap other;
  other.SetValue(PATIENT_NAME, "A", false);
  other.SetValue(STUDY_DATE, "20240101", false);

  // Merge adds the tags that are missing and leaves existing ones alone: the name stays "B" and
  // the date is new.
  map.Merge(other);
  EXPECT_EQ("B", map.GetValue(PATIENT_NAME).GetContent());
  EXPECT_EQ("20240101", map.GetValue(STUDY_DATE).GetContent());

  DicomMap empty;
  // The source lacks the tag, so the own value is kept and not removed.
  map.CopyTagIfExists(empty, PATIENT_NAME);
  EXPECT_EQ("B", map.GetValue(PATIENT_NAME).GetContent());
  // Here the source has the tag, and in contrast to Merge its value replaces the own one.
  map.CopyTagIfExists(other, PATIENT_NAME);
  EXPECT_EQ("A", map.GetValue(PATIENT_NAME).GetContent());
}

TEST(DicomMap, ExtractionEmptiesTheResult)
{
  DicomMap source;
  FillWithEveryKind(source);

  DicomMap result;
  result.SetValue(PIXEL_DATA, "stale", true);
  // The stale tag is dropped, and STUDY_DATE, which the source does not have, is passed over
  // without an error or an empty entry.
  source.ExtractTags(result, {PATIENT_NAME, STUDY_DATE});
  std::set<DicomTag> tags;
  result.GetTags(tags);
  EXPECT_EQ((std::set<DicomTag>{PATIENT_NAME}), tags);

  // The result is emptied again, so the name from ExtractTags does not stay next to the sequence.
  source.ExtractSequences(result);
  result.GetTags(tags);
  EXPECT_EQ((std::set<DicomTag>{DicomTag(0x0008, 0x1115)}), tags);
}

// A map given as its own target is read whole before it is replaced.
TEST(DicomMap, OperationsOnItselfKeepTheContent)
{
  DicomMap map;
  FillWithEveryKind(map);

  map.Assign(map);
  EXPECT_EQ(4u, map.GetSize());

  map.Merge(map);
  EXPECT_EQ(4u, map.GetSize());

  map.CopyTagIfExists(map, PATIENT_NAME);
  EXPECT_EQ("DOE", map.GetValue(PATIENT_NAME).GetContent());

  // The two extractions come last because they shrink the map. This one leaves out the null value
  // and goes from 4 tags to 3, still including the sequence that the next call needs.
  map.ExtractTags(map, {PATIENT_NAME, DicomTag(0x0008, 0x1115), DicomTag(0x0028, 0x0010)});
  EXPECT_EQ(3u, map.GetSize());
  EXPECT_EQ("DOE", map.GetValue(PATIENT_NAME).GetContent());

  map.ExtractSequences(map);
  ASSERT_EQ(1u, map.GetSize());
  EXPECT_TRUE(map.GetValue(DicomTag(0x0008, 0x1115)).IsSequence());
}

TEST(DicomMap, FindTemplates)
{
  struct Case
  {
    void (*setup)(DicomMap&);
    size_t size;
    // One tag that this template must contain, next to the patient ID that is checked for all
    // four.
    DicomTag ownTag;
  };
  const Case cases[] = {
      {DicomMap::SetupFindPatientTemplate, 5, DicomTag(0x0010, 0x0040)},
      {DicomMap::SetupFindStudyTemplate, 8, DicomTag(0x0008, 0x0090)},
      {DicomMap::SetupFindSeriesTemplate, 13, DicomTag(0x0040, 0x0254)},
      {DicomMap::SetupFindInstanceTemplate, 15, DicomTag(0x0020, 0x0100)},
  };

  for (const Case& c : cases)
  {
    // The four sizes differ, so the size is enough to tell which template failed.
    SCOPED_TRACE(c.size);
    DicomMap map;
    map.SetValue(PIXEL_DATA, "pixels", true);
    c.setup(map);
    EXPECT_EQ(c.size, map.GetSize());
    EXPECT_FALSE(map.HasTag(PIXEL_DATA));
    EXPECT_TRUE(map.HasTag(c.ownTag));
    EXPECT_TRUE(map.HasTag(Morvane::DICOM_TAG_PATIENT_ID));

    // The array gives access by index to every entry, to check that each is an empty string and
    // not a null value. In a DICOM query an empty attribute matches anything and asks for the
    // value to be returned.
    DicomArray array(map);
    for (size_t i = 0; i < array.GetSize(); i++)
    {
      const DicomValue& value = array.GetElement(i).GetValue();
      EXPECT_TRUE(value.IsString());
      EXPECT_EQ("", value.GetContent());
    }
  }

  DicomMap series;
  DicomMap::SetupFindSeriesTemplate(series);
  // The series template also carries identifiers of the levels above it, but not the instance UID
  // of the level below.
  EXPECT_TRUE(series.HasTag(Morvane::DICOM_TAG_ACCESSION_NUMBER));
  EXPECT_TRUE(series.HasTag(Morvane::DICOM_TAG_STUDY_INSTANCE_UID));
  EXPECT_TRUE(series.HasTag(Morvane::DICOM_TAG_SERIES_INSTANCE_UID));
  EXPECT_FALSE(series.HasTag(Morvane::DICOM_TAG_SOP_INSTANCE_UID));
}

TEST(DicomArray, SnapshotInTagOrder)
{
  std::unique_ptr<DicomMap> map(new DicomMap);
  map->SetValue(PATIENT_NAME, "DOE", false);
  map->SetValue(STUDY_DATE, "20240101", false);

  DicomArray array(*map);
  // The array must own copies of the values, since the map is destroyed before the first element
  // is read.
  map.reset();

  ASSERT_EQ(2u, array.GetSize());
  // STUDY_DATE was set second but comes first, because elements are sorted by tag and 0008 is less
  // than 0010.
  EXPECT_EQ(STUDY_DATE, array.GetElement(0).GetTag());
  EXPECT_EQ(0x0010, array.GetElement(1).GetTagGroup());
  EXPECT_EQ(0x0010, array.GetElement(1).GetTagElement());
  EXPECT_EQ("DOE", array.GetElement(1).GetValue().GetContent());
  EXPECT_TRUE(array.GetElement(0) < array.GetElement(1));
  // Valid indexes end at the size minus one, so index 2 of two elements is refused with an
  // exception.
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CatchMorvane([&] { array.GetElement(2); }).GetErrorCode());

  std::set<DicomTag> tags{PIXEL_DATA};
  array.GetTags(tags);
  EXPECT_EQ((std::set<DicomTag>{STUDY_DATE, PATIENT_NAME}), tags);

  // Braces are needed here, as parentheses around DicomMap() would declare a function. The
  // temporary map is gone after this statement.
  const DicomArray empty{DicomMap()};
  EXPECT_EQ(0u, empty.GetSize());
  // GetTags replaces the content of the set, so an empty array leaves it empty.
  empty.GetTags(tags);
  EXPECT_TRUE(tags.empty());
}

TEST(DicomArray, PrintWritesOneLinePerTagToItsStream)
{
  DicomMap map;
  EXPECT_EQ("", PrintToFile(map));

  map.SetValue(PATIENT_NAME, "DOE", false);
  EXPECT_EQ("0x0010 0x0010 [DOE]\n", PrintToFile(map));

  FillWithEveryKind(map);
  // Replaces the bytes set by FillWithEveryKind with five that have a zero in the middle. The
  // printed value ends at that zero, so "[ab]" is expected and the last two bytes are not shown.
  map.SetValue(0x0028, 0x0010, std::string("ab\0cd", 5), true);
  EXPECT_EQ(
      "0x0008 0x0050 [(null)]\n"
      "0x0008 0x1115 [(sequence)]\n"
      "0x0010 0x0010 [DOE]\n"
      "0x0028 0x0010 [ab]\n",
      PrintToFile(map));
}
