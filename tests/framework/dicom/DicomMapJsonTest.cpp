/*
 * Checks how a DicomMap is written to JSON and filled from it, in four forms: its own serialized
 * form, DICOM-as-JSON, the DICOMweb model and the flat dump of main tags. Inputs are JSON texts
 * run through ParseJson, and results are compared as one text through Write or value by value.
 * Calls that must fail run inside CatchMorvane, so the error code can be compared and the map
 * inspected afterwards. Reused targets start with stale content, which shows whether a call
 * empties its target and what is left in it after a refusal.
 */
#include "framework/dicom/DicomMap.h"

#include "framework/core/Toolbox.h"
#include "tests/framework/core/LogCapture.h"
#include "tests/framework/dicom/DcmtkFiles.h"
#include "tests/framework/dicom/TestSupport.h"

#include <gtest/gtest.h>

using Morvane::DicomMap;
using Morvane::DicomTag;
using MorvaneTests::CatchMorvane;

namespace
{
const DicomTag PATIENT_NAME(0x0010, 0x0010);

// Lets a whole document be compared as one string. JsonCpp keeps object members sorted by name, so
// the expected texts list the tags in ascending order, whatever the order in which they were set.
std::string Write(const Json::Value& json)
{
  std::string text;
  Morvane::Toolbox::WriteFastJson(text, json);
  return text;
}

// The text that FromDicomWeb stores for one element of the DICOMweb model, or "(none)".
std::string ReadDicomWebElement(const std::string& element)
{
  DicomMap map;
  // The element is put under (0010,0010) whatever its vr, so DS, OB or SQ elements are read under
  // a tag that has another vr in the DICOM dictionary.
  map.FromDicomWeb(MorvaneTests::ParseJson("{\"00100010\": " + element + "}"));
  // A null pointer means that the element was skipped, which is kept apart from an element stored
  // as an empty text.
  const Morvane::DicomValue* value = map.TestAndGetValue(PATIENT_NAME);
  if (value == nullptr)
  {
    return "(none)";
  }
  // The prefix makes the kind of the value part of the compared text, so bytes stored as a plain
  // string would fail the comparison.
  return (value->IsBinary() ? "binary:" : "") + value->GetContent();
}
}  // namespace

TEST(DicomMapJson, SerializedFormRoundTrips)
{
  DicomMap map;
  map.SetValue(PATIENT_NAME, "DOE", false);
  // The length is given because the first byte is zero and would end a C string. In base64 the two
  // bytes 00 ff become "AP8=", which is the Content expected below.
  map.SetValue(0x7fe0, 0x0010, std::string("\x00\xff", 2), true);
  map.SetNullValue(0x0008, 0x0050);

  Json::Value json = "stale";
  map.Serialize(json);
  // The null value was set last but comes first, as 0008 sorts before 0010 and 7fe0. It has no
  // Content member at all, which keeps it apart from an empty string.
  EXPECT_EQ(
      "{\"0008,0050\":{\"Type\":\"Null\"},\"0010,0010\":{\"Content\":\"DOE\",\"Type\":\"String\"},"
      "\"7fe0,0010\":{\"Content\":\"AP8=\",\"Type\":\"Binary\"}}",
      Write(json));

  DicomMap back;
  back.SetValue(0x0020, 0x000d, "stale", false);
  back.Unserialize(json);
  // Three tags and not four: Unserialize has dropped the stale (0020,000d) before filling the map.
  ASSERT_EQ(3u, back.GetSize());
  EXPECT_EQ("DOE", back.GetValue(PATIENT_NAME).GetContent());
  EXPECT_EQ(std::string("\x00\xff", 2), back.GetValue(0x7fe0, 0x0010).GetContent());
  EXPECT_TRUE(back.GetValue(0x0008, 0x0050).IsNull());

  // Tag names are also accepted without a separator, with a dash and with capital hex digits. The
  // second call replaces what the first one read, so the pixel bytes give way to a null value.
  back.Unserialize(
      MorvaneTests::ParseJson("{\"00100010\": {\"Type\": \"String\", \"Content\": \"A\"},"
                              " \"7FE0-0010\": {\"Type\": \"Null\"}}"));
  EXPECT_EQ("A", back.GetValue(PATIENT_NAME).GetContent());
  EXPECT_TRUE(back.GetValue(0x7fe0, 0x0010).IsNull());

  // The serialized form has no way to write a sequence, so even an empty one makes Serialize
  // throw.
  map.SetSequenceValue(DicomTag(0x0008, 0x1115), Json::Value(Json::arrayValue));
  EXPECT_EQ(Morvane::ErrorCode_NotImplemented,
            CatchMorvane([&] { map.Serialize(json); }).GetErrorCode());
  // The output was emptied and then filled in tag order: (0008,0050) was written, (0008,1115) was
  // refused, and the two later tags were not reached.
  EXPECT_EQ(1u, json.size());
}

