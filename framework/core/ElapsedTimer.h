#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <string>

namespace Morvane
{
namespace Toolbox
{
// A stopwatch on the UTC wall clock at microsecond resolution. Every query
// reads the clock anew; the timer never stops. One thread at a time.
class ElapsedTimer
{
 public:
  // Starts the timer now.
  ElapsedTimer();

  // Starts the timer again from now.
  void Restart();

  // Whole milliseconds since the start (truncated).
  uint64_t GetElapsedMilliseconds() const;

  uint64_t GetElapsedMicroseconds() const;

  // The microseconds since the start times 1000.
  uint64_t GetElapsedNanoseconds() const;

  // GetHumanDuration() of the time since the start.
  std::string GetHumanElapsedDuration() const;

  // GetHumanTransferSpeed() of moving numberOfBytes since the start.
  std::string GetHumanTransferSpeed(bool full, uint64_t numberOfBytes) const;

 private:
  boost::posix_time::ptime start_;
};

// Logs at WARNING how long a piece of work took, exactly once: when
// StopAndLog() is called or, failing that, when it is destroyed.
class ElapsedTimeLogger
{
 public:
  explicit ElapsedTimeLogger(const std::string& message);

  // Logs the line unless StopAndLog() already did. Never throws.
  ~ElapsedTimeLogger();

  // Restarts the timer; a line already logged stays logged.
  void Restart();

  // Logs "ELAPSED TIMER: <message> (<microseconds> us)", every time it is
  // called.
  void StopAndLog();

 private:
  ElapsedTimer timer_;
  const std::string message_;
  bool logged_;
};
}  // namespace Toolbox
}  // namespace Morvane
