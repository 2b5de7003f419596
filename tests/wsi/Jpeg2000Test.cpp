/*
 * Exercises the JPEG 2000 reader and writer against each other and against streams built with
 * OpenJPEG directly. Encode() goes through the project's writer, while MakeStream() drives the
 * library through the three Output callbacks to obtain JP2 files, subsampled chroma and layouts
 * the reader refuses. Samples follow simple formulas or FillNoise(), so expected pixels are
 * recomputed instead of being stored. Failures are compared by error code through CodeOf(), and
 * the last test repeats the round trip on several threads.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openjpeg.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/TemporaryFile.h"
#include "framework/images/Image.h"
#include "wsi/Jpeg2000Reader.h"
#include "wsi/Jpeg2000Writer.h"
#include "tests/common/ImageTestSupport.h"

using namespace MorvaneWSI;
using Morvane::ErrorCode;
using Morvane::Image;
using Morvane::ImageAccessor;
using Morvane::MorvaneException;

using MorvaneTests::CodeOf;
using MorvaneTests::FillNoise;
using MorvaneTests::SamePixels;

namespace
{
// Smooth content for the lossy test. The cast wraps modulo 256: at x = 63, y = 63, c = 2 the sum
// is 63 + 126 + 80 = 269, stored as 13.
void FillGradient(ImageAccessor& image)
{
  const unsigned int channels = image.GetBytesPerPixel();
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    uint8_t* p = reinterpret_cast<uint8_t*>(image.GetRow(y));
    for (unsigned int x = 0; x < image.GetWidth(); x++)
    {
      for (unsigned int c = 0; c < channels; c++)
      {
        p[x * channels + c] = static_cast<uint8_t>(x + 2 * y + 40 * c);
      }
    }
  }
}

std::string Encode(const ImageAccessor& image, bool lossless)
{
  // A new writer per call means no encoder object is shared, which the concurrent test relies on
  // when several threads call this function.
  Jpeg2000Writer writer(lossless);
  std::string s;
  Morvane::IImageWriter::WriteToMemory(writer, s, image);
  return s;
}

// A seekable output, since the library goes back to finish the boxes of a JP2 file.
struct Output
{
  std::string data;
  // Next byte to write. After a seek it may lie before the end of data, so it must not be replaced
  // by data.size().
  size_t position = 0;
};

OPJ_SIZE_T WriteToOutput(void* data, OPJ_SIZE_T count, void* user)
{
  Output& output = *reinterpret_cast<Output*>(user);
  // The buffer grows when a write runs past its end and is otherwise overwritten in place. With
  // 100 bytes held, writing 4 at position 10 leaves the size at 100 and the position at 14, which
  // is what patching a box length needs.
  if (output.data.size() < output.position + count)
  {
    output.data.resize(output.position + count);
  }
  memcpy(&output.data[output.position], data, count);
  output.position += count;
  return count;
}

OPJ_OFF_T SkipInOutput(OPJ_OFF_T count, void* user)
{
  // Moves the position without touching the data. If it ends up beyond the buffer, the next write
  // resizes the string and the gap is filled with zero bytes.
  reinterpret_cast<Output*>(user)->position += count;
  return count;
}

OPJ_BOOL SeekInOutput(OPJ_OFF_T offset, void* user)
{
  // The offset is absolute, counted from the start of the output, unlike the relative count given
  // to SkipInOutput().
  reinterpret_cast<Output*>(user)->position = offset;
  return OPJ_TRUE;
}

// Layout of a stream made with the bare library, to reach the cases that
// the writer never produces.
struct Layout
{
  // The defaults describe a plain 8-bit RGB codestream that the reader accepts, so a test changes
  // just the fields it is about.
  unsigned int components = 3;
  unsigned int precision = 8;
  bool isSigned = false;
  unsigned int chromaSubsampling = 1;  // of components 1 and 2
  unsigned int offset = 0;             // of the image's origin
  OPJ_CODEC_FORMAT codec = OPJ_CODEC_J2K;
};

// Component c holds the sample (x + 3 y + 50 c) modulo 2^precision.
std::string MakeStream(const Layout& layout, unsigned int width, unsigned int height)
{
  std::vector<opj_image_cmptparm_t> parameters(layout.components);
  for (unsigned int c = 0; c < layout.components; c++)
  {
    memset(&parameters[c], 0, sizeof(opj_image_cmptparm_t));
    // Component 0 keeps full resolution. With a subsampling of 2, a 16 x 8 image gets chroma
    // planes of 8 x 4; the division truncates, so width and height should be multiples of the
    // factor.
    const unsigned int d = (c == 0 ? 1 : layout.chromaSubsampling);
    parameters[c].dx = d;
    parameters[c].dy = d;
    parameters[c].w = width / d;
    parameters[c].h = height / d;
    // The origin is given both here and on the image below, so that the components and the image
    // area start at the same point of the reference grid.
    parameters[c].x0 = layout.offset;
    parameters[c].y0 = layout.offset;
    parameters[c].prec = layout.precision;
    parameters[c].sgnd = layout.isSigned ? 1 : 0;
  }

  // The library allocates the sample planes from the w and h set above, so those must be final
  // before this call.
  opj_image_t* image = opj_image_create(layout.components, parameters.data(),
                                        layout.components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  image->x0 = layout.offset;
  image->y0 = layout.offset;
  // x1 and y1 are exclusive ends, not sizes: an offset of 8 with a width of 16 gives 24.
  image->x1 = layout.offset + width;
  image->y1 = layout.offset + height;

  for (unsigned int c = 0; c < layout.components; c++)
  {
    const opj_image_comp_t& comp = image->comps[c];
    for (unsigned int y = 0; y < comp.h; y++)
    {
      for (unsigned int x = 0; x < comp.w; x++)
      {
        // The modulo keeps the value within the unsigned range of the precision. For 8 bits, x =
        // 19, y = 9, c = 2 gives 19 + 27 + 100 = 146, which is stored unchanged.
        comp.data[y * comp.w + x] = (x + 3 * y + 50 * c) % (1u << layout.precision);
      }
    }
  }

  opj_cparameters_t encoding;
  opj_set_default_encoder_parameters(&encoding);
  // One quality layer with rate 0 asks for lossless coding, on top of the defaults, which use the
  // reversible wavelet. The tests can therefore compare decoded samples exactly.
  encoding.tcp_numlayers = 1;
  encoding.tcp_rates[0] = 0;
  encoding.cp_disto_alloc = 1;
  // No transform across components: they are coded independently, which is required when there are
  // fewer than three or when their sizes differ.
  encoding.tcp_mct = 0;
  // Two resolutions mean a single wavelet decomposition, which suits the small images used here,
  // down to 8 x 8.
  encoding.numresolution = 2;

  Output result;
  opj_codec_t* codec = opj_create_compress(layout.codec);
  // OPJ_FALSE opens the stream for writing.
  opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
  // No release function is given, because the stream does not own result. That local must outlive
  // the stream, which is destroyed below before the function returns.
  opj_stream_set_user_data(stream, &result, nullptr);
  opj_stream_set_write_function(stream, WriteToOutput);
  opj_stream_set_skip_function(stream, SkipInOutput);
  opj_stream_set_seek_function(stream, SeekInOutput);

  // The short circuit stops at the first step that fails. The order is imposed by the library:
  // setup, start, encode, then end, which completes the output.
  const bool ok = opj_setup_encoder(codec, &encoding, image) &&
                  opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                  opj_end_compress(codec, stream);

  // Released whether or not the encoding worked, and before the expectation, so that a failure
  // leaks nothing.
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);

  // An EXPECT and not an ASSERT, since the latter returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_TRUE(ok);
  return result.data;
}

// The caller must make sure that four bytes exist from offset on. 60000 is 0x0000EA60 and is
// written as 00 00 EA 60, whatever the byte order of the machine.
void WriteBigEndian32(std::string& s, size_t offset, uint32_t value)
{
  s[offset] = static_cast<char>(value >> 24);
  s[offset + 1] = static_cast<char>(value >> 16);
  s[offset + 2] = static_cast<char>(value >> 8);
  s[offset + 3] = static_cast<char>(value);
}
}  // namespace

TEST(Jpeg2000Reader, DetectFormat)
{
  Image image(Morvane::PixelFormat_Grayscale8, 16, 16, false);
  FillNoise(image, 1);
  Layout jp2;
  jp2.components = 1;
  jp2.codec = OPJ_CODEC_JP2;
  const std::string jp2File = MakeStream(jp2, 16, 16);
  const std::string codestream = Encode(image, true);

  // Detection needs 12 bytes, the length of the JP2 signature box: the same file cut at 11 is
  // unknown, at 12 it is recognized. The handmade signatures are padded with 8 letters to reach
  // that length, so that their first four bytes decide. Their explicit length of 4 separates the
  // marker bytes from the padding.
  const struct
  {
    const char* name;
    std::string data;
    Jpeg2000Format expected;
  } cases[] = {
      {"JP2 file", jp2File, Jpeg2000Format_JP2},
      {"11 bytes of a JP2 file", jp2File.substr(0, 11), Jpeg2000Format_Unknown},
      {"signature box alone", jp2File.substr(0, 12), Jpeg2000Format_JP2},
      {"codestream", codestream, Jpeg2000Format_J2K},
      {"codestream start", codestream.substr(0, 12), Jpeg2000Format_J2K},
      {"short signature at offset 0", std::string("\x0d\x0a\x87\x0a", 4) + std::string(8, 'x'),
       Jpeg2000Format_JP2},
      {"other marker", std::string("\xff\x4f\xff\x52", 4) + std::string(8, 'x'),
       Jpeg2000Format_Unknown},
      {"empty", std::string(), Jpeg2000Format_Unknown},
      {"text", std::string("definitely not an image"), Jpeg2000Format_Unknown},
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, Jpeg2000Reader::DetectFormatFromMemory(c.data.data(), c.data.size()))
        << c.name;
  }

  // The writer produces a bare codestream, which starts with the SOC marker followed by SIZ. The
  // "other marker" case above differs from this in its fourth byte alone.
  EXPECT_EQ(0, memcmp(codestream.data(), "\xff\x4f\xff\x51", 4));
}

TEST(Jpeg2000Codec, LosslessRoundTrip)
{
  for (Morvane::PixelFormat format : {Morvane::PixelFormat_RGB24, Morvane::PixelFormat_Grayscale8})
  {
    // A region of a larger image: only its rows are encoded.
    Image parent(format, 70, 41, false);
    FillNoise(parent, 3);
    ImageAccessor region;
    // The region starts at (5, 3) and its rows lie a parent row apart, 70 pixels for 60 used. An
    // encoder that assumed packed rows would drift by 10 pixels per row and fail the comparison.
    parent.GetRegion(region, 5, 3, 60, 35);

    Jpeg2000Reader reader;
    reader.ReadFromMemory(Encode(region, true));
    EXPECT_FALSE(reader.IsReadOnly());
    // The decoded image is packed, without padding: 180 bytes per row in RGB and 60 in grey.
    EXPECT_EQ(60u * reader.GetBytesPerPixel(), reader.GetPitch());
    EXPECT_TRUE(SamePixels(region, reader)) << format;
  }
}

TEST(Jpeg2000Codec, LossyEncodingIsCloseAndSmaller)
{
  Image noise(Morvane::PixelFormat_RGB24, 64, 64, false);
  FillNoise(noise, 2);
  // Noise hardly compresses without loss, so the quarter bound shows that the lossy mode really
  // discards data instead of falling back to the lossless one.
  EXPECT_LT(Encode(noise, false).size(), Encode(noise, true).size() / 4);

  Image image(Morvane::PixelFormat_RGB24, 64, 64, false);
  FillGradient(image);

  const std::string lossy = Encode(image, false);
  EXPECT_EQ(0, memcmp(lossy.data(), "\xff\x4f\xff\x51", 4));

  Jpeg2000Reader reader;
  reader.ReadFromMemory(lossy);
  // An ASSERT, because the loop below reads 64 * 3 bytes per row and relies on this format.
  ASSERT_EQ(Morvane::PixelFormat_RGB24, reader.GetFormat());
  int worst = 0;
  for (unsigned int y = 0; y < 64; y++)
  {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(image.GetConstRow(y));
    const uint8_t* q = reinterpret_cast<const uint8_t*>(reader.GetConstRow(y));
    for (unsigned int i = 0; i < 64 * 3; i++)
    {
      // The samples are widened to int before the subtraction so that a negative difference keeps
      // its magnitude. The worst one over all channels is kept.
      worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    }
  }
  EXPECT_LE(worst, 16);
}

TEST(Jpeg2000Writer, RefusedFormatsAndEmptyImages)
{
  // Four channels, 16-bit grey and floating point are refused by the writer, although the images
  // themselves are valid.
  for (Morvane::PixelFormat format : {Morvane::PixelFormat_RGBA32, Morvane::PixelFormat_Grayscale16,
                                      Morvane::PixelFormat_BGRA32, Morvane::PixelFormat_Float32})
  {
    Image image(format, 4, 4, false);
    Jpeg2000Writer writer(true);
    std::string target = "untouched";
    EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
              CodeOf([&] { Morvane::IImageWriter::WriteToMemory(writer, target, image); }));
    // The refusal must come before the output is touched: the caller's string keeps its former
    // content.
    EXPECT_EQ("untouched", target);
  }

  // The format is accepted here, so the failure comes from the size. It has another error code
  // than a refused format.
  Image empty(Morvane::PixelFormat_RGB24, 0, 0, false);
  Jpeg2000Writer writer(true);
  std::string target;
  EXPECT_EQ(Morvane::ErrorCode_InternalError,
            CodeOf([&] { Morvane::IImageWriter::WriteToMemory(writer, target, empty); }));
}

TEST(Jpeg2000Reader, JP2FileAndCodestreamOfTheBareLibrary)
{
  // The same samples in both wrappings must decode alike, so the reader has to choose the right
  // decoder from the first bytes.
  for (OPJ_CODEC_FORMAT codec : {OPJ_CODEC_JP2, OPJ_CODEC_J2K})
  {
    Layout layout;
    layout.codec = codec;
    const std::string stream = MakeStream(layout, 20, 10);

    Jpeg2000Reader reader;
    reader.ReadFromMemory(stream);
    ASSERT_EQ(Morvane::PixelFormat_RGB24, reader.GetFormat());
    ASSERT_EQ(20u, reader.GetWidth());
    ASSERT_EQ(10u, reader.GetHeight());
    for (unsigned int y = 0; y < 10; y++)
    {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(reader.GetConstRow(y));
      for (unsigned int x = 0; x < 20; x++)
      {
        for (unsigned int c = 0; c < 3; c++)
        {
          // Samples are interleaved by pixel. At x = 5, y = 2, c = 1 the expected value is 5 + 6 +
          // 50 = 61, found at byte 3 * 5 + 1 = 16 of the row. A swap of channels would show as a
          // shift by 50.
          EXPECT_EQ((x + 3 * y + 50 * c) % 256, p[3 * x + c]);
        }
      }
    }
  }
}

TEST(Jpeg2000Reader, SubsampledChromaIsBroughtToFullSize)
{
  Layout layout;
  layout.chromaSubsampling = 2;
  // Luma is coded as 16 x 8, both chroma components as 8 x 4.
  const std::string stream = MakeStream(layout, 16, 8);

  Jpeg2000Reader reader;
  reader.ReadFromMemory(stream);
  ASSERT_EQ(Morvane::PixelFormat_RGB24, reader.GetFormat());
  ASSERT_EQ(16u, reader.GetWidth());
  ASSERT_EQ(8u, reader.GetHeight());

  for (unsigned int y = 0; y < 8; y++)
  {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(reader.GetConstRow(y));
    for (unsigned int x = 0; x < 16; x++)
    {
      // Luma is stored at full size and must come back unscaled.
      EXPECT_EQ(x + 3 * y, p[3 * x]);
      // Doubling by nearest neighbour repeats each chroma sample twice.
      EXPECT_EQ(x / 2 + 3 * (y / 2) + 50, p[3 * x + 1]);
      // Doubling applies to rows as well: pixel (5, 3) takes chroma sample (2, 1), that is 2 + 3 +
      // 100 = 105.
      EXPECT_EQ(x / 2 + 3 * (y / 2) + 100, p[3 * x + 2]);
    }
  }
}

TEST(Jpeg2000Reader, LayoutsTheSystemDoesNotHandle)
{
  // Each layout moves away from the accepted defaults in the property its name tells, so a refusal
  // points to that property.
  Layout four;
  four.components = 4;
  Layout two;
  two.components = 2;
  Layout twelveBits;
  twelveBits.precision = 12;
  Layout sixteenBitsGrey;
  sixteenBitsGrey.components = 1;
  sixteenBitsGrey.precision = 16;
  Layout isSigned;
  isSigned.isSigned = true;
  Layout offset;
  offset.offset = 8;

  const struct
  {
    const char* name;
    Layout layout;
  } cases[] = {
      {"four components", four},        {"two components", two},      {"12 bits", twelveBits},
      {"16-bit grey", sixteenBitsGrey}, {"signed samples", isSigned}, {"offset origin", offset},
  };

  for (const auto& c : cases)
  {
    const std::string stream = MakeStream(c.layout, 16, 16);
    Jpeg2000Reader reader;
    // The streams are valid for the library, as MakeStream() checks, hence "not implemented" and
    // not a decoding error.
    EXPECT_EQ(Morvane::ErrorCode_NotImplemented, CodeOf([&] { reader.ReadFromMemory(stream); }))
        << c.name;
  }
}

TEST(Jpeg2000Reader, BadStreams)
{
  Image image(Morvane::PixelFormat_RGB24, 64, 64, false);
  FillNoise(image, 8);
  const std::string valid = Encode(image, true);

  // Image and tile sizes in the SIZ segment declare 60000 x 60000 pixels.
  std::string absurd = valid;
  // In the codestream, the image width and height are at 8 and 12, the tile width and height at 24
  // and 28; the origins in between stay as they are. Enlarging the tile too keeps the image in a
  // single tile. At 3 bytes per pixel, 60000 x 60000 would take 10.8 billion bytes.
  for (size_t offset : {8, 12, 24, 28})
  {
    WriteBigEndian32(absurd, offset, 60000);
  }

  // Streams that cannot be recognized or whose header cannot be read give InternalError. The
  // absurd size has a readable header, so it is reported as a bad file instead.
  const struct
  {
    const char* name;
    std::string stream;
    ErrorCode expected;
  } cases[] = {
      {"empty", std::string(), Morvane::ErrorCode_InternalError},
      {"too short", valid.substr(0, 11), Morvane::ErrorCode_InternalError},
      {"not JPEG 2000", std::string(64, 'x'), Morvane::ErrorCode_InternalError},
      {"signature then garbage", valid.substr(0, 4) + std::string(60, '\x11'),
       Morvane::ErrorCode_InternalError},
      {"cut in the header", valid.substr(0, 30), Morvane::ErrorCode_InternalError},
      {"size beyond what an image can hold", absurd, Morvane::ErrorCode_BadFileFormat},
  };

  for (const auto& c : cases)
  {
    Jpeg2000Reader reader;
    EXPECT_EQ(c.expected, CodeOf([&] { reader.ReadFromMemory(c.stream); })) << c.name;
  }

  // A stream cut in its tile data is either refused or decoded to its size.
  for (size_t cut = 200; cut < valid.size(); cut += valid.size() / 7)
  {
    Jpeg2000Reader reader;
    // The loop stops before the full size, so the stream given here is always incomplete.
    const ErrorCode code = CodeOf([&] { reader.ReadFromMemory(valid.substr(0, cut)); });
    // Either outcome is accepted because it depends on how much the library tolerates. Pixels are
    // not compared, since part of their data is missing; the dimensions come from the intact
    // header.
    if (code == Morvane::ErrorCode_Success)
    {
      EXPECT_EQ(64u, reader.GetWidth());
      EXPECT_EQ(64u, reader.GetHeight());
    }
    else
    {
      EXPECT_EQ(Morvane::ErrorCode_InternalError, code);
    }
  }
}

TEST(Jpeg2000Reader, FailedReadKeepsThePreviousImage)
{
  Image image(Morvane::PixelFormat_Grayscale8, 12, 9, false);
  FillNoise(image, 4);

  Jpeg2000Reader reader;
  reader.ReadFromMemory(Encode(image, true));
  // Two failures at different depths: bytes that are not JPEG 2000 at all, then a valid stream
  // whose layout is refused. Neither may disturb the image read before.
  EXPECT_EQ(Morvane::ErrorCode_InternalError,
            CodeOf([&] { reader.ReadFromMemory(std::string(40, 'x')); }));
  Layout four;
  four.components = 4;
  EXPECT_EQ(Morvane::ErrorCode_NotImplemented,
            CodeOf([&] { reader.ReadFromMemory(MakeStream(four, 8, 8)); }));
  EXPECT_TRUE(SamePixels(image, reader));
}

TEST(Jpeg2000Reader, Files)
{
  Image image(Morvane::PixelFormat_RGB24, 10, 10, false);
  FillNoise(image, 6);

  // Declared before the reader and the writer, so that the path stays valid until both are done
  // with it.
  Morvane::TemporaryFile file;
  Jpeg2000Writer writer(true);
  Morvane::IImageWriter::WriteToFile(writer, file.GetPath(), image);

  Jpeg2000Reader reader;
  reader.ReadFromFile(file.GetPath());
  EXPECT_TRUE(SamePixels(image, reader));

  // A missing file is reported as such, not as a decoding failure.
  EXPECT_EQ(Morvane::ErrorCode_RegularFileExpected,
            CodeOf([&] { reader.ReadFromFile("/nonexistent-dir/a.j2k"); }));
}

TEST(Jpeg2000Codec, ConcurrentUseGivesTheSameBytes)
{
  Image image(Morvane::PixelFormat_RGB24, 64, 48, false);
  FillNoise(image, 21);
  // Encoded before the threads start, so it is the single-threaded result to which the others are
  // compared.
  const std::string reference = Encode(image, true);

  const unsigned int threads = 8;
  // One counter per thread, allocated before the threads start: each worker writes its own
  // element, so no lock is needed. A vector<bool> would pack several flags in a byte and create a
  // data race.
  std::vector<int> mismatches(threads, 0);
  std::vector<std::thread> workers;
  for (unsigned int t = 0; t < threads; t++)
  {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference and outlives the workers, which are joined below.
    workers.emplace_back(
        [&, t]
        {
          for (int i = 0; i < 8; i++)
          {
            const std::string encoded = Encode(image, true);
            Jpeg2000Reader reader;
            reader.ReadFromMemory(encoded);
            // Comparing the bytes catches state shared between encoders, comparing the pixels
            // catches it between decoders.
            if (encoded != reference || !SamePixels(image, reader))
            {
              mismatches[t]++;
            }
          }
        });
  }

  for (std::thread& w : workers)
  {
    w.join();
  }

  for (unsigned int t = 0; t < threads; t++)
  {
    // Read after all the joins, so the counters are final.
    EXPECT_EQ(0, mismatches[t]);
  }
}
