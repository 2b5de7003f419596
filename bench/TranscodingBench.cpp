// Transcoding of tiles as the tile road does it (decode, then re-encode),
// measured beside the bare library calls doing the same work, in the same
// run. Prints, for every pair and tile size, the ratio of our time to the
// bare time.

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BareCodecs.h"
#include "framework/images/Image.h"
#include "wsi/ImageToolbox.h"

namespace
{
// ---------------------------------------------------------------------------
// Tiles: a smooth, stained-tissue-like texture with a little noise, so that
// the codecs see realistic content.

std::string MakeRawTile(unsigned int size)
{
  // Three interleaved bytes per pixel and no padding between rows, so a tile of 256 takes 196608
  // bytes.
  std::string raw(size * size * 3, '\0');
  // A constant seed makes the tile of a given size identical in every run, so timings from
  // different runs compare the same work.
  uint32_t seed = 1234;
  for (unsigned int y = 0; y < size; y++)
  {
    for (unsigned int x = 0; x < size; x++)
    {
      // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The noise is taken
      // from the top byte because the low bits of such a sequence repeat after very few steps.
      seed = seed * 1103515245u + 12345u;
      const float noise = static_cast<float>((seed >> 24) % 16);
      // The product of sine and cosine lies in [-1, 1], so cells stays between 0 and 80 and varies
      // slowly across the tile.
      const float cells = 40.0f * (std::sin(x * 0.11f) * std::cos(y * 0.07f) + 1.0f);
      uint8_t* p = reinterpret_cast<uint8_t*>(&raw[3 * (y * size + x)]);
      // With cells at 80 and noise at 15, the three channels reach 229, 145 and 247. The clamp to
      // 255 thus only matters if the constants are raised, when it keeps the conversion to a byte
      // in range.
      p[0] = static_cast<uint8_t>(std::min(255.0f, 150.0f + cells * 0.8f + noise));
      p[1] = static_cast<uint8_t>(std::min(255.0f, 90.0f + cells * 0.5f + noise));
      p[2] = static_cast<uint8_t>(std::min(255.0f, 160.0f + cells * 0.9f + noise));
    }
  }
  return raw;
}

// One tile in its three source forms. Both compressed forms are encoded from the pixels in raw, so
// all pairs of one size work on the same picture.
struct Fixture
{
  std::string raw;
  std::string jpeg;
  std::string jpeg2000;
};

// Builds the tile of a size on first request and keeps it until the program ends, so Ours() and
// Bare() read the very same bytes. The cache has no lock; the benchmarks are registered without
// extra threads.
const Fixture& GetFixture(unsigned int size)
{
  // A map never moves its elements on insertion, so a reference returned for 256 stays valid when
  // 512 is added.
  static std::map<unsigned int, Fixture> fixtures;
  auto found = fixtures.find(size);
  if (found == fixtures.end())
  {
    Fixture f;
    f.raw = MakeRawTile(size);
    std::unique_ptr<Morvane::Image> image(
        MorvaneWSI::ImageToolbox::DecodeRawTile(f.raw, Morvane::PixelFormat_RGB24, size, size));
    MorvaneWSI::ImageToolbox::EncodeTile(f.jpeg, *image, MorvaneWSI::ImageCompression_Jpeg, 90);
    MorvaneWSI::ImageToolbox::EncodeTile(f.jpeg2000, *image, MorvaneWSI::ImageCompression_Jpeg2000,
                                         90);
    found = fixtures.emplace(size, f).first;
  }
  return found->second;
}

// ---------------------------------------------------------------------------
// The pairs of the tile road.

enum Pair
{
  // Each name gives the source, then the target. The switches below send some pairs to their
  // default branch, so a new pair needs checking in each of them.
  Pair_JpegToPng,
  Pair_JpegToJpeg2000,
  Pair_Jpeg2000ToJpeg,
  Pair_RawToPng,
  Pair_RawToJpeg,
  Pair_RawToJpeg2000
};

// The label serves both as table row and as part of the benchmark name under which times are
// looked up, so two pairs must not share one.
const char* PairName(Pair pair)
{
  switch (pair)
  {
    case Pair_JpegToPng:
      return "JPEG to PNG";
    case Pair_JpegToJpeg2000:
      return "JPEG to JPEG 2000";
    case Pair_Jpeg2000ToJpeg:
      return "JPEG 2000 to JPEG";
    case Pair_RawToPng:
      return "raw to PNG";
    case Pair_RawToJpeg:
      return "raw to JPEG";
    default:
      return "raw to JPEG 2000";
  }
}

// Both paths take their output format from here, which keeps the two sides of a ratio on the same
// target. The default covers the two pairs that end in JPEG.
MorvaneWSI::ImageCompression TargetOf(Pair pair)
{
  switch (pair)
  {
    case Pair_JpegToPng:
    case Pair_RawToPng:
      return MorvaneWSI::ImageCompression_Png;
    case Pair_JpegToJpeg2000:
    case Pair_RawToJpeg2000:
      return MorvaneWSI::ImageCompression_Jpeg2000;
    default:
      return MorvaneWSI::ImageCompression_Jpeg;
  }
}

// Times one decode and one encode through ImageToolbox per iteration.
void Ours(benchmark::State& state, Pair pair)
{
  // The tile size given to Arg() at registration.
  const unsigned int size = static_cast<unsigned int>(state.range(0));
  // Fetched before the loop, since only the loop is timed and building a fixture includes two
  // encodings.
  const Fixture& f = GetFixture(size);
  std::string target;

  for (auto _ : state)
  {
    // Owned by the iteration, so releasing the decoded image is part of the measured time.
    std::unique_ptr<Morvane::ImageAccessor> image;
    switch (pair)
    {
      case Pair_JpegToPng:
      case Pair_JpegToJpeg2000:
        image.reset(
            MorvaneWSI::ImageToolbox::DecodeTile(f.jpeg, MorvaneWSI::ImageCompression_Jpeg));
        break;
      case Pair_Jpeg2000ToJpeg:
        image.reset(MorvaneWSI::ImageToolbox::DecodeTile(f.jpeg2000,
                                                         MorvaneWSI::ImageCompression_Jpeg2000));
        break;
      default:
        image.reset(
            MorvaneWSI::ImageToolbox::DecodeRawTile(f.raw, Morvane::PixelFormat_RGB24, size, size));
        break;
    }
    MorvaneWSI::ImageToolbox::EncodeTile(target, *image, TargetOf(pair), 90);
    // Makes the result count as used, so that the compiler cannot drop the work that produced it.
    benchmark::DoNotOptimize(target.data());
  }
}

// The counterpart of Ours(): same fixture, same pairs and same targets, but through the Bare
// functions.
void Bare(benchmark::State& state, Pair pair)
{
  const unsigned int size = static_cast<unsigned int>(state.range(0));
  const Fixture& f = GetFixture(size);
  std::string target;
  // Lives outside the loop because source may point into it until the encoding is done.
  MorvaneBench::BarePixels decoded;

  for (auto _ : state)
  {
    // Borrowed, never freed here: it points either into decoded or into the fixture.
    const void* source;
    switch (pair)
    {
      case Pair_JpegToPng:
      case Pair_JpegToJpeg2000:
        MorvaneBench::BareDecodeJpeg(decoded, f.jpeg);
        source = decoded.data.data();
        break;
      case Pair_Jpeg2000ToJpeg:
        MorvaneBench::BareDecodeJpeg2000(decoded, f.jpeg2000);
        source = decoded.data.data();
        break;
      default:
        // The bare path encodes the stored bytes in place.
        source = f.raw.data();
        break;
    }

    // The encoders get the fixture's dimensions and 3 channels, not values read back from decoded.
    switch (TargetOf(pair))
    {
      case MorvaneWSI::ImageCompression_Png:
        MorvaneBench::BareEncodePng(target, source, size, size, 3);
        break;
      case MorvaneWSI::ImageCompression_Jpeg2000:
        MorvaneBench::BareEncodeJpeg2000(target, source, size, size, 3);
        break;
      default:
        MorvaneBench::BareEncodeJpeg(target, source, size, size, 3, 90);
        break;
    }
    benchmark::DoNotOptimize(target.data());
  }
}

// Gives the order of registration as well as the order of the rows in the final table.
const Pair PAIRS_[] = {Pair_JpegToPng, Pair_JpegToJpeg2000, Pair_Jpeg2000ToJpeg,
                       Pair_RawToPng,  Pair_RawToJpeg,      Pair_RawToJpeg2000};

// Yields for instance "JPEG to PNG/ours"; the library then appends the argument, as in "JPEG to
// PNG/ours/256".
std::string Name(Pair pair, const char* path)
{
  return std::string(PairName(pair)) + "/" + path;
}

// Keeps the time per iteration of every run, then prints the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
 public:
  // Colour codes are used only when stdout is a terminal, so redirected output stays plain text.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
    {
      // Skips aggregates such as mean or median, and failed runs, which have no usable time.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
      {
        // A later run of the same name replaces the earlier time, so with repetitions the last one
        // counts.
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }

  void PrintRatios() const
  {
    printf("\nRatio of our path to the bare library calls (target: at most 1.3)\n");
    printf("%-20s %10s %10s\n", "pair", "256x256", "512x512");
    for (Pair pair : PAIRS_)
    {
      printf("%-20s", PairName(pair));
      for (int size : {256, 512})
      {
        // Must match the suffix the library derives from Arg(), or the lookups find nothing.
        const std::string suffix = "/" + std::to_string(size);
        auto ours = times_.find(Name(pair, "ours") + suffix);
        auto bare = times_.find(Name(pair, "bare") + suffix);
        // A benchmark excluded by a filter or failed has no entry and shows as a dash; the test
        // for a positive time avoids dividing by zero.
        if (ours != times_.end() && bare != times_.end() && bare->second > 0)
        {
          // Both times use the same unit, so it cancels out: 2.6 against 2.0 prints 1.300.
          printf(" %10.3f", ours->second / bare->second);
        }
        else
        {
          printf(" %10s", "-");
        }
      }
      printf("\n");
    }
  }

 private:
  // Real time per iteration, keyed by the full benchmark name.
  std::map<std::string, double> times_;
};
}  // namespace

int main(int argc, char** argv)
{
  for (Pair pair : PAIRS_)
  {
    for (int size : {256, 512})
    {
      // Each of our runs sits beside its bare counterpart.
      benchmark::RegisterBenchmark(Name(pair, "ours").c_str(), Ours, pair)->Arg(size);
      benchmark::RegisterBenchmark(Name(pair, "bare").c_str(), Bare, pair)->Arg(size);
    }
  }

  // Consumes the library's own options, such as a filter, so it has to come before the run.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Valid only after the run, which fills the reporter's times.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
