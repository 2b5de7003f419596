/*
 * Tests a raw tile from its reading to its HTTP answer. OneTilePyramid supplies the stored bytes,
 * RawTile passes them through or transcodes them, and the fake host keeps the answer for
 * comparison. Transcoding takes a slot of a process-wide semaphore, which the fixture creates with
 * two slots and removes afterwards; most tests count the free slots to prove that success and
 * failure both give them back. Other tests cover colour conversion, empty tiles and the background
 * tile.
 */
#include "wsi/RawTile.h"

#include "framework/images/Image.h"
#include "framework/images/ImageProcessing.h"
#include "framework/images/JpegReader.h"
#include "framework/images/JpegWriter.h"
#include "framework/images/PngReader.h"
#include "framework/images/PngWriter.h"
#include "tests/wsi/FakeHostContext.h"
#include "tests/wsi/FakeMorvaneConnection.h"
#include "wsi/ImageToolbox.h"
#include "wsi/Jpeg2000Reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace WsiTests;
using MorvaneWSI::ImageCompression;
using MorvaneWSI::RawTile;

namespace
{
// Different sides, so that swapping width and height is noticed.
const unsigned int WIDTH = 24;
const unsigned int HEIGHT = 16;

// A pyramid of one level holding one tile, at (0, 0).
class OneTilePyramid : public MorvaneWSI::ITiledPyramid
{
 public:
  OneTilePyramid(
      const std::string& tile, ImageCompression compression,
      Morvane::PixelFormat format = Morvane::PixelFormat_RGB24,
      Morvane::PhotometricInterpretation photometric = Morvane::PhotometricInterpretation_RGB)
      : tile_(tile), compression_(compression), format_(format), photometric_(photometric)
  {
  }

  unsigned int GetLevelCount() const override { return 1; }
  // The comma operator runs the level check first, then yields the constant; a wrong level throws
  // instead of giving a size.
  uint32_t GetLevelWidth(unsigned int level) const override { return Check(level), WIDTH; }
  uint32_t GetLevelHeight(unsigned int level) const override { return Check(level), HEIGHT; }
  uint32_t GetTileWidth(unsigned int level) const override { return Check(level), WIDTH; }
  uint32_t GetTileHeight(unsigned int level) const override { return Check(level), HEIGHT; }

  bool ReadRawTile(std::string& tile, ImageCompression& compression, unsigned int level,
                   unsigned int tileX, unsigned int tileY) override
  {
    // The level is checked before the position, so a wrong level is an error while a wrong
    // position is just an empty tile.
    Check(level);
    if (tileX != 0 || tileY != 0)
    {
      // The output arguments are left alone for an empty tile.
      return false;
    }
    tile = tile_;
    compression = compression_;
    return true;
  }

  Morvane::ImageAccessor* DecodeTile(bool&, unsigned int, unsigned int, unsigned int) override
  {
    // RawTile has to decode the bytes it has read by itself; going back to the pyramid's decoder
    // would fail the test.
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented);
  }

  Morvane::PixelFormat GetPixelFormat() const override { return format_; }

  Morvane::PhotometricInterpretation GetPhotometricInterpretation() const override
  {
    return photometric_;
  }

 private:
  static void Check(unsigned int level)
  {
    if (level != 0)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
    }
  }

  std::string tile_;
  ImageCompression compression_;
  Morvane::PixelFormat format_;
  Morvane::PhotometricInterpretation photometric_;
};

// A colourful RGB image, so that channel mix-ups show.
std::unique_ptr<Morvane::Image> MakeImage()
{
  std::unique_ptr<Morvane::Image> image(
      new Morvane::Image(Morvane::PixelFormat_RGB24, WIDTH, HEIGHT, false));
  // The three channels vary differently: red along x, green along y, blue against x. Their
  // extremes, 230, 225 and 85 to 200, fit in a byte, so nothing wraps and the image stays smooth
  // enough for JPEG.
  for (unsigned int y = 0; y < HEIGHT; y++)
  {
    uint8_t* row = static_cast<uint8_t*>(image->GetRow(y));
    for (unsigned int x = 0; x < WIDTH; x++)
    {
      row[3 * x] = static_cast<uint8_t>(10 * x);
      row[3 * x + 1] = static_cast<uint8_t>(15 * y);
      row[3 * x + 2] = static_cast<uint8_t>(200 - 5 * x);
    }
  }
  return image;
}

