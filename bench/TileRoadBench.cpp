// The tile road in process: the plugin's routes called through the stand-in host's request
// dispatcher (the routing that HTTP uses, without a socket) on generated slides, each beside
// its reference measured in the same run:
//   - pass-through tiles (stored JPEG asked as JPEG, and the IIIF tile) against the host's own
//     read of the same frame (its raw-frame resource) and against a plain pread of the bytes;
//   - transcoded tiles (JPEG asked as PNG, JPEG 2000 and uncompressed asked as JPEG) against
//     the bare library calls doing the same decoding and encoding;
//   - the pyramid route and the IIIF image information against the host's answer of a small
//     JSON document of its own (the series resource).
// Prints the ratios at the end, with the load average of the machine when each path was measured.
// Every answer is checked once before it is measured.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "bench/BareCodecs.h"
#include "framework/core/Logging.h"
#include "standin/StandinHost.h"
#include "standin/StoredInstance.h"
#include "tests/fixtures/SlideFixtures.h"

namespace
{
// One stored tile of level 0 and the ways of reading it.
struct Tile
{
  std::string tileUri;   // the plugin's tile route
  std::string iiifUri;   // the IIIF tile covering the same stored tile
  std::string frameUri;  // the host's raw frame resource
  std::string stored;    // the frame's bytes, as the generator wrote them
  int fd = -1;           // the file holding them, and where
  off_t offset = 0;
};

struct Slide
{
  MorvaneFixtures::GeneratedSeries series;
  std::string id;
  std::vector<Tile> tiles;
};

// The generated slides, the host that imported them and loaded the plugin.
class TileRoad
{
 public:
  explicit TileRoad(const std::string& folder) : folder_(folder)
  {
    AddSlide("jpeg", MorvaneFixtures::Compression::Jpeg, MorvaneFixtures::Photometric::YbrFull422,
             2048);
    AddSlide("j2k", MorvaneFixtures::Compression::Jpeg2000, MorvaneFixtures::Photometric::Rgb,
             1024);
    AddSlide("raw", MorvaneFixtures::Compression::Raw, MorvaneFixtures::Photometric::Rgb, 1024);

    Json::Value configuration(Json::objectValue);
    configuration["HttpPort"] = 0;
    host_.reset(new MorvaneStandin::Host(configuration));
    host_->ImportFolder(folder_);
    host_->LoadPlugin(MORVANE_BENCH_PLUGIN);

    for (auto& slide : slides_)
    {
      Index(*slide.second);
    }
  }

  ~TileRoad()
  {
    host_.reset();
    for (auto& slide : slides_)
    {
      for (Tile& tile : slide.second->tiles)
      {
        close(tile.fd);
      }
    }
  }

  MorvaneStandin::Host& GetHost() { return *host_; }

  const Slide& GetSlide(const std::string& name) const { return *slides_.at(name); }

 private:
  void AddSlide(const std::string& name, MorvaneFixtures::Compression compression,
                MorvaneFixtures::Photometric photometric, unsigned int size)
  {
    MorvaneFixtures::SeriesDescription description;
    description.name = "bench-" + name;
    description.compression = compression;
    description.photometric = photometric;
    description.width = size;
    description.height = size;
    description.tileWidth = 256;
    description.tileHeight = 256;
    description.levelCount = 3;
    description.keepPixels = false;

    std::unique_ptr<Slide> slide(new Slide);
    slide->series = MorvaneFixtures::WriteSeries(description, folder_ + "/" + name);
    slide->id = MorvaneStandin::StoredInstance::ComputeSeriesId(slide->series.studyInstanceUid,
                                                                slide->series.seriesInstanceUid);
    slides_[name] = std::move(slide);
  }

