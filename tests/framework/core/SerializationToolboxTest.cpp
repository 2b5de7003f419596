/*
 * Exercises the JSON readers and writers of SerializationToolbox and its parsers of numbers and
 * booleans from text. Reader and writer failures go through Catch, which turns an exception and
 * the lines logged meanwhile into a Failure; the two Expect helpers then judge it, since a failing
 * reader must log its details and a failing writer must log nothing. Targets are often seeded with
 * a stale or sentinel value, so that a test can tell whether a call replaced, cleared or left
 * alone what was there. The parser tests run tables of text, expected verdict and expected value,
 * then check the limits of each integer type separately.
 */
#include "framework/core/SerializationToolbox.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace Morvane
{
namespace
{
// A parse error is recorded without stopping the caller: the function still returns whatever the
// value holds, and the text is printed to identify the broken input.
Json::Value Parse(const std::string& text)
{
  Json::Value value;
  EXPECT_TRUE(Toolbox::ReadJson(value, text)) << text;
  return value;
}

// The compact form lets a test compare a whole document as one string. The JSON library keeps
// object members sorted by name, so the result does not depend on the order of the writes.
std::string Fast(const Json::Value& value)
{
  std::string s;
  Toolbox::WriteFastJson(s, value);
  return s;
}

// Holds copies, so that the checks can run after the exception and the log capture are gone. The
// code and the details mean something when thrown is true; errorLines is filled in either case.
struct Failure
{
  bool thrown;
  ErrorCode code;
  bool hasDetails;
  std::string details;
  std::vector<std::string> errorLines;
};

// Runs f, expecting a MorvaneException, and records what it carried and
// what was logged meanwhile.
Failure Catch(const std::function<void()>& f)
{
  // Must exist before f runs, so that the lines f logs fall within its lifetime.
  LogCapture capture;
  Failure failure{false, ErrorCode_Success, false, "", {}};
  // Just the project's own exception type is turned into a record. Another type, such as one from
  // the JSON library, passes through to the caller.
  try
  {
    f();
  }
  catch (const MorvaneException& e)
  {
    failure.thrown = true;
    failure.code = e.GetErrorCode();
    failure.hasDetails = e.HasDetails();
    failure.details = e.GetDetails();
  }
  // Read after the try block, so that it covers both a call that threw and one that returned
  // normally.
  failure.errorLines = capture.GetErrorLines();
  return failure;
}

// A BadFileFormat failure with the given details, logged once.
void ExpectReaderFailure(const std::function<void()>& f, const std::string& details)
{
  // The fatal assertions below return from this helper, not from the calling test, so a table loop
  // goes on with its next row after a failed one. The details are printed because many rows share
  // these lines.
  const Failure failure = Catch(f);
  ASSERT_TRUE(failure.thrown) << details;
  EXPECT_EQ(ErrorCode_BadFileFormat, failure.code) << details;
  EXPECT_EQ(details, failure.details);
  // Guards the call to back() below, which is undefined on an empty vector.
  ASSERT_FALSE(failure.errorLines.empty()) << details;
  // Compares the last line because a reader that wraps another one logs the inner failure first
  // and its own after it.
  EXPECT_EQ("Bad file format: " + details, failure.errorLines.back());
}

// A BadFileFormat failure without details, logging nothing.
void ExpectWriterFailure(const std::function<void()>& f)
{
  // Takes no expected text: the error code is the sole information a refused write carries, and
  // its silence in the log is part of what is checked.
  const Failure failure = Catch(f);
  ASSERT_TRUE(failure.thrown);
  EXPECT_EQ(ErrorCode_BadFileFormat, failure.code);
  EXPECT_FALSE(failure.hasDetails);
  EXPECT_TRUE(failure.errorLines.empty());
}
}  // namespace

TEST(SerializationToolbox, ReadersOfSingleMembers)
{
  // One document serves both the good reads and the bad ones, with a member for each JSON type
  // that a reader may be wrongly pointed at.
  const Json::Value json = Parse(
      "{\"s\" : \"text\", \"i\" : -7, \"big\" : 2147483647, \"t\" : true, \"f\" : false, "
      "\"r\" : 3.0, \"n\" : null, \"digits\" : \"12\", \"zero\" : 0}");
  // Built by hand so that the member surely holds the library's unsigned type, which the signed
  // reader must accept as well.
  Json::Value unsignedSeven;
  unsignedSeven["u"] = Json::Value(7u);

  EXPECT_EQ("text", SerializationToolbox::ReadString(json, "s"));
  EXPECT_EQ(-7, SerializationToolbox::ReadInteger(json, "i"));
  EXPECT_EQ(7, SerializationToolbox::ReadInteger(unsignedSeven, "u"));
  EXPECT_EQ(7u, SerializationToolbox::ReadUnsignedInteger(unsignedSeven, "u"));
  // The largest int, 2147483647, is also the largest value this reader takes; a stored 3000000000
  // makes the library throw, as a later test shows.
  EXPECT_EQ(2147483647u, SerializationToolbox::ReadUnsignedInteger(json, "big"));
  EXPECT_EQ(0u, SerializationToolbox::ReadUnsignedInteger(json, "zero"));
  EXPECT_TRUE(SerializationToolbox::ReadBoolean(json, "t"));
  EXPECT_FALSE(SerializationToolbox::ReadBoolean(json, "f"));

  // An array that contains the text "s" has no member of that name, and must give the ordinary
  // field error.
  const Json::Value notObject = Parse("[\"s\"]");
  // Pairs a read with the exact details it must report. The checks go by the stored type without
  // converting: 3.0 is no integer although it has no fraction, nor are "12" and true, and 0 is no
  // boolean. The unsigned reader has two messages: a wrong type such as 3.0 gives "Integer value
  // expected", while -7 passes the type check and then fails on its sign with "Unsigned integer
  // value expected".
  const struct
  {
    std::function<void()> read;
    const char* details;
  } failures[] = {
      {[&] { SerializationToolbox::ReadString(json, "i"); }, "String value expected in field: i"},
      {[&] { SerializationToolbox::ReadString(json, "n"); }, "String value expected in field: n"},
      {[&] { SerializationToolbox::ReadString(json, "absent"); },
       "String value expected in field: absent"},
      {[&] { SerializationToolbox::ReadString(notObject, "s"); },
       "String value expected in field: s"},
      {[&] { SerializationToolbox::ReadInteger(json, "r"); }, "Integer value expected in field: r"},
      {[&] { SerializationToolbox::ReadInteger(json, "digits"); },
       "Integer value expected in field: digits"},
      {[&] { SerializationToolbox::ReadInteger(json, "t"); }, "Integer value expected in field: t"},
      {[&] { SerializationToolbox::ReadInteger(json, "absent"); },
       "Integer value expected in field: absent"},
      {[&] { SerializationToolbox::ReadUnsignedInteger(json, "i"); },
       "Unsigned integer value expected in field: i"},
      {[&] { SerializationToolbox::ReadUnsignedInteger(json, "r"); },
       "Integer value expected in field: r"},
      {[&] { SerializationToolbox::ReadBoolean(json, "zero"); },
       "Boolean value expected in field: zero"},
      {[&] { SerializationToolbox::ReadBoolean(json, "s"); }, "Boolean value expected in field: s"},
      {[&] { SerializationToolbox::ReadBoolean(Json::Value(), "t"); },
       "Boolean value expected in field: t"},
  };
  for (const auto& f : failures)
  {
    ExpectReaderFailure(f.read, f.details);
  }
}

// The default stands in for a missing member, and a null value counts as an object with no
// members. It never hides a member that is present but wrong.
TEST(SerializationToolbox, ReadersWithDefaults)
{
  const Json::Value json = Parse("{\"s\" : \"text\", \"i\" : 5, \"neg\" : -1}");
  const Json::Value null;

  EXPECT_EQ("text", SerializationToolbox::ReadString(json, "s", "d"));
  EXPECT_EQ("d", SerializationToolbox::ReadString(json, "absent", "d"));
  EXPECT_EQ("d", SerializationToolbox::ReadString(null, "s", "d"));
  EXPECT_EQ(5, SerializationToolbox::ReadInteger(json, "i", 9));
  EXPECT_EQ(9, SerializationToolbox::ReadInteger(json, "absent", 9));
  EXPECT_EQ(9, SerializationToolbox::ReadInteger(null, "i", 9));
  EXPECT_EQ(5u, SerializationToolbox::ReadUnsignedInteger(json, "i", 9));
  // 4000000000 is above the int range, so this default would come back changed if it passed
  // through a signed int on the way.
  EXPECT_EQ(4000000000u, SerializationToolbox::ReadUnsignedInteger(json, "absent", 4000000000u));

  // A present member is read as without a default.
  ExpectReaderFailure([&] { SerializationToolbox::ReadString(json, "i", "d"); },
                      "String value expected in field: i");
  ExpectReaderFailure([&] { SerializationToolbox::ReadInteger(json, "s", 0); },
                      "Integer value expected in field: s");
  // The member -1 has an integer type, so the sign check is what refuses it, and the default 0
  // does not replace it.
  ExpectReaderFailure([&] { SerializationToolbox::ReadUnsignedInteger(json, "neg", 0); },
                      "Unsigned integer value expected in field: neg");
}

TEST(SerializationToolbox, JsonLibraryFailuresPassThrough)
{
  // Outside the int range, and a member test on a value that has no members.
  Json::Value json;
  // 3000000000 fits an unsigned int but not an int, whose maximum is 2147483647. The unsigned
  // reader fails on it too, so its usable range is 0 to 2147483647.
  json["huge"] = Json::Value(3000000000u);
  EXPECT_THROW(SerializationToolbox::ReadInteger(json, "huge"), Json::Exception);
  EXPECT_THROW(SerializationToolbox::ReadUnsignedInteger(json, "huge"), Json::Exception);
  // With a default, the reader first asks whether the member exists, and the library throws when
  // that is asked of a string. A null value passes the same question, as the previous test shows.
  EXPECT_THROW(SerializationToolbox::ReadString(Json::Value("text"), "s", "d"), Json::Exception);
}

TEST(SerializationToolbox, ReadersOfStringContainers)
{
  const Json::Value json = Parse(
      "{\"list\" : [\"x\", \"x\", \"y\"], \"empty\" : [], \"mixed\" : [\"a\", 1], "
      "\"text\" : \"a\", \"object\" : {}}");

  // The stale element proves that the reader replaces the content of its target instead of
  // appending to it.
  std::vector<std::string> vector = {"stale"};
  SerializationToolbox::ReadArrayOfStrings(vector, json, "list");
  EXPECT_EQ((std::vector<std::string>{"x", "x", "y"}), vector);
  // The vector still holds three elements here, so an empty result shows that an empty list clears
  // the target and is not taken for a failure.
  SerializationToolbox::ReadArrayOfStrings(vector, json, "empty");
  EXPECT_TRUE(vector.empty());
  // Without a field name, the reader takes the given value itself as the list.
  SerializationToolbox::ReadArrayOfStrings(vector, json["list"]);
  EXPECT_EQ(3u, vector.size());

  std::list<std::string> list = {"stale"};
  SerializationToolbox::ReadListOfStrings(list, json, "list");
  EXPECT_EQ((std::list<std::string>{"x", "x", "y"}), list);

  std::set<std::string> set = {"stale"};
  SerializationToolbox::ReadSetOfStrings(set, json, "list");
  // The list holds "x" twice; the set keeps it once and reports no error for the duplicate.
  EXPECT_EQ((std::set<std::string>{"x", "y"}), set);
  set = {"stale"};
  SerializationToolbox::ReadSetOfStrings(set, json["list"]);
  EXPECT_EQ((std::set<std::string>{"x", "y"}), set);

  // Four ways to miss a list of strings: a list with a number in it, a bare string, an object, and
  // no member at all. They share one message, which names the field.
  for (const char* field : {"mixed", "text", "object", "absent"})
  {
    const std::string details = std::string("List of strings expected in field: ") + field;
    // What the vector holds after a failure is not checked, in contrast to the list and the set
    // below, so callers should not count on its old content.
    ExpectReaderFailure([&] { SerializationToolbox::ReadArrayOfStrings(vector, json, field); },
                        details);

    // The list and set readers leave their target alone on failure.
    list = {"kept"};
    ExpectReaderFailure([&] { SerializationToolbox::ReadListOfStrings(list, json, field); },
                        details);
    EXPECT_EQ(std::list<std::string>{"kept"}, list);
    set = {"kept"};
    ExpectReaderFailure([&] { SerializationToolbox::ReadSetOfStrings(set, json, field); }, details);
    EXPECT_EQ(std::set<std::string>{"kept"}, set);
  }

  // A bad element logs the inner failure, then the one naming the field.
  const Failure failure =
      Catch([&] { SerializationToolbox::ReadArrayOfStrings(vector, json, "mixed"); });
  // Compares the full log, so exactly two lines are allowed and their order matters: the form
  // without a field fails first, then the form with a field reports again with the name added.
  EXPECT_EQ((std::vector<std::string>{"Bad file format: List of strings expected",
                                      "Bad file format: List of strings expected in field: mixed"}),
            failure.errorLines);

  // The form without a field has no name to report, so its details end after "expected".
  ExpectReaderFailure([&] { SerializationToolbox::ReadArrayOfStrings(vector, json["mixed"]); },
                      "List of strings expected");
  // Here the value is the whole document, an object and not an array.
  ExpectReaderFailure([&] { SerializationToolbox::ReadArrayOfStrings(vector, json); },
                      "List of strings expected");
  // Seeded again to show that the form without a field also leaves the set as it was when an
  // element is bad.
  set = {"kept"};
  ExpectReaderFailure([&] { SerializationToolbox::ReadSetOfStrings(set, json["mixed"]); },
                      "List of strings expected");
  EXPECT_EQ(std::set<std::string>{"kept"}, set);
}

TEST(SerializationToolbox, ReadSetOfTags)
{
  // Tags may be spelled with a dash, with a comma or as eight bare digits, and in either letter
  // case. The four entries of "tags" repeat 0010,0020, so three distinct tags come out.
  const Json::Value json = Parse(
      "{\"tags\" : [\"7FE0-0010\", \"0010,0020\", \"00100010\", \"0010,0020\"], "
      "\"bad\" : [\"0010,0010\", \"0010,00\", \"0020,0020\"], \"number\" : [16], "
      "\"text\" : \"0010,0010\"}");

  std::set<DicomTag> tags;
  SerializationToolbox::ReadSetOfTags(tags, json, "tags");
  EXPECT_EQ((std::set<DicomTag>{DicomTag(0x0010, 0x0010), DicomTag(0x0010, 0x0020),
                                DicomTag(0x7fe0, 0x0010)}),
            tags);

  // The tags read before the bad element are kept.
  ExpectReaderFailure([&] { SerializationToolbox::ReadSetOfTags(tags, json, "bad"); },
                      "Set of DICOM tags expected in field: bad");
  // The target is emptied first, then filled one tag at a time. The three tags of the previous
  // read are gone, 0010,0010 was inserted, "0010,00" stopped the read, and 0020,0020 was never
  // reached. This differs from the set of strings, which keeps its old content on failure.
  EXPECT_EQ(std::set<DicomTag>{DicomTag(0x0010, 0x0010)}, tags);

  // The bare string "0010,0010" would be a valid tag, yet it is refused because it is not inside a
  // list.
  for (const char* field : {"number", "text", "absent"})
  {
    ExpectReaderFailure([&] { SerializationToolbox::ReadSetOfTags(tags, json, field); },
                        std::string("Set of DICOM tags expected in field: ") + field);
  }
}

TEST(SerializationToolbox, ReadMaps)
{
  const Json::Value json = Parse(
      "{\"map\" : {\"b\" : \"2\", \"a\" : \"1\"}, \"badValue\" : {\"a\" : 1}, \"array\" : [], "
      "\"tags\" : {\"0010,0010\" : \"name\", \"7fe0,0010\" : \"pixels\"}, "
      "\"sameTag\" : {\"00100010\" : \"second\", \"0010,0010\" : \"first\"}, "
      "\"badTag\" : {\"patient\" : \"x\"}, \"badTagValue\" : {\"0010,0010\" : true}}");

  std::map<std::string, std::string> strings = {{"stale", "x"}};
  SerializationToolbox::ReadMapOfStrings(strings, json, "map");
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}), strings);

  // A value that is not a string says "string to strings", whereas the cases below, where the
  // member is no object, say "strings to strings". The two texts differ by one letter and each
  // must match exactly.
  ExpectReaderFailure([&] { SerializationToolbox::ReadMapOfStrings(strings, json, "badValue"); },
                      "Associative array of string to strings expected in field: badValue");
  for (const char* field : {"array", "absent"})
  {
    ExpectReaderFailure(
        [&] { SerializationToolbox::ReadMapOfStrings(strings, json, field); },
        std::string("Associative array of strings to strings expected in field: ") + field);
  }

  // The stale tag is absent from the document, so the comparison below fails unless the reader
  // clears the map first.
  std::map<DicomTag, std::string> tags = {{DicomTag(1, 1), "stale"}};
  SerializationToolbox::ReadMapOfTags(tags, json, "tags");
  EXPECT_EQ((std::map<DicomTag, std::string>{{DicomTag(0x0010, 0x0010), "name"},
                                             {DicomTag(0x7fe0, 0x0010), "pixels"}}),
            tags);

  // "0010,0010" sorts before "00100010": the eight-digit name wins.
  SerializationToolbox::ReadMapOfTags(tags, json, "sameTag");
  // Both names denote one tag. They first differ at the fifth character, where a comma sorts
  // before the digit 0, so "0010,0010" is stored first and "00100010" then overwrites it. Sorted
  // order decides, not the order in the text, where "second" comes first.
  EXPECT_EQ((std::map<DicomTag, std::string>{{DicomTag(0x0010, 0x0010), "second"}}), tags);

  // A name that is no tag, a value that is no string, an array and a missing member give the same
  // message, unlike the string map with its two texts.
  for (const char* field : {"badTag", "badTagValue", "array", "absent"})
  {
    ExpectReaderFailure(
        [&] { SerializationToolbox::ReadMapOfTags(tags, json, field); },
        std::string("Associative array of DICOM tags to strings expected in field: ") + field);
  }
}

