#include "framework/core/ElapsedTimer.h"

#include "framework/core/Logging.h"
#include "framework/core/Toolbox.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Morvane
{
namespace Toolbox
{
namespace
{
boost::posix_time::ptime Now()
{
  return boost::posix_time::microsec_clock::universal_time();
}
}  // namespace

ElapsedTimer::ElapsedTimer() : start_(Now()) {}

void ElapsedTimer::Restart()
{
  start_ = Now();
}

uint64_t ElapsedTimer::GetElapsedMilliseconds() const
{
  return GetElapsedMicroseconds() / 1000;
}

uint64_t ElapsedTimer::GetElapsedMicroseconds() const
{
  // A clock set back while the timer runs reads as no time elapsed, rather
  // than as an enormous unsigned duration.
  const int64_t elapsed = (Now() - start_).total_microseconds();
  return elapsed < 0 ? 0 : static_cast<uint64_t>(elapsed);
}

uint64_t ElapsedTimer::GetElapsedNanoseconds() const
{
  return GetElapsedMicroseconds() * 1000;
}

std::string ElapsedTimer::GetHumanElapsedDuration() const
{
  return Toolbox::GetHumanDuration(GetElapsedNanoseconds());
}

std::string ElapsedTimer::GetHumanTransferSpeed(bool full, uint64_t numberOfBytes) const
{
  return Toolbox::GetHumanTransferSpeed(full, numberOfBytes, GetElapsedNanoseconds());
}

ElapsedTimeLogger::ElapsedTimeLogger(const std::string& message) : message_(message), logged_(false)
{
}

ElapsedTimeLogger::~ElapsedTimeLogger()
{
  if (!logged_)
  {
    try
    {
      StopAndLog();
    }
    catch (...)
    {
      // Nothing may leave a destructor; the line is lost.
    }
  }
}

void ElapsedTimeLogger::Restart()
{
  timer_.Restart();
}

void ElapsedTimeLogger::StopAndLog()
{
  LOG(WARNING) << "ELAPSED TIMER: " << message_ << " (" << timer_.GetElapsedMicroseconds()
               << " us)";
  logged_ = true;
}
}  // namespace Toolbox
}  // namespace Morvane
