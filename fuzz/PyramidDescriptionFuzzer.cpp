// The cached description of a whole-slide instance (its "4201" metadata) is a document that
// anyone with write access to the host's metadata can change: whatever it holds, building the
// pyramid from it either fails with the pyramid's errors, or gives a pyramid whose tiles can
// be read and decoded at the corners of every level.

#include "framework/core/MorvaneException.h"
#include "framework/images/Image.h"
#include "framework/images/ImageProcessing.h"
#include "framework/images/JpegWriter.h"
#include "fuzz/FuzzSupport.h"
#include "tests/wsi/FakeMorvaneConnection.h"
#include "wsi/DicomPyramid.h"
#include "wsi/RawTile.h"

#include <memory>

namespace
{
const char* const SERIES = "series";
const char* const INSTANCE = "instance";
const unsigned int STORED_FRAMES = 4;

std::string frame_;

void ReadTile(MorvaneWSI::DicomPyramid& pyramid, unsigned int level, unsigned int x, unsigned int y)
{
  try
  {
    MorvaneWSI::RawTile tile(pyramid, level, x, y);
    if (!tile.IsEmpty())
    {
      std::unique_ptr<Morvane::ImageAccessor> decoded(tile.Decode());
      MorvaneFuzz::ReadWholeImage(*decoded);
    }
  }
  catch (Morvane::MorvaneException&)
  {
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  MorvaneWSI::RawTile::InitializeTranscoderSemaphore(1);

  Morvane::Image tile(Morvane::PixelFormat_RGB24, 16, 16, false);
  Morvane::ImageProcessing::Set(tile, 10, 20, 30, 255);
  Morvane::JpegWriter writer;
  Morvane::IImageWriter::WriteToMemory(writer, frame_, tile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // The tags are absent: a description that is refused leaves no instance.
  WsiTests::FakeMorvaneConnection host;
  WsiTests::AddSeries(host, SERIES, {INSTANCE});
  host.SetResource(WsiTests::MetadataUri(INSTANCE),
                   std::string(reinterpret_cast<const char*>(data), size));
  Json::Value header = Json::objectValue;
  header["0002,0010"] = WsiTests::StringEntry(WsiTests::JPEG_BASELINE);
  host.SetResource(std::string("/instances/") + INSTANCE + "/header", WsiTests::ToText(header));
  for (unsigned int i = 0; i < STORED_FRAMES; i++)
  {
    host.SetResource(
        std::string("/instances/") + INSTANCE + "/frames/" + std::to_string(i) + "/raw", frame_);
  }

  std::unique_ptr<MorvaneWSI::DicomPyramid> pyramid;
  try
  {
    pyramid.reset(new MorvaneWSI::DicomPyramid(host, SERIES, true));
  }
  catch (Morvane::MorvaneException&)
  {
    return 0;
  }

  for (unsigned int level = 0; level < pyramid->GetLevelCount(); level++)
  {
    const uint32_t countX = (pyramid->GetLevelWidth(level) + pyramid->GetTileWidth(level) - 1) /
                            pyramid->GetTileWidth(level);
    const uint32_t countY = (pyramid->GetLevelHeight(level) + pyramid->GetTileHeight(level) - 1) /
                            pyramid->GetTileHeight(level);
    ReadTile(*pyramid, level, 0, 0);
    ReadTile(*pyramid, level, countX - 1, countY - 1);
  }
  return 0;
}