TEST(SerializationToolbox, WritersAddOneMember)
{
  // Starts as an explicit empty object, because the writers refuse a null value as their target.
  Json::Value json = Json::objectValue;
  SerializationToolbox::WriteArrayOfStrings(json, {"b", "a", "b"}, "array");
  SerializationToolbox::WriteListOfStrings(json, {"z", "y"}, "list");
  SerializationToolbox::WriteSetOfStrings(json, {"b", "a"}, "set");
  // Given out of order on purpose: the set sorts the tags, and the output spells them in lower
  // case with a comma.
  SerializationToolbox::WriteSetOfTags(
      json, {DicomTag(0x7fe0, 0x0010), DicomTag(0x0010, 0x0020), DicomTag(0x0010, 0x0010)}, "tags");
  SerializationToolbox::WriteMapOfStrings(json, {{"k", "v"}, {"a", "b"}}, "map");
  SerializationToolbox::WriteMapOfTags(json, {{DicomTag(0x0010, 0x0020), "id"}}, "tagMap");
  // An empty container still creates its member, as [] or {}, so a reader can tell it from an
  // absent one.
  SerializationToolbox::WriteArrayOfStrings(json, {}, "empty");
  SerializationToolbox::WriteMapOfStrings(json, {}, "emptyMap");

  // The members appear by name and not in the order written. Inside them, the array keeps its
  // order and its duplicate "b", the list keeps "z" before "y", and the set comes out sorted.
  EXPECT_EQ(
      "{\"array\":[\"b\",\"a\",\"b\"],\"empty\":[],\"emptyMap\":{},\"list\":[\"z\",\"y\"],"
      "\"map\":{\"a\":\"b\",\"k\":\"v\"},\"set\":[\"a\",\"b\"],"
      "\"tagMap\":{\"0010,0020\":\"id\"},\"tags\":[\"0010,0010\",\"0010,0020\",\"7fe0,0010\"]}",
      Fast(json));

  // What the writers give, the readers take back.
  std::set<DicomTag> tags;
  SerializationToolbox::ReadSetOfTags(tags, json, "tags");
  EXPECT_EQ(3u, tags.size());
  std::map<DicomTag, std::string> tagMap;
  SerializationToolbox::ReadMapOfTags(tagMap, json, "tagMap");
  // Indexing a map inserts an empty string for a missing tag, so a lost entry shows up as a failed
  // comparison.
  EXPECT_EQ("id", tagMap[DicomTag(0x0010, 0x0020)]);
}

