#include "fuzz/FuzzSupport.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "tests/fixtures/SlideFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace MorvaneFuzz
{
namespace
{
// Has static storage so that it stays valid after SilenceLogging hands it to the logger, which
// goes on writing for the rest of the run.
Morvane::Logging::NullStream nullStream_;

// The common base that each series then alters. With tiles of 64, a 160 by 100 image needs 3
// columns and 2 rows, and its last column (32 pixels) and last row (36 pixels) are only partly
// filled, so the edge cases of tiling are present even at this size.
MorvaneFixtures::SeriesDescription MakeDescription(const std::string& name)
{
  MorvaneFixtures::SeriesDescription description;
  description.name = "fuzz-" + name;
  description.width = 160;
  description.height = 100;
  description.tileWidth = 64;
  description.tileHeight = 64;
  description.levelCount = 3;
  description.keepPixels = false;
  return description;
}

// The order matters: PickSeries selects by position, so inserting or moving an entry changes which
// series an already saved fuzz input reaches.
std::vector<MorvaneFixtures::SeriesDescription> MakeDescriptions()
{
  std::vector<MorvaneFixtures::SeriesDescription> descriptions;

  descriptions.push_back(MakeDescription("jpeg"));

  MorvaneFixtures::SeriesDescription sparse = MakeDescription("jpeg-sparse");
  sparse.tiling = MorvaneFixtures::Tiling::Sparse;
  // Leaves out a checkerboard at level 0 only: column 1, row 0 is missing (sum 1), column 1, row 1
  // is present (sum 2).
  sparse.missingTiles = [](unsigned level, unsigned column, unsigned row)
  { return level == 0 && (column + row) % 2 == 1; };
  sparse.splitLevels = {1};
  sparse.background = MorvaneFixtures::Rgb{200, 180, 220};
  descriptions.push_back(sparse);

  MorvaneFixtures::SeriesDescription j2k = MakeDescription("j2k-grey");
  j2k.compression = MorvaneFixtures::Compression::Jpeg2000Lossless;
  j2k.photometric = MorvaneFixtures::Photometric::Monochrome2;
  descriptions.push_back(j2k);

  MorvaneFixtures::SeriesDescription raw = MakeDescription("raw-rgb");
  raw.compression = MorvaneFixtures::Compression::Raw;
  raw.photometric = MorvaneFixtures::Photometric::Rgb;
  raw.thumbnail = true;
  descriptions.push_back(raw);

  // Not whole-slide: the pyramid routes refuse it, the frame routes serve it.
  MorvaneFixtures::SeriesDescription plain = MakeDescription("plain");
  plain.kind = MorvaneFixtures::SeriesKind::Plain;
  plain.compression = MorvaneFixtures::Compression::Raw;
  plain.photometric = MorvaneFixtures::Photometric::Monochrome2;
  plain.width = 48;
  plain.height = 32;
  MorvaneFixtures::PlainInstance multi;
  multi.frameCount = 3;
  plain.plainInstances = {MorvaneFixtures::PlainInstance(), multi};
  descriptions.push_back(plain);

  return descriptions;
}

const uint64_t DECODE_BUDGET = 1u << 22;  // samples

// Needs bytes to be at most 4, since the result has 32 bits, and the caller must have checked that
// they lie in the buffer. The bytes 01 02 give 1 * 256 + 2 = 258.
uint32_t ReadBigEndian(const uint8_t* p, size_t bytes)
{
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; i++)
  {
    value = (value << 8) | p[i];
  }
  return value;
}

bool IsJpegFrameMarker(uint8_t marker)
{
  // SOF0 to SOF15, less DHT, JPG and DAC, which share the range.
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

[[noreturn]] void Fail(const std::string& message)
{
  fprintf(stderr, "fuzz set-up failed: %s\n", message.c_str());
  abort();
}
}  // namespace

void SilenceLogging()
{
  static bool done = false;
  if (!done)
  {
    Morvane::Logging::Initialize();
    Morvane::Logging::SetErrorWarnInfoLoggingStreams(nullStream_, nullStream_, nullStream_);
    Morvane::Logging::EnableInfoLevel(false);
    done = true;
  }
}

void FailOnInput(const char* what, const std::string& input)
{
  fprintf(stderr, "%s: \"%s\"\n", what, input.c_str());
  abort();
}

// Gives at least one field, even for empty input. With maxFields 2, "a\nb\nc" becomes "a" and
// "b\nc"; with maxFields 3, "a\n" becomes "a" and an empty field.
std::vector<std::string> SplitFields(const uint8_t* data, size_t size, size_t maxFields)
{
  std::vector<std::string> fields;
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  while (fields.size() + 1 < maxFields)
  {
    size_t end = start;
    while (end < size && text[end] != '\n')
    {
      end++;
    }
    if (end == size)
    {
      break;
    }
    fields.push_back(std::string(text + start, end - start));
    // The newline was found before size, so start is at most size and the length of the last field
    // cannot wrap below zero.
    start = end + 1;
  }
  fields.push_back(std::string(text + start, size - start));
  return fields;
}

bool FitsDecodeBudget(const uint8_t* data, size_t size)
{
  // PNG: the first chunk, IHDR, gives the width and height; at most 8 bytes per pixel.
  if (size >= 24 && memcmp(data + 12, "IHDR", 4) == 0 &&
      static_cast<uint64_t>(ReadBigEndian(data + 16, 4)) * ReadBigEndian(data + 20, 4) >
          DECODE_BUDGET / 8)
  {
    return false;
  }

  // The scan goes on after a header that fits, because a larger one may follow. Writing i + 1 <
  // size rather than i < size - 1 keeps an empty input from wrapping around.
  for (size_t i = 0; i + 1 < size; i++)
  {
    if (data[i] != 0xff)
    {
      continue;
    }

    // JPEG SOFn: length, precision, height, width, components.
    if (IsJpegFrameMarker(data[i + 1]) && i + 10 <= size &&
        static_cast<uint64_t>(ReadBigEndian(data + i + 5, 2)) * ReadBigEndian(data + i + 7, 2) *
                std::max<uint32_t>(1, data[i + 9]) >
            DECODE_BUDGET)
    {
      return false;
    }

    // JPEG 2000 SIZ: length, capabilities, image end and origin, tile size and origin, then
    // the number of components.
    if (data[i + 1] == 0x51 && i + 40 <= size)
    {
      // The image end is used without subtracting the origin, so an offset image counts as larger
      // than it is. A 2048 by 2048 image with one component is exactly 4194304 samples and passes;
      // the comparison is strict.
      const uint64_t width = ReadBigEndian(data + i + 6, 4);
      const uint64_t height = ReadBigEndian(data + i + 10, 4);
      const uint64_t components = std::max<uint32_t>(1, ReadBigEndian(data + i + 38, 2));
      if (width * height * components > DECODE_BUDGET)
      {
        return false;
      }
    }
  }
  return true;
}

void ReadWholeImage(const Morvane::ImageAccessor& image)
{
  const size_t rowSize = static_cast<size_t>(image.GetWidth()) * image.GetBytesPerPixel();
  // Checked before any row is read. An image without rows has nothing to read, so its pitch is not
  // judged.
  if (image.GetHeight() > 0 && image.GetPitch() < rowSize)
  {
    fprintf(stderr, "image view of pitch %u narrower than its rows of %zu bytes\n",
            image.GetPitch(), rowSize);
    abort();
  }

  unsigned int sum = 0;
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    const uint8_t* row = static_cast<const uint8_t*>(image.GetConstRow(y));
    for (size_t i = 0; i < rowSize; i++)
    {
      sum += row[i];
    }
  }
  // Keeps the reads from being optimised away.
  volatile unsigned int sink = sum;
  (void)sink;
}