std::string Encode(const Morvane::ImageAccessor& image, ImageCompression compression)
{
  std::string s;
  // Quality 95 differs from the 90 used when answering in JPEG, so stored bytes and recompressed
  // ones can be told apart.
  MorvaneWSI::ImageToolbox::EncodeTile(s, image, compression, 95);
  return s;
}

std::string Packed(const Morvane::ImageAccessor& image)
{
  // Uncompressed tiles are rows of pixels without padding: 24 * 3 * 16 = 1152 bytes for the test
  // image.
  return Encode(image, MorvaneWSI::ImageCompression_None);
}

std::unique_ptr<Morvane::ImageAccessor> DecodeAnswer(const FakeHostContext::Answer& answer)
{
  if (answer.mimeType == "image/png")
  {
    return std::unique_ptr<Morvane::ImageAccessor>(
        MorvaneWSI::ImageToolbox::DecodeTile(answer.body, MorvaneWSI::ImageCompression_Png));
  }
  else if (answer.mimeType == "image/jpeg")
  {
    return std::unique_ptr<Morvane::ImageAccessor>(
        MorvaneWSI::ImageToolbox::DecodeTile(answer.body, MorvaneWSI::ImageCompression_Jpeg));
  }
  else
  {
    // Any other type is taken as JPEG 2000; the transcoding test compares the MIME type itself
    // before calling this.
    return std::unique_ptr<Morvane::ImageAccessor>(
        MorvaneWSI::ImageToolbox::DecodeTile(answer.body, MorvaneWSI::ImageCompression_Jpeg2000));
  }
}

// Largest difference between two images of the same size and format.
int MaxDifference(const Morvane::ImageAccessor& a, const Morvane::ImageAccessor& b)
{
  EXPECT_EQ(a.GetFormat(), b.GetFormat());
  EXPECT_EQ(a.GetWidth(), b.GetWidth());
  EXPECT_EQ(a.GetHeight(), b.GetHeight());
  int diff = 0;
  // Just the bytes of the pixels are compared, 72 per row for the test image, since the two images
  // may have different pitches.
  const unsigned int bytes = a.GetWidth() * Morvane::GetBytesPerPixel(a.GetFormat());
  for (unsigned int y = 0; y < a.GetHeight(); y++)
  {
    const uint8_t* ra = static_cast<const uint8_t*>(a.GetConstRow(y));
    const uint8_t* rb = static_cast<const uint8_t*>(b.GetConstRow(y));
    for (unsigned int i = 0; i < bytes; i++)
    {
      diff = std::max(diff, std::abs(static_cast<int>(ra[i]) - static_cast<int>(rb[i])));
    }
  }
  return diff;
}

_MorvanePluginRestOutput_t* Output()
{
  // An arbitrary non-null address that the tests compare but do not dereference. It shows that the
  // host gets back the output it was called with.
  return reinterpret_cast<_MorvanePluginRestOutput_t*>(0x1234);
}

class RawTileTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    FakeHostContext::Get().Clear();
    // Two slots, the number the tests expect to find free again after each operation.
    RawTile::InitializeTranscoderSemaphore(2);
  }

  // The semaphore is global, so it must not survive into the next test. Some tests have already
  // removed it by then, which has to be harmless.
  void TearDown() override { RawTile::FinalizeTranscoderSemaphore(); }

  static unsigned int FreeSlots()
  {
    return RawTile::GetTranscoderSemaphore().GetAvailableResourcesCount();
  }
};
}  // namespace

