// Requests are outside input: whatever bytes a client sends, the stand-in host's HTTP front door
// (the Beast parser behind its request reader, then its routing with the plugin loaded) answers
// every request it reads with a head of well-formed header lines, refuses the rest with a status
// of a known refusal, and never answers with a fault of its own making (an internal error, or a
// plugin's handler failing on an unexpected exception).
//
// Input: the bytes of one connection, e.g. "GET /series HTTP/1.1\r\nHost: x\r\n\r\n"; they are
// handed to the reader in pieces of growing size, as a socket gives them.

#include "fuzz/FuzzSupport.h"
#include "fuzz/RouteChecks.h"
#include "standin/HttpConnection.h"
#include "standin/HttpRequestReader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
[[noreturn]] void Fail(const char* what, const std::string& detail)
{
  fprintf(stderr, "%s:\n%s\n", what, detail.c_str());
  abort();
}

// Answers the request that the reader holds, as a connection does; false when the connection
// closes after it.
bool Serve(MorvaneStandin::HttpRequestReader& reader)
{
  // Reads go to the host that has the plugin loaded: they change nothing but its caches. A
  // request that may change the store goes to a new host holding the same series, so that
  // what one input stores or removes cannot hide the fault of another. (A plugin is
  // initialised once per load of its library, so that host cannot load it.)
  std::unique_ptr<MorvaneStandin::Host> ownHost;
  MorvaneStandin::Host* host = &MorvaneFuzz::PluginHost::Get().GetHost();
  if (reader.GetRequest().method != Morvane::HttpMethod_Get)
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

  const std::string uri = reader.GetRequest().uri;
  MorvaneStandin::HttpAnswer answer;
  MorvaneStandin::HttpConnection::Answer(
      answer, reader,
      [host](MorvaneStandin::HttpAnswer& target, const MorvaneStandin::HttpRequest& request)
      { host->Serve(target, request); });
  if (MorvaneFuzz::IsServerFault(answer))
  {
    Fail("server fault", uri + "\n" + answer.body);
  }

  const bool close = !reader.KeepsAlive();
  std::string head;
  MorvaneStandin::HttpConnection::FormatHead(head, answer, close, reader.IsHttp10());
  // Whatever a handler put into its headers, the head is made of whole lines and ends at its
  // only empty line.
  bool wholeLines = true;
  for (size_t i = 0; i < head.size(); i++)
  {
    if ((head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) ||
        (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')))
    {
      wholeLines = false;
    }
  }
  if (!wholeLines || head.size() < 4 || head.find("\r\n\r\n") != head.size() - 4)
  {
    Fail("malformed answer head", uri + "\n" + head);
  }
  return !close;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::PluginHost::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const MorvaneStandin::HttpLimits limits;
  MorvaneStandin::HttpUploadBudget budget(limits.maxUploadMemory);
  MorvaneStandin::HttpRequestReader reader(limits, budget);

  std::string pending;  // given to the reader and not taken yet
  size_t offset = 0;
  size_t piece = 1;
  while (offset < size)
  {
    const size_t count = std::min(piece, size - offset);
    pending.append(reinterpret_cast<const char*>(data) + offset, count);
    offset += count;
    piece *= 2;

    for (;;)
    {
      size_t consumed = 0;
      const MorvaneStandin::HttpRequestReader::Status status =
          reader.Feed(pending.data(), pending.size(), consumed);
      if (consumed > pending.size())
      {
        Fail("the reader took more bytes than it was given", std::to_string(consumed));
      }
      pending.erase(0, consumed);

      if (status == MorvaneStandin::HttpRequestReader::Status_Refused)
      {
        const int refusal = reader.GetRefusal();
        if (refusal != 400 && refusal != 413 && refusal != 431 && refusal != 503)
        {
          Fail("unknown refusal", std::to_string(refusal));
        }
        return 0;
      }
      if (status == MorvaneStandin::HttpRequestReader::Status_Complete)
      {
        if (!Serve(reader))
        {
          return 0;
        }
        reader.Reset();
      }
      else if (status == MorvaneStandin::HttpRequestReader::Status_NeedMore)
      {
        break;
      }
    }
  }
  return 0;
}
