#pragma once

// Scripts run by the system's Python 3, the interpreter whose modules Debian's packages install
// (its email package, pydicom), as independent writers and readers of the formats under test.

#include "framework/core/SystemToolbox.h"
#include "framework/core/TemporaryFile.h"

#include <string>
#include <vector>

namespace MorvaneTests
{
// Runs the script with the path of an output file in sys.argv[1] and the arguments after it,
// and returns what the script wrote there. A failing script throws SystemCommand.
inline std::string RunSystemPython(const std::string& script,
                                   const std::vector<std::string>& arguments = {})
{
  Morvane::TemporaryFile output;
  std::vector<std::string> all = {"-c", script, output.GetPath()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  Morvane::SystemToolbox::ExecuteSystemCommand(SYSTEM_PYTHON3_EXECUTABLE, all);
  std::string result;
  output.Read(result);
  return result;
}
}  // namespace MorvaneTests
