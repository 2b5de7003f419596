/*
 * Checks a registry of named numeric metrics mostly by storing values and reading back the
 * Prometheus text it exports. Export parses the whole text and fails on anything between the
 * lines, so most value checks also check the format. The tests cover how numbers are written, how
 * a store is converted to the type the metric already has, which policy decides whether a new
 * value replaces the kept one, and what refused or disabled stores leave behind. Window limits are
 * tested on TimestampedValue with explicit times, so nothing has to sleep. Timers and counters
 * store from their destructors, which log a failure instead of throwing.
 */
#include "framework/core/MetricsRegistry.h"

#include "tests/common/TestSupport.h"
#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

namespace Morvane
{
namespace
{

// Unix time in UTC, in the unit of the exported times. The division drops the rest, so 1999
// microseconds give 1.
int64_t MillisecondsSinceEpoch()
{
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return (boost::posix_time::microsec_clock::universal_time() - epoch).total_microseconds() / 1000;
}

// The exported lines, name to "<value> <time>" split in two.
struct Exported
{
  std::string value;
  int64_t time;
};

std::map<std::string, Exported> Export(MetricsRegistry& registry)
{
  std::string text;
  registry.ExportPrometheusText(text);

  std::map<std::string, Exported> result;
  // The value may be any run without spaces, which lets inf and nan through; the time has to be a
  // whole number.
  const boost::regex line("([^ \\n]+) ([^ \\n]+) (-?[0-9]+)\\n");
  boost::sregex_iterator it(text.begin(), text.end(), line);
  size_t length = 0;
  for (; it != boost::sregex_iterator(); ++it)
  {
    // Each match must start where the previous ones ended: after a first line of 7 characters the
    // second has to start at position 7. The check after the loop finds text left over behind the
    // last match.
    EXPECT_EQ(length, static_cast<size_t>(it->position()));  // Nothing between the lines
    length += it->length();
    result[(*it)[1]] = Exported{(*it)[2], std::stoll((*it)[3])};
  }
  EXPECT_EQ(text.size(), length) << text;
  return result;
}

std::string ExportedValue(MetricsRegistry& registry, const std::string& name)
{
  std::map<std::string, Exported> exported = Export(registry);
  // The marker stands for a metric without an exported line, which covers an unknown name as well
  // as one that is registered but has no value yet.
  return exported.count(name) ? exported[name].value : "<none>";
}

// Register accepts this policy but a store under it raises ErrorCode_NotImplemented, which gives
// the tests a way to make a store fail on purpose.
const MetricsUpdatePolicy badPolicy_ = static_cast<MetricsUpdatePolicy>(5);

TEST(MetricsRegistry, ExportText)
{
  MetricsRegistry registry;
  // Starts filled to show that the export replaces the text instead of appending to it.
  std::string text = "old content";
  registry.ExportPrometheusText(text);
  EXPECT_EQ("", text);

  const int64_t before = MillisecondsSinceEpoch();
  registry.SetIntegerValue("a.b", 42, MetricsUpdatePolicy_Direct);
  registry.SetIntegerValue("B", -7, MetricsUpdatePolicy_Direct);
  registry.Register("registered", MetricsUpdatePolicy_Direct, MetricsDataType_Float);
  const int64_t after = MillisecondsSinceEpoch();

  registry.ExportPrometheusText(text);
  // Upper case sorts before lower case in byte order, so B comes before a.b although it was stored
  // later. The metric that was only registered has no line.
  const boost::regex expected(
      "B -7 ([0-9]+)\\na\\.b 42 ([0-9]+)\\n");  // Byte order, no value skipped
  boost::smatch match;
  ASSERT_TRUE(boost::regex_match(text, match, expected)) << text;
  // Group 0 is the whole match, so the two times are groups 1 and 2.
  for (size_t i = 1; i <= 2; i++)
  {
    EXPECT_LE(before, std::stoll(match[i]));
    EXPECT_GE(after, std::stoll(match[i]));
  }

  registry.SetEnabled(false);
  EXPECT_FALSE(registry.IsEnabled());
  registry.SetIntegerValue("a.b", 1, MetricsUpdatePolicy_Direct);
  // While enabled, this would create the metric; the last check of the test makes sure that it did
  // not.
  registry.IncrementIntegerValue("new", 1);
  registry.ExportPrometheusText(text);
  EXPECT_EQ("", text);

  registry.SetEnabled(true);
  std::string again;
  registry.ExportPrometheusText(again);
  EXPECT_TRUE(boost::regex_match(again, expected)) << again;  // Unchanged by the disabled stores
  EXPECT_EQ(ErrorCode_InexistentItem, MorvaneTests::CodeOf([&] { registry.GetDataType("new"); }));
}

TEST(MetricsRegistry, NumberForms)
{
  // Floats are written with up to nine significant digits, enough to tell any two single precision
  // values apart; this is why 0.1f shows its rounding error.
  const struct
  {
    float value;
    const char* text;
  } floats[] = {
      {0.1f, "0.100000001"},
      {1e20f, "1.00000002e+20"},
      {-2.5f, "-2.5"},
      {0.0f, "0"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::nanf(""), "nan"},
  };

  MetricsRegistry registry;
  for (const auto& c : floats)
  {
    registry.SetFloatValue("f", c.value, MetricsUpdatePolicy_Direct);
    EXPECT_EQ(c.text, ExportedValue(registry, "f"));
  }

  // The ends of the range must come out digit for digit. A detour through double would turn the
  // maximum into 9223372036854775808.
  const struct
  {
    int64_t value;
    const char* text;
  } integers[] = {
      {0, "0"},
      {-7, "-7"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
  };
  for (const auto& c : integers)
  {
    registry.SetIntegerValue("i", c.value, MetricsUpdatePolicy_Direct);
    EXPECT_EQ(c.text, ExportedValue(registry, "i"));
  }
}

TEST(MetricsRegistry, ConversionsIntoTheTypeOfTheMetric)
{
  MetricsRegistry registry;

  // The first increment creates the metric as an integer with the direct policy and counts from
  // zero, so two steps of 2 give 4.
  registry.IncrementIntegerValue("n", 2);
  registry.IncrementIntegerValue("n", 2);
  EXPECT_EQ("4", ExportedValue(registry, "n"));
  EXPECT_EQ(MetricsUpdatePolicy_Direct, registry.GetUpdatePolicy("n"));
  EXPECT_EQ(MetricsDataType_Integer, registry.GetDataType("n"));

  registry.SetFloatValue("f", 1.5f, MetricsUpdatePolicy_Direct);
  // The integer is added in the type of the metric: 1.5 + 2 gives 3.5, and the metric stays a
  // float.
  registry.IncrementIntegerValue("f", 2);
  EXPECT_EQ("3.5", ExportedValue(registry, "f"));
  EXPECT_EQ(MetricsDataType_Float, registry.GetDataType("f"));
  registry.SetIntegerValue("f", 7, MetricsUpdatePolicy_Direct);
  EXPECT_EQ("7", ExportedValue(registry, "f"));

  // Floats into an integer metric round half away from zero.
  const struct
  {
    float value;
    const char* text;
  } rounded[] = {{2.5f, "3"}, {-2.5f, "-3"}, {2.4f, "2"}, {-0.4f, "0"}};
  // This store comes first because it fixes the type; a float stored under a new name would create
  // a float metric and nothing would be rounded.
  registry.SetIntegerValue("i", 0, MetricsUpdatePolicy_Direct);
  for (const auto& c : rounded)
  {
    registry.SetFloatValue("i", c.value, MetricsUpdatePolicy_Direct);
    EXPECT_EQ(c.text, ExportedValue(registry, "i"));
  }

  // The signed 64-bit range is [-2^63, 2^63), both ends exact in single precision.
  const float top = 9223372036854775808.0f;
  // Just below 2^63 floats are 2^39 apart, so the largest one that fits is 2^63 - 549755813888 =
  // 9223371487098961920.
  const struct
  {
    float value;
    const char* text;
  } ends[] = {{-top, "-9223372036854775808"}, {std::nextafter(top, 0.0f), "9223371487098961920"}};
  for (const auto& c : ends)
  {
    registry.SetFloatValue("i", c.value, MetricsUpdatePolicy_Direct);
    EXPECT_EQ(c.text, ExportedValue(registry, "i"));
  }

  registry.SetIntegerValue("i", 0, MetricsUpdatePolicy_Direct);
  // 2^63 itself is refused, being one more than the largest integer, while -2^63 fits; the last
  // value is the next float below that.
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), 1e19f, top,
                    std::nextafter(-top, -std::numeric_limits<float>::infinity())})
  {
    SCOPED_TRACE(bad);
    EXPECT_THROW(registry.SetFloatValue("i", bad, MetricsUpdatePolicy_Direct), std::runtime_error);
    EXPECT_EQ("0", ExportedValue(registry, "i"));
  }
}

