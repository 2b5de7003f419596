// Accept headers come straight from clients. Every header either negotiates or fails with the
// bad-request error of a quality that is no number from 0 to 1; a negotiation calls exactly
// one handler when it succeeds and none when it fails, and gives the same answer twice.

#include "framework/core/MorvaneException.h"
#include "framework/http/HttpContentNegociation.h"
#include "fuzz/FuzzSupport.h"

namespace
{
class Counter : public Morvane::HttpContentNegociation::IHandler
{
 public:
  void Handle(const std::string&, const std::string&,
              const std::map<std::string, std::string>&) override
  {
    calls_++;
  }

  int calls_ = 0;
};

// The index of the handler called, -1 for none, -2 for a refused quality.
int Negotiate(const std::string& accept, std::string& failure)
{
  Counter handlers[3];
  Morvane::HttpContentNegociation negotiation;
  negotiation.Register("image/png", handlers[0]);
  negotiation.Register("image/jpeg", handlers[1]);
  negotiation.Register("text/plain", handlers[2]);

  bool found;
  try
  {
    found = negotiation.Apply(accept);
  }
  catch (Morvane::MorvaneException& e)
  {
    if (e.GetErrorCode() != Morvane::ErrorCode_BadRequest)
    {
      failure = "an Accept header fails with another error than a bad request";
    }
    for (const Counter& handler : handlers)
    {
      if (handler.calls_ != 0)
      {
        failure = "a handler was called before the negotiation failed";
      }
    }
    return -2;
  }

  int winner = -1;
  int calls = 0;
  for (int i = 0; i < 3; i++)
  {
    calls += handlers[i].calls_;
    if (handlers[i].calls_ == 1)
    {
      winner = i;
    }
  }
  if (calls != (found ? 1 : 0))
  {
    failure = "the number of handlers called does not match the result";
  }
  return winner;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string accept(reinterpret_cast<const char*>(data), size);

  std::string failure;
  const int first = Negotiate(accept, failure);
  const int second = Negotiate(accept, failure);
  if (!failure.empty())
  {
    MorvaneFuzz::FailOnInput(failure.c_str(), accept);
  }
  if (first != second)
  {
    MorvaneFuzz::FailOnInput("two negotiations of one header disagree", accept);
  }
  return 0;
}