TEST(SerializationToolbox, WritersRefuseExistingMembersAndNonObjects)
{
  Json::Value json = Json::objectValue;
  json["taken"] = 1;
  Json::Value array = Json::arrayValue;
  Json::Value null;

  // The first six rows aim each writer at a name already in use, even with an empty map to write.
  // The next two name a field in an array and in a null value, which is not quietly turned into an
  // object. The last two give the form without a field something other than an array.
  const std::function<void()> failures[] = {
      [&] { SerializationToolbox::WriteArrayOfStrings(json, {"a"}, "taken"); },
      [&] { SerializationToolbox::WriteListOfStrings(json, {"a"}, "taken"); },
      [&] { SerializationToolbox::WriteSetOfStrings(json, {"a"}, "taken"); },
      [&] { SerializationToolbox::WriteSetOfTags(json, {DicomTag(1, 2)}, "taken"); },
      [&] { SerializationToolbox::WriteMapOfStrings(json, {}, "taken"); },
      [&] { SerializationToolbox::WriteMapOfTags(json, {}, "taken"); },
      [&] { SerializationToolbox::WriteSetOfStrings(array, {"a"}, "field"); },
      [&] { SerializationToolbox::WriteMapOfStrings(null, {}, "field"); },
      [&] { SerializationToolbox::WriteSetOfStrings(json, {"a"}); },
      [&] { SerializationToolbox::WriteSetOfStrings(null, {"a"}); },
  };
  for (const auto& f : failures)
  {
    ExpectWriterFailure(f);
  }
  // A refused write must change nothing: the old member keeps its value 1 and no member or element
  // was added.
  EXPECT_EQ("{\"taken\":1}", Fast(json));
  EXPECT_EQ("[]", Fast(array));

  // The two-argument form refills an array.
  array.append("old");
  // The old element is dropped before the set is written in sorted order, so the array ends with
  // two elements, not three.
  SerializationToolbox::WriteSetOfStrings(array, {"y", "x"});
  EXPECT_EQ("[\"x\",\"y\"]", Fast(array));
}

