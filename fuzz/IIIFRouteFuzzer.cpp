// The IIIF image route through the stand-in host with the plugin loaded: the region, size,
// rotation, quality and format segments of the path are the request's own text.
//
// Input: one byte choosing the series, then "region\nsize\nrotation\nquality\nformat".

#include "fuzz/FuzzSupport.h"
#include "fuzz/RouteChecks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::PluginHost::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
  {
    return 0;
  }

  MorvaneFuzz::PluginHost& host = MorvaneFuzz::PluginHost::Get();
  const MorvaneFuzz::FuzzSeries& series = host.PickSeries(data[0]);
  const std::vector<std::string> fields = MorvaneFuzz::SplitFields(data + 1, size - 1, 5);
  if (fields.size() < 5)
  {
    return 0;
  }

  const std::string uri = "/wsi/iiif/tiles/" + series.seriesId + "/" + fields[0] + "/" + fields[1] +
                          "/" + fields[2] + "/" + fields[3] + "." + fields[4];
  const MorvaneStandin::HttpAnswer answer = host.GetHost().Handle(Morvane::HttpMethod_Get, uri);
  MorvaneFuzz::CheckImageAnswer(answer, uri);
  return 0;
}
