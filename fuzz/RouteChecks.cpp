/*
 * Judges one answer of an image route and ends the process at the first bad one. A server fault is
 * looked for before the status, any other answer but 200 passes, and a 200 goes to the reader that
 * its content type selects. Failures are printed and then abort, which is how a fuzzing run
 * notices them.
 */
#include "fuzz/RouteChecks.h"

#include "framework/core/MorvaneException.h"
#include "framework/images/JpegReader.h"
#include "framework/images/PngReader.h"
#include "fuzz/FuzzSupport.h"
#include "wsi/Jpeg2000Reader.h"

#include <cstdio>
#include <cstdlib>

namespace MorvaneFuzz
{
namespace
{
[[noreturn]] void Fail(const std::string& what, const MorvaneStandin::HttpAnswer& answer,
                       const std::string& request)
{
  fprintf(stderr, "%s: status %d, type \"%s\", %zu bytes, for %s\n", what.c_str(), answer.status,
          answer.contentType.c_str(), answer.body.size(), request.c_str());
  // Only a JSON body is printed in full; other bodies may be binary, so their size has to do.
  if (answer.contentType == "application/json")
  {
    fprintf(stderr, "%s\n", answer.body.c_str());
  }
  abort();
}

template <typename Reader>
void Decode(const MorvaneStandin::HttpAnswer& answer, const std::string& request)
{
  Reader reader;
  try
  {
    reader.ReadFromMemory(answer.body);
  }
  catch (Morvane::MorvaneException& e)
  {
    Fail(std::string("an answered image does not decode (") + e.What() + ")", answer, request);
  }
  // Outside the try block: an exception thrown while the pixels are read is not reported as a
  // decoding failure.
  ReadWholeImage(reader);
}
}  // namespace

bool IsServerFault(const MorvaneStandin::HttpAnswer& answer)
{
  return (answer.errorCode == Morvane::ErrorCode_InternalError ||
          answer.errorCode == Morvane::ErrorCode_Plugin);
}

void CheckImageAnswer(const MorvaneStandin::HttpAnswer& answer, const std::string& request)
{
  if (IsServerFault(answer))
  {
    Fail("server fault", answer, request);
  }
  if (answer.status != 200)
  {
    return;
  }

  // The comparison is exact, so a type with parameters after it ends in the last branch and
  // aborts.
  if (answer.contentType == "image/jpeg")
  {
    Decode<Morvane::JpegReader>(answer, request);
  }
  else if (answer.contentType == "image/png")
  {
    Decode<Morvane::PngReader>(answer, request);
  }
  else if (answer.contentType == "image/jp2")
  {
    Decode<MorvaneWSI::Jpeg2000Reader>(answer, request);
  }
  else
  {
    Fail("an answer of a type that the route does not give", answer, request);
  }
}
}  // namespace MorvaneFuzz