TEST(SerializationToolbox, ParseIntegers)
{
  // A sentinel that no accepted row produces, so a rejected text can be shown to leave the output
  // untouched.
  const int kUnset = 12345;
  const struct
  {
    const char* text;
    bool accepted;
    int value;
  } cases32[] = {
      {"42", true, 42},
      {" \t42 \n", true, 42},
      {"+7", true, 7},
      {"-7", true, -7},
      {"-0", true, 0},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, std::numeric_limits<int>::min()},
      {"007", true, 7},
      {"", false, kUnset},
      {"  ", false, kUnset},
      {"1e3", false, kUnset},
      {"0x10", false, kUnset},
      {"1.0", false, kUnset},
      {"12a", false, kUnset},
      {"1 2", false, kUnset},
      {"+", false, kUnset},
      {"--1", false, kUnset},
      {"99999999999999999999", false, kUnset},  // Beyond 64 bits too
  };
  // The same rows drive the 32-bit and the 64-bit parser, which must agree because each accepted
  // value fits an int. Blanks are allowed around the number but not inside it, and one leftover
  // character refuses the whole text.
  for (const auto& c : cases32)
  {
    int value = kUnset;
    EXPECT_EQ(c.accepted, SerializationToolbox::ParseInteger32(value, c.text)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;

    int64_t value64 = kUnset;
    EXPECT_EQ(c.accepted, SerializationToolbox::ParseInteger64(value64, c.text)) << c.text;
    EXPECT_EQ(c.value, value64) << c.text;
  }

  // Out of the 32-bit range: refused, the cut value left behind.
  int value = kUnset;
  EXPECT_FALSE(SerializationToolbox::ParseInteger32(value, "2147483648"));
  // 2147483648 is 2^31; its low 32 bits read as a signed value give -2147483648. A false return
  // therefore does not promise an untouched output, in contrast to the rows of the table.
  EXPECT_EQ(std::numeric_limits<int>::min(), value);
  EXPECT_FALSE(SerializationToolbox::ParseInteger32(value, "-2147483649"));
  // One below the minimum wraps the other way: the low 32 bits of -2147483649 are 0x7fffffff, the
  // largest int.
  EXPECT_EQ(std::numeric_limits<int>::max(), value);

  int64_t value64 = 0;
  EXPECT_TRUE(SerializationToolbox::ParseInteger64(value64, "9223372036854775807"));
  EXPECT_EQ(std::numeric_limits<int64_t>::max(), value64);
  EXPECT_TRUE(SerializationToolbox::ParseInteger64(value64, "-9223372036854775808"));
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), value64);
  // One step beyond either end of the 64-bit range must be refused, while both ends themselves
  // were accepted above.
  EXPECT_FALSE(SerializationToolbox::ParseInteger64(value64, "9223372036854775808"));
  EXPECT_FALSE(SerializationToolbox::ParseInteger64(value64, "-9223372036854775809"));
}

