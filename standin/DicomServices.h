#pragma once

#include "host-plugin/MorvanePluginInterface.h"

#include <json/value.h>

#include <string>

namespace MorvaneStandin
{

// The DICOM services that DCMTK serves: a DICOM file turned into the JSON
// forms of the REST API, and a DICOM file made from JSON. Every failure
// throws MorvaneException.
class DicomServices
{
 public:
  // DicomToJson: the full, short or simplified form of a file's dataset,
  // with the elements the flags include (none: no binary, private, unknown
  // or pixel data elements).
  static void DicomToJson(const _MorvanePluginDicomToJson& record);

  // CreateDicom: a DICOM file (explicit little endian) from a JSON object
  // whose keys are tags ("gggg,eeee" or dictionary names) and whose values
  // are texts (data URIs decoded when the flag says so) or arrays of such
  // objects for sequences; with an image, its pixels become the pixel data.
  // Missing UIDs are generated when the flag says so; the SOP class
  // defaults to Secondary Capture.
  static void CreateDicom(const _MorvanePluginCreateDicom& record);
};

}  // namespace MorvaneStandin
