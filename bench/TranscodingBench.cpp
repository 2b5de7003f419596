// Transcoding of tiles as the tile road does it (decode, then re-encode),
// measured beside the bare library calls doing the same work, in the same
// run. Prints, for every pair and tile size, the ratio of our time to the
// bare time.

#include <benchmark/benchmark.h>

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>

#include "framework/images/Image.h"
#include "wsi/ImageToolbox.h"

namespace
{
// ---------------------------------------------------------------------------
// Tiles: a smooth, stained-tissue-like texture with a little noise, so that
// the codecs see realistic content.

std::string MakeRawTile(unsigned int size)
{
  std::string raw(size * size * 3, '\0');
  uint32_t seed = 1234;
  for (unsigned int y = 0; y < size; y++)
  {
    for (unsigned int x = 0; x < size; x++)
    {
      seed = seed * 1103515245u + 12345u;
      const float noise = static_cast<float>((seed >> 24) % 16);
      const float cells = 40.0f * (std::sin(x * 0.11f) * std::cos(y * 0.07f) + 1.0f);
      uint8_t* p = reinterpret_cast<uint8_t*>(&raw[3 * (y * size + x)]);
      p[0] = static_cast<uint8_t>(std::min(255.0f, 150.0f + cells * 0.8f + noise));
      p[1] = static_cast<uint8_t>(std::min(255.0f, 90.0f + cells * 0.5f + noise));
      p[2] = static_cast<uint8_t>(std::min(255.0f, 160.0f + cells * 0.9f + noise));
    }
  }
  return raw;
}

struct Fixture
{
  std::string raw;
  std::string jpeg;
  std::string jpeg2000;
};

const Fixture& GetFixture(unsigned int size)
{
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
// The bare library calls. Errors abort the benchmark: the inputs are valid.

struct BareJpegError
{
  jpeg_error_mgr pub;
  jmp_buf buffer;
};

void BareJpegErrorExit(j_common_ptr cinfo)
{
  longjmp(reinterpret_cast<BareJpegError*>(cinfo->err)->buffer, 1);
}

void BareJpegDecode(std::vector<uint8_t>& pixels, unsigned int& width, unsigned int& height,
                    const std::string& jpeg)
{
  jpeg_decompress_struct cinfo;
  BareJpegError error;
  cinfo.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = BareJpegErrorExit;
  if (setjmp(error.buffer))
  {
    abort();
  }

  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  width = cinfo.output_width;
  height = cinfo.output_height;
  const size_t pitch = width * cinfo.output_components;
  pixels.resize(pitch * height);
  while (cinfo.output_scanline < cinfo.output_height)
  {
    JSAMPROW row = &pixels[cinfo.output_scanline * pitch];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

void BareJpegEncode(std::string& target, const uint8_t* pixels, unsigned int width,
                    unsigned int height)
{
  jpeg_compress_struct cinfo;
  BareJpegError error;
  cinfo.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = BareJpegErrorExit;
  if (setjmp(error.buffer))
  {
    abort();
  }

  unsigned char* output = nullptr;
  unsigned long size = 0;
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &output, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPROW> rows(height);
  for (unsigned int y = 0; y < height; y++)
  {
    rows[y] = const_cast<uint8_t*>(pixels) + y * width * 3;
  }
  jpeg_write_scanlines(&cinfo, rows.data(), height);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  target.assign(reinterpret_cast<const char*>(output), size);
  free(output);
}

void BarePngWrite(png_structp png, png_bytep data, png_size_t length)
{
  reinterpret_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

void BarePngEncode(std::string& target, const uint8_t* pixels, unsigned int width,
                   unsigned int height)
{
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)))
  {
    abort();
  }

  target.clear();
  png_set_write_fn(png, &target, BarePngWrite, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_bytep> rows(height);
  for (unsigned int y = 0; y < height; y++)
  {
    rows[y] = const_cast<uint8_t*>(pixels) + y * width * 3;
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

struct BareJ2kInput
{
  const uint8_t* data;
  size_t size;
  size_t position;
};

OPJ_SIZE_T BareJ2kRead(void* buffer, OPJ_SIZE_T count, void* user)
{
  BareJ2kInput& input = *reinterpret_cast<BareJ2kInput*>(user);
  if (input.position >= input.size)
  {
    return static_cast<OPJ_SIZE_T>(-1);
  }
  const size_t n = std::min<size_t>(count, input.size - input.position);
  memcpy(buffer, input.data + input.position, n);
  input.position += n;
  return n;
}

OPJ_OFF_T BareJ2kSkip(OPJ_OFF_T count, void* user)
{
  BareJ2kInput& input = *reinterpret_cast<BareJ2kInput*>(user);
  const size_t n = std::min<size_t>(count, input.size - input.position);
  input.position += n;
  return n;
}

OPJ_BOOL BareJ2kSeek(OPJ_OFF_T offset, void* user)
{
  BareJ2kInput& input = *reinterpret_cast<BareJ2kInput*>(user);
  input.position = std::min<size_t>(offset, input.size);
  return OPJ_TRUE;
}

void BareJ2kDecode(std::vector<uint8_t>& pixels, unsigned int& width, unsigned int& height,
                   const std::string& j2k)
{
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_setup_decoder(codec, &parameters);

  BareJ2kInput input = {reinterpret_cast<const uint8_t*>(j2k.data()), j2k.size(), 0};
  opj_stream_t* stream = opj_stream_create(j2k.size(), OPJ_TRUE);
  opj_stream_set_user_data(stream, &input, nullptr);
  opj_stream_set_user_data_length(stream, j2k.size());
  opj_stream_set_read_function(stream, BareJ2kRead);
  opj_stream_set_skip_function(stream, BareJ2kSkip);
  opj_stream_set_seek_function(stream, BareJ2kSeek);

  opj_image_t* image = nullptr;
  if (!opj_read_header(stream, codec, &image) || !opj_decode(codec, stream, image) ||
      !opj_end_decompress(codec, stream))
  {
    abort();
  }

  width = image->x1 - image->x0;
  height = image->y1 - image->y0;
  pixels.resize(width * height * 3);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; i++)
  {
    pixels[3 * i] = static_cast<uint8_t>(image->comps[0].data[i]);
    pixels[3 * i + 1] = static_cast<uint8_t>(image->comps[1].data[i]);
    pixels[3 * i + 2] = static_cast<uint8_t>(image->comps[2].data[i]);
  }

  opj_image_destroy(image);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
}

OPJ_SIZE_T BareJ2kWrite(void* data, OPJ_SIZE_T count, void* user)
{
  reinterpret_cast<std::string*>(user)->append(reinterpret_cast<const char*>(data), count);
  return count;
}

void BareJ2kEncode(std::string& target, const uint8_t* pixels, unsigned int width,
                   unsigned int height)
{
  opj_image_cmptparm_t components[3];
  memset(components, 0, sizeof(components));
  for (int c = 0; c < 3; c++)
  {
    components[c].dx = 1;
    components[c].dy = 1;
    components[c].w = width;
    components[c].h = height;
    components[c].prec = 8;
  }

  opj_image_t* image = opj_image_create(3, components, OPJ_CLRSPC_SRGB);
  image->x1 = width;
  image->y1 = height;
  for (size_t i = 0; i < static_cast<size_t>(width) * height; i++)
  {
    image->comps[0].data[i] = pixels[3 * i];
    image->comps[1].data[i] = pixels[3 * i + 1];
    image->comps[2].data[i] = pixels[3 * i + 2];
  }

  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  char comment[] = "";
  parameters.cp_comment = comment;
  parameters.cp_disto_alloc = 1;
  parameters.tcp_numlayers = 1;
  parameters.tcp_rates[0] = 0;

  target.clear();
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &parameters, image);
  opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
  opj_stream_set_user_data(stream, &target, nullptr);
  opj_stream_set_write_function(stream, BareJ2kWrite);
  if (!opj_start_compress(codec, image, stream) || !opj_encode(codec, stream) ||
      !opj_end_compress(codec, stream))
  {
    abort();
  }

  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
}

// ---------------------------------------------------------------------------
// The pairs of the tile road.

enum Pair
{
  Pair_JpegToPng,
  Pair_JpegToJpeg2000,
  Pair_Jpeg2000ToJpeg,
  Pair_RawToPng,
  Pair_RawToJpeg,
  Pair_RawToJpeg2000
};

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

void Ours(benchmark::State& state, Pair pair)
{
  const unsigned int size = static_cast<unsigned int>(state.range(0));
  const Fixture& f = GetFixture(size);
  std::string target;

  for (auto _ : state)
  {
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
    benchmark::DoNotOptimize(target.data());
  }
}

void Bare(benchmark::State& state, Pair pair)
{
  const unsigned int size = static_cast<unsigned int>(state.range(0));
  const Fixture& f = GetFixture(size);
  std::string target;
  std::vector<uint8_t> pixels;

  for (auto _ : state)
  {
    unsigned int width = size, height = size;
    const uint8_t* source;
    switch (pair)
    {
      case Pair_JpegToPng:
      case Pair_JpegToJpeg2000:
        BareJpegDecode(pixels, width, height, f.jpeg);
        source = pixels.data();
        break;
      case Pair_Jpeg2000ToJpeg:
        BareJ2kDecode(pixels, width, height, f.jpeg2000);
        source = pixels.data();
        break;
      default:
        // The bare path encodes the stored bytes in place.
        source = reinterpret_cast<const uint8_t*>(f.raw.data());
        break;
    }

    switch (TargetOf(pair))
    {
      case MorvaneWSI::ImageCompression_Png:
        BarePngEncode(target, source, width, height);
        break;
      case MorvaneWSI::ImageCompression_Jpeg2000:
        BareJ2kEncode(target, source, width, height);
        break;
      default:
        BareJpegEncode(target, source, width, height);
        break;
    }
    benchmark::DoNotOptimize(target.data());
  }
}

const Pair PAIRS_[] = {Pair_JpegToPng, Pair_JpegToJpeg2000, Pair_Jpeg2000ToJpeg,
                       Pair_RawToPng,  Pair_RawToJpeg,      Pair_RawToJpeg2000};

std::string Name(Pair pair, const char* path)
{
  return std::string(PairName(pair)) + "/" + path;
}

// Keeps the time per iteration of every run, then prints the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
 public:
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
    {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
      {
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
        const std::string suffix = "/" + std::to_string(size);
        auto ours = times_.find(Name(pair, "ours") + suffix);
        auto bare = times_.find(Name(pair, "bare") + suffix);
        if (ours != times_.end() && bare != times_.end() && bare->second > 0)
        {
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

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