TEST(SerializationToolbox, ParseUnsignedIntegers)
{
  const unsigned int kUnset = 12345;
  const struct
  {
    const char* text;
    bool accepted;
    unsigned int value;
  } cases[] = {
      {"0", true, 0},         {" 4294967295 ", true, 4294967295u},
      {"+9", true, 9},        {"-0", false, kUnset},
      {"-1", false, kUnset},  {" -5", false, kUnset},
      {"", false, kUnset},    {"1.5", false, kUnset},
      {"0x1", false, kUnset},
  };
  // A minus sign is refused even in "-0", whose value would fit and which the signed parsers
  // accept, and also when a blank comes before it, as in " -5". A plus sign is fine.
  for (const auto& c : cases)
  {
    unsigned int value = kUnset;
    EXPECT_EQ(c.accepted, SerializationToolbox::ParseUnsignedInteger32(value, c.text)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;

    uint64_t value64 = kUnset;
    EXPECT_EQ(c.accepted, SerializationToolbox::ParseUnsignedInteger64(value64, c.text)) << c.text;
    EXPECT_EQ(c.value, value64) << c.text;
  }

  unsigned int value = kUnset;
  // 4294967296 is 2^32, one above the largest 32-bit value, and its low 32 bits are all zero.
  EXPECT_FALSE(SerializationToolbox::ParseUnsignedInteger32(value, "4294967296"));
  EXPECT_EQ(0u, value);  // The cut value

  uint64_t value64 = 0;
  EXPECT_TRUE(SerializationToolbox::ParseUnsignedInteger64(value64, "18446744073709551615"));
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), value64);
  EXPECT_FALSE(SerializationToolbox::ParseUnsignedInteger64(value64, "18446744073709551616"));
  // Taken modulo 2^64, this text would become 1, so a parser that let the sign through could
  // return a plausible wrong number.
  EXPECT_FALSE(SerializationToolbox::ParseUnsignedInteger64(value64, "-18446744073709551615"));
}

