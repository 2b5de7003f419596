// Multipart bodies arrive from clients in chunks of any size: the first line of the input is
// the request's content type, the rest the body. The parts delivered, and the error that ends
// the read, must not depend on how the body is cut into chunks nor on the block size.

#include "framework/core/MorvaneException.h"
#include "framework/http/MultipartStreamReader.h"
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
struct Outcome
{
  std::vector<std::pair<std::map<std::string, std::string>, std::string>> parts;
  int error = 0;  // the code that ended the read, 0 when it closed cleanly
  std::string details;
};

class Collector : public Morvane::MultipartStreamReader::IHandler
{
 public:
  explicit Collector(Outcome& outcome) : outcome_(outcome) {}

  void HandlePart(const std::map<std::string, std::string>& headers, const void* part,
                  size_t size) override
  {
    outcome_.parts.emplace_back(headers, std::string(static_cast<const char*>(part), size));
  }

 private:
  Outcome& outcome_;
};

Outcome Read(const std::string& boundary, const std::string& body, size_t chunkSize,
             size_t blockSize)
{
  Outcome outcome;
  Collector collector(outcome);
  Morvane::MultipartStreamReader reader(boundary);
  reader.SetHandler(collector);
  reader.SetBlockSize(blockSize);
  try
  {
    for (size_t i = 0; i < body.size(); i += chunkSize)
    {
      reader.AddChunk(body.data() + i, std::min(chunkSize, body.size() - i));
    }
    reader.CloseStream();
  }
  catch (Morvane::MorvaneException& e)
  {
    outcome.error = e.GetErrorCode();
    outcome.details = e.GetDetails();
  }
  return outcome;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
  {
    return 0;
  }
  // The first byte picks the chunking, the first line the content type.
  const size_t chunkSize = 1 + data[0] % 16;
  const size_t blockSize = (data[0] & 0x80) ? 1 : 1 + data[0] % 5;
  const std::vector<std::string> fields = MorvaneFuzz::SplitFields(data + 1, size - 1, 2);

  std::string contentType, subType, boundary = "b";
  Morvane::MultipartStreamReader::ParseMultipartContentType(contentType, subType, boundary,
                                                            fields[0]);
  std::string main;
  std::map<std::string, std::string> arguments;
  Morvane::MultipartStreamReader::ParseHeaderArguments(main, arguments, fields[0]);

  const std::string body = fields.size() > 1 ? fields[1] : std::string();
  const Outcome whole = Read(boundary, body, body.size() + 1, 10 * 1024 * 1024);
  const Outcome chunked = Read(boundary, body, chunkSize, blockSize);
  if (whole.parts != chunked.parts || whole.error != chunked.error ||
      whole.details != chunked.details)
  {
    fprintf(stderr, "chunks of %zu, blocks of %zu: %zu parts and error %d against %zu and %d\n",
            chunkSize, blockSize, chunked.parts.size(), chunked.error, whole.parts.size(),
            whole.error);
    abort();
  }
  return 0;
}
