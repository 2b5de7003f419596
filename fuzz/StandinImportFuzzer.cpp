// Uploaded files are outside input: the stand-in host's import either refuses the bytes or
// stores an instance whose tags, header and frames can then be read as the plugin reads them,
// every JSON answer being JSON.

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace
{
void CheckJsonAnswer(MorvaneStandin::Host& host, const std::string& uri)
{
  const MorvaneStandin::HttpAnswer answer = host.Handle(Morvane::HttpMethod_Get, uri);
  Json::Value json;
  if (answer.status == 200 && answer.contentType == "application/json" &&
      !Morvane::Toolbox::ReadJson(json, answer.body))
  {
    fprintf(stderr, "the answer of %s is not JSON\n", uri.c_str());
    abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // A new host for every input: what a file leaves in the store cannot hide the next one.
  MorvaneStandin::Host host(MorvaneFuzz::MakeHostConfiguration());

  MorvaneStandin::StoreStatus status;
  try
  {
    status = host.StoreInstance(data, size);
  }
  catch (Morvane::MorvaneException&)
  {
    return 0;
  }

  const std::string instance = "/instances/" + status.instance;
  for (const char* resource : {"/tags", "/tags?short", "/tags?simplify", "/header"})
  {
    CheckJsonAnswer(host, instance + resource);
  }
  CheckJsonAnswer(host, "/series/" + status.series);
  CheckJsonAnswer(host, "/series/" + status.series + "/ordered-slices");
  host.Handle(Morvane::HttpMethod_Get, instance + "/frames/0/raw");
  host.Handle(Morvane::HttpMethod_Get, instance + "/frames/0/preview");
  return 0;
}
