/*
 * Exercises JPEG encoding and decoding through the writer and reader classes. Synthetic images are
 * filled, encoded to a string, decoded again and compared with a tolerance, since JPEG is lossy.
 * Streams the writer does not produce come from cutting or patching its output, or from calling
 * libjpeg directly. Failures are checked by error code, and by message prefix where the library's
 * own text is passed on. The closing tests compare file output with memory output and run encoders
 * and decoders in parallel over shared read-only data.
 */
#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/TemporaryFile.h"
#include "framework/images/Image.h"
#include "framework/images/JpegReader.h"
#include "framework/images/JpegWriter.h"
#include "tests/common/TestSupport.h"

using namespace Morvane;

using MorvaneTests::CodeOf;

namespace
{
// Smooth content, which a JPEG at high quality keeps within a few levels.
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
        // Values wrap past 255 once 2 * x + 40 exceeds it, at x = 108, and a wrap would be a sharp
        // edge that JPEG blurs. The largest image filled here, 96 x 64, peaks at 2 * 95 + 40 =
        // 230, so the gradient stays smooth.
        p[x * channels + c] =
            static_cast<uint8_t>((c == 0 ? 2 * x : (c == 1 ? 3 * y : x + y)) + 40);
      }
    }
  }
}

// Largest absolute difference between two bytes at the same place. The size comes from the first
// image alone, so the second must have the same format and at least its width and height. Rows are
// fetched one by one, which lets the two pitches differ, and an image without pixels gives 0.
int MaxDifference(const ImageAccessor& a, const ImageAccessor& b)
{
  int worst = 0;
  const unsigned int rowSize = a.GetWidth() * a.GetBytesPerPixel();
  for (unsigned int y = 0; y < a.GetHeight(); y++)
  {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(a.GetConstRow(y));
    const uint8_t* q = reinterpret_cast<const uint8_t*>(b.GetConstRow(y));
    for (unsigned int i = 0; i < rowSize; i++)
    {
      // The bytes are widened to int first, so that 3 - 5 gives -2 and then 2 instead of wrapping.
      worst = std::max(worst, std::abs(static_cast<int>(p[i]) - static_cast<int>(q[i])));
    }
  }
  return worst;
}

std::string Encode(const ImageAccessor& image, uint8_t quality)
{
  JpegWriter writer;
  writer.SetQuality(quality);
  std::string s;
  IImageWriter::WriteToMemory(writer, s, image);
  return s;
}

std::string MakeJpeg(PixelFormat format, unsigned int width, unsigned int height)
{
  Image image(format, width, height, false);
  FillGradient(image);
  return Encode(image, 90);
}

// libjpeg knows only the address of pub, and the error handler casts that address back to the
// whole structure. This works only while pub is the first member.
struct CmykErrorManager
{
  jpeg_error_mgr pub;
  jmp_buf buffer;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process.
// Jumping back to the setjmp call, which then yields 1, turns the error into an ordinary return
// value.
void CmykErrorExit(j_common_ptr cinfo)
{
  longjmp(reinterpret_cast<CmykErrorManager*>(cinfo->err)->buffer, 1);
}

// A four-component stream, which the writer cannot make, from the bare library.
bool MakeCmykJpeg(std::vector<uint8_t>& target)
{
  const unsigned int width = 16, height = 8;
  std::vector<uint8_t> pixels(width * height * 4, 100);

  jpeg_compress_struct cinfo;
  CmykErrorManager error;
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // errors through it.
  cinfo.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = CmykErrorExit;

  unsigned char* output = nullptr;
  unsigned long size = 0;
  // The first pass returns 0 and goes on below; an error raised later by the library lands here a
  // second time with 1.
  if (setjmp(error.buffer))
  {
    jpeg_destroy_compress(&cinfo);
    free(output);
    return false;
  }

  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &output, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // The defaults are derived from in_color_space, so the colour space must be set before this
  // call. For CMYK input they keep four components in the stream.
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  for (unsigned int y = 0; y < height; y++)
  {
    // A row is 16 * 4 = 64 bytes, so row 7 starts at 448 and ends with the 512-byte buffer.
    JSAMPROW row = &pixels[y * width * 4];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);

  // The size is final only after jpeg_finish_compress has flushed the destination. The block was
  // allocated by jpeg_mem_dest and is not released by jpeg_destroy_compress, so it is copied and
  // then freed here.
  target.assign(output, output + size);
  free(output);
  return true;
}

// Rewrites the frame size in the first SOF0 marker of a baseline stream.
void PatchFrameSize(std::string& jpeg, unsigned int width, unsigned int height)
{
  // The search starts after the two-byte start marker, and the bound keeps i + 8, the last byte
  // patched, inside the string.
  for (size_t i = 2; i + 9 < jpeg.size(); i++)
  {
    // The casts matter where char is signed: 0xff would otherwise read as -1 and never match.
    if (static_cast<uint8_t>(jpeg[i]) == 0xff && static_cast<uint8_t>(jpeg[i + 1]) == 0xc0)
    {
      // After the marker come two bytes of length and one of precision, so the height is at offset
      // 5 and the width at offset 7, each with its high byte first. A size of 65500 is stored as
      // 255, 220.
      jpeg[i + 5] = static_cast<char>(height >> 8);
      jpeg[i + 6] = static_cast<char>(height & 0xff);
      jpeg[i + 7] = static_cast<char>(width >> 8);
      jpeg[i + 8] = static_cast<char>(width & 0xff);
      return;
    }
  }
  FAIL() << "no SOF0 marker";
}
}  // namespace