TEST(MetricsRegistry, SumsBeyondTheIntegerRangeAreRefused)
{
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // Overflow is provoked from either operand and in both directions. Signed overflow is undefined
  // in C++, so a check made after the addition would come too late.
  const struct
  {
    int64_t start;
    int64_t delta;
  } cases[] = {{max, 1}, {1, max}, {max, max}, {min, -1}, {min, min}};

  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.delta));
    MetricsRegistry registry;
    registry.IncrementIntegerValue("n", c.start);
    const Exported before = Export(registry)["n"];
    EXPECT_EQ(ErrorCode_ParameterOutOfRange,
              MorvaneTests::CodeOf([&] { registry.IncrementIntegerValue("n", c.delta); }));
    const Exported after = Export(registry)["n"];
    EXPECT_EQ(before.value, after.value);
    // A refused sum is no update, so the time has to stay as well as the value.
    EXPECT_EQ(before.time, after.time);

    MetricsRegistry::SharedMetrics shared(registry, "shared", MetricsUpdatePolicy_Direct);
    shared.Add(c.start);
    EXPECT_EQ(ErrorCode_ParameterOutOfRange, MorvaneTests::CodeOf([&] { shared.Add(c.delta); }));
    EXPECT_EQ(std::to_string(c.start), ExportedValue(registry, "shared"));
    // Adding 0 stores the running total once more, which would reveal a total that had moved while
    // the exported value had not.
    shared.Add(0);  // The refused delta left the total as it was
    EXPECT_EQ(std::to_string(c.start), ExportedValue(registry, "shared"));
  }
}

