/*
 * Checks MorvaneImage, a wrapper that owns an image handle of the host, through the calls it
 * makes. Tests script host answers, run a query, decoding, compression or answer, and compare the
 * recorded fields, which the fake host keeps as text. The wrapper gives its handle back on Clear,
 * in the destructor and before a new decoding, so tests that wrap FakeHost::IMAGE themselves
 * either expect that disposal or end with Release to detach it.
 */
#include "host-plugin/MorvaneImage.h"

#include "tests/host-plugin/HostTest.h"

#include <functional>

using namespace MorvanePlugins;
using namespace MorvanePluginsTests;
using Morvane::ErrorCode;

namespace
{
// An arbitrary address that is only handed through and compared as text, never dereferenced here.
_MorvanePluginRestOutput_t* const OUTPUT = reinterpret_cast<_MorvanePluginRestOutput_t*>(0x42);

class MorvaneImageTest : public HostTest
{
 protected:
  // The host answers the five properties of an RGB image of 3 x 2 pixels.
  void AnswerProperties()
  {
    // Format 4 reads back as RGB24. The pitch of 12 is more than 3 pixels of 3 bytes, 9 in all, so
    // a pitch worked out from the width would not match.
    host_.Answer(_MorvanePluginService_GetPixelFormat, 0, "4");
    host_.Answer(_MorvanePluginService_GetWidth, 0, "3");
    host_.Answer(_MorvanePluginService_GetHeight, 0, "2");
    host_.Answer(_MorvanePluginService_GetPitch, 0, "12");
    // The buffer address, written in decimal; the pixels behind it are never read here.
    host_.Answer(_MorvanePluginService_GetBuffer, 0, "4096");
  }
};

TEST_F(MorvaneImageTest, EveryQueryOfNoImageFailsBeforeCallingTheHost)
{
  MorvaneImage image;
  MemoryBuffer target;
  // Release belongs to this list, so it throws on an empty image, whereas Clear on one does
  // nothing.
  const std::vector<std::function<void()>> queries = {
      [&] { image.GetPixelFormat(); },
      [&] { image.GetWidth(); },
      [&] { image.GetHeight(); },
      [&] { image.GetPitch(); },
      [&] { image.GetBuffer(); },
      [&] { image.CompressPngImage(target); },
      [&] { image.CompressJpegImage(target, 90); },
      [&] { image.AnswerPngImage(OUTPUT); },
      [&] { image.AnswerJpegImage(OUTPUT, 90); },
      [&] { image.Release(); },
  };
  for (size_t i = 0; i < queries.size(); i++)
  {
    host_.ClearCalls();
    EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, CodeOf(queries[i])) << "query " << i;
    EXPECT_EQ(std::vector<std::string>{"Trying to access a NULL image"}, host_.GetErrorLines());
    // Logging itself is a recorded host call, so one call means the image service was not reached.
    EXPECT_EQ(1u, host_.GetCalls().size()) << "only the log line";
  }
}

TEST_F(MorvaneImageTest, AFailedDecodingGivesTheOldImageBackAndHoldsNone)
{
  struct Case
  {
    std::function<void(MorvaneImage&)> decode;
    _MorvanePluginService service;
    const char* message;
  };
  const Case cases[] = {
      {[](MorvaneImage& i) { i.UncompressPngImage("png", 3); },
       _MorvanePluginService_UncompressImage, "Cannot uncompress a PNG image"},
      {[](MorvaneImage& i) { i.UncompressJpegImage("not jpeg", 8); },
       _MorvanePluginService_UncompressImage, "Cannot uncompress a JPEG image"},
      {[](MorvaneImage& i) { i.DecodeDicomImage("DICM", 4, 2); },
       _MorvanePluginService_DecodeDicomImage, "Cannot uncompress a DICOM image"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.message);
    // A decoding fails either by its code or by success without a handle; both end as
    // ParameterOutOfRange, and the host's BadFileFormat is not passed on.
    for (bool nullImage : {false, true})
    {
      host_.ClearCalls();
      MorvaneImage image(FakeHost::IMAGE);
      if (nullImage)
      {
        host_.Answer(c.service, 0);  // success, but no image handed out
      }
      else
      {
        host_.Answer(c.service, Morvane::ErrorCode_BadFileFormat);
      }

      EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, CodeOf([&] { c.decode(image); }));
      // The order is dispose, decode, log: the old image is gone before the outcome is known, so a
      // failure cannot restore it.
      ASSERT_EQ(3u, host_.GetCalls().size());
      EXPECT_EQ(_MorvanePluginService_DisposeImage, host_.GetCalls()[0].service);
      EXPECT_EQ(Pointer(FakeHost::IMAGE), host_.GetCalls()[0]["image"]);
      EXPECT_EQ(c.service, host_.GetCalls()[1].service);
      EXPECT_EQ(std::vector<std::string>{c.message}, host_.GetErrorLines());
      EXPECT_EQ(nullptr, image.GetHandle());
    }
  }
}