TEST_F(RawTileTest, StoredFormatAskedAsItselfPassesThroughWithoutASlot)
{
  const std::unique_ptr<Morvane::Image> image = MakeImage();

  struct Case
  {
    ImageCompression compression;
    Morvane::MimeType type;
    const char* mime;
  };

  // Both formats in which the stored bytes can be sent to the client without being decoded.
  const Case cases[] = {
      {MorvaneWSI::ImageCompression_Jpeg, Morvane::MimeType_Jpeg, "image/jpeg"},
      {MorvaneWSI::ImageCompression_Jpeg2000, Morvane::MimeType_Jpeg2000, "image/jp2"},
  };

  // Every slot is taken: a transcoding would block here.
  RawTile::GetTranscoderSemaphore().Acquire(2);

  for (const Case& c : cases)
  {
    FakeHostContext::Get().Clear();
    const std::string stored = Encode(*image, c.compression);
    OneTilePyramid pyramid(stored, c.compression);

    RawTile tile(pyramid, 0, 0, 0);
    ASSERT_FALSE(tile.IsEmpty());
    EXPECT_EQ(c.compression, tile.GetCompression());

    // Were a slot taken, the answer would block: the wait only bounds how
    // long such a fault keeps the test.
    auto answered = std::async(std::launch::async, [&] { tile.Answer(Output(), c.type); });
    // The answer runs on its own thread so that this one can notice that it is blocked.
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
      // The slots must be released before waiting: otherwise the worker would stay blocked, and so
      // would the wait and the destructor of the future.
      RawTile::GetTranscoderSemaphore().Release(2);
      answered.wait();
      FAIL() << "the stored bytes waited for a transcoder slot";
    }
    // Throws again here any exception raised by the answer in its thread.
    answered.get();

    const auto answers = FakeHostContext::Get().GetAnswers();
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(Output(), answers[0].output);
    EXPECT_EQ(c.mime, answers[0].mimeType);
    // Byte for byte the stored tile, which a decoding and a new encoding would not give for JPEG.
    EXPECT_EQ(stored, answers[0].body);
  }

  RawTile::GetTranscoderSemaphore().Release(2);
}

TEST_F(RawTileTest, OtherFormatsAreTranscoded)
{
  const std::unique_ptr<Morvane::Image> image = MakeImage();

  struct Case
  {
    ImageCompression stored;
    Morvane::MimeType type;
    const char* mime;
    int tolerance;  // against the source pixels
  };

  // The tolerance is 0 when no step loses data, which shows that JPEG 2000 is written losslessly.
  // It is 40 as soon as JPEG takes part, either as the stored format or as the answer.
  const Case cases[] = {
      {MorvaneWSI::ImageCompression_Jpeg, Morvane::MimeType_Png, "image/png", 40},
      {MorvaneWSI::ImageCompression_Jpeg, Morvane::MimeType_Jpeg2000, "image/jp2", 40},
      {MorvaneWSI::ImageCompression_Jpeg2000, Morvane::MimeType_Jpeg, "image/jpeg", 40},
      {MorvaneWSI::ImageCompression_Jpeg2000, Morvane::MimeType_Png, "image/png", 0},
      {MorvaneWSI::ImageCompression_None, Morvane::MimeType_Jpeg2000, "image/jp2", 0},
      {MorvaneWSI::ImageCompression_None, Morvane::MimeType_Png, "image/png", 0},
      {MorvaneWSI::ImageCompression_None, Morvane::MimeType_Jpeg, "image/jpeg", 40},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(MorvaneWSI::EnumerationToString(c.stored)) + " as " + c.mime);
    FakeHostContext::Get().Clear();

    const std::string stored = Encode(*image, c.stored);
    OneTilePyramid pyramid(stored, c.stored);
    RawTile tile(pyramid, 0, 0, 0);
    tile.Answer(Output(), c.type);
    // Checked after the answer: the slot is held during the transcoding and no longer.
    EXPECT_EQ(2u, FreeSlots());

    const auto answers = FakeHostContext::Get().GetAnswers();
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(c.mime, answers[0].mimeType);
    // Guards against sending the stored bytes under the new MIME type.
    EXPECT_NE(stored, answers[0].body);

    const std::unique_ptr<Morvane::ImageAccessor> decoded = DecodeAnswer(answers[0]);
    EXPECT_LE(MaxDifference(*image, *decoded), c.tolerance);
  }

  // JPEG is written at quality 90: the same bytes as the encoder gives.
  FakeHostContext::Get().Clear();
  OneTilePyramid pyramid(Packed(*image), MorvaneWSI::ImageCompression_None);
  // The temporary tile lives until the end of the full expression, hence for the whole call to
  // Answer().
  RawTile(pyramid, 0, 0, 0).Answer(Output(), Morvane::MimeType_Jpeg);
  Morvane::JpegWriter writer;
  writer.SetQuality(90);
  std::string expected;
  Morvane::IImageWriter::WriteToMemory(writer, expected, *image);
  EXPECT_EQ(expected, FakeHostContext::Get().GetAnswers().at(0).body);
}