TEST(MetricsRegistry, PolicyOfTheMetricIsKept)
{
  MetricsRegistry registry;
  registry.SetIntegerValue("x", 5, MetricsUpdatePolicy_Direct);
  // The policy given with a later store is ignored. Under the maximum policy 5 would have stayed,
  // but the metric was created as direct and takes the 3.
  registry.SetIntegerValue("x", 3, MetricsUpdatePolicy_MaxOverShortWindow);
  EXPECT_EQ("3", ExportedValue(registry, "x"));
  EXPECT_EQ(MetricsUpdatePolicy_Direct, registry.GetUpdatePolicy("x"));

  registry.SetIntegerValue("max", 5, MetricsUpdatePolicy_MaxOverShortWindow);
  // The reverse case: the metric keeps its maximum policy, so 3 loses to 5 although the call asks
  // for a direct store, and 9 wins.
  registry.SetIntegerValue("max", 3, MetricsUpdatePolicy_Direct);
  EXPECT_EQ("5", ExportedValue(registry, "max"));
  registry.SetIntegerValue("max", 9, MetricsUpdatePolicy_Direct);
  EXPECT_EQ("9", ExportedValue(registry, "max"));
}

TEST(MetricsRegistry, Registration)
{
  MetricsRegistry registry;
  registry.Register("r", MetricsUpdatePolicy_MinOverLongWindow, MetricsDataType_Integer);
  EXPECT_EQ(MetricsUpdatePolicy_MinOverLongWindow, registry.GetUpdatePolicy("r"));
  EXPECT_EQ(MetricsDataType_Integer, registry.GetDataType("r"));
  EXPECT_EQ("<none>", ExportedValue(registry, "r"));

  {
    // The capture covers this one call only, so the count of a single error line belongs to the
    // refused registration.
    LogCapture capture;
    EXPECT_EQ(
        ErrorCode_BadSequenceOfCalls,
        MorvaneTests::CodeOf(
            [&] { registry.Register("r", MetricsUpdatePolicy_Direct, MetricsDataType_Float); }));
    ASSERT_EQ(1u, capture.GetErrorLines().size());
    EXPECT_EQ("Bad sequence of calls: Cannot register twice the same metrics: r",
              capture.GetErrorLines()[0]);
  }
  EXPECT_EQ(MetricsDataType_Integer, registry.GetDataType("r"));

  // A store creates the metric too, so registering it afterwards is a second registration even
  // with the same policy and type.
  registry.SetIntegerValue("set", 1, MetricsUpdatePolicy_Direct);
  EXPECT_EQ(
      ErrorCode_BadSequenceOfCalls,
      MorvaneTests::CodeOf(
          [&] { registry.Register("set", MetricsUpdatePolicy_Direct, MetricsDataType_Integer); }));

  EXPECT_EQ(ErrorCode_ParameterOutOfRange, MorvaneTests::CodeOf(
                                               [&] {
                                                 registry.Register("t", MetricsUpdatePolicy_Direct,
                                                                   static_cast<MetricsDataType>(2));
                                               }));
  // The unknown type is refused before anything is created, so the name stays free.
  EXPECT_EQ(ErrorCode_InexistentItem, MorvaneTests::CodeOf([&] { registry.GetUpdatePolicy("t"); }));

  // Disabled, registration and the getters still act.
  registry.SetEnabled(false);
  registry.Register("off", MetricsUpdatePolicy_Direct, MetricsDataType_Float);
  EXPECT_EQ(MetricsDataType_Float, registry.GetDataType("off"));

  // A store with an unknown policy changes nothing.
  registry.SetEnabled(true);
  registry.Register("bad", badPolicy_, MetricsDataType_Integer);
  // The policy kept in the metric decides, so the store fails although the call itself passes a
  // valid one.
  EXPECT_EQ(ErrorCode_NotImplemented,
            MorvaneTests::CodeOf(
                [&] { registry.SetIntegerValue("bad", 1, MetricsUpdatePolicy_Direct); }));
  EXPECT_EQ(ErrorCode_NotImplemented,
            MorvaneTests::CodeOf([&] { registry.SetIntegerValue("new", 1, badPolicy_); }));
  EXPECT_EQ(ErrorCode_InexistentItem, MorvaneTests::CodeOf([&] { registry.GetDataType("new"); }));
  EXPECT_EQ("<none>", ExportedValue(registry, "bad"));
}

