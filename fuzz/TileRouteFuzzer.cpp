// The tile route through the stand-in host with the plugin loaded: the level, column and row
// segments of the path and the "Accept" header are the request's own text.
//
// Input: one byte choosing the series, then "level\ncolumn\nrow\naccept" (without the last
// field, no "Accept" header is sent).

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
  const std::vector<std::string> fields = MorvaneFuzz::SplitFields(data + 1, size - 1, 4);
  if (fields.size() < 3)
  {
    return 0;
  }

  MorvaneStandin::HttpHeaders headers;
  if (fields.size() == 4)
  {
    headers["accept"] = fields[3];
  }

  const std::string uri =
      "/wsi/tiles/" + series.seriesId + "/" + fields[0] + "/" + fields[1] + "/" + fields[2];
  const MorvaneStandin::HttpAnswer answer =
      host.GetHost().Handle(Morvane::HttpMethod_Get, uri, headers);
  MorvaneFuzz::CheckImageAnswer(answer, uri);
  return 0;
}
