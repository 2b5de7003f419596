/*
 * Checks the list of values that job operations pass to each other, the operation that logs such
 * values, and the factory that rebuilds jobs, operations and values from JSON. Values enter a list
 * as raw pointers, can be moved or copied to another list, and go through JSON and back by way of
 * GenericJobUnserializer. The refusal tests look at the error code, and for the factory also at
 * the message, which names the field or type at fault.
 */
#include "framework/core/Toolbox.h"
#include "framework/jobs/GenericJobUnserializer.h"
#include "framework/jobs/JobOperationValues.h"
#include "framework/jobs/LogJobOperation.h"
#include "framework/jobs/NullOperationValue.h"
#include "framework/jobs/StringOperationValue.h"
#include "tests/framework/jobs/JobsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace Morvane
{
namespace
{

std::string ContentAt(const JobOperationValues& values, size_t index)
{
  // The cast to a reference throws std::bad_cast if the value is not a string, so a wrong type
  // fails the test. The text is returned as a copy.
  return dynamic_cast<const StringOperationValue&>(values.GetValue(index)).GetContent();
}

void AppendStrings(JobOperationValues& values, std::initializer_list<const char*> contents)
{
  for (const char* content : contents)
  {
    // The list takes ownership of the new value, so nothing is deleted here.
    values.Append(new StringOperationValue(content));
  }
}

TEST(JobOperationValues, MoveAndCopyKeepTheOrder)
{
  JobOperationValues source;
  JobOperationValues target;
  AppendStrings(source, {"c", "d", "e"});
  AppendStrings(target, {"a", "b"});

  JobOperationValues empty;
  // Moving an empty list must leave the target as it was, and not replace its content.
  empty.Move(target);
  EXPECT_EQ(2u, target.GetSize());

  // The moved values go after those already there: "a", "b" followed by "c", "d", "e".
  source.Move(target);
  EXPECT_EQ(0u, source.GetSize());
  ASSERT_EQ(5u, target.GetSize());
  for (size_t i = 0; i < 5; i++)
  {
    EXPECT_EQ(std::string(1, static_cast<char>('a' + i)), ContentAt(target, i));
  }

  JobOperationValues copies;
  target.Copy(copies);
  ASSERT_EQ(5u, target.GetSize());
  // Clearing the original shows that the copies are separate objects: "e" must still be readable
  // from them afterwards.
  target.Clear();
  EXPECT_EQ(0u, target.GetSize());
  ASSERT_EQ(5u, copies.GetSize());
  EXPECT_EQ("e", ContentAt(copies, 4));

  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { copies.GetValue(copies.GetSize()); }));
  // The refused null must not leave an entry behind, hence the size check that follows.
  EXPECT_EQ(ErrorCode_NullPointer, CodeOf([&] { copies.Append(nullptr); }));
  EXPECT_EQ(5u, copies.GetSize());
}

TEST(JobOperationValues, JsonFormRoundTrip)
{
  JobOperationValues values;
  values.Append(new StringOperationValue("abc"));
  values.Append(new NullOperationValue);

  Json::Value serialized;
  values.Serialize(serialized);
  ASSERT_TRUE(serialized.isArray());
  ASSERT_EQ(2u, serialized.size());
  EXPECT_EQ("String", serialized[0]["Type"].asString());
  EXPECT_EQ("abc", serialized[0]["Content"].asString());
  EXPECT_EQ("Null", serialized[1]["Type"].asString());
  // A null value has its type as the single member, with no "Content".
  EXPECT_EQ(1u, serialized[1].size());

  GenericJobUnserializer unserializer;
  std::unique_ptr<JobOperationValues> back(
      JobOperationValues::Unserialize(unserializer, serialized));
  ASSERT_EQ(2u, back->GetSize());
  EXPECT_EQ(IJobOperationValue::Type_String, back->GetValue(0).GetType());
  EXPECT_EQ("abc", ContentAt(*back, 0));
  EXPECT_EQ(IJobOperationValue::Type_Null, back->GetValue(1).GetType());

  // An empty list must become an empty array and not stay a JSON null, since Unserialize has to
  // accept it again.
  Json::Value empty;
  JobOperationValues().Serialize(empty);
  EXPECT_TRUE(empty.isArray());
  EXPECT_EQ(0u, empty.size());
  std::unique_ptr<JobOperationValues> none(JobOperationValues::Unserialize(unserializer, empty));
  EXPECT_EQ(0u, none->GetSize());

  // The value type converts to an empty JSON object, which is refused because a list must be an
  // array.
  EXPECT_EQ(ErrorCode_BadFileFormat,
            CodeOf([&] { JobOperationValues::Unserialize(unserializer, Json::objectValue); }));

  // A bad element after good ones: the good ones go with the refusal (the
  // leak checker of the sanitizer build sees them otherwise).
  serialized.append(Json::Value("not a value"));
  EXPECT_EQ(ErrorCode_BadFileFormat,
            CodeOf([&] { JobOperationValues::Unserialize(unserializer, serialized); }));
}