TEST_F(RawTileTest, YbrIctIsConvertedForJpeg2000Only)
{
  const std::unique_ptr<Morvane::Image> image = MakeImage();

  // JPEG 2000: the decoded pixels go through the YCbCr to RGB conversion.
  {
    // The pixels are really RGB; the label alone says YBR_ICT. The conversion therefore changes
    // the colours, and leaving it out would be visible.
    OneTilePyramid pyramid(Encode(*image, MorvaneWSI::ImageCompression_Jpeg2000),
                           MorvaneWSI::ImageCompression_Jpeg2000, Morvane::PixelFormat_RGB24,
                           Morvane::PhotometricInterpretation_YBR_ICT);
    RawTile tile(pyramid, 0, 0, 0);
    std::unique_ptr<Morvane::ImageAccessor> decoded(tile.Decode());

    // The expected image applies the same conversion to a copy, in place. The lossless stream
    // brings back the source pixels, so the two must match exactly.
    std::unique_ptr<Morvane::Image> expected(Morvane::Image::Clone(*image));
    MorvaneWSI::ImageToolbox::ConvertJpegYCbCrToRgb(*expected);
    EXPECT_EQ(0, MaxDifference(*expected, *decoded));
  }

  // JPEG: the decoder's own output, unconverted.
  {
    const std::string jpeg = Encode(*image, MorvaneWSI::ImageCompression_Jpeg);
    // Same label as above, but a JPEG decoder already returns RGB: converting again would spoil
    // the colours.
    OneTilePyramid pyramid(jpeg, MorvaneWSI::ImageCompression_Jpeg, Morvane::PixelFormat_RGB24,
                           Morvane::PhotometricInterpretation_YBR_ICT);
    // Declared outside the inner block so that it outlives the tile from which it was decoded.
    std::unique_ptr<Morvane::ImageAccessor> decoded;
    {
      RawTile tile(pyramid, 0, 0, 0);
      decoded.reset(tile.Decode());
    }

    // Still valid once the raw tile is gone: it owns its pixels.
    Morvane::JpegReader reader;
    reader.ReadFromMemory(jpeg);
    EXPECT_EQ(0, MaxDifference(reader, *decoded));
  }
}

TEST_F(RawTileTest, UncompressedTileIsViewedInPlace)
{
  const std::unique_ptr<Morvane::Image> image = MakeImage();
  OneTilePyramid pyramid(Packed(*image), MorvaneWSI::ImageCompression_None);

  RawTile tile(pyramid, 0, 0, 0);
  // The accessor points into the bytes held by the tile, so it must not outlive it. Declared after
  // the tile, it is destroyed before it.
  std::unique_ptr<Morvane::ImageAccessor> decoded(tile.Decode());
  EXPECT_TRUE(decoded->IsReadOnly());
  // 72 bytes, the pitch of the packed rows.
  EXPECT_EQ(WIDTH * 3, decoded->GetPitch());
  EXPECT_EQ(0, MaxDifference(*image, *decoded));
  EXPECT_EQ(2u, FreeSlots());
}