TEST(DicomMapJson, UnserializeRefusesBadMembers)
{
  Morvane::LogCapture log;
  // In the third case both names stand for (0010,0010), and the duplicate is refused instead of
  // the last one winning. The fourth has a good member before the bad one and is used again below
  // for the partial result.
  const MorvaneTests::JsonRefusal cases[] = {
      {"[]", Morvane::ErrorCode_BadFileFormat},
      {"{\"patient\": {\"Type\": \"Null\"}}", Morvane::ErrorCode_BadFileFormat},
      {"{\"00100010\": {\"Type\": \"Null\"}, \"0010-0010\": {\"Type\": \"Null\"}}",
       Morvane::ErrorCode_BadFileFormat},
      {"{\"0008,0020\": {\"Type\": \"Null\"}, \"0010,0010\": {\"Type\": \"Sequence\"}}",
       Morvane::ErrorCode_NotImplemented},
  };
  for (const MorvaneTests::JsonRefusal& c : cases)
  {
    SCOPED_TRACE(c.json);
    DicomMap map;
    map.SetValue(0x0020, 0x000d, "stale", false);
    EXPECT_EQ(
        c.code,
        CatchMorvane([&] { map.Unserialize(MorvaneTests::ParseJson(c.json)); }).GetErrorCode());
    // The old content is gone even for "[]", so a caller cannot count on the map being unchanged
    // after a refusal.
    EXPECT_FALSE(map.HasTag(0x0020, 0x000d));
  }

  DicomMap map;
  EXPECT_ANY_THROW(map.Unserialize(MorvaneTests::ParseJson(cases[3].json)));
  // Members are read in name order, so (0008,0020) is already stored when the Sequence type of
  // (0010,0010) is refused.
  EXPECT_EQ(1u, map.GetSize());
}