TEST_F(MorvaneImageTest, DecodingRecordsNameTheFormatAndTheFrame)
{
  // The empty text makes the fake host hand out an image; an answer without text, as in the test
  // above, gives none.
  host_.Answer(_MorvanePluginService_UncompressImage, 0, "");
  host_.Answer(_MorvanePluginService_DecodeDicomImage, 0, "");
  {
    // Each decoding replaces the image of the one before, and the scope ends the last before the
    // live count is read.
    MorvaneImage image;
    image.UncompressPngImage("png", 3);
    image.UncompressJpegImage("jpeg", 4);
    image.DecodeDicomImage("DICM", 4, 7);
    EXPECT_EQ(FakeHost::IMAGE, image.GetHandle());
  }
  EXPECT_EQ(0u, host_.GetLiveImageCount()) << "the destructor gives the image back";

  const auto uncompress = host_.GetCalls(_MorvanePluginService_UncompressImage);
  ASSERT_EQ(2u, uncompress.size());
  EXPECT_EQ("png", uncompress[0]["data"]);
  EXPECT_EQ("0", uncompress[0]["format"]);
  EXPECT_EQ("4", uncompress[1]["size"]);
  EXPECT_EQ("1", uncompress[1]["format"]);

  const HostCall dicom = host_.GetCalls(_MorvanePluginService_DecodeDicomImage)[0];
  EXPECT_EQ("DICM", dicom["dicomData"]);
  EXPECT_EQ("7", dicom["frameIndex"]);
  // Fields the decoding does not use stay zero or null.
  EXPECT_EQ("0", dicom["format"]);
  EXPECT_EQ("0", dicom["width"]);
  EXPECT_EQ("null", dicom["buffer"]);
}

TEST_F(MorvaneImageTest, CreationRecordsAndFailures)
{
  // Only the address is passed on, so the content is not set; 64 bytes are 4 rows at a pitch of
  // 16.
  char pixels[64];
  host_.Answer(_MorvanePluginService_CreateImage, 0, "");
  host_.Answer(_MorvanePluginService_CreateImageAccessor, 0, "");
  {
    MorvaneImage created(MorvanePluginPixelFormat_RGB24, 4, 5);
    MorvaneImage accessor(MorvanePluginPixelFormat_Grayscale8, 8, 4, 16, pixels);
  }
  EXPECT_EQ(0u, host_.GetLiveImageCount());

  const HostCall created = host_.GetCalls(_MorvanePluginService_CreateImage)[0];
  EXPECT_EQ("4", created["format"]);
  EXPECT_EQ("4", created["width"]);
  EXPECT_EQ("5", created["height"]);
  // No layout is given for a created image, so pitch and buffer are sent empty, unlike in the
  // accessor, which describes the caller's memory.
  EXPECT_EQ("0", created["pitch"]);
  EXPECT_EQ("null", created["buffer"]);
  EXPECT_EQ("null", created["dicomData"]);
  const HostCall accessor = host_.GetCalls(_MorvanePluginService_CreateImageAccessor)[0];
  EXPECT_EQ("1", accessor["format"]);
  EXPECT_EQ("16", accessor["pitch"]);
  EXPECT_EQ(Pointer(pixels), accessor["buffer"]);

  // One failure is success without an image, the other is code 2; both surface as InternalError
  // from the constructor, so no object exists afterwards.
  host_.Answer(_MorvanePluginService_CreateImage, 0);
  host_.Answer(_MorvanePluginService_CreateImageAccessor, 2, "");
  EXPECT_EQ(Morvane::ErrorCode_InternalError,
            CodeOf([] { MorvaneImage image(MorvanePluginPixelFormat_RGB24, 4, 5); }));
  EXPECT_EQ(Morvane::ErrorCode_InternalError,
            CodeOf([&] { MorvaneImage image(MorvanePluginPixelFormat_RGB24, 4, 5, 12, pixels); }));
  EXPECT_EQ((std::vector<std::string>{"Cannot create an image", "Cannot create an image accessor"}),
            host_.GetErrorLines());
}

