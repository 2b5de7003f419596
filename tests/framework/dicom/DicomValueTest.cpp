/*
 * Exercises a value that is null, text, binary or a JSON sequence, from its kind queries and
 * content access to its copies, number parsing and JSON form. Calls expected to throw run inside
 * CatchMorvane, which hands back the exception so that its error code can be compared. Calls that
 * report failure by returning false are checked directly, in places together with a target string
 * that must stay as it was. The last tests feed documents from ParseJson to Unserialize and look
 * at both the error code and the state left behind.
 */
#include "framework/dicom/DicomValue.h"

#include "framework/core/Toolbox.h"
#include "tests/framework/core/LogCapture.h"
#include "tests/framework/dicom/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using Morvane::DicomValue;
using MorvaneTests::CatchMorvane;

TEST(DicomValue, KindsAndContent)
{
  const DicomValue null;
  const DicomValue text("DOE", false);
  // The explicit length keeps the embedded zero byte. Built from the bare literal, the string
  // would end after its first byte.
  const DicomValue bytes(std::string("\x01\x00\x02", 3), true);
  const DicomValue sequence(Json::Value(Json::arrayValue));

  EXPECT_TRUE(null.IsNull() && !null.IsString() && !null.IsBinary() && !null.IsSequence());
  EXPECT_TRUE(text.IsString() && !text.IsNull() && !text.IsBinary() && !text.IsSequence());
  EXPECT_TRUE(bytes.IsBinary() && !bytes.IsString());
  EXPECT_TRUE(sequence.IsSequence() && !sequence.IsBinary());

  EXPECT_EQ("DOE", text.GetContent());
  EXPECT_EQ(std::string("\x01\x00\x02", 3), bytes.GetContent());
  // Pointer and size: 3 of the 4 characters are taken, so the zero byte stays inside the content
  // and the c is left out.
  EXPECT_EQ(std::string("a\0b", 3), DicomValue("a\0bc", 3, true).GetContent());
  EXPECT_EQ(0u, sequence.GetSequenceContent().size());

  // Neither a null nor a sequence has string content, and asking for it throws instead of giving
  // back an empty string.
  EXPECT_EQ(Morvane::ErrorCode_BadParameterType,
            CatchMorvane([&] { null.GetContent(); }).GetErrorCode());
  EXPECT_EQ(Morvane::ErrorCode_BadParameterType,
            CatchMorvane([&] { sequence.GetContent(); }).GetErrorCode());
  EXPECT_EQ(Morvane::ErrorCode_BadParameterType,
            CatchMorvane([&] { text.GetSequenceContent(); }).GetErrorCode());

  // The JSON constructor took an empty array above, but an object is refused during construction.
  Json::Value object(Json::objectValue);
  EXPECT_EQ(Morvane::ErrorCode_BadParameterType,
            CatchMorvane([&] { DicomValue v(object); }).GetErrorCode());
}

TEST(DicomValue, CloneAndCopiesAreIndependent)
{
  Json::Value items(Json::arrayValue);
  items.append("item");
  DicomValue sequence(items);
  // Clone hands over a raw pointer that the caller owns, hence the unique_ptr.
  std::unique_ptr<DicomValue> clone(sequence.Clone());
  // Giving the source another kind after the cloning would show through if the two shared their
  // content.
  sequence = DicomValue("changed", false);
  ASSERT_TRUE(clone->IsSequence());
  EXPECT_EQ("item", clone->GetSequenceContent()[0].asString());
}

TEST(DicomValue, CopyToStringAllowsBinaryOnlyWhenAsked)
{
  // This marker shows that a refused copy does not write to the target, not even to empty it.
  std::string target = "untouched";
  EXPECT_FALSE(DicomValue().CopyToString(target, true));
  EXPECT_FALSE(DicomValue(Json::Value(Json::arrayValue)).CopyToString(target, true));
  // The flag decides for binary content only: the same bytes are refused here and copied below
  // once it is true.
  EXPECT_FALSE(DicomValue("ab", true).CopyToString(target, false));
  EXPECT_EQ("untouched", target);

  EXPECT_TRUE(DicomValue("ab", true).CopyToString(target, true));
  EXPECT_EQ("ab", target);
  EXPECT_TRUE(DicomValue("cd", false).CopyToString(target, false));
  EXPECT_EQ("cd", target);
}