TEST_F(RawTileTest, EveryFailureGivesItsSlotBack)
{
  const std::unique_ptr<Morvane::Image> image = MakeImage();
  const std::string jpeg = Encode(*image, MorvaneWSI::ImageCompression_Jpeg);

  struct Case
  {
    std::string name;
    std::string stored;
    ImageCompression compression;
    Morvane::MimeType type;
    Morvane::ErrorCode code;
  };

  // The failures strike at different stages: the choice of the output type, the choice of the
  // decoder, the size check (1153 bytes where 1152 are needed) and the decoder itself.
  const Case cases[] = {
      {"type outside the table", jpeg, MorvaneWSI::ImageCompression_Jpeg, Morvane::MimeType_Json,
       Morvane::ErrorCode_ParameterOutOfRange},
      {"stored PNG", Encode(*image, MorvaneWSI::ImageCompression_Png),
       MorvaneWSI::ImageCompression_Png, Morvane::MimeType_Jpeg, Morvane::ErrorCode_NotImplemented},
      {"raw tile of the wrong size", Packed(*image) + "x", MorvaneWSI::ImageCompression_None,
       Morvane::MimeType_Png, Morvane::ErrorCode_BadFileFormat},
      {"corrupt JPEG", jpeg.substr(0, 20), MorvaneWSI::ImageCompression_Jpeg, Morvane::MimeType_Png,
       Morvane::ErrorCode_InternalError},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    FakeHostContext::Get().Clear();
    OneTilePyramid pyramid(c.stored, c.compression);
    RawTile tile(pyramid, 0, 0, 0);

    ErrorLogCapture log;
    EXPECT_EQ(c.code, CatchCode([&] { tile.Answer(Output(), c.type); }));
    EXPECT_EQ(2u, FreeSlots());
    // A failed transcoding sends nothing, not even a partial answer.
    EXPECT_TRUE(FakeHostContext::Get().GetAnswers().empty());

    // The requested type plays no part in Decode(), and the tile of that first case is a valid
    // JPEG, so decoding it would succeed.
    if (c.type != Morvane::MimeType_Json)
    {
      // The delete frees the image should the call unexpectedly succeed.
      EXPECT_EQ(c.code, CatchCode([&] { delete tile.Decode(); }));
      EXPECT_EQ(2u, FreeSlots());
    }
  }

  std::string target;
  // Encode() is static and can be called without a tile, so its use of the slots is checked
  // separately.
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CatchCode([&] { RawTile::Encode(target, *image, Morvane::MimeType_Binary); }));
  EXPECT_EQ(2u, FreeSlots());

  Morvane::Image grey16(Morvane::PixelFormat_Grayscale16, 4, 4, false);
  // What matters is that the encoder refuses 16-bit grey and that the slot comes back; the exact
  // error code is left open.
  EXPECT_NE(Morvane::ErrorCode_Success,
            CatchCode([&] { RawTile::Encode(target, grey16, Morvane::MimeType_Jpeg); }));
  EXPECT_EQ(2u, FreeSlots());

  // After all the failures, an ordinary encoding still works and gives the exact pixels.
  RawTile::Encode(target, *image, Morvane::MimeType_Png);
  EXPECT_EQ(2u, FreeSlots());
  Morvane::PngReader png;
  png.ReadFromMemory(target);
  EXPECT_EQ(0, MaxDifference(*image, png));
}

TEST_F(RawTileTest, TranscodingWaitsForAFreeSlot)
{
  // Replaces the two slots of the fixture by one, so that holding it blocks any transcoding.
  RawTile::InitializeTranscoderSemaphore(1);
  const std::unique_ptr<Morvane::Image> image = MakeImage();
  OneTilePyramid pyramid(Packed(*image), MorvaneWSI::ImageCompression_None);
  RawTile tile(pyramid, 0, 0, 0);

  // The test holds the only slot, as a running transcoding would.
  RawTile::GetTranscoderSemaphore().Acquire(1);

  // Atomic, since the transcoder thread writes it while this one reads it.
  std::atomic<bool> done(false);
  std::thread transcoder(
      [&]
      {
        // An uncompressed tile has to be encoded as PNG, so this call needs a slot.
        tile.Answer(Output(), Morvane::MimeType_Png);
        done = true;
      });

  // Not a timing assertion: if the transcoding did not wait, it would have
  // answered by now; if it does wait, this only delays the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  EXPECT_TRUE(FakeHostContext::Get().GetAnswers().empty());

  // Must come before the join, which would otherwise wait for a thread that is itself waiting for
  // the slot.
  RawTile::GetTranscoderSemaphore().Release(1);
  transcoder.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(1u, FakeHostContext::Get().GetAnswers().size());
  // The waiting thread has taken the slot and returned it in turn.
  EXPECT_EQ(1u, FreeSlots());
}