TEST(MetricsRegistry, WindowPolicies)
{
  const boost::posix_time::ptime t0(boost::gregorian::date(2024, 1, 1));
  const auto at = [&](int64_t microseconds)
  { return t0 + boost::posix_time::microseconds(microseconds); };

  // First 5 at t0, then the second value at the given offset.
  const struct
  {
    // The limits are tested to the microsecond: a short window still holds at 10.999999 s and is
    // over at 11 s, a long one at 60.999999 s and 61 s. Once it is over, any value is taken, even
    // one that loses the comparison.
    MetricsUpdatePolicy policy;
    int64_t second;
    int64_t offset;  // Microseconds
    int64_t kept;
    bool timeRefreshed;
  } cases[] = {
      {MetricsUpdatePolicy_Direct, 3, 1, 3, true},
      {MetricsUpdatePolicy_MaxOverShortWindow, 9, 1, 9, true},
      {MetricsUpdatePolicy_MaxOverShortWindow, 3, 10999999, 5, false},
      {MetricsUpdatePolicy_MaxOverShortWindow, 5, 10999999, 5, false},  // Equal: not refreshed
      {MetricsUpdatePolicy_MaxOverShortWindow, 3, 11000000, 3, true},
      {MetricsUpdatePolicy_MaxOverLongWindow, 3, 60999999, 5, false},
      {MetricsUpdatePolicy_MaxOverLongWindow, 3, 61000000, 3, true},
      {MetricsUpdatePolicy_MinOverShortWindow, 3, 1, 3, true},
      {MetricsUpdatePolicy_MinOverShortWindow, 9, 10999999, 5, false},
      {MetricsUpdatePolicy_MinOverShortWindow, 5, 10999999, 5, false},
      {MetricsUpdatePolicy_MinOverShortWindow, 9, 11000000, 9, true},
      {MetricsUpdatePolicy_MinOverLongWindow, 9, 60999999, 5, false},
      {MetricsUpdatePolicy_MinOverLongWindow, 9, 61000000, 9, true},
  };

  for (const auto& c : cases)
  {
    TimestampedValue<int64_t> value;
    EXPECT_FALSE(value.HasValue());
    EXPECT_EQ(ErrorCode_BadSequenceOfCalls, MorvaneTests::CodeOf([&] { value.GetTime(); }));

    value.Update(5, c.policy, t0);
    value.Update(c.second, c.policy, at(c.offset));
    EXPECT_EQ(c.kept, value.GetValue()) << c.policy << " " << c.second << " " << c.offset;
    // A value that loses leaves the time at t0 too, so the window runs from the last value taken
    // and losing values cannot prolong it.
    EXPECT_EQ(c.timeRefreshed ? at(c.offset) : t0, value.GetTime());

    EXPECT_EQ(ErrorCode_NotImplemented,
              MorvaneTests::CodeOf([&] { value.Update(1, badPolicy_, t0); }));
    EXPECT_EQ(c.kept, value.GetValue());
  }

  // A NaN never wins a comparison, so it waits for the window.
  TimestampedValue<float> f;
  f.Update(1.0f, MetricsUpdatePolicy_MaxOverShortWindow, t0);
  // Every ordered comparison with NaN is false, so 1 microsecond later the 1.0 stays; at 11 s the
  // window is over and the NaN is taken without a comparison.
  f.Update(std::nanf(""), MetricsUpdatePolicy_MaxOverShortWindow, at(1));
  EXPECT_EQ(1.0f, f.GetValue());
  f.Update(std::nanf(""), MetricsUpdatePolicy_MaxOverShortWindow, at(11000000));
  EXPECT_TRUE(std::isnan(f.GetValue()));
}