TEST(DicomMapJson, FromDicomAsJson)
{
  const Json::Value source = MorvaneTests::ParseJson(
      "{\"0010,0010\": {\"Name\": \"PatientName\", \"Type\": \"String\", \"Value\": \"DOE\"},"
      " \"0008,0050\": {\"Type\": \"Null\", \"Value\": null},"
      " \"0008,1115\": {\"Type\": \"Sequence\", \"Value\": [{}]}}");

  DicomMap map;
  map.SetValue(0x0020, 0x000d, "kept", false);
  // The second argument keeps what the map already holds, and the third asks for sequences to be
  // read. The size of 2 counts the kept tag and the patient name: the sequence is passed over, and
  // so is the element of type Null.
  map.FromDicomAsJson(source, true, false);
  EXPECT_EQ(2u, map.GetSize());
  EXPECT_EQ("DOE", map.GetValue(PATIENT_NAME).GetContent());
  EXPECT_EQ("kept", map.GetValue(0x0020, 0x000d).GetContent());

  // With the flags reversed, the earlier content is dropped and the sequence is stored. The size
  // is 2 again, now for the patient name and (0008,1115), since the null element is still not
  // stored.
  map.FromDicomAsJson(source, false, true);
  EXPECT_EQ(2u, map.GetSize());
  EXPECT_FALSE(map.HasTag(0x0020, 0x000d));
  EXPECT_EQ(1u, map.GetValue(0x0008, 0x1115).GetSequenceContent().size());

  // A sequence that is not read is not checked either.
  map.FromDicomAsJson(
      MorvaneTests::ParseJson("{\"0008,1115\": {\"Type\": \"Sequence\", \"Value\": 3}}"), false,
      false);
  EXPECT_EQ(0u, map.GetSize());

  // One broken rule per case: a name that is not a tag, a missing Value, a missing Type, a Type
  // that is not text, a String whose Value is a number, an element that is not an object, and a
  // Sequence whose Value is not an array. The last one is noticed because the loop asks for
  // sequences to be read.
  const char* const corrupted[] = {
      "{\"name\": {\"Type\": \"String\", \"Value\": \"DOE\"}}",
      "{\"0010,0010\": {\"Type\": \"String\"}}",
      "{\"0010,0010\": {\"Value\": \"DOE\"}}",
      "{\"0010,0010\": {\"Type\": 1, \"Value\": \"DOE\"}}",
      "{\"0010,0010\": {\"Type\": \"String\", \"Value\": 1}}",
      "{\"0010,0010\": \"DOE\"}",
      "{\"0008,1115\": {\"Type\": \"Sequence\", \"Value\": {}}}",
  };
  for (const char* json : corrupted)
  {
    SCOPED_TRACE(json);
    EXPECT_EQ(Morvane::ErrorCode_CorruptedFile,
              CatchMorvane([&] { map.FromDicomAsJson(MorvaneTests::ParseJson(json), false, true); })
                  .GetErrorCode());
  }
  // A root that is not an object has its own code, unlike a broken member. Unserialize differs
  // here, as it reports BadFileFormat for a bad tag name too.
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CatchMorvane([&] { map.FromDicomAsJson(MorvaneTests::ParseJson("[]"), false, true); })
                .GetErrorCode());
}

// Person names are joined with "=" in the order Alphabetic, Ideographic, Phonetic. A missing group
// in front of a present one leaves its place empty, as in "Doe^John==P" or "=I", while missing
// groups at the end add nothing. Several values are joined with a backslash, so two names A and B
// give "A\B".
TEST(DicomMapJson, DicomWebValues)
{
  struct Case
  {
    const char* element;
    // What ReadDicomWebElement must return, with "(none)" for an element that is not stored and
    // "binary:" in front of bytes.
    const char* text;
  };
  // Each entry of Value keeps its position: null, true or a nested array counts as an empty text,
  // so ["A", null, "B"] gives A, two backslashes, B. Doubles are written with 17 significant
  // digits, hence 0.10000000000000001, and the largest unsigned 64-bit integer stays exact. A
  // missing or empty Value gives an empty text, but a Value that is not an array, a sequence, or
  // an InlineBinary that is not text gives no element. InlineBinary wins over Value.
  const Case cases[] = {
      {"{\"vr\": \"PN\", \"Value\": [{\"Alphabetic\": \"Doe^John\"}]}", "Doe^John"},
      {"{\"vr\": \"PN\", \"Value\": [{\"Alphabetic\": \"Doe^John\", \"Ideographic\": \"I\","
       " \"Phonetic\": \"P\"}]}",
       "Doe^John=I=P"},
      {"{\"vr\": \"PN\", \"Value\": [{\"Alphabetic\": \"Doe^John\", \"Phonetic\": \"P\"}]}",
       "Doe^John==P"},
      {"{\"vr\": \"PN\", \"Value\": [{\"Ideographic\": \"I\"}]}", "=I"},
      {"{\"vr\": \"PN\", \"Value\": [{\"Alphabetic\": \"A\"}, {\"Alphabetic\": \"B\"}]}", "A\\B"},
      {"{\"vr\": \"PN\", \"Value\": [{\"Alphabetic\": 3}]}", ""},
      {"{\"vr\": \"DS\", \"Value\": [1, 2.5, -3]}", "1\\2.5\\-3"},
      {"{\"vr\": \"DS\", \"Value\": [0.1]}", "0.10000000000000001"},
      {"{\"vr\": \"UV\", \"Value\": [18446744073709551615]}", "18446744073709551615"},
      {"{\"vr\": \"LO\", \"Value\": [\"A\", null, \"B\"]}", "A\\\\B"},
      {"{\"vr\": \"LO\", \"Value\": [null, \"B\"]}", "\\B"},
      {"{\"vr\": \"LO\", \"Value\": [\"A\", null]}", "A\\"},
      {"{\"vr\": \"LO\", \"Value\": [true, [1]]}", "\\"},
      {"{\"vr\": \"LO\", \"Value\": []}", ""},
      {"{\"vr\": \"LO\"}", ""},
      {"{\"vr\": \"LO\", \"Value\": \"A\"}", "(none)"},
      {"{\"vr\": \"SQ\", \"Value\": [{\"00100020\": {\"vr\": \"LO\"}}]}", "(none)"},
      {"{\"vr\": \"OB\", \"InlineBinary\": \"AP8=\", \"Value\": [\"ignored\"]}",
       "binary:"
       "\x00\xff"},
      {"{\"vr\": \"OB\", \"InlineBinary\": 3}", "(none)"},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.element);
    // The table holds C strings, so the zero byte ends the expected text right after "binary:".
    // The comparison value is therefore built anew with its length, 7 characters for the prefix
    // and 2 bytes of content.
    if (std::string(c.text).compare(0, 7, "binary:") == 0)
    {
      EXPECT_EQ(std::string("binary:\x00\xff", 9), ReadDicomWebElement(c.element));
    }
    else
    {
      EXPECT_EQ(c.text, ReadDicomWebElement(c.element));
    }
  }
}

