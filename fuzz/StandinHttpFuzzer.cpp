// Requests are outside input: whatever their method, path, headers and body, the stand-in
// host with the plugin loaded answers each, never with a fault of its own making (an
// internal error, or a plugin's handler failing on an unexpected exception).
//
// Input: a request written as over HTTP, "METHOD URI\nname: value\n...\n\nbody".

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/RouteChecks.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
struct Request
{
  Morvane::HttpMethod method = Morvane::HttpMethod_Get;
  std::string uri;
  MorvaneStandin::HttpHeaders headers;
  std::string body;
};

// False for a method that the HTTP server refuses before the host sees it.
bool ParseRequest(Request& request, const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t endOfHead = text.find("\n\n");
  const std::string head = text.substr(0, endOfHead);
  if (endOfHead != std::string::npos)
  {
    request.body = text.substr(endOfHead + 2);
  }

  std::vector<std::string> lines;
  Morvane::Toolbox::TokenizeString(lines, head, '\n');

  const std::string& first = lines[0];
  const size_t space = first.find(' ');
  const std::string method = first.substr(0, space);
  request.uri = (space == std::string::npos ? std::string() : first.substr(space + 1));
  if (method == "GET")
  {
    request.method = Morvane::HttpMethod_Get;
  }
  else if (method == "POST")
  {
    request.method = Morvane::HttpMethod_Post;
  }
  else if (method == "PUT")
  {
    request.method = Morvane::HttpMethod_Put;
  }
  else if (method == "DELETE")
  {
    request.method = Morvane::HttpMethod_Delete;
  }
  else
  {
    return false;
  }

  for (size_t i = 1; i < lines.size(); i++)
  {
    const size_t colon = lines[i].find(':');
    if (colon != std::string::npos)
    {
      std::string name;
      Morvane::Toolbox::ToLowerCase(name, lines[i].substr(0, colon));
      request.headers[name] = Morvane::Toolbox::StripSpaces(lines[i].substr(colon + 1));
    }
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::PluginHost::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Request request;
  if (!ParseRequest(request, data, size))
  {
    return 0;
  }

  // Reads go to the host that has the plugin loaded: they change nothing but its caches. A
  // request that may change the store goes to a new host holding the same series, so that
  // what one input stores or removes cannot hide the fault of another. (A plugin is
  // initialised once per load of its library, so that host cannot load it.)
  std::unique_ptr<MorvaneStandin::Host> ownHost;
  MorvaneStandin::Host* host = &MorvaneFuzz::PluginHost::Get().GetHost();
  if (request.method != Morvane::HttpMethod_Get)
  {
    ownHost.reset(new MorvaneStandin::Host(MorvaneFuzz::MakeHostConfiguration()));
    for (const std::vector<std::string>& series : MorvaneFuzz::GetSeriesFiles())
    {
      for (const std::string& file : series)
      {
        ownHost->StoreInstance(file);
      }
    }
    host = ownHost.get();
  }

  const MorvaneStandin::HttpAnswer answer =
      host->Handle(request.method, request.uri, request.headers, request.body);
  if (MorvaneFuzz::IsServerFault(answer))
  {
    fprintf(stderr, "server fault for %s %s:\n%s\n", MorvaneStandin::GetMethodName(request.method),
            request.uri.c_str(), answer.body.c_str());
    abort();
  }
  return 0;
}
