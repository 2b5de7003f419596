/*
 * Checks that images survive a trip through the PNG writer and reader, and that both refuse what
 * they cannot handle with a definite error code. The usual path fills a small image with noise,
 * encodes it to a string and decodes that string. Other tests walk or damage the encoded bytes by
 * the chunk layout of the PNG format, or use libpng directly, so that a mistake shared by writer
 * and reader cannot hide. The last two go through real files and several threads.
 */
#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/TemporaryFile.h"
#include "framework/images/Image.h"
#include "framework/images/PngReader.h"
#include "framework/images/PngWriter.h"
#include "tests/common/ImageTestSupport.h"

using namespace Morvane;

using MorvaneTests::CodeOf;
using MorvaneTests::FillNoise;
using MorvaneTests::SameBytes;

namespace
{
std::string Encode(const ImageAccessor& image)
{
  PngWriter writer;
  std::string s;
  IImageWriter::WriteToMemory(writer, s, image);
  return s;
}

uint32_t ReadBigEndian32(const std::string& s, size_t offset)
{
  // The bytes are read as uint8_t because a plain char may be signed: 0x89 would widen to a
  // negative number and spoil the higher bits.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + offset;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void WriteBigEndian32(std::string& s, size_t offset, uint32_t value)
{
  s[offset] = static_cast<char>(value >> 24);
  s[offset + 1] = static_cast<char>(value >> 16);
  s[offset + 2] = static_cast<char>(value >> 8);
  s[offset + 3] = static_cast<char>(value);
}

struct Chunk
{
  std::string type;
  size_t offset;  // of the length field
  // Counts the data alone: the chunk takes length + 12 bytes in the stream.
  uint32_t length;
};

std::vector<Chunk> ListChunks(const std::string& png)
{
  std::vector<Chunk> chunks;
  // The chunks follow the 8-byte signature. Each has a 4-byte length, a 4-byte type, its data and
  // a 4-byte checksum, so IHDR with its 13 data bytes puts the next chunk at 8 + 12 + 13 = 33.
  size_t pos = 8;
  while (pos + 12 <= png.size())
  {
    Chunk c;
    c.offset = pos;
    c.length = ReadBigEndian32(png, pos);
    c.type = png.substr(pos + 4, 4);
    chunks.push_back(c);
    pos += 12 + c.length;
  }
  return chunks;
}

// Rewrites the header's width and height and its checksum.
std::string PatchHeaderSize(std::string png, uint32_t width, uint32_t height)
{
  // The IHDR data starts at 16, after the signature (8), the length (4) and the type (4).
  WriteBigEndian32(png, 16, width);
  WriteBigEndian32(png, 20, height);
  // The checksum covers the type and the 13 data bytes, offsets 12 to 28, and is stored at 29.
  // With the old one, the stream would be refused for its checksum and the test would say nothing
  // about the size.
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(png.data()) + 12, 4 + 13);
  WriteBigEndian32(png, 29, crc);
  return png;
}

void PngToString(png_structp png, png_bytep data, png_size_t length)
{
  // The pointer is the one given to png_set_write_fn. libpng delivers a stream in many pieces,
  // hence the append.
  reinterpret_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

// Streams of the kinds the writer never makes, from the bare library.
bool MakeForeignPng(std::string& target, int colorType, int bitDepth)
{
  const unsigned int width = 4, height = 3;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  target.clear();

  // Eight bytes per pixel is enough for the widest layout, 16-bit RGBA, so the other layouts fit
  // too. The value 1 is also a valid index in the two-entry palette below.
  std::vector<uint8_t> pixels(width * height * 8, 1);
  std::vector<png_bytep> rows(height);
  for (unsigned int y = 0; y < height; y++)
  {
    rows[y] = &pixels[y * width * 8];
  }

  // libpng reports an error by jumping back here with a non-zero result. The vectors are built
  // before this point, so the return below still destroys them.
  if (setjmp(png_jmpbuf(png)))
  {
    png_destroy_write_struct(&png, &info);
    return false;
  }

  png_set_write_fn(png, &target, PngToString, nullptr);
  png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE)
  {
    png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
    png_set_PLTE(png, info, palette, 2);
  }
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The first sample bytes of the first row, as the stream holds them.
bool ReadRawFirstRow(std::vector<uint8_t>& row, const std::string& stream)
{
  png_image image;
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, stream.data(), stream.size()))
  {
    return false;
  }
  image.format = PNG_FORMAT_GRAY | PNG_FORMAT_FLAG_LINEAR;
  std::vector<uint16_t> samples(PNG_IMAGE_SIZE(image) / 2);
  if (!png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr))
  {
    return false;
  }
  // The simplified API gives native 16-bit samples: write them big-endian
  // to compare with the stream's order.
  row.clear();
  for (unsigned int x = 0; x < image.width; x++)
  {
    row.push_back(static_cast<uint8_t>(samples[x] >> 8));
    row.push_back(static_cast<uint8_t>(samples[x] & 0xff));
  }
  return true;
}
}  // namespace

