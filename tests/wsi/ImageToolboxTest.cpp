/*
 * Exercises the tile helpers: raw decoding and encoding, pasting a tile into a larger image,
 * filling, the codecs, and conversion between compressions. Images are filled with noise or a
 * known value, passed through one or two helpers, then compared pixel by pixel or byte by byte.
 * Refusals are compared by error code. Images returned by the decoding and allocating helpers
 * belong to the caller, hence the unique_ptr around them, or the delete where an exception is
 * expected.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "framework/core/MorvaneException.h"
#include "framework/images/Image.h"
#include "framework/images/ImageProcessing.h"
#include "tests/common/ImageTestSupport.h"
#include "wsi/ImageToolbox.h"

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
}  // namespace

TEST(ImageToolbox, RawTiles)
{
  std::string tile(256 * 256 * 3, '\0');
  for (size_t i = 0; i < tile.size(); i++)
  {
    // The byte wraps modulo 256. Byte 0 is 0, which the ownership check further down relies on.
    tile[i] = static_cast<char>(i * 7);
  }

  std::unique_ptr<Image> image(
      ImageToolbox::DecodeRawTile(tile, Morvane::PixelFormat_RGB24, 256, 256));
  ASSERT_EQ(256u, image->GetWidth());
  // 768 is 256 pixels of 3 bytes, without padding. It is asserted because the comparison below
  // reads the whole image as one contiguous block.
  ASSERT_EQ(768u, image->GetPitch());
  EXPECT_EQ(0, memcmp(tile.data(), image->GetConstBuffer(), tile.size()));

  // The image owns a copy: the tile is not referenced afterwards.
  tile[0] = 99;
  EXPECT_EQ(0, reinterpret_cast<const uint8_t*>(image->GetConstBuffer())[0]);

  // In the last row the height is 0, so the total size is 0 and equals that of the empty tile.
  // What must be refused there is the pitch: 0x40000000 pixels of 4 bytes make 2^32, one more than
  // 32 bits can hold.
  const struct
  {
    const char* name;
    size_t size;
    Morvane::PixelFormat format;
    unsigned int width;
    unsigned int height;
  } refused[] = {
      {"one byte fewer", 256 * 256 * 3 - 1, Morvane::PixelFormat_RGB24, 256, 256},
      {"one byte more", 256 * 256 * 3 + 1, Morvane::PixelFormat_RGB24, 256, 256},
      {"grey size for a colour tile", 256 * 256, Morvane::PixelFormat_RGB24, 256, 256},
      // 65536 x 65536 wraps to 0 in 32 bits and must not match an empty tile.
      {"size wrapping in 32 bits", 0, Morvane::PixelFormat_Grayscale8, 65536, 65536},
      {"pitch beyond 32 bits", 0, Morvane::PixelFormat_RGBA32, 0x40000000u, 0},
  };

  for (const auto& c : refused)
  {
    const std::string bytes(c.size, 'x');
    EXPECT_EQ(
        Morvane::ErrorCode_IncompatibleImageSize,
        CodeOf([&] { delete ImageToolbox::DecodeRawTile(bytes, c.format, c.width, c.height); }))
        << c.name;
  }

  // A zero width is legitimate when the tile is empty too: 0 x 10 pixels need 0 bytes, and the
  // height is still kept.
  std::unique_ptr<Image> empty(
      ImageToolbox::DecodeRawTile(std::string(), Morvane::PixelFormat_Grayscale8, 0, 10));
  EXPECT_EQ(10u, empty->GetHeight());
}

TEST(ImageToolbox, RawEncodingPacksRowsWhateverThePitch)
{
  for (Morvane::PixelFormat format :
       {Morvane::PixelFormat_RGB24, Morvane::PixelFormat_Grayscale8, Morvane::PixelFormat_RGBA32})
  {
    // The region is narrower than its parent, so its rows are not adjacent in memory: in RGB24 it
    // uses 99 bytes of a parent row of at least 150. Copying the buffer in one block would bring
    // in pixels from outside the region.
    Image parent(format, 50, 30, false);
    FillNoise(parent, 17);
    ImageAccessor region;
    parent.GetRegion(region, 7, 4, 33, 21);

    // Encoding must replace what the string held; appending would make the size below 16 bytes too
    // large.
    std::string tile = "previous content";
    ImageToolbox::EncodeTile(tile, region, ImageCompression_None, 90);
    // For RGB24 this is 33 x 21 x 3 = 2079 bytes. DecodeRawTile refuses any other size, so the
    // test stops here if it differs.
    ASSERT_EQ(33u * 21u * Morvane::GetBytesPerPixel(format), tile.size());

    std::unique_ptr<Image> decoded(ImageToolbox::DecodeRawTile(tile, format, 33, 21));
    EXPECT_TRUE(SamePixels(region, *decoded)) << format;
  }
}

TEST(ImageToolbox, EmbedClipsAtTheTargetEdges)
{
  Image target(Morvane::PixelFormat_Grayscale8, 1000, 700, false);
  Image tile(Morvane::PixelFormat_Grayscale8, 256, 256, false);
  Morvane::ImageProcessing::Set(tile, 200);

  // The copied size is what remains between (x, y) and the edge, at most 256: at (900, 600) it is
  // 1000 - 900 by 700 - 600, or 100 x 100. The largest 32-bit offsets must copy nothing, though
  // adding 256 to them wraps to 255, which lies within the target.
  const struct
  {
    unsigned int x;
    unsigned int y;
    unsigned int copiedWidth;
    unsigned int copiedHeight;
  } cases[] = {
      {0, 0, 256, 256},     {900, 0, 100, 256},
      {100, 600, 256, 100}, {900, 600, 100, 100},
      {1000, 0, 0, 0},      {0, 700, 0, 0},
      {999, 699, 1, 1},     {5000, 0, 0, 0},
      {0, 5000, 0, 0},      {4294967295u, 4294967295u, 0, 0},
  };

  for (const auto& c : cases)
  {
    // The target is shared by all cases and must be cleared, or the pixels of the previous tile
    // would be counted again.
    Morvane::ImageProcessing::Set(target, 0);
    ImageToolbox::Embed(target, tile, c.x, c.y);

    unsigned int copied = 0;
    unsigned int outside = 0;
    for (unsigned int y = 0; y < target.GetHeight(); y++)
    {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(target.GetConstRow(y));
      for (unsigned int x = 0; x < target.GetWidth(); x++)
      {
        if (p[x] == 200)
        {
          copied++;
          const bool inside =
              (x >= c.x && x < c.x + c.copiedWidth && y >= c.y && y < c.y + c.copiedHeight);
          outside += inside ? 0 : 1;
        }
      }
    }
    // The right number of pixels with none outside the rectangle means that it is filled exactly.
    EXPECT_EQ(c.copiedWidth * c.copiedHeight, copied) << c.x << "," << c.y;
    EXPECT_EQ(0u, outside) << c.x << "," << c.y;
  }

  // The source's top left corner is what lands at (x, y).
  Image small(Morvane::PixelFormat_RGB24, 3, 2, false);
  FillNoise(small, 2);
  Image big(Morvane::PixelFormat_RGB24, 4, 4, false);
  Morvane::ImageProcessing::Set(big, 0);
  ImageToolbox::Embed(big, small, 2, 3);
  // Only two columns and one row of the small image fit at (2, 3). They land 2 x 3 = 6 bytes into
  // the last row and take 6 bytes.
  EXPECT_EQ(
      0, memcmp(reinterpret_cast<const uint8_t*>(big.GetConstRow(3)) + 6, small.GetConstRow(0), 6));

  Image rgb(Morvane::PixelFormat_RGB24, 10, 10, false);
  EXPECT_EQ(Morvane::ErrorCode_IncompatibleImageFormat,
            CodeOf([&] { ImageToolbox::Embed(rgb, tile, 0, 0); }));
}

TEST(ImageToolbox, SetFillsColourAndGrey)
{
  std::unique_ptr<Image> rgb(ImageToolbox::Allocate(Morvane::PixelFormat_RGB24, 2, 2));
  ImageToolbox::Set(*rgb, 255, 0, 0);
  // Looks at the second pixel of the second row, so a fill that stops after one pixel or one row
  // is noticed.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(rgb->GetConstRow(1));
  EXPECT_EQ(255, p[3]);
  EXPECT_EQ(0, p[4]);
  EXPECT_EQ(0, p[5]);

  std::unique_ptr<Image> grey(ImageToolbox::Allocate(Morvane::PixelFormat_Grayscale8, 2, 2));
  ImageToolbox::Set(*grey, 0, 255, 0);
  // Grey is a weighted sum of the channels: 182 agrees with the Rec. 709 weight of green, 0.7152 x
  // 255 = 182.4, while the 0.587 of Rec. 601 would give about 150.
  EXPECT_EQ(182, reinterpret_cast<const uint8_t*>(grey->GetConstRow(1))[1]);

  std::unique_ptr<Image> rgba(ImageToolbox::Allocate(Morvane::PixelFormat_RGBA32, 2, 2));
  EXPECT_EQ(Morvane::ErrorCode_NotImplemented, CodeOf([&] { ImageToolbox::Set(*rgba, 1, 2, 3); }));
}

TEST(ImageToolbox, CompressionsOutsideTheCodecs)
{
  Image image(Morvane::PixelFormat_RGB24, 4, 4, false);
  FillNoise(image, 1);

  for (ImageCompression compression :
       {ImageCompression_Unknown, ImageCompression_Dicom, ImageCompression_Tiff})
  {
    std::string target;
    EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
              CodeOf([&] { ImageToolbox::EncodeTile(target, image, compression, 90); }));
  }

  // ImageCompression_None is refused here although EncodeTile accepts it: raw bytes carry neither
  // size nor pixel format, so they have to go through DecodeRawTile, which is given both.
  for (ImageCompression compression : {ImageCompression_None, ImageCompression_Unknown,
                                       ImageCompression_Dicom, ImageCompression_Tiff})
  {
    EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
              CodeOf([&] { delete ImageToolbox::DecodeTile("abc", compression); }));
  }
}

TEST(ImageToolbox, DecodeAndEncodeEachCodec)
{
  Image image(Morvane::PixelFormat_RGB24, 32, 24, false);
  FillNoise(image, 12);

  // Both codecs must give back the exact pixels, even of noise. JPEG is lossy, so further down
  // only its size and format are compared.
  for (ImageCompression compression : {ImageCompression_Png, ImageCompression_Jpeg2000})
  {
    std::string tile;
    ImageToolbox::EncodeTile(tile, image, compression, 90);
    std::unique_ptr<ImageAccessor> decoded(ImageToolbox::DecodeTile(tile, compression));
    EXPECT_TRUE(SamePixels(image, *decoded)) << compression;
  }

  // The quality reaches the JPEG encoder.
  std::string low, high;
  ImageToolbox::EncodeTile(low, image, ImageCompression_Jpeg, 10);
  ImageToolbox::EncodeTile(high, image, ImageCompression_Jpeg, 100);
  EXPECT_LT(low.size(), high.size());
  std::unique_ptr<ImageAccessor> decoded(ImageToolbox::DecodeTile(high, ImageCompression_Jpeg));
  EXPECT_EQ(32u, decoded->GetWidth());
  EXPECT_EQ(Morvane::PixelFormat_RGB24, decoded->GetFormat());

  std::string target;
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CodeOf([&] { ImageToolbox::EncodeTile(target, image, ImageCompression_Jpeg, 0); }));

  // Decoder errors pass through.
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CodeOf([&] { delete ImageToolbox::DecodeTile("abc", ImageCompression_Png); }));
  // The two JPEG decoders report unreadable data as an internal error, unlike PNG above; callers
  // cannot expect one code for all codecs.
  EXPECT_EQ(Morvane::ErrorCode_InternalError,
            CodeOf([&] { delete ImageToolbox::DecodeTile("abc", ImageCompression_Jpeg); }));
  EXPECT_EQ(Morvane::ErrorCode_InternalError,
            CodeOf([&] { delete ImageToolbox::DecodeTile("abc", ImageCompression_Jpeg2000); }));
}

TEST(ImageToolbox, ChangeTileCompression)
{
  // Equal compressions copy the bytes without decoding them.
  std::string target;
  // The input cannot be decoded, so any attempt to do so would throw instead of returning it.
  ImageToolbox::ChangeTileCompression(target, "not even a JPEG", ImageCompression_Jpeg,
                                      ImageCompression_Jpeg, 90);
  EXPECT_EQ("not even a JPEG", target);

  Image image(Morvane::PixelFormat_Grayscale8, 16, 16, false);
  FillNoise(image, 5);
  std::string png;
  ImageToolbox::EncodeTile(png, image, ImageCompression_Png, 90);

  std::string j2k;
  ImageToolbox::ChangeTileCompression(j2k, png, ImageCompression_Png, ImageCompression_Jpeg2000,
                                      90);
  std::string back;
  ImageToolbox::ChangeTileCompression(back, j2k, ImageCompression_Jpeg2000, ImageCompression_Png,
                                      90);
  // Compares pixels, not bytes: the second PNG file may differ from the first while holding the
  // same image.
  std::unique_ptr<ImageAccessor> decoded(ImageToolbox::DecodeTile(back, ImageCompression_Png));
  EXPECT_TRUE(SamePixels(image, *decoded));

  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, CodeOf(
                                                        [&]
                                                        {
                                                          ImageToolbox::ChangeTileCompression(
                                                              target, png, ImageCompression_None,
                                                              ImageCompression_Png, 90);
                                                        }));
  // The source is a valid PNG here, so the refusal comes from the target compression.
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, CodeOf(
                                                        [&]
                                                        {
                                                          ImageToolbox::ChangeTileCompression(
                                                              target, png, ImageCompression_Png,
                                                              ImageCompression_Tiff, 90);
                                                        }));
}

TEST(ImageToolbox, ConvertJpegYCbCrToRgb)
{
  Image image(Morvane::PixelFormat_RGB24, 1, 1, false);
  uint8_t* p = reinterpret_cast<uint8_t*>(image.GetBuffer());
  p[0] = 255;
  p[1] = 128;
  p[2] = 255;
  // Converts in place, so "p" sees the result. The input is Y = 255, Cb = 128 (neutral) and Cr =
  // 255, or 127 above neutral. Red is 255 + 1.402 x 127 = 433, clamped to 255; green is 255 -
  // 0.714 x 127 = 164.3, giving 164; blue stays at 255. Without the clamp, red would wrap around.
  ImageToolbox::ConvertJpegYCbCrToRgb(image);
  EXPECT_EQ(255, p[0]);
  EXPECT_EQ(164, p[1]);
  EXPECT_EQ(255, p[2]);
}
