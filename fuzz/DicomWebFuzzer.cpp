// DICOMweb JSON documents come from outside. Any JSON either fails with a framework error or gives
// a map of texts and bytes whose own serialised form reads back to the same map.

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "framework/dicom/DicomMap.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value json;
  if (!Morvane::Toolbox::ReadJson(json, text))
  {
    return 0;
  }

  Morvane::DicomMap map;
  try
  {
    map.FromDicomWeb(json);
  }
  catch (Morvane::MorvaneException&)
  {
    return 0;
  }

  Json::Value serialized;
  map.Serialize(serialized);
  Morvane::DicomMap back;
  back.Unserialize(serialized);

  Json::Value again;
  back.Serialize(again);
  if (back.GetSize() != map.GetSize() || again != serialized)
  {
    MorvaneFuzz::FailOnInput("the serialised form of a DICOMweb map does not read back", text);
  }
  return 0;
}