  // The level-0 tiles, with the host's identifiers and the place of their bytes in the files.
  void Index(Slide& slide)
  {
    for (const MorvaneFixtures::TileRecord& record : slide.series.tiles)
    {
      const MorvaneFixtures::InstanceRecord& instance = slide.series.instances[record.instance];
      if (instance.role != MorvaneFixtures::InstanceRole::Level || record.level != 0)
      {
        continue;
      }

      Tile tile;
      const std::string position = std::to_string(record.column) + "/" + std::to_string(record.row);
      tile.tileUri = "/wsi/tiles/" + slide.id + "/0/" + position;
      tile.iiifUri = "/wsi/iiif/tiles/" + slide.id + "/" + std::to_string(record.column * 256) +
                     "," + std::to_string(record.row * 256) + ",256,256/256,/0/default.jpg";
      tile.frameUri =
          "/instances/" +
          MorvaneStandin::StoredInstance::ComputeInstanceId(
              instance.studyInstanceUid, instance.seriesInstanceUid, instance.sopInstanceUid) +
          "/frames/" + std::to_string(record.frame) + "/raw";
      tile.stored = record.stored;

      const size_t offset = instance.bytes.find(record.stored);
      tile.fd = open(instance.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (offset == std::string::npos || tile.fd < 0)
      {
        throw std::runtime_error("cannot locate a stored frame in " + instance.path);
      }
      tile.offset = static_cast<off_t>(offset);
      slide.tiles.push_back(tile);
    }
    if (slide.tiles.empty())
    {
      throw std::runtime_error("no level-0 tile in " + slide.series.description.name);
    }
  }

  std::string folder_;
  std::map<std::string, std::unique_ptr<Slide>> slides_;
  std::unique_ptr<MorvaneStandin::Host> host_;
};

TileRoad* road_ = nullptr;

MorvaneStandin::HttpHeaders Accept(const char* type)
{
  MorvaneStandin::HttpHeaders headers;
  headers["accept"] = type;
  return headers;
}

// One request through the host's dispatcher; measured requests must succeed.
MorvaneStandin::HttpAnswer Get(const std::string& uri,
                               const MorvaneStandin::HttpHeaders& headers = {})
{
  return road_->GetHost().Handle(Morvane::HttpMethod_Get, uri, headers);
}

void Check(bool condition, const std::string& what)
{
  if (!condition)
  {
    throw std::runtime_error(what);
  }
}

void CheckAnswer(const MorvaneStandin::HttpAnswer& answer, const std::string& uri, const char* type)
{
  Check(answer.status == 200 && answer.contentType == type,
        uri + " answered " + std::to_string(answer.status) + " " + answer.contentType);
}

// ---------------------------------------------------------------------------------------------
// The measured paths. Each walks the tiles of its slide in turn.

void RouteBenchmark(benchmark::State& state, const std::string& slideName, std::string Tile::*uri,
                    const char* accept)
{
  const Slide& slide = road_->GetSlide(slideName);
  const MorvaneStandin::HttpHeaders headers = Accept(accept);
  size_t i = 0;
  for (auto _ : state)
  {
    const MorvaneStandin::HttpAnswer answer = Get(slide.tiles[i].*uri, headers);
    benchmark::DoNotOptimize(answer.body.data());
    i = (i + 1) % slide.tiles.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void HostFrameRead(benchmark::State& state)
{
  const Slide& slide = road_->GetSlide("jpeg");
  size_t i = 0;
  for (auto _ : state)
  {
    const MorvaneStandin::HttpAnswer answer = Get(slide.tiles[i].frameUri);
    benchmark::DoNotOptimize(answer.body.data());
    i = (i + 1) % slide.tiles.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// The bytes of a frame read into a new buffer, as any reader that hands them out does.
void PlainRead(benchmark::State& state)
{
  const Slide& slide = road_->GetSlide("jpeg");
  size_t i = 0;
  for (auto _ : state)
  {
    const Tile& tile = slide.tiles[i];
    char* buffer = static_cast<char*>(malloc(tile.stored.size()));
    const ssize_t count = pread(tile.fd, buffer, tile.stored.size(), tile.offset);
    Check(count == static_cast<ssize_t>(tile.stored.size()), "short read");
    benchmark::DoNotOptimize(buffer);
    free(buffer);
    i = (i + 1) % slide.tiles.size();
  }
  state.SetItemsProcessed(state.iterations());
}

enum class Bare
{
  JpegToPng,
  Jpeg2000ToJpeg,
  RawToJpeg
};

void BareTranscoding(benchmark::State& state, const std::string& slideName, Bare pair)
{
  const Slide& slide = road_->GetSlide(slideName);
  MorvaneBench::BarePixels pixels;
  std::string encoded;
  size_t i = 0;
  for (auto _ : state)
  {
    const Tile& tile = slide.tiles[i];
    switch (pair)
    {
      case Bare::JpegToPng:
        MorvaneBench::BareDecodeJpeg(pixels, tile.stored);
        MorvaneBench::BareEncodePng(encoded, pixels.data.data(), pixels.width, pixels.height,
                                    pixels.components);
        break;
      case Bare::Jpeg2000ToJpeg:
        MorvaneBench::BareDecodeJpeg2000(pixels, tile.stored);
        MorvaneBench::BareEncodeJpeg(encoded, pixels.data.data(), pixels.width, pixels.height,
                                     pixels.components, 90);
        break;
      case Bare::RawToJpeg:
        MorvaneBench::BareEncodeJpeg(encoded, tile.stored.data(), 256, 256, 3, 90);
        break;
    }
    benchmark::DoNotOptimize(encoded.data());
    i = (i + 1) % slide.tiles.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void DocumentBenchmark(benchmark::State& state, const std::string& uri)
{
  for (auto _ : state)
  {
    const MorvaneStandin::HttpAnswer answer = Get(uri);
    benchmark::DoNotOptimize(answer.body.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------------------------------------

// Every measured request answers what it should, once, before anything is measured: a
// benchmark of an error answer would measure nothing.
void CheckRoutes()
{
  const Slide& jpeg = road_->GetSlide("jpeg");
  for (const Tile& tile : jpeg.tiles)
  {
    MorvaneStandin::HttpAnswer answer = Get(tile.tileUri, Accept("image/jpeg"));
    CheckAnswer(answer, tile.tileUri, "image/jpeg");
    Check(answer.body == tile.stored, tile.tileUri + " did not pass the stored bytes through");
    answer = Get(tile.iiifUri, Accept("image/jpeg"));
    CheckAnswer(answer, tile.iiifUri, "image/jpeg");
    Check(answer.body == tile.stored, tile.iiifUri + " did not pass the stored bytes through");
    answer = Get(tile.frameUri);
    Check(answer.status == 200 && answer.body == tile.stored, tile.frameUri + " is not the frame");
    CheckAnswer(Get(tile.tileUri, Accept("image/png")), tile.tileUri, "image/png");
  }
  for (const char* name : {"j2k", "raw"})
  {
    for (const Tile& tile : road_->GetSlide(name).tiles)
    {
      CheckAnswer(Get(tile.tileUri, Accept("image/jpeg")), tile.tileUri, "image/jpeg");
    }
  }
  for (const std::string& uri : {"/wsi/pyramids/" + jpeg.id,
                                 "/wsi/iiif/tiles/" + jpeg.id + "/info.json", "/series/" + jpeg.id})
  {
    CheckAnswer(Get(uri), uri, "application/json");
  }
}

// The load averages over 1, 5 and 15 minutes: figures taken on a busy machine say so beside them.
std::string LoadAverage()
{
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Ratio
{
  const char* path;
  const char* measured;
  const char* reference;
  const char* target;
};

const Ratio RATIOS_[] = {
    {"pass-through", "pass-through/tile route", "pass-through/host frame read", "at most 1.5"},
    {"pass-through", "pass-through/tile route", "pass-through/pread", ""},
    {"IIIF tile (pass-through)", "IIIF tile/route", "pass-through/host frame read", "at most 2"},
    {"JPEG to PNG", "JPEG to PNG/tile route", "JPEG to PNG/bare calls", "at most 1.3"},
    {"JPEG 2000 to JPEG", "JPEG 2000 to JPEG/tile route", "JPEG 2000 to JPEG/bare calls",
     "at most 1.3"},
    {"raw to JPEG", "raw to JPEG/tile route", "raw to JPEG/bare calls", "at most 1.3"},
    {"pyramid", "pyramid/route", "host series resource", ""},
    {"IIIF image information", "IIIF image information/route", "host series resource", ""},
};

// Keeps the time per iteration of every path (the median of its repetitions when there are
// some), then prints the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
 public:
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
    {
      if (run.error_occurred)
      {
        continue;
      }
      // With repetitions, the median of each path: on a busy machine one repetition can fall
      // on a burst of other work.
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
      {
        medians_[name] = run.GetAdjustedRealTime();
        loads_[name] = LoadAverage();
      }
      else if (run.run_type == Run::RT_Iteration && medians_.count(name) == 0)
      {
        times_[name] = run.GetAdjustedRealTime();
        loads_[name] = LoadAverage();
      }
    }
  }

  void PrintRatios() const
  {
    printf(
        "\nRatios measured in this run (time of the path / time of its reference%s), with the\n"
        "load average at the end of the path's measurement (load average now: %s)\n",
        medians_.empty() ? "" : ", medians of the repetitions", LoadAverage().c_str());
    printf("%-26s %-30s %-30s %7s  %-12s %s\n", "path", "measured", "reference", "ratio", "target",
           "load average");
    for (const Ratio& ratio : RATIOS_)
    {
      const double measured = GetTime(ratio.measured);
      const double reference = GetTime(ratio.reference);
      if (measured <= 0 || reference <= 0)
      {
        continue;
      }
      printf("%-26s %-30s %-30s %7.2f  %-12s %s\n", ratio.path, ratio.measured, ratio.reference,
             measured / reference, ratio.target, loads_.at(ratio.measured).c_str());
    }
  }

 private:
  // The median when there were repetitions, else the one run; 0 when the path did not run.
  double GetTime(const std::string& name) const
  {
    auto median = medians_.find(name);
    if (median != medians_.end())
    {
      return median->second;
    }
    auto time = times_.find(name);
    return time == times_.end() ? 0 : time->second;
  }

  std::map<std::string, double> medians_;
  std::map<std::string, double> times_;
  std::map<std::string, std::string> loads_;
};

void Register(const std::string& name, std::function<void(benchmark::State&)> function)
{
  benchmark::RegisterBenchmark(name.c_str(),
                               [function](benchmark::State& state) { function(state); })
      ->Unit(benchmark::kMicrosecond);
}

void RegisterAll()
{
  using std::placeholders::_1;
  const std::string jpeg = road_->GetSlide("jpeg").id;

  Register("pass-through/tile route",
           std::bind(RouteBenchmark, _1, "jpeg", &Tile::tileUri, "image/jpeg"));
  Register("pass-through/host frame read", HostFrameRead);
  Register("pass-through/pread", PlainRead);
  Register("IIIF tile/route", std::bind(RouteBenchmark, _1, "jpeg", &Tile::iiifUri, "image/jpeg"));

  Register("JPEG to PNG/tile route",
           std::bind(RouteBenchmark, _1, "jpeg", &Tile::tileUri, "image/png"));
  Register("JPEG to PNG/bare calls", std::bind(BareTranscoding, _1, "jpeg", Bare::JpegToPng));
  Register("JPEG 2000 to JPEG/tile route",
           std::bind(RouteBenchmark, _1, "j2k", &Tile::tileUri, "image/jpeg"));
  Register("JPEG 2000 to JPEG/bare calls",
           std::bind(BareTranscoding, _1, "j2k", Bare::Jpeg2000ToJpeg));
  Register("raw to JPEG/tile route",
           std::bind(RouteBenchmark, _1, "raw", &Tile::tileUri, "image/jpeg"));
  Register("raw to JPEG/bare calls", std::bind(BareTranscoding, _1, "raw", Bare::RawToJpeg));

  Register("pyramid/route", std::bind(DocumentBenchmark, _1, "/wsi/pyramids/" + jpeg));
  Register("IIIF image information/route",
           std::bind(DocumentBenchmark, _1, "/wsi/iiif/tiles/" + jpeg + "/info.json"));
  Register("host series resource", std::bind(DocumentBenchmark, _1, "/series/" + jpeg));
}
}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  Morvane::Logging::Initialize();

  char folder[] = "/tmp/morvane-tile-road.XXXXXX";
  if (mkdtemp(folder) == nullptr)
  {
    perror("mkdtemp");
    return 1;
  }

  int status = 0;
  try
  {
    TileRoad road(folder);
    road_ = &road;
    CheckRoutes();
    RegisterAll();

    RatioReporter reporter;
    printf("Load average before the runs: %s\n", LoadAverage().c_str());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    road_ = nullptr;
  }
  catch (std::exception& e)
  {
    fprintf(stderr, "tile road benchmark: %s\n", e.what());
    status = 1;
  }
  catch (Morvane::MorvaneException& e)
  {
    fprintf(stderr, "tile road benchmark: %s\n", e.What());
    status = 1;
  }

  boost::system::error_code ignored;
  boost::filesystem::remove_all(folder, ignored);
  benchmark::Shutdown();
  Morvane::Logging::Finalize();
  return status;
}
