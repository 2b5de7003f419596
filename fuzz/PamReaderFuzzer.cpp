// PAM files are read from outside; any content either fails with the reader's errors or gives
// an image that both reading modes agree on, and that the writer writes back into a file that
// reads as the same pixels.

#include "framework/core/MorvaneException.h"
#include "framework/images/PamReader.h"
#include "framework/images/PamWriter.h"
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
[[noreturn]] void Fail(const char* what)
{
  fprintf(stderr, "%s\n", what);
  abort();
}

bool SamePixels(const Morvane::ImageAccessor& a, const Morvane::ImageAccessor& b)
{
  if (a.GetFormat() != b.GetFormat() || a.GetWidth() != b.GetWidth() ||
      a.GetHeight() != b.GetHeight())
  {
    return false;
  }

  const size_t rowSize = static_cast<size_t>(a.GetWidth()) * a.GetBytesPerPixel();
  for (unsigned int y = 0; y < a.GetHeight(); y++)
  {
    if (rowSize > 0 && memcmp(a.GetConstRow(y), b.GetConstRow(y), rowSize) != 0)
    {
      return false;
    }
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Morvane::PamReader inPlace(false);
  try
  {
    inPlace.ReadFromMemory(data, size);
  }
  catch (Morvane::MorvaneException&)
  {
    return 0;
  }
  MorvaneFuzz::ReadWholeImage(inPlace);

  Morvane::PamReader aligned(true);
  aligned.ReadFromMemory(data, size);
  if (!aligned.GetContent().empty() || !SamePixels(inPlace, aligned))
  {
    Fail("the aligned copy differs from the view into the content");
  }

  std::string written;
  Morvane::PamWriter writer;
  Morvane::IImageWriter::WriteToMemory(writer, written, inPlace);

  Morvane::PamReader again(false);
  again.ReadFromMemory(written);
  if (!SamePixels(inPlace, again))
  {
    Fail("the written file does not read back as the same pixels");
  }
  return 0;
}
