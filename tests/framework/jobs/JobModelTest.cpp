/*
 * Pins down the values that describe a job to the outside: the result of a step, the status
 * snapshot of a job, the info record built on that status, and the helpers that read and write
 * times and integers. The tests take a JobStatus from a FakeJob, wrap it in a JobInfo, then check
 * the getters and the JSON form. A recurring rule is that a getter throws when its field has no
 * meaning in the current state, and that the JSON form leaves such a time out.
 */
#include "framework/jobs/JobInfo.h"
#include "framework/jobs/JobStepResult.h"
#include "framework/jobs/JobsToolbox.h"
#include "tests/framework/jobs/JobsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Morvane
{
namespace
{
using boost::posix_time::microseconds;
using boost::posix_time::milliseconds;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;

JobStatus MakeStatus(float progress)
{
  // The job is destroyed on return, so the callers rely on the status holding its own data and no
  // reference to the job.
  FakeJob job(std::make_shared<JobProbe>(), [](unsigned int) { return JobStepResult::Success(); });
  job.SetProgress(progress);
  return JobStatus(ErrorCode_Success, "", job);
}

TEST(JobStepResult, FactoriesAndGuardedFields)
{
  // A result that nobody set counts as an internal failure, so a forgotten assignment cannot pass
  // for a success.
  const JobStepResult byDefault;
  EXPECT_EQ(JobStepCode_Failure, byDefault.GetCode());
  EXPECT_EQ(ErrorCode_InternalError, byDefault.GetFailureCode());
  EXPECT_EQ("", byDefault.GetFailureDetails());
  EXPECT_THROW(byDefault.GetRetryTimeout(), MorvaneException);

  const JobStepResult retry = JobStepResult::Retry(1500);
  EXPECT_EQ(JobStepCode_Retry, retry.GetCode());
  EXPECT_EQ(1500u, retry.GetRetryTimeout());
  // EXPECT_THROW checks the type alone; the try block lets the test check the error code too.
  try
  {
    retry.GetFailureCode();
    ADD_FAILURE() << "a retry has no failure code";
  }
  catch (MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_BadSequenceOfCalls, e.GetErrorCode());
  }

  EXPECT_THROW(JobStepResult::Success().GetFailureDetails(), MorvaneException);
  EXPECT_THROW(JobStepResult::Continue().GetRetryTimeout(), MorvaneException);
  EXPECT_EQ(JobStepCode_Continue, JobStepResult::Continue().GetCode());

  // Null details are accepted and read back as an empty text.
  const JobStepResult nullDetails = JobStepResult::Failure(ErrorCode_CorruptedFile, nullptr);
  EXPECT_EQ(ErrorCode_CorruptedFile, nullDetails.GetFailureCode());
  EXPECT_EQ("", nullDetails.GetFailureDetails());

  EXPECT_EQ("why", JobStepResult::Failure(ErrorCode_BadRequest, "why").GetFailureDetails());

  const JobStepResult bare = JobStepResult::Failure(MorvaneException(ErrorCode_UnknownResource));
  EXPECT_EQ(ErrorCode_UnknownResource, bare.GetFailureCode());
  EXPECT_EQ("", bare.GetFailureDetails());

  const JobStepResult detailed =
      JobStepResult::Failure(MorvaneException(ErrorCode_BadFileFormat, "broken", false));
  EXPECT_EQ(ErrorCode_BadFileFormat, detailed.GetFailureCode());
  EXPECT_EQ("broken", detailed.GetFailureDetails());
}

TEST(JobStatus, SnapshotOfAJob)
{
  const JobStatus byDefault;
  EXPECT_EQ(ErrorCode_InternalError, byDefault.GetErrorCode());
  EXPECT_EQ("Invalid", byDefault.GetJobType());
  EXPECT_TRUE(byDefault.GetPublicContent().isObject());
  EXPECT_FALSE(byDefault.HasSerialized());
  EXPECT_THROW(byDefault.GetSerialized(), MorvaneException);

  FakeJob job(std::make_shared<JobProbe>(), [](unsigned int) { return JobStepResult::Success(); });
  job.SetProgress(0.5f);
  const JobStatus status(ErrorCode_BadRequest, "details", job);
  EXPECT_EQ(ErrorCode_BadRequest, status.GetErrorCode());
  EXPECT_EQ("details", status.GetDetails());
  EXPECT_EQ("Fake", status.GetJobType());
  EXPECT_FLOAT_EQ(0.5f, status.GetProgress());
  EXPECT_EQ(0, status.GetPublicContent()["Steps"].asInt());
  ASSERT_TRUE(status.HasSerialized());
  EXPECT_EQ("Fake", status.GetSerialized()["Type"].asString());

  // A job that cannot be serialized still gives a usable status. Only the serialized part is
  // missing, so callers have to ask HasSerialized before GetSerialized.
  job.SetSerializable(false);
  const JobStatus unsaved(ErrorCode_Success, "", job);
  EXPECT_FALSE(unsaved.HasSerialized());
  EXPECT_THROW(unsaved.GetSerialized(), MorvaneException);
}

TEST(JobInfo, ProgressIsClampedAndRounded)
{
  // 0.125 is exact in binary, so 12.5 percent is a true tie and must give 13, where rounding to
  // even would give 12. 0.004 is 0.4 percent and gives 0. The status itself already clamps: 1.7
  // becomes 1, which is then formatted as 100.
  const struct
  {
    float progress;
    float clamped;
    int formatted;
  } cases[] = {
      {1.7f, 1.0f, 100},   {-0.2f, 0.0f, 0}, {0.125f, 0.125f, 13},
      {0.004f, 0.004f, 0}, {0.5f, 0.5f, 50}, {1.0f, 1.0f, 100},
  };

  for (const auto& c : cases)
  {
    const JobStatus status = MakeStatus(c.progress);
    EXPECT_FLOAT_EQ(c.clamped, status.GetProgress()) << c.progress;

    Json::Value formatted;
    JobInfo("id", 0, JobState_Pending, status, JobsToolbox::Now(), JobsToolbox::Now(),
            milliseconds(0))
        .Format(formatted);
    EXPECT_EQ(c.formatted, formatted["Progress"].asInt()) << c.progress;
  }

  // A progress that is not a number must not turn into an undefined integer.
  Json::Value formatted;
  // NaN compares false with both bounds, so a clamp made of comparisons can let it through. It has
  // to come out as 0, and without an estimate although the job is running.
  JobInfo("id", 0, JobState_Running, MakeStatus(std::numeric_limits<float>::quiet_NaN()),
          JobsToolbox::Now(), JobsToolbox::Now(), milliseconds(10))
      .Format(formatted);
  EXPECT_EQ(0, formatted["Progress"].asInt());
  EXPECT_FALSE(formatted.isMember("EstimatedTimeOfArrival"));
}

TEST(JobInfo, EstimatedTimeOfArrival)
{
  // The expected values follow runtime * (1 - progress) / progress: 10 s at 0.25 leaves 10 * 0.75
  // / 0.25 = 30 s. A runtime of 1000 microseconds gives an estimate but 999 does not, and a
  // progress of 0.01 is too low for one. The pending, paused and retry cases have none, even half
  // done.
  const struct
  {
    JobState state;
    int64_t runtimeMicroseconds;
    float progress;
    bool hasEta;
    int64_t etaMilliseconds;  // After the time of info
  } cases[] = {
      {JobState_Running, 10000000, 0.25f, true, 30000},
      {JobState_Running, 1000, 0.5f, true, 1},
      {JobState_Running, 999, 0.5f, false, 0},
      {JobState_Running, 10000000, 0.01f, false, 0},
      {JobState_Pending, 10000000, 0.5f, false, 0},
      {JobState_Paused, 10000000, 0.5f, false, 0},
      {JobState_Retry, 10000000, 0.5f, false, 0},
  };

  for (const auto& c : cases)
  {
    const JobInfo info("id", 0, c.state, MakeStatus(c.progress), JobsToolbox::Now(),
                       JobsToolbox::Now(), microseconds(c.runtimeMicroseconds));
    ASSERT_EQ(c.hasEta, info.HasEstimatedTimeOfArrival()) << c.runtimeMicroseconds;
    Json::Value formatted;
    info.Format(formatted);
    EXPECT_EQ(c.hasEta, formatted.isMember("EstimatedTimeOfArrival"));
    if (c.hasEta)
    {
      // Measured from the info's own time, so the delay between building the info and this check
      // does not matter.
      EXPECT_EQ(milliseconds(c.etaMilliseconds),
                info.GetEstimatedTimeOfArrival() - info.GetInfoTime());
    }
    else
    {
      EXPECT_THROW(info.GetEstimatedTimeOfArrival(), MorvaneException);
    }
  }
}

TEST(JobInfo, JsonForm)
{
  const ptime creation(boost::gregorian::date(2024, 1, 31), time_duration(10, 15, 0));
  const ptime change = creation + milliseconds(250);

  FakeJob job(std::make_shared<JobProbe>(), [](unsigned int) { return JobStepResult::Success(); });
  const JobStatus status(ErrorCode_CanceledJob, "stopped", job);

  Json::Value failed;
  const JobInfo failure("abc", 7, JobState_Failure, status, creation, change,
                        microseconds(1234567));
  failure.Format(failed);
  EXPECT_EQ("abc", failed["ID"].asString());
  EXPECT_EQ(7, failed["Priority"].asInt());
  // The number itself is part of the JSON form, so renumbering the error codes breaks this test.
  EXPECT_EQ(37, failed["ErrorCode"].asInt());
  EXPECT_EQ("This job was canceled", failed["ErrorDescription"].asString());
  EXPECT_EQ("stopped", failed["ErrorDetails"].asString());
  EXPECT_EQ("Failure", failed["State"].asString());
  EXPECT_EQ("20240131T101500", failed["CreationTime"].asString());
  EXPECT_EQ("20240131T101500.250000", failed["CompletionTime"].asString());
  // The runtime is cut to whole milliseconds, not rounded: 1234567 microseconds would otherwise
  // give 1.235.
  EXPECT_DOUBLE_EQ(1.234, failed["EffectiveRuntime"].asDouble());
  EXPECT_EQ("Fake", failed["Type"].asString());
  EXPECT_EQ(0, failed["Content"]["Steps"].asInt());
  EXPECT_TRUE(failed["Timestamp"].isString());
  EXPECT_EQ(change, failure.GetCompletionTime());

  Json::Value paused;
  // The last change is the same as for the failed job, but a paused job has not ended, so that
  // time must not appear as its completion.
  const JobInfo pausedInfo("abc", 0, JobState_Paused, status, creation, change, milliseconds(0));
  pausedInfo.Format(paused);
  EXPECT_FALSE(paused.isMember("CompletionTime"));
  EXPECT_FALSE(pausedInfo.HasCompletionTime());
  EXPECT_THROW(pausedInfo.GetCompletionTime(), MorvaneException);

  Json::Value byDefault;
  JobInfo().Format(byDefault);
  EXPECT_EQ("Failure", byDefault["State"].asString());
  EXPECT_EQ(-1, byDefault["ErrorCode"].asInt());
  EXPECT_EQ("Invalid", byDefault["Type"].asString());
  EXPECT_EQ("", byDefault["ID"].asString());
}

TEST(JobsToolbox, TimeTexts)
{
  const ptime whole(boost::gregorian::date(2024, 1, 31), time_duration(10, 15, 0));
  // The fraction is left out when it is zero and has six digits otherwise, even for a single
  // microsecond. The special values have texts of their own, which must parse back.
  const struct
  {
    ptime time;
    const char* text;
  } cases[] = {
      {whole, "20240131T101500"},
      {whole + microseconds(250000), "20240131T101500.250000"},
      {whole + microseconds(1), "20240131T101500.000001"},
      {ptime(boost::posix_time::not_a_date_time), "not-a-date-time"},
      {ptime(boost::posix_time::pos_infin), "+infinity"},
      {ptime(boost::posix_time::neg_infin), "-infinity"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.text, JobsToolbox::FormatTime(c.time));
    EXPECT_EQ(JobsToolbox::FormatTime(c.time),
              JobsToolbox::FormatTime(JobsToolbox::ParseTime(c.text)));
  }

  // Among these are month 13, hour 25 with minute 61, a comma before the fraction and a date with
  // dashes. They must be refused, not adjusted to a nearby valid time.
  for (const char* bad : {"", "yesterday", "20241331T101500", "20240131T101500,25", "2024-01-31",
                          "20240131T256100", "T"})
  {
    try
    {
      JobsToolbox::ParseTime(bad);
      ADD_FAILURE() << "accepted: " << bad;
    }
    catch (MorvaneException& e)
    {
      EXPECT_EQ(ErrorCode_BadFileFormat, e.GetErrorCode()) << bad;
    }
  }
}

TEST(JobsToolbox, IntegersOutsideTheRangeOfIntAreBadFormat)
{
  Json::Value source;
  // 3000000000 fits in 32 unsigned bits but exceeds 2147483647, the largest int, so even
  // ReadUnsignedInteger must refuse it.
  source["big"] = Json::UInt64(3000000000u);
  source["negative"] = -4;
  source["fine"] = 12;

  EXPECT_EQ(12, JobsToolbox::ReadInteger(source, "fine"));
  EXPECT_EQ(12u, JobsToolbox::ReadUnsignedInteger(source, "fine"));
  EXPECT_EQ(-4, JobsToolbox::ReadInteger(source, "negative"));

  // A missing field has to give the same error code as a value out of range.
  for (const char* field : {"big", "negative", "missing"})
  {
    try
    {
      JobsToolbox::ReadUnsignedInteger(source, field);
      ADD_FAILURE() << field;
    }
    catch (MorvaneException& e)
    {
      EXPECT_EQ(ErrorCode_BadFileFormat, e.GetErrorCode()) << field;
    }
  }
  EXPECT_THROW(JobsToolbox::ReadInteger(source, "big"), MorvaneException);
}

}  // namespace
}  // namespace Morvane