TEST(JpegWriter, QualityIsBounded)
{
  JpegWriter writer;
  EXPECT_EQ(90, writer.GetQuality());

  const struct
  {
    // Held as an int so that a failure message prints a number and not a character.
    int quality;
    bool accepted;
  } cases[] = {{0, false}, {1, true}, {50, true}, {100, true}, {101, false}, {255, false}};

  for (const auto& c : cases)
  {
    // Starting each case from 77, a value absent from the table, shows whether a refused call left
    // the previous quality in place.
    writer.SetQuality(77);
    const ErrorCode code = CodeOf([&] { writer.SetQuality(static_cast<uint8_t>(c.quality)); });
    EXPECT_EQ(c.accepted ? ErrorCode_Success : ErrorCode_ParameterOutOfRange, code) << c.quality;
    EXPECT_EQ(c.accepted ? c.quality : 77, writer.GetQuality());
  }
}

// Neither 37 nor 23 is a multiple of 8, the side of a JPEG block, so the partial blocks at the
// right and bottom edges are covered too. The expected pitch, 37 or 111 bytes, also requires that
// decoded rows carry no padding.
TEST(JpegCodec, RoundTripOfEveryAcceptedFormat)
{
  const struct
  {
    PixelFormat format;
    unsigned int pitch;
  } cases[] = {{PixelFormat_Grayscale8, 37}, {PixelFormat_RGB24, 37 * 3}};

  for (const auto& c : cases)
  {
    for (uint8_t quality : {100, 90})
    {
      Image image(c.format, 37, 23, false);
      FillGradient(image);

      JpegReader reader;
      reader.ReadFromMemory(Encode(image, quality));
      EXPECT_EQ(c.format, reader.GetFormat());
      EXPECT_EQ(37u, reader.GetWidth());
      EXPECT_EQ(23u, reader.GetHeight());
      EXPECT_EQ(c.pitch, reader.GetPitch());
      EXPECT_FALSE(reader.IsReadOnly());
      EXPECT_LE(MaxDifference(image, reader), quality == 100 ? 4 : 12);
    }
  }
}

TEST(JpegCodec, RegionOfALargerImageEncodesOnlyTheRegion)
{
  Image parent(PixelFormat_RGB24, 64, 48, false);
  // White surroundings make a mistake visible: an encoder that ignored the region's pitch would
  // run into 255 values, far outside the tolerance of 4.
  memset(parent.GetBuffer(), 255, parent.GetPitch() * parent.GetHeight());

  ImageAccessor region;
  parent.GetRegion(region, 16, 8, 32, 24);
  FillGradient(region);

  JpegReader reader;
  reader.ReadFromMemory(Encode(region, 100));
  ASSERT_EQ(32u, reader.GetWidth());
  ASSERT_EQ(24u, reader.GetHeight());
  EXPECT_LE(MaxDifference(region, reader), 4);
}

TEST(JpegCodec, LargeOutputGrowsTheDestination)
{
  // Noise at quality 100 compresses poorly, so the output outgrows the
  // destination's first block (64 KiB) more than once.
  Image image(PixelFormat_RGB24, 512, 256, false);
  uint8_t* p = reinterpret_cast<uint8_t*>(image.GetBuffer());
  // A fixed seed gives the same noise on every run. The top byte of the state is taken because the
  // low bits of such a generator repeat after short periods.
  uint32_t state = 12345;
  for (unsigned int i = 0; i < image.GetPitch() * image.GetHeight(); i++)
  {
    state = state * 1103515245u + 12345u;
    p[i] = static_cast<uint8_t>(state >> 24);
  }

  const std::string jpeg = Encode(image, 100);
  // The raw image has 512 * 256 * 3 = 393216 bytes; the output must exceed 131072 of them for the
  // test to have exercised the growth.
  EXPECT_GT(jpeg.size(), 2u * 65536u);

  JpegReader reader;
  reader.ReadFromMemory(jpeg);
  EXPECT_EQ(512u, reader.GetWidth());
  EXPECT_EQ(256u, reader.GetHeight());
}

