/*
 * Checks how byte counts, durations and transfer rates are turned into readable text, and how the
 * elapsed-time helpers measure and log. The formatting tests walk tables of inputs and exact
 * expected strings, with rows placed on both sides of a unit change. The timer tests depend on
 * real time, so they check lower bounds and text patterns instead of fixed values. The logger
 * tests count the warning lines gathered by a LogCapture that surrounds the life of the logger.
 */
#include "framework/core/Toolbox.h"

#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

namespace Morvane
{
namespace
{
const uint64_t KB = 1024;
const uint64_t MB = 1024 * KB;
const uint64_t GB = 1024 * MB;
const uint64_t TB = 1024 * GB;

TEST(ToolboxQuantities, FileSizes)
{
  // The unit is chosen from the unrounded size: MB - 1 is 1023.999 KB, which stays in KB and
  // rounds to "1024.00KB". Plain bytes carry no decimals.
  const struct
  {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0bytes"},
      {512, "512bytes"},
      {1023, "1023bytes"},
      {1024, "1.00KB"},
      {1536, "1.50KB"},
      {MB - 1, "1024.00KB"},  // Below 1024 before rounding
      {MB, "1.00MB"},
      {GB, "1.00GB"},
      {3 * GB / 2, "1.50GB"},
      {TB, "1.00TB"},
      {2048 * TB, "2048.00TB"},  // No unit above TB
      {std::numeric_limits<uint64_t>::max(), "16777216.00TB"},
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.text, Toolbox::GetHumanFileSize(c.bytes)) << c.bytes;
  }
}

TEST(ToolboxQuantities, Durations)
{
  // The switch to microseconds happens at 1024 but the division is by 1000, so 1024 ns gives 1.024
  // and prints "1.02us".
  const struct
  {
    uint64_t nanoseconds;
    const char* text;
  } cases[] = {
      {0, "0ns"},
      {1000, "1000ns"},  // The first step is 1024, not 1000
      {1023, "1023ns"},
      {1024, "1.02us"},
      {999999, "1000.00us"},
      {1000000, "1.00ms"},
      {1500000, "1.50ms"},
      {999999999, "1000.00ms"},
      {90000000000ull, "90.00s"},
      {7200000000000ull, "7200.00s"},  // No unit above seconds
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.text, Toolbox::GetHumanDuration(c.nanoseconds)) << c.nanoseconds;
  }
}

TEST(ToolboxQuantities, TransferSpeeds)
{
  // Rates are in bits and use decimal steps: 1024 bytes in 2000000 ns are 8192 bits in 0.002 s, or
  // 4096000 bps, printed "4.10Mbps". The size in the full form still uses steps of 1024.
  const struct
  {
    bool full;
    uint64_t bytes;
    uint64_t nanoseconds;
    const char* text;
  } cases[] = {
      {false, 100, 1000000000, "800bps"},
      {false, 1, 3000000000ull, "2.66667bps"},  // Default form: six significant digits
      {false, 124, 1000000000, "992bps"},
      {false, 125, 1000000000, "1.00kbps"},
      {false, MB, 1000000000, "8.39Mbps"},
      {false, 1000000000, 1000000000, "8.00Gbps"},
      {false, 1000000000000ull, 1000000000, "8000.00Gbps"},  // No unit above Gbps
      {true, 1024, 2000000, "1.00KB in 2.00ms = 4.10Mbps"},
      {true, 0, 0, "0bytes in 0ns = 0bps"},
      {false, 1, 0, "8.00Gbps"},  // A zero duration counts as one nanosecond
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.text, Toolbox::GetHumanTransferSpeed(c.full, c.bytes, c.nanoseconds))
        << c.bytes << " bytes in " << c.nanoseconds << " ns";
  }
}

TEST(ToolboxQuantities, ElapsedTimerCountsFromItsStart)
{
  Toolbox::ElapsedTimer timer;
  std::this_thread::sleep_for(std::chrono::milliseconds(3));

  // Read first on purpose: the later nanosecond reading can then only be equal or larger, which
  // the comparison below relies on.
  const uint64_t microseconds = timer.GetElapsedMicroseconds();
  EXPECT_GE(microseconds, 3000u);
  EXPECT_GE(timer.GetElapsedMilliseconds(), 3u);
  EXPECT_GE(timer.GetElapsedNanoseconds(), 1000 * microseconds);
  // The clock counts whole microseconds, so the nanosecond value is a multiple of 1000.
  EXPECT_EQ(0u, timer.GetElapsedNanoseconds() % 1000);

  // At least 3 ms have passed, so "us" cannot appear; "s" is allowed for a heavily loaded machine.
  EXPECT_TRUE(
      boost::regex_match(timer.GetHumanElapsedDuration(), boost::regex("[0-9]+\\.[0-9]{2}(ms|s)")));
  EXPECT_TRUE(boost::regex_match(timer.GetHumanTransferSpeed(true, 1024),
                                 boost::regex("1\\.00KB in [0-9]+\\.[0-9]{2}(ms|s) = .*bps")));
}

TEST(ToolboxQuantities, ElapsedTimeLoggerLogsOnce)
{
  const boost::regex line("ELAPSED TIMER: work \\([0-9]+ us\\)");

  {
    // The capture must outlive the inner scope, since the line is written when the logger is
    // destroyed.
    LogCapture capture;
    {
      Toolbox::ElapsedTimeLogger logger("work");
    }
    ASSERT_EQ(1u, capture.GetWarningLines().size());
    EXPECT_TRUE(boost::regex_match(capture.GetWarningLines()[0], line));
  }

  {
    LogCapture capture;
    {
      Toolbox::ElapsedTimeLogger logger("work");
      logger.StopAndLog();
      logger.Restart();  // Does not re-arm the line of the destructor
    }
    EXPECT_EQ(1u, capture.GetWarningLines().size());
  }

  {
    LogCapture capture;
    {
      // Explicit calls log each time, and the destructor then adds no third line.
      Toolbox::ElapsedTimeLogger logger("work");
      logger.StopAndLog();
      logger.StopAndLog();
    }
    ASSERT_EQ(2u, capture.GetWarningLines().size());
    EXPECT_TRUE(boost::regex_match(capture.GetWarningLines()[1], line));
  }
}

}  // namespace
}  // namespace Morvane
