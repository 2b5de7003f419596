/*
 * Redirects errors, warnings and info to one string stream for the lifetime of an object, then
 * restores the info level and resets the logging. The redirection is global, so two captures
 * should not overlap.
 */
#pragma once

// A capture of every log line, INFO included, written while it lives.

#include "framework/core/Logging.h"

#include <sstream>
#include <string>

namespace WsiTests
{
class LogCapture
{
 public:
  // The former info level is read first, since the body changes it.
  LogCapture() : infoWasEnabled_(Morvane::Logging::IsInfoLevelEnabled())
  {
    Morvane::Logging::Initialize();
    Morvane::Logging::SetErrorWarnInfoLoggingStreams(lines_, lines_, lines_);
    Morvane::Logging::EnableInfoLevel(true);
  }

  ~LogCapture()
  {
    Morvane::Logging::EnableInfoLevel(infoWasEnabled_);
    Morvane::Logging::Reset();
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string GetText() const { return lines_.str(); }

 private:
  bool infoWasEnabled_;
  std::ostringstream lines_;
};
}  // namespace WsiTests
