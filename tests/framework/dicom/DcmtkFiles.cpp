#include "tests/framework/dicom/DcmtkFiles.h"

#include "framework/core/TemporaryFile.h"

#include <cstdlib>
#include <stdexcept>

namespace MorvaneTests
{
namespace
{
void Run(const std::string& command)
{
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
  {
    throw std::runtime_error("command failed: " + command);
  }
}
}  // namespace

std::string WriteDicomFromDump(const std::string& dump, const std::string& options)
{
  Morvane::TemporaryFile input;
  Morvane::TemporaryFile output;
  input.Write(dump);
  Run(std::string(DUMP2DCM_EXECUTABLE) + " " + options + " '" + input.GetPath() + "' '" +
      output.GetPath() + "'");
  std::string dicom;
  output.Read(dicom);
  return dicom;
}

std::string ConvertDicom(const char* tool, const std::string& options, const std::string& dicom)
{
  Morvane::TemporaryFile input;
  Morvane::TemporaryFile output;
  input.Write(dicom);
  Run(std::string(tool) + " " + options + " '" + input.GetPath() + "' '" + output.GetPath() + "'");
  std::string converted;
  output.Read(converted);
  return converted;
}

std::string ConvertDicomToJson(const std::string& dicom)
{
  return ConvertDicom(DCM2JSON_EXECUTABLE, "", dicom);
}
}  // namespace MorvaneTests
