// Paths through nested sequences are read from configuration and requests: any text either
// fails with the parser's errors, or gives a path whose text form reads back to the same path
// and which matches itself.

#include "framework/core/MorvaneException.h"
#include "framework/dicom/DicomPath.h"
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void Fail(const char* what, const std::string& text)
{
  fprintf(stderr, "%s: \"%s\"\n", what, text.c_str());
  abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::unique_ptr<Morvane::DicomPath> path;
  try
  {
    path.reset(new Morvane::DicomPath(Morvane::DicomPath::Parse(text)));
  }
  catch (Morvane::MorvaneException&)
  {
    return 0;
  }

  const std::string formatted = path->Format();
  std::string again;
  try
  {
    again = Morvane::DicomPath::Parse(formatted).Format();
  }
  catch (Morvane::MorvaneException&)
  {
    Fail("the text form of a parsed path does not parse", formatted);
  }
  if (again != formatted)
  {
    Fail("the text form does not read back to the same path", formatted);
  }

  if (!path->HasUniversal() && !Morvane::DicomPath::IsMatch(*path, *path))
  {
    Fail("a path does not match itself", formatted);
  }
  return 0;
}