TEST(DicomMapJson, DicomWebErrors)
{
  Morvane::LogCapture log;
  // An unknown vr is no error here: the value is kept as text and one info line is logged.
  EXPECT_EQ("DOE", ReadDicomWebElement("{\"vr\": \"ZZ\", \"Value\": [\"DOE\"]}"));
  ASSERT_EQ(1u, log.GetInfoLines().size());
  EXPECT_EQ("Unsupported value representation encountered: ZZ", log.GetInfoLines()[0]);

  // Refused are a root or an element that is not an object, a missing or non-text vr, a name that
  // is not a tag, and text that is not base64. Compare the InlineBinary of 3 in the test above,
  // which is skipped without an error.
  const char* const refused[] = {
      "[]",
      "{\"00100010\": {\"Value\": [\"DOE\"]}}",
      "{\"00100010\": {\"vr\": 1}}",
      "{\"00100010\": \"DOE\"}",
      "{\"patient\": {\"vr\": \"PN\"}}",
      "{\"00100010\": {\"vr\": \"OB\", \"InlineBinary\": \"a*b\"}}",
  };
  for (const char* json : refused)
  {
    SCOPED_TRACE(json);
    DicomMap map;
    EXPECT_EQ(
        Morvane::ErrorCode_BadFileFormat,
        CatchMorvane([&] { map.FromDicomWeb(MorvaneTests::ParseJson(json)); }).GetErrorCode());
  }

  // Members are read in name order; what was read before a bad member stays.
  DicomMap map;
  EXPECT_ANY_THROW(map.FromDicomWeb(MorvaneTests::ParseJson(
      "{\"00080020\": {\"vr\": \"DA\", \"Value\": [\"20240101\"]}, \"00100010\": 3}")));
  EXPECT_EQ("20240101", map.GetValue(0x0008, 0x0020).GetContent());
}