TEST(PngCodec, RoundTripOfEveryAcceptedFormat)
{
  const struct
  {
    PixelFormat written;
    PixelFormat read;
  } cases[] = {
      {PixelFormat_RGB24, PixelFormat_RGB24},
      {PixelFormat_RGBA32, PixelFormat_RGBA32},
      {PixelFormat_Grayscale8, PixelFormat_Grayscale8},
      {PixelFormat_Grayscale16, PixelFormat_Grayscale16},
      {PixelFormat_SignedGrayscale16, PixelFormat_Grayscale16},  // bit patterns kept
      {PixelFormat_RGBA64, PixelFormat_RGBA64},
  };

  for (const auto& c : cases)
  {
    // A region of a larger image: only the region's rows are written.
    Image parent(c.written, 29, 17, false);
    FillNoise(parent, 7);
    ImageAccessor region;
    parent.GetRegion(region, 3, 2, 21, 13);

    PngReader reader;
    reader.ReadFromMemory(Encode(region));
    EXPECT_EQ(c.read, reader.GetFormat());
    // The decoded rows have no padding: 21 pixels of RGB24 take 63 bytes, although the region's
    // rows were at least 29 * 3 = 87 bytes apart.
    EXPECT_EQ(21u * reader.GetBytesPerPixel(), reader.GetPitch());
    EXPECT_FALSE(reader.IsReadOnly());
    EXPECT_TRUE(SameBytes(region, reader)) << static_cast<int>(c.written);
  }
}

TEST(PngCodec, TransparentPixelRoundTrip)
{
  Image image(PixelFormat_RGBA32, 1, 1, false);
  // White with zero alpha: the invisible color must come back too, which would fail if colors were
  // multiplied by alpha.
  const uint8_t pixel[4] = {255, 255, 255, 0};
  memcpy(image.GetBuffer(), pixel, 4);

  PngReader reader;
  reader.ReadFromMemory(Encode(image));
  ASSERT_EQ(PixelFormat_RGBA32, reader.GetFormat());
  EXPECT_EQ(0, memcmp(pixel, reader.GetConstBuffer(), 4));
}

TEST(PngWriter, SixteenBitSamplesAreStoredMostSignificantByteFirst)
{
  Image image(PixelFormat_Grayscale16, 2, 1, false);
  uint16_t* p = reinterpret_cast<uint16_t*>(image.GetBuffer());
  // The two bytes of each sample differ, so that a swap shows.
  p[0] = 0x1234;
  p[1] = 0xfe01;

  const std::string png = Encode(image);
  std::vector<uint8_t> raw;
  // Decoded by libpng's simplified API, not by PngReader: if writer and reader both forgot to swap
  // bytes, the errors would cancel out in the round trip below.
  ASSERT_TRUE(ReadRawFirstRow(raw, png));
  const std::vector<uint8_t> expected = {0x12, 0x34, 0xfe, 0x01};
  EXPECT_EQ(expected, raw);

  PngReader reader;
  reader.ReadFromMemory(png);
  EXPECT_EQ(0x1234, reinterpret_cast<const uint16_t*>(reader.GetConstBuffer())[0]);
  EXPECT_EQ(0xfe01, reinterpret_cast<const uint16_t*>(reader.GetConstBuffer())[1]);
}

TEST(PngWriter, StreamEndsWithOneEndChunk)
{
  Image image(PixelFormat_RGB24, 40, 30, false);
  FillNoise(image, 3);
  const std::string png = Encode(image);

  const std::vector<Chunk> chunks = ListChunks(png);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ("IHDR", chunks.front().type);
  EXPECT_EQ("IEND", chunks.back().type);
  // IEND has no data and takes 12 bytes, so nothing may follow it. ListChunks alone would pass
  // over a tail shorter than 12 bytes.
  EXPECT_EQ(png.size(), chunks.back().offset + 12);

  size_t ends = 0;
  for (const Chunk& c : chunks)
  {
    ends += (c.type == "IEND" ? 1 : 0);
  }
  EXPECT_EQ(1u, ends);
}

