/*
 * Produces and inspects DICOM data for tests by running the DCMTK command-line tools on temporary
 * files. Content passes through as strings: it is written to an input file, a tool converts it
 * into an output file, and the result is read back. The JSON route continues from there into a
 * DicomMap, while the listing parses the text that dcmdump prints. A tool that ends with a
 * non-zero status surfaces as std::runtime_error.
 */
#include "tests/framework/dicom/DcmtkFiles.h"

#include "framework/core/TemporaryFile.h"
#include "framework/core/Toolbox.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace MorvaneTests
{
namespace
{
// The output of the tool is discarded, so the command in the exception is the only clue; running
// it by hand also needs the input, which was temporary.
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

void ReadMapOfFile(Morvane::DicomMap& map, const std::string& dicom)
{
  Json::Value json;
  if (!Morvane::Toolbox::ReadJson(json, ConvertDicomToJson(dicom)))
  {
    throw std::runtime_error("dcm2json wrote no JSON");
  }
  map.FromDicomWeb(json);
}

void ListTopLevelElements(std::vector<ListedElement>& meta, std::vector<ListedElement>& dataset,
                          const std::string& dicom)
{
  Morvane::TemporaryFile input;
  input.Write(dicom);
  const std::string command = std::string(DCMDUMP_EXECUTABLE) + " -M +L '" + input.GetPath() + "'";
  FILE* output = popen(command.c_str(), "r");
  if (output == nullptr)
  {
    throw std::runtime_error("command failed: " + command);
  }

  std::string text;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), output)) > 0)
  {
    text.append(buffer, count);
  }
  // The status is known only once the output has been read to its end. Checking it before the
  // vectors are cleared leaves them as they were when the tool fails.
  if (pclose(output) != 0)
  {
    throw std::runtime_error("command failed: " + command);
  }

  meta.clear();
  dataset.clear();
  std::vector<ListedElement>* target = &meta;
  size_t start = 0;
  while (start < text.size())
  {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
    {
      end = text.size();
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;

    // Elements go to the meta list until this heading appears, then to the dataset.
    if (line.compare(0, 16, "# Dicom-Data-Set") == 0)
    {
      target = &dataset;
    }
    else if (line.size() > 14 && line[0] == '(' && line[10] == ')')
    {
      // In "(0008,0005) CS ..." the tag is the nine characters from index 1 and the value
      // representation the two from index 12. Nested elements are indented, so they do not start
      // with a parenthesis and are skipped.
      target->push_back(ListedElement{line.substr(1, 9), line.substr(12, 2)});
    }
  }
}
}  // namespace MorvaneTests
