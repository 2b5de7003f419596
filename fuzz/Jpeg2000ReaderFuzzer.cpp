// Stored JPEG 2000 frames are outside input: any codestream or JP2 file either decodes to a
// readable image or throws the reader's error.

#include "framework/core/MorvaneException.h"
#include "fuzz/FuzzSupport.h"
#include "wsi/Jpeg2000Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  MorvaneFuzz::SilenceLogging();
  if (!MorvaneFuzz::FitsDecodeBudget(data, size))
  {
    return 0;
  }

  MorvaneWSI::Jpeg2000Reader::DetectFormatFromMemory(data, size);

  MorvaneWSI::Jpeg2000Reader reader;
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