TEST(JpegWriter, RefusedFormatsLeaveTheTargetAlone)
{
  const PixelFormat refused[] = {PixelFormat_RGBA32, PixelFormat_BGRA32, PixelFormat_Grayscale16,
                                 PixelFormat_Float32, PixelFormat_RGB48};
  for (PixelFormat format : refused)
  {
    Image image(format, 4, 4, false);
    JpegWriter writer;
    std::string target = "untouched";
    EXPECT_EQ(ErrorCode_ParameterOutOfRange,
              CodeOf([&] { IImageWriter::WriteToMemory(writer, target, image); }));
    EXPECT_EQ("untouched", target);
  }
}

TEST(JpegWriter, EmptyImageIsALibraryError)
{
  // Covers both ways to be empty: size 0 makes a 0 x 1 image and size 1 makes a 1 x 0 image.
  for (unsigned int size : {0u, 1u})
  {
    Image image(PixelFormat_Grayscale8, size, 1 - size, false);
    JpegWriter writer;
    std::string target;
    try
    {
      IImageWriter::WriteToMemory(writer, target, image);
      FAIL();
    }
    catch (MorvaneException& e)
    {
      EXPECT_EQ(ErrorCode_InternalError, e.GetErrorCode());
      // A position of 0 means that the details begin with the prefix. The next check asks for more
      // text after it, so the library's message must not be lost.
      EXPECT_EQ(0u, std::string(e.GetDetails()).find("Error during JPEG encoding: "));
      EXPECT_GT(strlen(e.GetDetails()), strlen("Error during JPEG encoding: "));
    }
  }
}

TEST(JpegReader, RefusedStreams)
{
  // The damaged cases are cut from this stream. Two bytes hold just the start marker, and 40 bytes
  // cannot hold even one quantization table of 64 entries.
  const std::string valid = MakeJpeg(PixelFormat_RGB24, 16, 16);

  const struct
  {
    const char* name;
    std::string stream;
  } cases[] = {
      {"empty", std::string()},
      {"not a JPEG", std::string("this is certainly not a JPEG stream")},
      {"start marker only", valid.substr(0, 2)},
      {"truncated header", valid.substr(0, 40)},
  };

  for (const auto& c : cases)
  {
    JpegReader reader;
    try
    {
      reader.ReadFromMemory(c.stream);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.name;
    }
    catch (MorvaneException& e)
    {
      EXPECT_EQ(ErrorCode_InternalError, e.GetErrorCode()) << c.name;
      EXPECT_EQ(0u, std::string(e.GetDetails()).find("Error during JPEG decoding: ")) << c.name;
    }
  }
}

TEST(JpegReader, TruncatedScanNeverReadsPastTheStream)
{
  const std::string valid = MakeJpeg(PixelFormat_RGB24, 64, 64);

  // The library pads a scan that ends early; the reader either gives the
  // declared image or refuses the stream, whatever the cut.
  for (size_t cut = valid.size() / 2; cut < valid.size(); cut += 97)
  {
    // A copy of exactly cut bytes, so the rest of the valid stream does not follow it in memory,
    // where an overrun could go unnoticed.
    const std::string truncated = valid.substr(0, cut);
    JpegReader reader;
    const ErrorCode code = CodeOf([&] { reader.ReadFromMemory(truncated); });
    if (code == ErrorCode_Success)
    {
      EXPECT_EQ(64u, reader.GetWidth());
      EXPECT_EQ(64u, reader.GetHeight());
    }
    else
    {
      EXPECT_EQ(ErrorCode_InternalError, code);
    }
  }
}

// With three bytes per pixel the patched header declares 65500 * 65500 * 3 = 12870750000 bytes,
// while the data still describes 16 x 16 pixels. The expected code differs from the InternalError
// that the other broken streams give.
TEST(JpegReader, AbsurdDeclaredSizeIsBadFileFormat)
{
  std::string jpeg = MakeJpeg(PixelFormat_RGB24, 16, 16);
  PatchFrameSize(jpeg, 65500, 65500);

  JpegReader reader;
  EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { reader.ReadFromMemory(jpeg); }));
}

