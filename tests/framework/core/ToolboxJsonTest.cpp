/*
 * Checks reading, writing, copying and field access for JSON, and the reduction of full
 * DICOM-as-JSON to its short forms. Parse builds inputs through the reader under test, while Fast
 * and Styled turn results into text, so that one string comparison covers names, order, nesting
 * and values. The readers report a bad text by returning false and logging it, whereas the getters
 * and the DICOM reduction throw, which CodeOf turns into an error code to compare.
 */
#include "framework/core/Toolbox.h"

#include "framework/core/MorvaneException.h"
#include "tests/framework/core/LogCapture.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <functional>
#include <string>

namespace Morvane
{
using MorvaneTests::CodeOf;

namespace
{
// The code of the exception that f throws, or Success.
Json::Value Parse(const std::string& text)
{
  Json::Value value;
  // EXPECT and not ASSERT, which needs a function returning void. A text that cannot be parsed
  // marks the test as failed, and the test goes on with the value as it is.
  EXPECT_TRUE(Toolbox::ReadJson(value, text)) << text;
  return value;
}

std::string Fast(const Json::Value& value)
{
  std::string s;
  Toolbox::WriteFastJson(s, value);
  return s;
}

std::string Styled(const Json::Value& value)
{
  std::string s;
  Toolbox::WriteStyledJson(s, value);
  return s;
}

// One member of the full DICOM-as-JSON form.
Json::Value Member(const char* name, const char* type, const Json::Value& value)
{
  // The reduction works on these three keys: "Type" decides what becomes of "Value", and "Name"
  // can replace the tag as key.
  Json::Value member;
  member["Name"] = name;
  member["Type"] = type;
  member["Value"] = value;
  return member;
}
}  // namespace

TEST(ToolboxJson, ReadersAcceptValidDocuments)
{
  const char* documents[] = {"{}",          "[1,2]",    "  {\"a\" : {\"b\" : [true, null, 2.5]}}\n",
                             "42",          "\"text\"", "// note\n{\"a\":1}",
                             "/* c */ [ ] "};
  for (const char* text : documents)
  {
    Json::Value value;
    EXPECT_TRUE(Toolbox::ReadJson(value, text)) << text;
    Json::Value other;
    EXPECT_TRUE(Toolbox::ReadJsonWithoutComments(other, text)) << text;
    // Equality in the JSON library ignores comments, so the two readers must agree even on the
    // documents that hold some.
    EXPECT_EQ(value, other) << text;
  }

  // The pointer form reads exactly the given bytes.
  const std::string buffer = "[7]garbage";
  Json::Value value;
  ASSERT_TRUE(Toolbox::ReadJson(value, buffer.data(), 3));
  EXPECT_EQ(7, value[0].asInt());
  ASSERT_TRUE(Toolbox::ReadJsonWithoutComments(value, buffer.data(), 3));
  EXPECT_EQ(7, value[0].asInt());
}

TEST(ToolboxJson, ReadersReportFailuresWithoutThrowing)
{
  // The last text nests deeper than the library allows, which it reports by
  // throwing: the readers must turn that into a plain failure too.
  const std::string tooDeep = std::string(5000, '[') + std::string(5000, ']');
  const std::string texts[] = {"", "   ", "{", "{\"a\":}", "[1 2]", "{'a':1}", "nul", tooDeep};

  for (const std::string& text : texts)
  {
    // Runs both readers on each text. The capture is created anew in each round, so the first
    // error line belongs to this call alone.
    for (int withComments = 0; withComments < 2; withComments++)
    {
      LogCapture capture;
      Json::Value value;
      // Starts as true, so a reader that threw, and thus returned nothing, would fail the next
      // check too.
      bool result = true;
      EXPECT_NO_THROW(result = withComments ? Toolbox::ReadJson(value, text)
                                            : Toolbox::ReadJsonWithoutComments(value, text))
          << text.substr(0, 20);
      // The cut keeps the text of 10000 brackets out of the failure message.
      EXPECT_FALSE(result) << text.substr(0, 20);

      const std::vector<std::string> errors = capture.GetErrorLines();
      ASSERT_FALSE(errors.empty()) << text.substr(0, 20);
      EXPECT_TRUE(Toolbox::StartsWith(errors[0], "Cannot parse JSON: ")) << errors[0];
      // Something must follow the prefix, so that the log gives a reason for the failure.
      EXPECT_GT(errors[0].size(), std::string("Cannot parse JSON: ").size());
    }
  }

  LogCapture capture;
  Json::Value value;
  // A null pointer with size zero is an ordinary failure, just like an empty text.
  EXPECT_FALSE(Toolbox::ReadJson(value, nullptr, 0));
  const std::vector<std::string> errors = capture.GetErrorLines();
  ASSERT_FALSE(errors.empty());
  EXPECT_TRUE(Toolbox::StartsWith(errors[0], "Cannot parse JSON: "));
}

TEST(ToolboxJson, WriteFastJsonIsOneCompactLine)
{
  // "b" is set first but "a" comes out first: the library keeps members sorted by name, which
  // makes the expected texts here predictable.
  Json::Value value;
  value["b"] = Json::arrayValue;
  value["a"] = 1;
  EXPECT_EQ("{\"a\":1,\"b\":[]}", Fast(value));

  Json::Value nested = Parse("{\"x\" : [1, \"s\", null, true, {\"y\" : -2}], \"e\" : {}}");
  EXPECT_EQ("{\"e\":{},\"x\":[1,\"s\",null,true,{\"y\":-2}]}", Fast(nested));

  EXPECT_EQ("null", Fast(Json::nullValue));
  // The line break inside the string is escaped, so the output stays on one line.
  EXPECT_EQ("\"a\\nb\"", Fast("a\nb"));
}

TEST(ToolboxJson, WriteStyledJsonIndentsByThreeSpaces)
{
  Json::Value value;
  value["b"] = Json::arrayValue;
  value["b"].append(1);
  value["b"].append("x");
  value["a"] = Json::objectValue;
  value["a"]["c"] = true;

  // An object or array that is the value of a member opens on a line of its own, below the name.
  // There is no line break after the last brace.
  EXPECT_EQ(
      "{\n"
      "   \"a\" : \n"
      "   {\n"
      "      \"c\" : true\n"
      "   },\n"
      "   \"b\" : \n"
      "   [\n"
      "      1,\n"
      "      \"x\"\n"
      "   ]\n"
      "}",
      Styled(value));
}

TEST(ToolboxJson, CommentsAreKeptOnlyWhenAsked)
{
  const std::string text = "{\n  // the answer\n  \"a\" : 42\n}";

  Json::Value withComments;
  ASSERT_TRUE(Toolbox::ReadJson(withComments, text));
  // Makes sure that the comment really was read and can be written, as its absence below would
  // otherwise prove nothing.
  EXPECT_NE(std::string::npos, Styled(withComments).find("// the answer"));

  Json::Value withoutComments;
  ASSERT_TRUE(Toolbox::ReadJsonWithoutComments(withoutComments, text));
  EXPECT_EQ(42, withoutComments["a"].asInt());
  EXPECT_EQ(std::string::npos, Styled(withoutComments).find("//"));

  Json::Value copy;
  Toolbox::CopyJsonWithoutComments(copy, withComments);
  EXPECT_EQ(std::string::npos, Styled(copy).find("//"));
  EXPECT_EQ(withComments, copy);
}

TEST(ToolboxJson, CopyJsonWithoutCommentsIsADeepCopy)
{
  // Holds a value of every JSON type, nested containers included. The number "big" is 2^64 - 1,
  // which fits only the unsigned type, so a copy through a signed integer would change it.
  Json::Value source = Parse(
      "/* top */ {\"i\" : -5, \"big\" : 18446744073709551615, \"r\" : 0.5, \"s\" : \"t\", "
      "\"b\" : false, \"n\" : null, \"a\" : [1, [2, {\"k\" : \"v\"}], null], \"o\" : {}}");

  // The target starts as a string and must be replaced as a whole, not merged with the source.
  Json::Value target = "stale";
  Toolbox::CopyJsonWithoutComments(target, source);
  EXPECT_EQ(source, target);
  EXPECT_EQ(Json::uintValue, target["big"].type());
  EXPECT_EQ(18446744073709551615ull, target["big"].asUInt64());
  EXPECT_EQ(Json::intValue, target["i"].type());
  EXPECT_EQ(Json::realValue, target["r"].type());
  EXPECT_EQ(Json::objectValue, target["o"].type());
  EXPECT_EQ(Json::nullValue, target["a"][2].type());

  // Changing the copy leaves the source alone.
  target["a"][1][1]["k"] = "changed";
  EXPECT_EQ("v", source["a"][1][1]["k"].asString());

  // An empty array must stay an array and not turn into null, and the members of the previous copy
  // must be gone.
  Toolbox::CopyJsonWithoutComments(target, Json::Value(Json::arrayValue));
  EXPECT_EQ(Json::arrayValue, target.type());
  EXPECT_EQ(0u, target.size());
}

TEST(ToolboxJson, TypedGetters)
{
  const Json::Value json =
      Parse("{\"s\" : \"text\", \"b\" : true, \"i\" : -3, \"r\" : 3.0, \"n\" : null, \"u\" : 7}");

  EXPECT_EQ("text", Toolbox::GetJsonStringField(json, "s", "d"));
  EXPECT_EQ("d", Toolbox::GetJsonStringField(json, "absent", "d"));
  // A value that is not an object is treated as one without the member, so the default is returned
  // and nothing is thrown.
  EXPECT_EQ("d", Toolbox::GetJsonStringField(Json::Value(Json::arrayValue), "s", "d"));
  EXPECT_TRUE(Toolbox::GetJsonBooleanField(json, "b", false));
  EXPECT_FALSE(Toolbox::GetJsonBooleanField(json, "absent", false));
  EXPECT_EQ(-3, Toolbox::GetJsonIntegerField(json, "i", 9));
  EXPECT_EQ(9, Toolbox::GetJsonIntegerField(json, "absent", 9));
  EXPECT_EQ(9, Toolbox::GetJsonIntegerField(Json::Value("not an object"), "i", 9));
  EXPECT_EQ(7u, Toolbox::GetJsonUnsignedIntegerField(json, "u", 1));
  EXPECT_EQ(1u, Toolbox::GetJsonUnsignedIntegerField(json, "absent", 1));

  // Built by hand because the parser stores small positive numbers as signed, as with "u" above.
  Json::Value unsignedMember;
  unsignedMember["u"] = Json::Value(5u);  // The unsigned JSON type is not accepted

  const Json::Value wide = Parse("{\"below\" : -2147483649, \"above\" : 2147483648}");
  // Both numbers are one step outside 32 bits. If the library stored 2^31 as unsigned, the row for
  // it would fail because of its type and would not test the range.
  ASSERT_EQ(Json::intValue, wide["above"].type());
  // The smallest int is written as a difference because 2147483648 alone does not fit in an int.
  EXPECT_EQ(-2147483647 - 1, Toolbox::GetJsonIntegerField(Parse("{\"i\" : -2147483648}"), "i", 0));
  EXPECT_EQ(2147483647, Toolbox::GetJsonIntegerField(Parse("{\"i\" : 2147483647}"), "i", 0));

  const struct
  {
    const char* description;
    // The calls capture the values above by reference and run in the loop below, while those are
    // still alive.
    std::function<void()> call;
    // A member that is present with the wrong type is an error, and the default does not hide it;
    // null counts as a wrong type too. The unsigned getter covers only 0 to 2^31 - 1: above that
    // it reports a bad type like the signed one, while -3 is a valid integer and thus out of
    // range. Its default must obey the same limit.
    ErrorCode code;
  } failures[] = {
      {"string from number", [&] { Toolbox::GetJsonStringField(json, "i", ""); },
       ErrorCode_BadParameterType},
      {"string from null", [&] { Toolbox::GetJsonStringField(json, "n", ""); },
       ErrorCode_BadParameterType},
      {"boolean from string", [&] { Toolbox::GetJsonBooleanField(json, "s", true); },
       ErrorCode_BadParameterType},
      {"integer from real", [&] { Toolbox::GetJsonIntegerField(json, "r", 0); },
       ErrorCode_BadParameterType},
      {"integer from string", [&] { Toolbox::GetJsonIntegerField(json, "s", 0); },
       ErrorCode_BadParameterType},
      {"integer from unsigned", [&] { Toolbox::GetJsonIntegerField(unsignedMember, "u", 0); },
       ErrorCode_BadParameterType},
      // Signed integers of the JSON library that do not fit in 32 bits.
      {"integer below -2^31", [&] { Toolbox::GetJsonIntegerField(wide, "below", 0); },
       ErrorCode_BadParameterType},
      {"integer above 2^31 - 1", [&] { Toolbox::GetJsonIntegerField(wide, "above", 0); },
       ErrorCode_BadParameterType},
      {"unsigned above 2^31 - 1", [&] { Toolbox::GetJsonUnsignedIntegerField(wide, "above", 0); },
       ErrorCode_BadParameterType},
      {"unsigned from negative", [&] { Toolbox::GetJsonUnsignedIntegerField(json, "i", 0); },
       ErrorCode_ParameterOutOfRange},
      {"unsigned default too large",
       [&] { Toolbox::GetJsonUnsignedIntegerField(json, "absent", 4294967295u); },
       ErrorCode_ParameterOutOfRange},
      {"unsigned default of 2^31",
       [&] { Toolbox::GetJsonUnsignedIntegerField(json, "absent", 2147483648u); },
       ErrorCode_ParameterOutOfRange},
  };
  for (const auto& f : failures)
  {
    EXPECT_EQ(f.code, CodeOf(f.call)) << f.description;
  }
}

TEST(ToolboxJson, SimplifyDicomAsJson)
{
  Json::Value item;
  item["0008,0100"] = Member("CodeValue", "String", "T-1");
  item["0008,0102"] = Member("CodingSchemeDesignator", "Binary", Json::nullValue);

  Json::Value sequence = Json::arrayValue;
  sequence.append(item);
  // An item without members must survive as {}, so that the items after it would keep their
  // positions.
  sequence.append(Json::objectValue);

  Json::Value source;
  // One tag for each type: a string keeps its value, a sequence is reduced item by item, and
  // "Binary", "TooLong" and "Null" become null. The unknown type "Mystery" drops the member
  // altogether, so its tag appears in neither result.
  source["0010,0010"] = Member("PatientName", "String", "Doe^John");
  source["7fe0,0010"] = Member("PixelData", "Binary", Json::nullValue);
  source["0008,1030"] = Member("StudyDescription", "TooLong", Json::nullValue);
  source["0008,0050"] = Member("AccessionNumber", "Null", Json::nullValue);
  source["0040,0275"] = Member("RequestAttributesSequence", "Sequence", sequence);
  source["0009,0010"] = Member("Unknown", "Mystery", "ignored");

  Json::Value target = "stale";
  Toolbox::SimplifyDicomAsJson(target, source, DicomToJsonFormat_Short);
  EXPECT_EQ(
      "{\"0008,0050\":null,\"0008,1030\":null,\"0010,0010\":\"Doe^John\","
      "\"0040,0275\":[{\"0008,0100\":\"T-1\",\"0008,0102\":null},{}],\"7fe0,0010\":null}",
      Fast(target));

  // Same source, but now the names serve as keys, also inside the sequence. That changes the
  // sorting: "StudyDescription" moves to the end. The target still holds the first result, which
  // must be discarded.
  Toolbox::SimplifyDicomAsJson(target, source, DicomToJsonFormat_Simplify);
  EXPECT_EQ(
      "{\"AccessionNumber\":null,\"PatientName\":\"Doe^John\",\"PixelData\":null,"
      "\"RequestAttributesSequence\":[{\"CodeValue\":\"T-1\",\"CodingSchemeDesignator\":null},{}],"
      "\"StudyDescription\":null}",
      Fast(target));

  // Two tags of one name: the later one in member order wins.
  Json::Value twice;
  // The tags are visited in sorted order, 0010,0010 before 0010,0020, so the second value
  // overwrites the first.
  twice["0010,0010"] = Member("Same", "String", "first");
  twice["0010,0020"] = Member("Same", "String", "second");
  Toolbox::SimplifyDicomAsJson(target, twice, DicomToJsonFormat_Simplify);
  EXPECT_EQ("{\"Same\":\"second\"}", Fast(target));
}

TEST(ToolboxJson, SimplifyDicomAsJsonRefusals)
{
  Json::Value target;
  // The source must be an object; even an empty array is refused.
  EXPECT_EQ(
      ErrorCode_BadFileFormat,
      CodeOf([&]
             { Toolbox::SimplifyDicomAsJson(target, Json::arrayValue, DicomToJsonFormat_Short); }));

  Json::Value source;
  source["0010,0010"] = Member("PatientName", "String", "x");
  EXPECT_EQ(ErrorCode_ParameterOutOfRange,
            CodeOf([&] { Toolbox::SimplifyDicomAsJson(target, source, DicomToJsonFormat_Full); }));

  // The full format is refused only once a member is reached.
  target = "stale";
  EXPECT_EQ(
      ErrorCode_Success,
      CodeOf([&]
             { Toolbox::SimplifyDicomAsJson(target, Json::objectValue, DicomToJsonFormat_Full); }));
  // The old string has been replaced by an empty object, although the format is one that is
  // otherwise refused.
  EXPECT_EQ(Json::objectValue, target.type());
  EXPECT_EQ(0u, target.size());
}

}  // namespace Morvane
