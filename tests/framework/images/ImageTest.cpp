/*
 * Checks how image memory is described, allocated and shared. ImageAccessor is a view made of
 * format, size, pitch and pointer, with a read-only flag; Image and ImageBuffer own the pixels and
 * hand out such views, Image allocating in its constructor and ImageBuffer when a view is first
 * requested. The tests follow pointers and pitches from owner to view to region, to show when
 * memory is shared and when it is copied. The last ones cover text export and the path of a view
 * through the default file writer.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "framework/core/MorvaneException.h"
#include "framework/images/IImageWriter.h"
#include "framework/images/Image.h"
#include "framework/images/ImageAccessor.h"
#include "framework/images/ImageBuffer.h"
#include "tests/common/TestSupport.h"

using namespace Morvane;

using MorvaneTests::CodeOf;

namespace
{
}  // namespace

TEST(ImageAccessor, DefaultViewIsEmptyAndWritable)
{
  ImageAccessor a;
  EXPECT_FALSE(a.IsReadOnly());
  EXPECT_EQ(PixelFormat_Grayscale8, a.GetFormat());
  EXPECT_EQ(0u, a.GetWidth());
  EXPECT_EQ(0u, a.GetHeight());
  EXPECT_EQ(0u, a.GetPitch());
  EXPECT_EQ(nullptr, a.GetConstBuffer());
  // Asking for a row of an empty view yields null instead of throwing, for const and for writable
  // access alike.
  EXPECT_EQ(nullptr, a.GetConstRow(0));
  EXPECT_EQ(nullptr, a.GetRow(0));
}

TEST(ImageAccessor, PitchInvariantIsCheckedOnAssignment)
{
  uint8_t pixels[64];
  ImageAccessor a;
  // Ten RGBA32 pixels need 40 bytes, so a pitch of 39 is refused, 40 is packed and 64 leaves
  // padding.
  EXPECT_EQ(ErrorCode_ParameterOutOfRange,
            CodeOf([&] { a.AssignWritable(PixelFormat_RGBA32, 10, 1, 39, pixels); }));
  EXPECT_EQ(ErrorCode_Success,
            CodeOf([&] { a.AssignWritable(PixelFormat_RGBA32, 10, 1, 40, pixels); }));
  EXPECT_EQ(ErrorCode_Success,
            CodeOf([&] { a.AssignReadOnly(PixelFormat_RGBA32, 10, 1, 64, pixels); }));
  // The row needs 0x60000000 x 3 = 0x120000000 bytes. Cut to 32 bits that would be 0x20000000 and
  // would seem to fit the pitch, so the check has to use a wider type.
  EXPECT_EQ(
      ErrorCode_ParameterOutOfRange,
      CodeOf([&] { a.AssignReadOnly(PixelFormat_RGB24, 0x60000000u, 1, 0xFFFFFFFFu, pixels); }));
  EXPECT_EQ(ErrorCode_ParameterOutOfRange,
            CodeOf([&] { a.AssignReadOnly(static_cast<PixelFormat>(12), 1, 1, 64, pixels); }));
}

TEST(ImageAccessor, ReadOnlyViewRefusesWriteAccess)
{
  uint8_t pixels[16] = {0};
  ImageAccessor a;
  // Each row has 4 bytes of pixels and 4 of padding, so row 1 starts at byte 8.
  a.AssignReadOnly(PixelFormat_Grayscale16, 2, 2, 8, pixels);

  EXPECT_EQ(pixels + 8, a.GetConstRow(1));

  try
  {
    a.GetBuffer();
    FAIL();
  }
  catch (MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_ReadOnly, e.GetErrorCode());
    EXPECT_STREQ("Trying to write to a read-only image", e.GetDetails());
  }

  EXPECT_EQ(ErrorCode_ReadOnly, CodeOf([&] { a.GetRow(0); }));

  ImageAccessor b;
  // A writable view cannot be derived from a read-only one, otherwise the protection could be
  // dropped by making a second view.
  EXPECT_EQ(ErrorCode_ReadOnly, CodeOf([&] { a.GetWriteableAccessor(b); }));

  try
  {
    a.SetFormat(PixelFormat_SignedGrayscale16);
    FAIL();
  }
  catch (MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_ReadOnly, e.GetErrorCode());
    EXPECT_STREQ("Trying to modify the format of a read-only image", e.GetDetails());
  }

  // Going in the allowed direction, the new view points at the same pixels.
  a.GetReadOnlyAccessor(b);
  EXPECT_TRUE(b.IsReadOnly());
  EXPECT_EQ(pixels, b.GetConstBuffer());
}

TEST(ImageAccessor, SetFormatReinterpretsPixelsOfTheSameSize)
{
  Image image(PixelFormat_SignedGrayscale16, 1, 1, false);
  *reinterpret_cast<int16_t*>(image.GetRow(0)) = -2;

  // No byte is converted: the bits of -2 in 16-bit two's complement read as 65534 when unsigned.
  image.SetFormat(PixelFormat_Grayscale16);
  EXPECT_EQ(PixelFormat_Grayscale16, image.GetFormat());
  EXPECT_EQ(65534, *reinterpret_cast<const uint16_t*>(image.GetConstRow(0)));

  // RGB24 takes three bytes per pixel instead of two, so the same memory could not hold the row.
  // The refusal must leave the old format in place.
  EXPECT_EQ(ErrorCode_IncompatibleImageFormat, CodeOf([&] { image.SetFormat(PixelFormat_RGB24); }));
  EXPECT_EQ(PixelFormat_Grayscale16, image.GetFormat());
}

TEST(ImageAccessor, RegionsShareThePixels)
{
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[100 * 100]);
  memset(pixels.get(), 0, 100 * 100);

  ImageAccessor parent;
  parent.AssignReadOnly(PixelFormat_Grayscale8, 100, 100, 100, pixels.get());

  ImageAccessor region;
  // The region starts at 90 x 100 + 90 and ends exactly on the last row and column. It keeps the
  // parent's pitch of 100 despite being 10 wide, since its rows are still 100 bytes apart.
  parent.GetRegion(region, 90, 90, 10, 10);
  EXPECT_TRUE(region.IsReadOnly());
  EXPECT_EQ(10u, region.GetWidth());
  EXPECT_EQ(10u, region.GetHeight());
  EXPECT_EQ(100u, region.GetPitch());
  EXPECT_EQ(pixels.get() + 90 * 100 + 90, region.GetConstBuffer());

  // A refused region leaves the target as it was.
  EXPECT_EQ(ErrorCode_ParameterOutOfRange,
            CodeOf([&] { parent.GetRegion(region, 90, 90, 11, 10); }));
  // In 32 bits, 0xFFFFFFF0 + 0x20 wraps round to 0x10, which would look like a column inside the
  // parent; the bounds check must not be fooled by that. The next call does the same for rows,
  // with 0xFFFFFFFF + 2 wrapping to 1.
  EXPECT_EQ(ErrorCode_ParameterOutOfRange,
            CodeOf([&] { parent.GetRegion(region, 0xFFFFFFF0u, 0, 0x20, 1); }));
  EXPECT_EQ(ErrorCode_ParameterOutOfRange,
            CodeOf([&] { parent.GetRegion(region, 0, 0xFFFFFFFFu, 1, 2); }));
  EXPECT_EQ(pixels.get() + 90 * 100 + 90, region.GetConstBuffer());

  // A region with no width becomes the default empty view: its height drops to 0 as well, and it
  // is writable although the parent is not.
  parent.GetRegion(region, 90, 90, 0, 10);
  EXPECT_FALSE(region.IsReadOnly());
  EXPECT_EQ(0u, region.GetWidth());
  EXPECT_EQ(0u, region.GetHeight());
  EXPECT_EQ(nullptr, region.GetConstBuffer());

  // Writing through a writable region writes into the parent.
  Image image(PixelFormat_RGB24, 4, 3, false);
  memset(image.GetBuffer(), 0, image.GetPitch() * image.GetHeight());
  image.GetRegion(region, 1, 2, 2, 1);
  // Two RGB24 pixels are 6 bytes, starting at byte 3 of the last row because the region begins at
  // column 1.
  memset(region.GetRow(0), 7, 6);
  const uint8_t* lastRow = reinterpret_cast<const uint8_t*>(image.GetConstRow(2));
  const uint8_t expected[12] = {0, 0, 0, 7, 7, 7, 7, 7, 7, 0, 0, 0};
  EXPECT_EQ(0, memcmp(expected, lastRow, 12));
}

TEST(Image, RowsArePackedAndAllocatedAtOnce)
{
  struct Case
  {
    PixelFormat format;
    unsigned int width;
    unsigned int height;
    unsigned int pitch;
    bool hasBuffer;
  };

  // The pitch is width times pixel size, as in 3 x 8 = 24 for RGBA64. It is computed even when the
  // height is 0, but without pixels there is no buffer.
  const Case cases[] = {
      {PixelFormat_RGB24, 5, 4, 15, true},        {PixelFormat_RGB24, 0, 10, 0, false},
      {PixelFormat_Grayscale8, 10, 0, 10, false}, {PixelFormat_RGBA64, 3, 2, 24, true},
      {PixelFormat_Float32, 7, 1, 28, true},
  };

  for (const Case& c : cases)
  {
    // The flag makes no difference to the result: rows are packed with either value.
    for (bool force : {false, true})
    {
      Image image(c.format, c.width, c.height, force);
      EXPECT_EQ(c.format, image.GetFormat());
      EXPECT_EQ(c.width, image.GetWidth());
      EXPECT_EQ(c.height, image.GetHeight());
      EXPECT_EQ(c.pitch, image.GetPitch());
      EXPECT_FALSE(image.IsReadOnly());
      EXPECT_EQ(c.hasBuffer, image.GetConstBuffer() != nullptr);
    }
  }

  EXPECT_EQ(ErrorCode_ParameterOutOfRange,
            CodeOf([] { Image image(static_cast<PixelFormat>(0), 1, 1, false); }));
}

TEST(Image, CloneCopiesARegionIntoPackedRows)
{
  Image parent(PixelFormat_RGB24, 5, 4, false);
  uint8_t* p = reinterpret_cast<uint8_t*>(parent.GetBuffer());
  for (unsigned int i = 0; i < parent.GetPitch() * parent.GetHeight(); i++)
  {
    p[i] = static_cast<uint8_t>(i);
  }

  ImageAccessor region;
  parent.GetRegion(region, 1, 1, 3, 2);

  // Clone returns a new image owned by the caller. The region's rows lie 15 bytes apart in its
  // parent, while the clone packs them at 9, so rows are compared one at a time.
  std::unique_ptr<Image> clone(Image::Clone(region));
  EXPECT_EQ(PixelFormat_RGB24, clone->GetFormat());
  EXPECT_EQ(3u, clone->GetWidth());
  EXPECT_EQ(2u, clone->GetHeight());
  EXPECT_EQ(9u, clone->GetPitch());

  for (unsigned int y = 0; y < 2; y++)
  {
    EXPECT_EQ(0, memcmp(region.GetConstRow(y), clone->GetConstRow(y), 9));
  }

  // Wiping the clone must not touch the parent. The region starts at byte 15 + 3 = 18, so its
  // second byte still holds 19.
  memset(clone->GetBuffer(), 0, 18);
  EXPECT_EQ(19, reinterpret_cast<const uint8_t*>(region.GetConstRow(0))[1]);
}

TEST(ImageBuffer, AllocatesLazilyAndOnlyOnChange)
{
  ImageBuffer buffer(PixelFormat_Grayscale16, 3, 2, false);
  // Minimal pitch is reported as forced even though false was passed to the constructor.
  EXPECT_TRUE(buffer.IsMinimalPitchForced());

  ImageAccessor a, b;
  buffer.GetWriteableAccessor(a);
  buffer.GetReadOnlyAccessor(b);
  EXPECT_EQ(6u, a.GetPitch());
  EXPECT_NE(nullptr, a.GetConstBuffer());
  // Successive requests give views of one block, so what is written through the first can be read
  // through the second.
  EXPECT_EQ(a.GetConstBuffer(), b.GetConstBuffer());
  EXPECT_TRUE(b.IsReadOnly());

  buffer.SetWidth(3);  // unchanged: the block stays
  buffer.GetReadOnlyAccessor(b);
  EXPECT_EQ(a.GetConstBuffer(), b.GetConstBuffer());

  // Changing the format changes the layout, from 3 x 2 to 3 x 3 bytes per row. A view keeps the
  // values it was given, so it must be requested again after such a change.
  buffer.SetFormat(PixelFormat_RGB24);
  buffer.GetReadOnlyAccessor(b);
  EXPECT_EQ(9u, b.GetPitch());
  EXPECT_EQ(PixelFormat_RGB24, b.GetFormat());
}

TEST(ImageBuffer, AcquireOwnershipTakesTheBlock)
{
  ImageBuffer source(PixelFormat_RGBA32, 2, 2, false);
  ImageAccessor view;
  source.GetWriteableAccessor(view);
  memset(view.GetBuffer(), 42, 16);

  ImageBuffer target;
  // The block changes owner without being copied, which the equal addresses below confirm. The
  // source goes back to an empty Grayscale8 buffer, so the two never own the same memory.
  target.AcquireOwnership(source);

  ImageAccessor taken;
  target.GetReadOnlyAccessor(taken);
  EXPECT_EQ(view.GetConstBuffer(), taken.GetConstBuffer());
  EXPECT_EQ(PixelFormat_RGBA32, taken.GetFormat());
  EXPECT_EQ(8u, taken.GetPitch());
  EXPECT_EQ(42, reinterpret_cast<const uint8_t*>(taken.GetConstBuffer())[15]);

  ImageAccessor left;
  source.GetReadOnlyAccessor(left);
  EXPECT_EQ(PixelFormat_Grayscale8, left.GetFormat());
  EXPECT_EQ(0u, left.GetWidth());
  EXPECT_EQ(nullptr, left.GetConstBuffer());
}

TEST(ImageBuffer, SizesBeyondTheImageModelAreNotEnoughMemory)
{
  // A pitch of 2^32 bytes cannot be described by a view.
  ImageBuffer buffer(PixelFormat_RGBA32, 0x40000000u, 1, false);
  ImageAccessor view;

  try
  {
    // The constructor accepted the size, as allocation waits for the first view; the error
    // therefore appears here.
    buffer.GetWriteableAccessor(view);
    FAIL();
  }
  catch (MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_NotEnoughMemory, e.GetErrorCode());
    EXPECT_STREQ("Failed to allocate an image buffer of size 1073741824x1", e.GetDetails());
  }

  // The buffer keeps its size and retries on the next request.
  EXPECT_EQ(0x40000000u, buffer.GetWidth());
  EXPECT_EQ(ErrorCode_NotEnoughMemory, CodeOf([&] { buffer.GetWriteableAccessor(view); }));

  // After a failure the buffer is still usable: a smaller width lets the next request succeed,
  // with a pitch of 4 x 4 = 16.
  buffer.SetWidth(4);
  buffer.GetWriteableAccessor(view);
  EXPECT_EQ(16u, view.GetPitch());
  EXPECT_NE(nullptr, view.GetConstBuffer());

  // Image allocates in its constructor, so the same kind of error is raised there and no object is
  // created.
  EXPECT_EQ(ErrorCode_NotEnoughMemory,
            CodeOf([] { Image image(PixelFormat_Grayscale64, 0xFFFFFFFFu, 0xFFFFFFFFu, false); }));
}

TEST(ImageAccessor, MatlabText)
{
  {
    Image image(PixelFormat_Grayscale8, 2, 2, false);
    uint8_t* p = reinterpret_cast<uint8_t*>(image.GetBuffer());
    p[0] = 1;
    p[1] = 2;
    p[2] = 3;
    p[3] = 4;
    std::string s;
    image.ToMatlabString(s);
    // Values in a row are separated by spaces and rows by semicolons, which is how MATLAB writes a
    // matrix.
    EXPECT_EQ("double([ 1 2 ; 3 4 ])", s);
  }

  {
    Image image(PixelFormat_Grayscale16, 3, 0, false);
    std::string s;
    image.ToMatlabString(s);
    EXPECT_EQ("double([ ])", s);
  }

  {
    Image image(PixelFormat_Float32, 2, 1, false);
    float* p = reinterpret_cast<float*>(image.GetBuffer());
    p[0] = 0.1f;
    p[1] = -2.5f;
    std::string s;
    image.ToMatlabString(s);
    // Floats are written with enough digits to restore the value: 0.1f is not exactly 0.1, and the
    // text shows what is really stored.
    EXPECT_EQ("double([ 0.10000000149011612 -2.5 ])", s);
  }

  {
    Image image(PixelFormat_SignedGrayscale16, 1, 2, false);
    int16_t* p = reinterpret_cast<int16_t*>(image.GetBuffer());
    p[0] = -300;
    p[1] = 32767;
    std::string s;
    image.ToMatlabString(s);
    EXPECT_EQ("double([ -300 ; 32767 ])", s);
  }

  {
    // A region: bytes beyond the rows of the view are not written.
    Image parent(PixelFormat_RGB24, 3, 1, false);
    uint8_t* p = reinterpret_cast<uint8_t*>(parent.GetBuffer());
    for (unsigned int i = 0; i < 9; i++)
    {
      p[i] = static_cast<uint8_t>(10 * i);
    }
    ImageAccessor region;
    parent.GetRegion(region, 1, 0, 2, 1);
    std::string s;
    region.ToMatlabString(s);
    // MATLAB fills arrays column first, so the interleaved bytes are shaped as channel, column,
    // row, and permute then turns them into row, column, channel.
    EXPECT_EQ("double(permute(reshape([ 30 40 50 60 70 80 ], [ 3 2 1 ]), [ 3 2 1 ]))", s);
  }

  Image rgba(PixelFormat_RGBA32, 1, 1, false);
  std::string s;
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { rgba.ToMatlabString(s); }));
}

namespace
{
// Records the call and produces a fixed stream, to observe the default file writer.
class RecordingWriter : public IImageWriter
{
 public:
  RecordingWriter() : calls_(0) {}

  void WriteToMemoryInternal(std::string& target, unsigned int width, unsigned int height,
                             unsigned int pitch, PixelFormat format, const void*) override
  {
    calls_++;
    // The arguments themselves become the encoded text, so a test can read from the output what
    // the base class passed on.
    target = std::to_string(width) + "x" + std::to_string(height) + "/" + std::to_string(pitch) +
             "/" + std::to_string(static_cast<int>(format));
  }

  int calls_;
};
}  // namespace

TEST(IImageWriter, DefaultFileWriterEncodesThenWrites)
{
  Image image(PixelFormat_RGB24, 4, 2, false);
  ImageAccessor region;
  image.GetRegion(region, 1, 0, 2, 2);

  RecordingWriter writer;
  std::string s;
  IImageWriter::WriteToMemory(writer, s, region);
  // The pitch is the parent's 4 x 3 = 12, not the region's 2 x 3 = 6: the writer receives the view
  // as it is, without repacking, and has to step through rows by the pitch.
  EXPECT_EQ("2x2/12/1", s);

  EXPECT_EQ(ErrorCode_CannotWriteFile,
            CodeOf([&] { IImageWriter::WriteToFile(writer, "/nonexistent-dir/x/y.bin", region); }));
  // The failed file write counts as well, since encoding to memory happens before the file is
  // opened.
  EXPECT_EQ(2, writer.calls_);
}