TEST(SerializationToolbox, ParseFloatingPoint)
{
  const struct
  {
    const char* text;
    bool accepted;
    double value;
  } cases[] = {
      {"2.5", true, 2.5}, {" 2.5\t", true, 2.5}, {"-1e3", true, -1000.0}, {"1E-2", true, 0.01},
      {".5", true, 0.5},  {"+4", true, 4.0},     {"7", true, 7.0},        {"1e", false, 0},
      {"1e+", false, 0},  {"1.5-", false, 0},    {"", false, 0},          {"   ", false, 0},
      {"1,5", false, 0},  {"2.5x", false, 0},    {"x", false, 0},         {"1 2", false, 0},
  };
  // The 0 in rejected rows is a filler that is not compared: those rows expect the seed of -99 to
  // survive in both the double and the float.
  for (const auto& c : cases)
  {
    double value = -99.0;
    EXPECT_EQ(c.accepted, SerializationToolbox::ParseDouble(value, c.text)) << c.text;
    EXPECT_DOUBLE_EQ(c.accepted ? c.value : -99.0, value) << c.text;

    float single = -99.0f;
    EXPECT_EQ(c.accepted, SerializationToolbox::ParseFloat(single, c.text)) << c.text;
    EXPECT_FLOAT_EQ(c.accepted ? static_cast<float>(c.value) : -99.0f, single) << c.text;
  }

  double value = 0;
  EXPECT_TRUE(SerializationToolbox::ParseDouble(value, "NaN"));
  // NaN is unequal to everything, itself included, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(value));
  EXPECT_TRUE(SerializationToolbox::ParseDouble(value, "-Infinity"));
  EXPECT_TRUE(std::isinf(value) && value < 0);
  float single = 0;
  EXPECT_TRUE(SerializationToolbox::ParseFloat(single, "inf"));
  EXPECT_TRUE(std::isinf(single));
}