// The DICOM JSON model as another toolkit writes it for a file.
TEST(DicomMapJson, ReadsTheDicomWebJsonThatAnotherToolkitWrote)
{
  // The dump mixes plain text, a name with all three groups, a two-valued number, a binary
  // integer, a sequence, an empty element and bytes, so one file passes through the different
  // branches of FromDicomWeb.
  const std::string dicom = MorvaneTests::WriteDicomFromDump(
      "(0008,0016) UI =SecondaryCaptureImageStorage\n"
      "(0008,0018) UI [1.2.3.4.5.6]\n"
      "(0010,0010) PN [Doe^John=Ideo=Phon]\n"
      "(0010,1020) DS [1.75]\n"
      "(0018,0050) DS [0.5\\-2]\n"
      "(0020,0013) IS [7]\n"
      "(0028,0010) US 16\n"
      "(0008,1115) SQ (Sequence with undefined length #=1)\n"
      "  (fffe,e000) na (Item with undefined length #=1)\n"
      "    (0008,1150) UI [1.2.3.9]\n"
      "  (fffe,e00d) na (ItemDelimitationItem)\n"
      "(fffe,e0dd) na (SequenceDelimitationItem)\n"
      "(0008,0050) SH (no value available)\n"
      "(7fe0,0010) OB 01\\02\\03\\ff\n",
      "+te");

  DicomMap map;
  map.FromDicomWeb(MorvaneTests::ParseJson(MorvaneTests::ConvertDicomToJson(dicom)));

  EXPECT_EQ("1.2.3.4.5.6", map.GetValue(Morvane::DICOM_TAG_SOP_INSTANCE_UID).GetContent());
  EXPECT_EQ("Doe^John=Ideo=Phon", map.GetValue(PATIENT_NAME).GetContent());
  EXPECT_EQ("1.75", map.GetValue(0x0010, 0x1020).GetContent());
  EXPECT_EQ("0.5\\-2", map.GetValue(0x0018, 0x0050).GetContent());
  EXPECT_EQ("7", map.GetValue(0x0020, 0x0013).GetContent());
  // The file stores the rows as a binary 16-bit integer, but the map holds the decimal text "16",
  // which is what lets ParseUnsignedInteger32 read it below.
  EXPECT_EQ("16", map.GetValue(Morvane::DICOM_TAG_ROWS).GetContent());
  // FromDicomWeb drops sequences without an error, so their absence from the map does not mean
  // that the source had none.
  EXPECT_FALSE(map.HasTag(0x0008, 0x1115));
  // An element without a value is stored as an empty text, and the tag stays present.
  EXPECT_EQ("", map.GetValue(Morvane::DICOM_TAG_ACCESSION_NUMBER).GetContent());
  const Morvane::DicomValue& pixels = map.GetValue(Morvane::DICOM_TAG_PIXEL_DATA);
  EXPECT_TRUE(pixels.IsBinary());
  EXPECT_EQ(std::string("\x01\x02\x03\xff", 4), pixels.GetContent());

  uint32_t rows = 0;
  EXPECT_TRUE(map.ParseUnsignedInteger32(rows, Morvane::DICOM_TAG_ROWS));
  EXPECT_EQ(16u, rows);
}

TEST(DicomMapJson, DumpMainDicomTags)
{
  DicomMap map;
  map.SetValue(PATIENT_NAME, "DOE", false);
  map.SetNullValue(Morvane::DICOM_TAG_PATIENT_ID);
  map.SetValue(Morvane::DICOM_TAG_PATIENT_SEX, "F", true);
  map.SetValue(Morvane::DICOM_TAG_STUDY_DATE, "20240101", false);

  Json::Value json = "stale";
  // Of the four tags just the name is dumped: the null ID and the binary sex are left out without
  // an error, and the study date does not belong to the patient level.
  map.DumpMainDicomTags(json, Morvane::ResourceType_Patient);
  EXPECT_EQ("{\"0010,0010\":\"DOE\"}", Write(json));

  // No tag of the series level is set, so the result is an empty object, and the patient name of
  // the previous dump is gone.
  map.DumpMainDicomTags(json, Morvane::ResourceType_Series);
  EXPECT_EQ("{}", Write(json));

  // The cast makes a level that DumpMainDicomTags refuses, where an empty object would hide the
  // wrong argument.
  EXPECT_EQ(
      Morvane::ErrorCode_InternalError,
      CatchMorvane([&] { map.DumpMainDicomTags(json, static_cast<Morvane::ResourceType>(0)); })
          .GetErrorCode());

  // Unlike null and binary values, a sequence under a main tag is refused and not left out.
  map.SetSequenceValue(PATIENT_NAME, Json::Value(Json::arrayValue));
  EXPECT_EQ(Morvane::ErrorCode_BadParameterType,
            CatchMorvane([&] { map.DumpMainDicomTags(json, Morvane::ResourceType_Patient); })
                .GetErrorCode());
}