TEST(JpegReader, FourComponentStreamIsNotImplemented)
{
  std::vector<uint8_t> cmyk;
  ASSERT_TRUE(MakeCmykJpeg(cmyk));

  JpegReader reader;
  EXPECT_EQ(ErrorCode_NotImplemented,
            CodeOf([&] { reader.ReadFromMemory(cmyk.data(), cmyk.size()); }));
}

TEST(JpegReader, SecondReadReplacesTheFirst)
{
  JpegReader reader;
  // The first image is larger and has a pitch of at least 90 bytes, so a size, format or pitch
  // left over from it would fail the checks below.
  reader.ReadFromMemory(MakeJpeg(PixelFormat_RGB24, 30, 20));
  reader.ReadFromMemory(MakeJpeg(PixelFormat_Grayscale8, 8, 5));
  EXPECT_EQ(PixelFormat_Grayscale8, reader.GetFormat());
  EXPECT_EQ(8u, reader.GetWidth());
  EXPECT_EQ(5u, reader.GetHeight());
  EXPECT_EQ(8u, reader.GetPitch());
}

TEST(JpegCodec, Files)
{
  TemporaryFile file;
  Image image(PixelFormat_RGB24, 20, 10, false);
  FillGradient(image);

  JpegWriter writer;
  writer.SetQuality(95);
  IImageWriter::WriteToFile(writer, file.GetPath(), image);

  std::string fromFile, inMemory;
  SystemToolbox::ReadFile(fromFile, file.GetPath());
  IImageWriter::WriteToMemory(writer, inMemory, image);
  // The file and memory destinations must receive identical bytes for the same writer settings.
  EXPECT_EQ(inMemory, fromFile);

  JpegReader reader;
  reader.ReadFromFile(file.GetPath());
  EXPECT_EQ(20u, reader.GetWidth());
  EXPECT_LE(MaxDifference(image, reader), 8);

  // A refused format is detected before the file is created or truncated.
  Image rgba(PixelFormat_RGBA32, 2, 2, false);
  EXPECT_EQ(ErrorCode_ParameterOutOfRange,
            CodeOf([&] { IImageWriter::WriteToFile(writer, file.GetPath(), rgba); }));
  // The file still held the earlier image when the write was refused, so unchanged content shows
  // that it was not opened for writing.
  SystemToolbox::ReadFile(fromFile, file.GetPath());
  EXPECT_EQ(inMemory, fromFile);

  EXPECT_EQ(ErrorCode_CannotWriteFile,
            CodeOf([&] { IImageWriter::WriteToFile(writer, "/nonexistent-dir/a.jpg", image); }));
  EXPECT_EQ(ErrorCode_InexistentFile,
            CodeOf([&] { reader.ReadFromFile("/nonexistent-dir/a.jpg"); }));

  // A library error while writing a file still closes it.
  Image empty(PixelFormat_RGB24, 0, 0, false);
  EXPECT_EQ(ErrorCode_InternalError,
            CodeOf([&] { IImageWriter::WriteToFile(writer, file.GetPath(), empty); }));
}

TEST(JpegCodec, ConcurrentUseGivesTheSameBytes)
{
  Image image(PixelFormat_RGB24, 96, 64, false);
  FillGradient(image);

  const std::string reference = Encode(image, 90);
  JpegReader referenceReader;
  referenceReader.ReadFromMemory(reference);
  const std::string referencePixels(reinterpret_cast<const char*>(referenceReader.GetConstBuffer()),
                                    referenceReader.GetPitch() * referenceReader.GetHeight());

  const unsigned int threads = 8;
  // One counter per thread, so no two threads write the same element and no lock is needed. The
  // counters are read only after the joins.
  std::vector<int> mismatches(threads, 0);
  std::vector<std::thread> workers;
  for (unsigned int t = 0; t < threads; t++)
  {
    // The index is captured by value because the loop changes it while workers run. The references
    // stay valid since the threads are joined before the locals go away.
    workers.emplace_back(
        [&, t]
        {
          for (int i = 0; i < 20; i++)
          {
            // Every round has its own writer and reader; the image and the two reference strings
            // are shared but only read. In all, 8 * 20 = 160 round trips are compared.
            const std::string encoded = Encode(image, 90);
            JpegReader reader;
            reader.ReadFromMemory(encoded);
            const std::string pixels(reinterpret_cast<const char*>(reader.GetConstBuffer()),
                                     reader.GetPitch() * reader.GetHeight());
            if (encoded != reference || pixels != referencePixels)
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
    EXPECT_EQ(0, mismatches[t]);
  }
}
