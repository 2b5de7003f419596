#pragma once

// DICOM files and JSON documents written by DCMTK's command-line tools, so that the readers are
// tested on another toolkit's output rather than on their own.

#include "framework/dicom/DicomMap.h"

#include <string>
#include <vector>

namespace MorvaneTests
{
// The file that dump2dcm writes from a dump ("(gggg,eeee) VR value" lines), with the given extra
// options (for example "+te" for explicit VR little endian, "-e" for undefined lengths).
// Throws std::runtime_error when the tool fails.
std::string WriteDicomFromDump(const std::string& dump, const std::string& options);

// The file after "tool options input output", where tool is one of the executables below.
std::string ConvertDicom(const char* tool, const std::string& options, const std::string& dicom);

// What dcm2json writes for the file.
std::string ConvertDicomToJson(const std::string& dicom);

// The map that the DICOM JSON model of the file gives (native pixel data only: the tool writes
// no model of compressed pixel data).
void ReadMapOfFile(Morvane::DicomMap& map, const std::string& dicom);

// One element of the top level as dcmdump lists it: "gggg,eeee" and the VR code.
struct ListedElement
{
  std::string tag;
  std::string vr;
};

// The elements that dcmdump lists at the top level of the meta-information and of the
// dataset, in file order.
void ListTopLevelElements(std::vector<ListedElement>& meta, std::vector<ListedElement>& dataset,
                          const std::string& dicom);
}  // namespace MorvaneTests
