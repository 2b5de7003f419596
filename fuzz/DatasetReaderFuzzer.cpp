// The host's tag JSON of an instance comes from a stored file: any document either fails
// with the dataset's errors or gives values, and a whole-slide description derived from it
// places every frame inside its tile grid.

#include "framework/core/MorvaneException.h"
#include "fuzz/FuzzSupport.h"
#include "tests/wsi/FakeMorvaneConnection.h"
#include "wsi/DicomDatasetReader.h"
#include "wsi/DicomPyramidInstance.h"
#include "wsi/FullMorvaneDataset.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// Names both the resource given to the fake host and the instance opened from it, so the two must
// agree.
const char* const INSTANCE = "instance";

// The reads of the pyramid and of the IIIF routes, through sequences and items of all depths.
void ReadValues(const MorvaneTolva::FullMorvaneDataset& dataset)
{
  using Morvane::DicomPath;
  using Morvane::DicomTag;

  const DicomTag groups = MorvaneWSI::DICOM_TAG_PER_FRAME_FUNCTIONAL_GROUPS_SEQUENCE;
  const DicomTag plane = MorvaneWSI::DICOM_TAG_PLANE_POSITION_SLIDE_SEQUENCE;
  const DicomTag column = MorvaneWSI::DICOM_TAG_COLUMN_POSITION_IN_TOTAL_IMAGE_PIXEL_MATRIX;
  // The paths go from plain top-level tags to a sequence, a sequence within an item, and values
  // two and three items deep. Index 1 asks for a second item, which the input may well lack.
  const DicomPath paths[] = {
      DicomPath(Morvane::DICOM_TAG_SOP_CLASS_UID),
      DicomPath(Morvane::DICOM_TAG_COLUMNS),
      DicomPath(MorvaneWSI::DICOM_TAG_RECOMMENDED_ABSENT_PIXEL_CIELAB),
      DicomPath(groups),
      DicomPath(groups, 0, plane),
      DicomPath(groups, 0, plane, 0, column),
      DicomPath(groups, 1, plane, 0, column),
      DicomPath(groups, 0, plane, 1, groups, 0, column),
  };

  MorvaneTolva::DicomDatasetReader reader(dataset);
  for (const DicomPath& path : paths)
  {
    // Each path has its own try block, so a refused one does not keep the later ones from being
    // read. Every path is read as every type, whatever its tag holds; results are ignored, because
    // only a crash or a foreign exception counts here.
    try
    {
      std::string text;
      int signedValue;
      unsigned int unsignedValue;
      float floatValue;
      double doubleValue;
      size_t items;
      reader.GetStringValue(path, "");
      reader.GetIntegerValue(signedValue, path);
      reader.GetUnsignedIntegerValue(unsignedValue, path);
      reader.GetFloatValue(floatValue, path);
      reader.GetDoubleValue(doubleValue, path);
      dataset.GetSequenceSize(items, path);
      dataset.GetStringValue(text, path);
    }
    catch (Morvane::MorvaneException&)
    {
    }
  }
}

void CheckFrames(const MorvaneWSI::DicomPyramidInstance& instance)
{
  for (size_t i = 0; i < instance.GetFrameCount(); i++)
  {
    // Frames without a location are skipped. Locations count from zero: in a grid of 4 by 3 tiles,
    // the last valid one is (3, 2).
    if (instance.HasFrameLocation(i) &&
        (instance.GetFrameLocationX(i) >= instance.GetTileCountX() ||
         instance.GetFrameLocationY(i) >= instance.GetTileCountY()))
    {
      fprintf(stderr, "frame %zu placed outside the tile grid\n", i);
      // An abort makes the fuzzer keep the input, whereas a MorvaneException would be swallowed by
      // the caller as an ordinary refusal.
      abort();
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  try
  {
    MorvaneTolva::FullMorvaneDataset dataset(data, size);
    ReadValues(dataset);
  }
  catch (Morvane::MorvaneException&)
  {
    // A document that the dataset refuses ends the run here, without trying the pyramid.
    return 0;
  }

  WsiTests::FakeMorvaneConnection host;
  // The same bytes are now served as the instance's tags, so that the pyramid code fetches and
  // parses them through its own route.
  host.SetResource(std::string("/instances/") + INSTANCE + "/tags",
                   std::string(reinterpret_cast<const char*>(data), size));
  try
  {
    MorvaneWSI::DicomPyramidInstance instance(host, INSTANCE, false);
    // Reached only when the constructor accepted the tags; a framework error before that is a
    // valid outcome.
    CheckFrames(instance);
  }
  catch (Morvane::MorvaneException&)
  {
  }
  return 0;
}
