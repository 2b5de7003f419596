#pragma once

#include "framework/core/Logging.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace Morvane
{

// Sends the stand-alone log lines of its lifetime to private streams, so
// that a test can read what was logged. Restores the default outputs when
// destroyed.
class LogCapture
{
 public:
  LogCapture()
  {
    Logging::Initialize();
    Logging::EnableInfoLevel(true);
    Logging::SetErrorWarnInfoLoggingStreams(error_, warning_, info_);
  }

  ~LogCapture() { Logging::Reset(); }

  // The texts of the lines of one level, without their headers.
  std::vector<std::string> GetErrorLines() const { return Split(error_.str()); }
  std::vector<std::string> GetWarningLines() const { return Split(warning_.str()); }
  std::vector<std::string> GetInfoLines() const { return Split(info_.str()); }

 private:
  static std::vector<std::string> Split(const std::string& text)
  {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
    {
      const size_t end = line.find("] ");
      lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return lines;
  }

  bool infoWasEnabled_;
  std::ostringstream error_;
  std::ostringstream warning_;
  std::ostringstream info_;
};

}  // namespace Morvane