TEST(DicomValue, FormatDataUriScheme)
{
  std::string uri;
  // Without a MIME type argument the address says application/octet-stream, even though the value
  // is text.
  DicomValue("Hello", false).FormatDataUriScheme(uri);
  EXPECT_EQ("data:application/octet-stream;base64,SGVsbG8=", uri);

  // The bytes ff 00 split into the 6-bit groups 63, 48 and 0, giving "/wA" and one padding sign.
  DicomValue(std::string("\xff\x00", 2), true).FormatDataUriScheme(uri, "image/png");
  EXPECT_EQ("data:image/png;base64,/wA=", uri);

  // A null value throws here, whereas CopyToString answers false for it.
  EXPECT_EQ(Morvane::ErrorCode_BadParameterType,
            CatchMorvane([&] { DicomValue().FormatDataUriScheme(uri); }).GetErrorCode());
}

TEST(DicomValue, TypedParsing)
{
  int32_t i32 = 0;
  int64_t i64 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  float f = 0;
  double d = 0;

  // Spaces around the number are accepted, but trailing letters are not. Binary content is refused
  // even when its bytes read as digits.
  EXPECT_TRUE(DicomValue(" 42 ", false).ParseInteger32(i32));
  EXPECT_EQ(42, i32);
  EXPECT_FALSE(DicomValue("42abc", false).ParseInteger32(i32));
  EXPECT_FALSE(DicomValue("", false).ParseInteger32(i32));
  EXPECT_FALSE(DicomValue("12", true).ParseInteger32(i32));
  EXPECT_FALSE(DicomValue().ParseInteger32(i32));
  EXPECT_FALSE(DicomValue(Json::Value(Json::arrayValue)).ParseInteger32(i32));

  EXPECT_TRUE(DicomValue("-9000000000", false).ParseInteger64(i64));
  EXPECT_EQ(-9000000000ll, i64);
  // The number lies below -2147483648, so the 32-bit parser refuses it instead of cutting it down.
  EXPECT_FALSE(DicomValue("-9000000000", false).ParseInteger32(i32));

  // A minus sign must not wrap round to 4294967295.
  EXPECT_FALSE(DicomValue("-1", false).ParseUnsignedInteger32(u32));
  EXPECT_TRUE(DicomValue("4294967295", false).ParseUnsignedInteger32(u32));
  EXPECT_EQ(4294967295u, u32);
  EXPECT_TRUE(DicomValue("18446744073709551615", false).ParseUnsignedInteger64(u64));
  EXPECT_EQ(18446744073709551615ull, u64);

  EXPECT_TRUE(DicomValue("2.5", false).ParseFloat(f));
  EXPECT_FLOAT_EQ(2.5f, f);
  EXPECT_TRUE(DicomValue("-0.125", false).ParseDouble(d));
  EXPECT_DOUBLE_EQ(-0.125, d);
  // The literal holds a single backslash, which separates multiple values in DICOM.
  // ParseFirstFloat reads up to it, while ParseFloat needs the whole text to be one number and
  // fails.
  EXPECT_TRUE(DicomValue("0.5\\0.25", false).ParseFirstFloat(f));
  EXPECT_FLOAT_EQ(0.5f, f);
  EXPECT_FALSE(DicomValue("0.5\\0.25", false).ParseFloat(f));

  EXPECT_TRUE(DicomValue("12\\34", false).ParseFirstUnsignedInteger(u32));
  EXPECT_EQ(12u, u32);
  EXPECT_TRUE(DicomValue("4294967295", false).ParseFirstUnsignedInteger(u32));
  EXPECT_EQ(4294967295u, u32);
  // One above the largest 32-bit value, 4294967295, so it is refused and does not wrap to 0.
  EXPECT_FALSE(DicomValue("4294967296", false).ParseFirstUnsignedInteger(u32));
}

