// Stored JPEG frames are outside input: any stream either decodes to a readable image or
// throws the reader's error.

#include "framework/core/MorvaneException.h"
#include "framework/images/JpegReader.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  MorvaneFuzz::SilenceLogging();
  if (!MorvaneFuzz::FitsDecodeBudget(data, size))
  {
    return 0;
  }

  Morvane::JpegReader reader;
  try
  {
    reader.ReadFromMemory(data, size);
  }
  catch (Morvane::MorvaneException&)
  {
    return 0;
  }
  MorvaneFuzz::ReadWholeImage(reader);
  return 0;
}
