// The image attributes of an instance come from outside: one line of input per attribute. Any
// texts either fail with a framework error or give consistent depths, and the pixel accessor
// then reads every sample of every frame without leaving its buffer.

#include "framework/core/MorvaneException.h"
#include "framework/dicom/DicomImageInformation.h"
#include "framework/dicom/DicomIntegerPixelAccessor.h"
#include "framework/dicom/DicomMap.h"
#include "fuzz/FuzzSupport.h"

namespace
{
const Morvane::DicomTag TAGS[] = {
    Morvane::DICOM_TAG_COLUMNS,
    Morvane::DICOM_TAG_ROWS,
    Morvane::DICOM_TAG_BITS_ALLOCATED,
    Morvane::DICOM_TAG_SAMPLES_PER_PIXEL,
    Morvane::DICOM_TAG_BITS_STORED,
    Morvane::DICOM_TAG_HIGH_BIT,
    Morvane::DICOM_TAG_PIXEL_REPRESENTATION,
    Morvane::DICOM_TAG_PLANAR_CONFIGURATION,
    Morvane::DICOM_TAG_NUMBER_OF_FRAMES,
    Morvane::DICOM_TAG_PHOTOMETRIC_INTERPRETATION,
};
const size_t TAG_COUNT = sizeof(TAGS) / sizeof(TAGS[0]);

// Reading every sample of larger images would only slow the fuzzer down.
const double MAX_SAMPLES = 65536;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // One field per attribute; an empty field leaves the attribute out. The last field holds the
  // pixel bytes.
  const std::vector<std::string> fields = MorvaneFuzz::SplitFields(data, size, TAG_COUNT + 1);
  Morvane::DicomMap map;
  for (size_t i = 0; i < TAG_COUNT && i < fields.size(); i++)
  {
    if (!fields[i].empty())
    {
      map.SetValue(TAGS[i], fields[i], false);
    }
  }
  const std::string pixels = fields.size() > TAG_COUNT ? fields[TAG_COUNT] : std::string();
  const std::string input(reinterpret_cast<const char*>(data), size);

  try
  {
    Morvane::DicomImageInformation information(map);
    Morvane::PixelFormat format;
    information.ExtractPixelFormat(format, false);
    information.ExtractPixelFormat(format, true);

    if (information.GetBitsStored() > information.GetBitsAllocated() ||
        information.GetShift() + information.GetBitsStored() > information.GetBitsAllocated())
    {
      MorvaneFuzz::FailOnInput("the stored bits lie outside the allocated ones", input);
    }

    // In floating point, as the product may not fit in 64 bits; empty frames count too.
    const double samples = static_cast<double>(information.GetWidth()) * information.GetHeight() *
                           information.GetChannelCount() * information.GetNumberOfFrames();
    Morvane::DicomIntegerPixelAccessor accessor(map, pixels.data(), pixels.size());
    if (samples > MAX_SAMPLES || information.GetNumberOfFrames() > MAX_SAMPLES)
    {
      return 0;
    }

    for (unsigned int frame = 0; frame < information.GetNumberOfFrames(); frame++)
    {
      accessor.SetCurrentFrame(frame);
      int32_t minValue;
      int32_t maxValue;
      accessor.GetExtremeValues(minValue, maxValue);
      if (minValue > maxValue)
      {
        MorvaneFuzz::FailOnInput("the smallest sample is above the largest", input);
      }
    }
  }
  catch (Morvane::MorvaneException&)
  {
  }
  return 0;
}