const std::vector<std::vector<std::string>>& GetSeriesFiles()
{
  // The lambda runs once, on the first call, and the returned reference stays valid for later
  // callers.
  static const std::vector<std::vector<std::string>> files = []
  {
    std::vector<std::vector<std::string>> result;
    for (const MorvaneFixtures::SeriesDescription& description : MakeDescriptions())
    {
      const MorvaneFixtures::GeneratedSeries series = MorvaneFixtures::MakeSeries(description);
      std::vector<std::string> bytes;
      for (const MorvaneFixtures::InstanceRecord& instance : series.instances)
      {
        bytes.push_back(instance.bytes);
      }
      result.push_back(bytes);
    }
    return result;
  }();
  return files;
}

Json::Value MakeHostConfiguration()
{
  Json::Value configuration = Json::objectValue;
  configuration["HttpPort"] = 0;
  configuration["HttpThreads"] = 1;
  return configuration;
}

const char* GetPluginPath()
{
  return MORVANE_FUZZ_PLUGIN;
}

// The constructor either completes or aborts on a framework or standard exception, so callers do
// not have to handle a half-built host.
PluginHost& PluginHost::Get()
{
  static PluginHost host;
  return host;
}

PluginHost::PluginHost()
{
  // Comes first so that the start-up messages of the host and the plugin are already discarded.
  SilenceLogging();

  try
  {
    host_.reset(new MorvaneStandin::Host(MakeHostConfiguration()));
    host_->LoadPlugin(GetPluginPath());

    const std::vector<MorvaneFixtures::SeriesDescription> descriptions = MakeDescriptions();
    const std::vector<std::vector<std::string>>& files = GetSeriesFiles();
    for (size_t i = 0; i < files.size(); i++)
    {
      FuzzSeries series;
      series.name = descriptions[i].name;
      for (const std::string& file : files[i])
      {
        const MorvaneStandin::StoreStatus status = host_->StoreInstance(file);
        // Each stored file overwrites the identifier, so the last one stands; this relies on the
        // files of one description belonging to one series.
        series.seriesId = status.series;
        series.instanceIds.push_back(status.instance);
      }
      series_.push_back(series);
    }
  }
  catch (Morvane::MorvaneException& e)
  {
    Fail(std::string(e.What()) + " (" + e.GetDetails() + ")");
  }
  catch (std::exception& e)
  {
    Fail(e.what());
  }
}
}  // namespace MorvaneFuzz