TEST_F(RawTileTest, EmptyTile)
{
  OneTilePyramid pyramid("unused", MorvaneWSI::ImageCompression_Jpeg);
  // Column 1 is outside the single tile, so the pyramid reports no data and the tile is empty. The
  // stored text is not valid JPEG but is not looked at.
  RawTile tile(pyramid, 0, 1, 0);
  EXPECT_TRUE(tile.IsEmpty());
  // The sizes come from the level and are known even without data; a caller needs them to answer a
  // background tile.
  EXPECT_EQ(WIDTH, tile.GetTileWidth());
  EXPECT_EQ(HEIGHT, tile.GetTileHeight());

  // Without bytes there is nothing to describe, send or decode, so callers must test IsEmpty()
  // first.
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls, CatchCode([&] { tile.GetCompression(); }));
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchCode([&] { tile.Answer(Output(), Morvane::MimeType_Jpeg); }));
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls, CatchCode([&] { tile.Decode(); }));
  EXPECT_TRUE(FakeHostContext::Get().GetAnswers().empty());

  // Errors of the pyramid pass through.
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, CatchCode([&] { RawTile(pyramid, 1, 0, 0); }));
}

TEST_F(RawTileTest, TranscoderSemaphoreLifecycle)
{
  // Initializing again replaces the semaphore: 5 slots, not 2 + 5.
  RawTile::InitializeTranscoderSemaphore(5);
  EXPECT_EQ(5u, FreeSlots());

  RawTile::FinalizeTranscoderSemaphore();
  // A second finalization has no effect, and the fixture adds a third after the test.
  RawTile::FinalizeTranscoderSemaphore();
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchCode([] { RawTile::GetTranscoderSemaphore(); }));

  const std::unique_ptr<Morvane::Image> image = MakeImage();
  std::string target;
  // Encoding takes a slot too, so it fails in the same way once the semaphore is gone, instead of
  // running without a limit.
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchCode([&] { RawTile::Encode(target, *image, Morvane::MimeType_Png); }));
}

TEST_F(RawTileTest, BackgroundTileIsAWhiteTransparentPngOfTheAskedSize)
{
  // Each change of size, of the width or of the height alone, needs a new tile.
  const std::pair<unsigned int, unsigned int> sizes[] = {
      {256, 256}, {256, 256}, {256, 256}, {512, 256}, {256, 256}, {256, 512}, {1, 3}};

  for (const auto& size : sizes)
  {
    // The calls share state through the class, so their order matters: repeated sizes and returns
    // to 256 x 256 would reveal a tile kept from a previous size.
    RawTile::AnswerBackgroundTile(Output(), size.first, size.second);
  }

  const auto answers = FakeHostContext::Get().GetAnswers();
  // One answer per request, repeated sizes included.
  ASSERT_EQ(7u, answers.size());

  for (size_t i = 0; i < answers.size(); i++)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ("image/png", answers[i].mimeType);
    Morvane::PngReader png;
    png.ReadFromMemory(answers[i].body);
    ASSERT_EQ(Morvane::PixelFormat_RGBA32, png.GetFormat());
    ASSERT_EQ(sizes[i].first, png.GetWidth());
    ASSERT_EQ(sizes[i].second, png.GetHeight());

    bool allTransparentWhite = true;
    for (unsigned int y = 0; y < png.GetHeight(); y++)
    {
      const uint8_t* row = static_cast<const uint8_t*>(png.GetConstRow(y));
      // Steps over 4 bytes per pixel. The colour must be white even though the alpha of 0 hides
      // it.
      for (unsigned int x = 0; x < 4 * png.GetWidth(); x += 4)
      {
        // Accumulated in a flag so that a wrong tile gives one failure and not one per pixel,
        // 65536 for a 256 x 256 tile.
        allTransparentWhite &=
            (row[x] == 255 && row[x + 1] == 255 && row[x + 2] == 255 && row[x + 3] == 0);
      }
    }
    EXPECT_TRUE(allTransparentWhite);
  }

  // Both are 256 x 256 with a 512 x 256 tile in between: coming back to a size gives the same
  // bytes.
  EXPECT_EQ(answers[0].body, answers[4].body);
}