TEST_F(MorvaneImageTest, PropertiesComeFromTheHostOrFallBack)
{
  MorvaneImage image(FakeHost::IMAGE);
  AnswerProperties();
  EXPECT_EQ(MorvanePluginPixelFormat_RGB24, image.GetPixelFormat());
  EXPECT_EQ(3u, image.GetWidth());
  EXPECT_EQ(2u, image.GetHeight());
  EXPECT_EQ(12u, image.GetPitch());
  EXPECT_EQ(reinterpret_cast<void*>(4096), image.GetBuffer());

  const HostCall width = host_.GetCalls(_MorvanePluginService_GetWidth)[0];
  EXPECT_EQ(Pointer(FakeHost::IMAGE), width["image"]);
  // Only the result pointer matching the property is set.
  EXPECT_EQ("set", width["resultUint32"]);
  EXPECT_EQ("null", width["resultPixelFormat"]);
  EXPECT_EQ("null", width["resultBuffer"]);

  for (_MorvanePluginService service :
       {_MorvanePluginService_GetPixelFormat, _MorvanePluginService_GetWidth,
        _MorvanePluginService_GetHeight, _MorvanePluginService_GetPitch,
        _MorvanePluginService_GetBuffer})
  {
    host_.Answer(service, 1, "77");  // fills its results, then reports a failure
  }
  // The 77 written by the failing host is discarded: each getter falls back to Unknown, 0 or null
  // and raises nothing.
  EXPECT_EQ(MorvanePluginPixelFormat_Unknown, image.GetPixelFormat());
  EXPECT_EQ(0u, image.GetWidth());
  EXPECT_EQ(0u, image.GetHeight());
  EXPECT_EQ(0u, image.GetPitch());
  EXPECT_EQ(nullptr, image.GetBuffer());
  image.Release();
}

TEST_F(MorvaneImageTest, CompressionReplacesTheTargetContent)
{
  MorvaneImage image(FakeHost::IMAGE);
  AnswerProperties();
  host_.Answer(_MorvanePluginService_CompressImage, 0, "png bytes");

  MemoryBuffer target;
  image.CompressPngImage(target);
  image.CompressJpegImage(target, 75);  // gives the PNG bytes back
  EXPECT_EQ(1u, host_.GetFreedCount());

  const auto calls = host_.GetCalls(_MorvanePluginService_CompressImage);
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("0", calls[0]["imageFormat"]);
  // The PNG call takes no quality and sends 0; the geometry is what the host answered for the
  // image.
  EXPECT_EQ("0", calls[0]["quality"]);
  EXPECT_EQ("4", calls[0]["pixelFormat"]);
  EXPECT_EQ("3", calls[0]["width"]);
  EXPECT_EQ("2", calls[0]["height"]);
  EXPECT_EQ("12", calls[0]["pitch"]);
  EXPECT_EQ(Pointer(reinterpret_cast<void*>(4096)), calls[0]["buffer"]);
  EXPECT_EQ("1", calls[1]["imageFormat"]);
  EXPECT_EQ("75", calls[1]["quality"]);

  // A failed compression raises nothing and leaves the target empty.
  host_.Answer(_MorvanePluginService_CompressImage, -1);
  // A caller has to look at the target to notice the failure.
  EXPECT_EQ(Morvane::ErrorCode_Success, CodeOf([&] { image.CompressPngImage(target); }));
  EXPECT_EQ(nullptr, target.GetData());
  EXPECT_EQ(0u, host_.GetOutstandingCount());
  image.Release();
}

TEST_F(MorvaneImageTest, AnswersEncodeForTheRequest)
{
  MorvaneImage image(FakeHost::IMAGE);
  AnswerProperties();
  // The failing code must not surface: an exception from either answer would end the test as
  // failed.
  host_.Answer(_MorvanePluginService_AnswerCompressedImage, -1);

  image.AnswerPngImage(OUTPUT);
  image.AnswerJpegImage(OUTPUT, 90);

  const auto calls = host_.GetCalls(_MorvanePluginService_AnswerCompressedImage);
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(Pointer(OUTPUT), calls[0]["output"]);
  EXPECT_EQ("0", calls[0]["imageFormat"]);
  EXPECT_EQ("0", calls[0]["quality"]);
  EXPECT_EQ("3", calls[0]["width"]);
  EXPECT_EQ("1", calls[1]["imageFormat"]);
  EXPECT_EQ("90", calls[1]["quality"]);
  image.Release();
}

TEST_F(MorvaneImageTest, ReleaseHandsTheImageOverAndClearGivesItBack)
{
  host_.Answer(_MorvanePluginService_CreateImage, 0, "");
  MorvaneImage image(MorvanePluginPixelFormat_RGB24, 1, 1);
  EXPECT_EQ(FakeHost::IMAGE, image.Release());
  EXPECT_EQ(nullptr, image.GetHandle());
  // Still alive after Release, because the caller owns the handle now.
  EXPECT_EQ(1u, host_.GetLiveImageCount());

  // Adopts the released handle, so that the image created above is disposed after all; the second
  // Clear finds none and sends nothing.
  MorvaneImage again(FakeHost::IMAGE);
  again.Clear();
  again.Clear();
  EXPECT_EQ(0u, host_.GetLiveImageCount());
  EXPECT_EQ(1u, host_.GetCalls(_MorvanePluginService_DisposeImage).size());
}
}  // namespace