TEST(PngWriter, RefusedFormatsWriteNothing)
{
  TemporaryFile file;
  for (PixelFormat format : {PixelFormat_Float32, PixelFormat_BGRA32, PixelFormat_RGB48,
                             PixelFormat_Grayscale32, PixelFormat_Grayscale64})
  {
    Image image(format, 2, 2, false);
    PngWriter writer;
    std::string target = "untouched";
    EXPECT_EQ(ErrorCode_NotImplemented,
              CodeOf([&] { IImageWriter::WriteToMemory(writer, target, image); }));
    EXPECT_EQ("untouched", target);
    EXPECT_EQ(ErrorCode_NotImplemented,
              CodeOf([&] { IImageWriter::WriteToFile(writer, file.GetPath(), image); }));
    // The format must be refused before the file is created, just as the string above keeps its
    // old content.
    EXPECT_FALSE(SystemToolbox::IsExistingFile(file.GetPath()));
  }
}

TEST(PngWriter, EmptyImageIsRefusedByTheLibrary)
{
  TemporaryFile file;
  Image image(PixelFormat_RGB24, 0, 0, false);
  PngWriter writer;
  std::string target;
  // libpng refuses a zero width or height. The error code depends on the destination: an internal
  // error in memory, a write error for a file.
  EXPECT_EQ(ErrorCode_InternalError,
            CodeOf([&] { IImageWriter::WriteToMemory(writer, target, image); }));
  EXPECT_EQ(ErrorCode_CannotWriteFile,
            CodeOf([&] { IImageWriter::WriteToFile(writer, file.GetPath(), image); }));
}

TEST(PngReader, RefusedStreams)
{
  Image image(PixelFormat_RGB24, 64, 64, false);
  FillNoise(image, 11);
  const std::string valid = Encode(image);

  const std::vector<Chunk> chunks = ListChunks(valid);
  // Zero can mean "not found", since the first chunk starts at 8.
  size_t idat = 0;
  for (const Chunk& c : chunks)
  {
    if (c.type == "IDAT")
    {
      idat = c.offset;
      break;
    }
  }
  ASSERT_NE(0u, idat);

  std::string badChecksum = valid;
  badChecksum[idat + 8 + 10] ^= 0x55;

  std::string badSignature = valid;
  badSignature[1] = 'Q';

  // The cuts at idat + 8 skip the chunk's length and type and so fall inside its data. The last
  // cut takes chunks[1] as the first IDAT, which holds while no chunk stands between header and
  // image data. In the last case, 100000 * 100000 RGB pixels would need 30,000,000,000 bytes.
  const struct
  {
    const char* name;
    std::string stream;
  } cases[] = {
      {"empty", std::string()},
      {"seven bytes", valid.substr(0, 7)},
      {"signature only", valid.substr(0, 8)},
      {"wrong signature", badSignature},
      {"cut in the header", valid.substr(0, 20)},
      {"cut after the header", valid.substr(0, idat)},
      {"cut in the image data", valid.substr(0, idat + 8 + 100)},
      {"cut near the end of the image data", valid.substr(0, idat + 8 + chunks[1].length - 10)},
      {"corrupt image data", badChecksum},
      {"width beyond the library's limit", PatchHeaderSize(valid, 0x7fffffff, 1)},
      {"size beyond what an image can hold", PatchHeaderSize(valid, 100000, 100000)},
  };

  for (const auto& c : cases)
  {
    PngReader reader;
    EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { reader.ReadFromMemory(c.stream); })) << c.name;
  }
}

TEST(PngReader, CompleteImageWithoutItsEndStillDecodes)
{
  Image image(PixelFormat_Grayscale8, 30, 20, false);
  FillNoise(image, 5);
  const std::string png = Encode(image);

  PngReader reader;
  // Drops just the 12 bytes of IEND. All the rows are still there, unlike in the cuts that
  // RefusedStreams expects to fail.
  reader.ReadFromMemory(png.substr(0, png.size() - 12));
  EXPECT_TRUE(SameBytes(image, reader));
}