TEST(LogJobOperation, LogsAndForwardsEachValue)
{
  JobsLogCapture capture;
  LogJobOperation operation;
  JobOperationValues outputs;

  operation.Apply(outputs, StringOperationValue("hello"));
  operation.Apply(outputs, StringOperationValue(""));
  operation.Apply(outputs, NullOperationValue());

  ASSERT_EQ(3u, outputs.GetSize());
  EXPECT_EQ("hello", ContentAt(outputs, 0));
  EXPECT_EQ("", ContentAt(outputs, 1));
  EXPECT_EQ(IJobOperationValue::Type_Null, outputs.GetValue(2).GetType());

  const std::vector<std::string> lines = capture.GetInfoLines();
  // There is one line for each value, and an empty string stays distinct from a null value, logged
  // as "(null)".
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("Job value: hello", lines[0]);
  EXPECT_EQ("Job value: ", lines[1]);
  EXPECT_EQ("Job value: (null)", lines[2]);

  Json::Value serialized;
  operation.Serialize(serialized);
  EXPECT_EQ("Log", serialized["Type"].asString());
}

TEST(GenericJobUnserializer, Refusals)
{
  GenericJobUnserializer unserializer;
  // Type names are case-sensitive: "null" is refused although "Null" is a known value type. An
  // array or a bare string has no "Type" field and must give the same message as a "Type" that is
  // not a string.
  const struct
  {
    const char* json;
    int kind;  // 0 job, 1 operation, 2 value
    const char* details;
  } cases[] = {
      {"{\"Type\": \"String\"}", 2, "String value expected in field: Content"},
      {"{\"Type\": \"null\"}", 2, "Cannot unserialize value of type: null"},
      {"{\"Type\": \"Integer\", \"Content\": 3}", 2, "Cannot unserialize value of type: Integer"},
      {"{\"Type\": \"String\", \"Content\": 3}", 2, "String value expected in field: Content"},
      {"[]", 2, "String value expected in field: Type"},
      {"{\"Type\": \"Copy\"}", 1, "Cannot unserialize operation of type: Copy"},
      {"{\"Type\": 1}", 1, "String value expected in field: Type"},
      {"{\"Type\": \"Sequence\"}", 0, "Cannot unserialize job of type: Sequence"},
      {"\"SequenceOfOperations\"", 0, "String value expected in field: Type"},
  };

  for (const auto& c : cases)
  {
    Json::Value source;
    ASSERT_TRUE(Toolbox::ReadJson(source, c.json));
    try
    {
      if (c.kind == 0)
      {
        // The call is expected to throw before anything is deleted. If it returns instead, the
        // object is freed and the failure below is recorded.
        delete unserializer.UnserializeJob(source);
      }
      else if (c.kind == 1)
      {
        delete unserializer.UnserializeOperation(source);
      }
      else
      {
        delete unserializer.UnserializeValue(source);
      }
      ADD_FAILURE() << "accepted: " << c.json;
    }
    catch (MorvaneException& e)
    {
      EXPECT_EQ(ErrorCode_BadFileFormat, e.GetErrorCode()) << c.json;
      EXPECT_EQ(std::string(c.details), e.GetDetails()) << c.json;
    }
  }

  Json::Value log;
  log["Type"] = "Log";
  // A field the operation does not know must be ignored, not refused.
  log["Extra"] = 42;
  std::unique_ptr<IJobOperation> operation(unserializer.UnserializeOperation(log));
  EXPECT_NE(nullptr, dynamic_cast<LogJobOperation*>(operation.get()));
}

}  // namespace
}  // namespace Morvane