TEST(DicomValue, SerializeRoundTrips)
{
  struct Case
  {
    DicomValue value;
    const char* json;
  };
  // Members are written in name order, so Content comes before Type. Binary content travels as
  // base64: the bytes 00 01 become AAE=.
  const Case cases[] = {
      {DicomValue(), "{\"Type\":\"Null\"}"},
      {DicomValue("", false), "{\"Content\":\"\",\"Type\":\"String\"}"},
      {DicomValue("DOE", false), "{\"Content\":\"DOE\",\"Type\":\"String\"}"},
      {DicomValue(std::string("\x00\x01", 2), true), "{\"Content\":\"AAE=\",\"Type\":\"Binary\"}"},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.json);
    Json::Value json;
    c.value.Serialize(json);
    std::string text;
    Morvane::Toolbox::WriteFastJson(text, json);
    EXPECT_EQ(c.json, text);

    // Starting from another text shows that Unserialize replaces what the value held, including
    // when the document says Null.
    DicomValue back("previous", false);
    back.Unserialize(json);
    EXPECT_EQ(c.value.IsNull(), back.IsNull());
    EXPECT_EQ(c.value.IsString(), back.IsString());
    EXPECT_EQ(c.value.IsBinary(), back.IsBinary());
    // GetContent throws on a null value, so the contents are compared for the other kinds only.
    if (!c.value.IsNull())
    {
      EXPECT_EQ(c.value.GetContent(), back.GetContent());
    }
  }

  Json::Value json;
  EXPECT_EQ(Morvane::ErrorCode_NotImplemented,
            CatchMorvane([&] { DicomValue(Json::Value(Json::arrayValue)).Serialize(json); })
                .GetErrorCode());
}

TEST(DicomValue, UnserializeRefusesBadForms)
{
  // Has to exist before the loop, because the messages logged by the refused documents are read
  // after it.
  Morvane::LogCapture log;

  // Type names are case sensitive: "null" is refused although Serialize writes "Null". A sequence
  // is reported as not implemented, as Serialize does, and the star in "a*b" is outside the base64
  // alphabet.
  const MorvaneTests::JsonRefusal cases[] = {
      {"[]", Morvane::ErrorCode_BadFileFormat},
      {"{}", Morvane::ErrorCode_BadFileFormat},
      {"{\"Type\": 1}", Morvane::ErrorCode_BadFileFormat},
      {"{\"Type\": \"null\"}", Morvane::ErrorCode_BadFileFormat},
      {"{\"Type\": \"Sequence\"}", Morvane::ErrorCode_NotImplemented},
      {"{\"Type\": \"String\"}", Morvane::ErrorCode_BadFileFormat},
      {"{\"Type\": \"Binary\", \"Content\": 3}", Morvane::ErrorCode_BadFileFormat},
      {"{\"Type\": \"Binary\", \"Content\": \"a*b\"}", Morvane::ErrorCode_BadFileFormat},
  };

  for (const MorvaneTests::JsonRefusal& c : cases)
  {
    SCOPED_TRACE(c.json);
    DicomValue value;
    EXPECT_EQ(
        c.code,
        CatchMorvane([&] { value.Unserialize(MorvaneTests::ParseJson(c.json)); }).GetErrorCode());
  }

  const std::vector<std::string> errors = log.GetErrorLines();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ("Bad file format: String value expected in field: Type", errors[0]);
}

// Unserialize changes the kind before it reads the content. With Content missing it throws
// halfway, leaving a binary value that still holds the old text, so callers cannot count on the
// value being unchanged after a failure.
TEST(DicomValue, FailedContentKeepsTheNewKindAndTheFormerContent)
{
  Morvane::LogCapture log;
  const Json::Value json = MorvaneTests::ParseJson("{\"Type\": \"Binary\"}");
  DicomValue value("former", false);
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CatchMorvane([&] { value.Unserialize(json); }).GetErrorCode());
  EXPECT_TRUE(value.IsBinary());
  EXPECT_EQ("former", value.GetContent());
}