TEST(PngReader, LayoutsOutsideTheTableAreNotImplemented)
{
  const struct
  {
    const char* name;
    int colorType;
    int bitDepth;
  } cases[] = {
      {"palette", PNG_COLOR_TYPE_PALETTE, 8}, {"grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"16-bit RGB", PNG_COLOR_TYPE_RGB, 16}, {"4-bit grey", PNG_COLOR_TYPE_GRAY, 4},
      {"1-bit grey", PNG_COLOR_TYPE_GRAY, 1},
  };

  for (const auto& c : cases)
  {
    std::string png;
    // These streams are well formed, so the reader must not report them as BadFileFormat.
    ASSERT_TRUE(MakeForeignPng(png, c.colorType, c.bitDepth)) << c.name;
    PngReader reader;
    EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { reader.ReadFromMemory(png); })) << c.name;
  }
}

TEST(PngReader, SecondReadReplacesTheFirst)
{
  Image first(PixelFormat_RGBA64, 9, 9, false);
  FillNoise(first, 1);
  Image second(PixelFormat_Grayscale8, 3, 2, false);
  FillNoise(second, 2);

  PngReader reader;
  reader.ReadFromMemory(Encode(first));
  // The second image is smaller and in another format: a pitch left over from the first would be 9
  // * 8 = 72 bytes, not 3.
  reader.ReadFromMemory(Encode(second));
  EXPECT_EQ(PixelFormat_Grayscale8, reader.GetFormat());
  EXPECT_EQ(3u, reader.GetPitch());
  EXPECT_TRUE(SameBytes(second, reader));
}

TEST(PngReader, CheckHeader)
{
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_EQ(ErrorCode_Success, CodeOf([&] { PngReader::CheckHeader(signature); }));
  // Only the last byte differs, so a comparison of seven bytes would accept it.
  const uint8_t other[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, 0};
  EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { PngReader::CheckHeader(other); }));
}

TEST(PngCodec, Files)
{
  TemporaryFile file;
  Image image(PixelFormat_RGBA32, 13, 7, false);
  FillNoise(image, 9);

  PngWriter writer;
  IImageWriter::WriteToFile(writer, file.GetPath(), image);

  std::string fromFile;
  SystemToolbox::ReadFile(fromFile, file.GetPath());
  EXPECT_EQ(Encode(image), fromFile);

  PngReader reader;
  reader.ReadFromFile(file.GetPath());
  EXPECT_TRUE(SameBytes(image, reader));

  EXPECT_EQ(ErrorCode_InexistentFile,
            CodeOf([&] { reader.ReadFromFile("/nonexistent-dir/a.png"); }));
  EXPECT_EQ(ErrorCode_CannotWriteFile,
            CodeOf([&] { IImageWriter::WriteToFile(writer, "/nonexistent-dir/a.png", image); }));

  // Five bytes cannot even hold the signature, while the half file below passes that check and
  // fails later.
  SystemToolbox::WriteFile(fromFile.substr(0, 5), file.GetPath());
  EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { reader.ReadFromFile(file.GetPath()); }));

  SystemToolbox::WriteFile(fromFile.substr(0, fromFile.size() / 2), file.GetPath());
  EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { reader.ReadFromFile(file.GetPath()); }));
}

TEST(PngCodec, ConcurrentUseGivesTheSameBytes)
{
  Image image(PixelFormat_RGB24, 80, 60, false);
  FillNoise(image, 42);
  const std::string reference = Encode(image);

  const unsigned int threads = 8;
  // Each thread writes its own element and the vector is not resized meanwhile, so the counts need
  // no lock.
  std::vector<int> mismatches(threads, 0);
  std::vector<std::thread> workers;
  for (unsigned int t = 0; t < threads; t++)
  {
    // The index is captured by value because the loop changes t while the workers run.
    workers.emplace_back(
        [&, t]
        {
          for (int i = 0; i < 20; i++)
          {
            const std::string encoded = Encode(image);
            PngReader reader;
            reader.ReadFromMemory(encoded);
            if (encoded != reference || !SameBytes(image, reader))
            {
              mismatches[t]++;
            }
          }
        });
  }

  // The counts may be read only after the joins, which also keep the captured locals alive for the
  // workers.
  for (std::thread& w : workers)
  {
    w.join();
  }

  for (unsigned int t = 0; t < threads; t++)
  {
    EXPECT_EQ(0, mismatches[t]);
  }
}
