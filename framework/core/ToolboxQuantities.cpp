#include "framework/core/Toolbox.h"

#include <initializer_list>
#include <iomanip>
#include <locale>
#include <sstream>

namespace Morvane
{
namespace
{
std::string FormatScaled(double value, const char* unit)
{
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << std::fixed << std::setprecision(2) << value << unit;
  return s.str();
}

// value is already expressed in the first unit; each further unit is step
// times larger, and the last one takes whatever remains.
std::string FormatInSteps(double value, double step, std::initializer_list<const char*> units)
{
  const char* const* unit = units.begin();
  while (value >= step && unit + 1 != units.end())
  {
    value /= step;
    unit++;
  }
  return FormatScaled(value, *unit);
}
}  // namespace

namespace Toolbox
{
std::string GetHumanFileSize(uint64_t sizeInBytes)
{
  if (sizeInBytes < 1024)
  {
    return std::to_string(sizeInBytes) + "bytes";
  }
  return FormatInSteps(static_cast<double>(sizeInBytes) / 1024.0, 1024.0, {"KB", "MB", "GB", "TB"});
}

std::string GetHumanDuration(uint64_t durationInNanoseconds)
{
  if (durationInNanoseconds < 1024)
  {
    return std::to_string(durationInNanoseconds) + "ns";
  }
  return FormatInSteps(static_cast<double>(durationInNanoseconds) / 1000.0, 1000.0,
                       {"us", "ms", "s"});
}

std::string GetHumanTransferSpeed(bool full, uint64_t sizeInBytes, uint64_t durationInNanoseconds)
{
  if (full)
  {
    return GetHumanFileSize(sizeInBytes) + " in " + GetHumanDuration(durationInNanoseconds) +
           " = " + GetHumanTransferSpeed(false, sizeInBytes, durationInNanoseconds);
  }

  // A transfer too quick for the clock is counted as one nanosecond long, so
  // that the speed stays a finite upper bound.
  const double nanoseconds =
      static_cast<double>(durationInNanoseconds == 0 ? 1 : durationInNanoseconds);
  const double speed = static_cast<double>(sizeInBytes) * 8e9 / nanoseconds;

  if (speed < 1000.0)
  {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << speed << "bps";
    return s.str();
  }
  return FormatInSteps(speed / 1000.0, 1000.0, {"kbps", "Mbps", "Gbps"});
}
}  // namespace Toolbox
}  // namespace Morvane