TEST(MetricsRegistry, Timers)
{
  MetricsRegistry registry;

  {
    // The timer stores the elapsed time when it is destroyed, hence the inner scopes. The duration
    // is not predictable, so only its form is checked.
    MetricsRegistry::Timer timer(registry, "t");
  }
  EXPECT_TRUE(boost::regex_match(ExportedValue(registry, "t"), boost::regex("[0-9]+")));
  EXPECT_EQ(MetricsUpdatePolicy_MaxOverShortWindow, registry.GetUpdatePolicy("t"));
  EXPECT_EQ(MetricsDataType_Integer, registry.GetDataType("t"));

  {
    MetricsRegistry::Timer timer(registry, "direct", MetricsUpdatePolicy_Direct);
  }
  EXPECT_EQ(MetricsUpdatePolicy_Direct, registry.GetUpdatePolicy("direct"));

  registry.SetEnabled(false);
  {
    // A timer stores only if the registry is enabled at both its start and its end; this case and
    // the next each miss one of the two.
    MetricsRegistry::Timer timer(registry, "started disabled");
    registry.SetEnabled(true);
  }
  EXPECT_EQ("<none>", ExportedValue(registry, "started disabled"));

  {
    MetricsRegistry::Timer timer(registry, "stopped disabled");
    registry.SetEnabled(false);
  }
  // Enabled again before the check, because a disabled registry exports nothing and the check
  // would pass whatever the timer did.
  registry.SetEnabled(true);
  EXPECT_EQ("<none>", ExportedValue(registry, "stopped disabled"));

  // A store that fails in the destructor is logged, not thrown.
  LogCapture capture;
  {
    // An exception leaving a destructor would end the program, as destructors are noexcept by
    // default, so the log line is the only trace of the failure.
    MetricsRegistry::Timer timer(registry, "bad", badPolicy_);
  }
  ASSERT_EQ(1u, capture.GetErrorLines().size());
  EXPECT_EQ("Cannot update the metrics bad: Not implemented yet", capture.GetErrorLines()[0]);
}

TEST(MetricsRegistry, SharedMetricsAndActiveCounters)
{
  MetricsRegistry registry;
  MetricsRegistry::SharedMetrics shared(registry, "active", MetricsUpdatePolicy_Direct);
  {
    // A counter adds 1 when built and takes it back when destroyed, so the exported value follows
    // the number of live counters: 1, 2, then 0.
    MetricsRegistry::ActiveCounter first(shared);
    EXPECT_EQ("1", ExportedValue(registry, "active"));
    MetricsRegistry::ActiveCounter second(shared);
    EXPECT_EQ("2", ExportedValue(registry, "active"));
  }
  EXPECT_EQ("0", ExportedValue(registry, "active"));

  shared.Add(5);
  shared.Add(-2);
  EXPECT_EQ("3", ExportedValue(registry, "active"));

  // A counter whose last store fails logs it and leaves its destructor.
  MetricsRegistry::SharedMetrics bad(registry, "bad", badPolicy_);
  LogCapture capture;
  {
    // Disabled during construction so that the first store is skipped and cannot throw; enabled
    // again so that the store in the destructor is the one that fails.
    registry.SetEnabled(false);
    MetricsRegistry::ActiveCounter counter(bad);
    registry.SetEnabled(true);
  }
  ASSERT_EQ(1u, capture.GetErrorLines().size());
  EXPECT_EQ("Cannot update the metrics bad: Not implemented yet", capture.GetErrorLines()[0]);
  // Called directly, Add passes the failure on to its caller, and a delta of 0 still attempts the
  // store.
  EXPECT_EQ(ErrorCode_NotImplemented, MorvaneTests::CodeOf([&] { bad.Add(0); }));
}

}  // namespace
}  // namespace Morvane