TEST(SerializationToolbox, ParseFirstItem)
{
  unsigned int u = 0;
  // The doubled backslash in the source is one character in the text, the separator between the
  // values of a DICOM element.
  EXPECT_TRUE(SerializationToolbox::ParseFirstUnsignedInteger32(u, "512\\1024"));
  EXPECT_EQ(512u, u);
  EXPECT_TRUE(SerializationToolbox::ParseFirstUnsignedInteger32(u, " 8 "));
  EXPECT_EQ(8u, u);
  u = 3;
  // An empty first item is a failure; the parser does not move on to the 5.
  EXPECT_FALSE(SerializationToolbox::ParseFirstUnsignedInteger32(u, "\\5"));
  EXPECT_FALSE(SerializationToolbox::ParseFirstUnsignedInteger32(u, ""));
  EXPECT_FALSE(SerializationToolbox::ParseFirstUnsignedInteger32(u, "-1\\2"));
  EXPECT_FALSE(SerializationToolbox::ParseFirstUnsignedInteger32(u, "4294967296\\1"));
  // The first item is cut out and trimmed, and what follows the separator is not examined, so the
  // malformed "2x" does no harm.
  EXPECT_TRUE(SerializationToolbox::ParseFirstUnsignedInteger32(u, "1 \\ 2x"));
  EXPECT_EQ(1u, u);

  int i = 0;
  EXPECT_TRUE(SerializationToolbox::ParseFirstInteger32(i, "-3\\x"));
  EXPECT_EQ(-3, i);
  // The range check applies to the first item as it does to a whole text: 2147483648 is one too
  // many for an int.
  EXPECT_FALSE(SerializationToolbox::ParseFirstInteger32(i, "2147483648\\0"));

  int64_t i64 = 0;
  EXPECT_TRUE(SerializationToolbox::ParseFirstInteger64(i64, "-9223372036854775808\\1"));
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), i64);

  uint64_t u64 = 0;
  EXPECT_TRUE(SerializationToolbox::ParseFirstUnsignedInteger64(u64, "18446744073709551615\\0"));
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), u64);

  float f = 0;
  EXPECT_TRUE(SerializationToolbox::ParseFirstFloat(f, "0.25\\0.5"));
  EXPECT_FLOAT_EQ(0.25f, f);

  double d = 0;
  EXPECT_TRUE(SerializationToolbox::ParseFirstDouble(d, " 1.5 \\2"));
  EXPECT_DOUBLE_EQ(1.5, d);
  // A bad first item fails the call although the second one is a valid number.
  EXPECT_FALSE(SerializationToolbox::ParseFirstDouble(d, "a\\1.5"));
}

TEST(SerializationToolbox, ParseBoolean)
{
  const struct
  {
    const char* text;
    bool accepted;
    bool value;
  } cases[] = {
      {"0", true, false},      {"false", true, false},  {"1", true, true},
      {"true", true, true},    {"TRUE", false, false},  {" true", false, false},
      {"true ", false, false}, {"False", false, false}, {"", false, false},
      {"yes", false, false},   {"2", false, false},
  };
  // The match is exact: just "0", "false", "1" and "true" pass, with no trimming and no change of
  // case, unlike the number parsers, which allow blanks around the value.
  for (const auto& c : cases)
  {
    // Starting from both values tells an output left alone from one overwritten with false.
    for (const bool initial : {false, true})
    {
      bool value = initial;
      EXPECT_EQ(c.accepted, SerializationToolbox::ParseBoolean(value, c.text)) << c.text;
      EXPECT_EQ(c.accepted ? c.value : initial, value) << c.text;
    }
  }
}

}  // namespace Morvane
