/*
 * Judges replies of the plugin host and returns each verdict as a gtest AssertionResult, so that
 * the calling test decides how to fail. Image checks go through DecodeAnswer, which picks the
 * decoder from the content type and lets Describe record what came out. JSON and error checks
 * parse the body instead. IsConsistentError takes the code from the body and leaves the full
 * comparison to IsError.
 */
#include "tests/robustness/AnswerChecks.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "framework/images/JpegReader.h"
#include "framework/images/PngReader.h"
#include "standin/Jpeg2000Decoder.h"

#include <memory>

namespace RobustnessTests
{
namespace
{
void Describe(DecodedAnswer& decoded, const Morvane::ImageAccessor& image)
{
  decoded.width = image.GetWidth();
  decoded.height = image.GetHeight();
  // This is bytes per pixel, which equals the number of channels as long as a sample takes one
  // byte.
  decoded.channels = Morvane::GetBytesPerPixel(image.GetFormat());

  MorvaneFixtures::TileLabel label;
  if (decoded.channels >= 1 && decoded.channels <= 4 &&
      MorvaneFixtures::ReadTileLabel(label, image.GetConstBuffer(), image.GetWidth(),
                                     image.GetHeight(), image.GetPitch(), decoded.channels))
  {
    decoded.label = label;
  }

  // Starts true for RGBA32 alone and is cleared by the first pixel whose alpha is not 0; the outer
  // loop condition then ends the scan. The alpha of pixel x is byte 4 * x + 3, so byte 11 for x =
  // 2.
  decoded.transparent = (image.GetFormat() == Morvane::PixelFormat_RGBA32);
  for (unsigned y = 0; decoded.transparent && y < image.GetHeight(); y++)
  {
    const uint8_t* row = static_cast<const uint8_t*>(image.GetConstRow(y));
    for (unsigned x = 0; x < image.GetWidth(); x++)
    {
      if (row[4 * x + 3] != 0)
      {
        decoded.transparent = false;
        break;
      }
    }
  }
}

// The body is quoted for JSON alone, which keeps binary image data out of the failure message.
std::string Show(const Reply& reply)
{
  return "status " + std::to_string(reply.status) + ", \"" + reply.contentType + "\", " +
         std::to_string(reply.body.size()) + " bytes" +
         (reply.contentType == "application/json" ? ": " + reply.body : std::string());
}
}  // namespace

bool DecodeAnswer(DecodedAnswer& decoded, std::string& error, const Reply& reply)
{
  // The decoders report bad data by throwing. A MorvaneException becomes a false return with its
  // text in error; an exception of another type passes through to the caller.
  try
  {
    if (reply.contentType == "image/jpeg")
    {
      Morvane::JpegReader reader;
      reader.ReadFromMemory(reply.body);
      Describe(decoded, reader);
    }
    else if (reply.contentType == "image/png")
    {
      Morvane::PngReader reader;
      reader.ReadFromMemory(reply.body);
      Describe(decoded, reader);
    }
    else if (reply.contentType == "image/jp2")
    {
      std::unique_ptr<Morvane::Image> image = MorvaneStandin::Jpeg2000Decoder::Decode(reply.body);
      Describe(decoded, *image);
    }
    else
    {
      error = "not an image type: \"" + reply.contentType + "\"";
      return false;
    }
    return true;
  }
  catch (Morvane::MorvaneException& e)
  {
    error = std::string("does not decode: ") + e.What() + " " + e.GetDetails();
    return false;
  }
}

::testing::AssertionResult IsImage(const Reply& reply, const std::string& contentType,
                                   unsigned width, unsigned height)
{
  // The content type is compared as a whole, so one with a parameter appended would not match.
  if (reply.status != 200 || reply.contentType != contentType)
  {
    return ::testing::AssertionFailure()
           << "expected a 200 \"" << contentType << "\" answer, got " << Show(reply);
  }
  DecodedAnswer decoded;
  std::string error;
  if (!DecodeAnswer(decoded, error, reply))
  {
    return ::testing::AssertionFailure() << error;
  }
  if (decoded.width != width || decoded.height != height)
  {
    return ::testing::AssertionFailure()
           << "decodes to " << decoded.width << " x " << decoded.height << ", expected " << width
           << " x " << height;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsJson(const Reply& reply, Json::Value& document)
{
  if (reply.status != 200 || reply.contentType != "application/json")
  {
    return ::testing::AssertionFailure() << "expected a 200 JSON answer, got " << Show(reply);
  }
  if (!Morvane::Toolbox::ReadJson(document, reply.body))
  {
    return ::testing::AssertionFailure() << "the body does not parse: " << reply.body;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsError(const Reply& reply, Morvane::ErrorCode code)
{
  const int status = Morvane::ConvertErrorCodeToHttpStatus(code);
  Json::Value error;
  // The order of these tests matters: ReadJson fills error, and isObject must hold before a member
  // is looked up by name.
  if (reply.status != status || reply.contentType != "application/json" ||
      !Morvane::Toolbox::ReadJson(error, reply.body) || !error.isObject() ||
      !error["ErrorCode"].isInt() || error["ErrorCode"].asInt() != code)
  {
    return ::testing::AssertionFailure()
           << "expected the error " << code << " (" << Morvane::EnumerationToString(code)
           << ", status " << status << "), got " << Show(reply);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsConsistentError(const Reply& reply)
{
  Json::Value error;
  if (reply.status < 400 || !Morvane::Toolbox::ReadJson(error, reply.body) ||
      !error["ErrorCode"].isInt())
  {
    return ::testing::AssertionFailure() << "expected an error answer, got " << Show(reply);
  }
  // IsError maps the code back to a status, so a body naming one error under the status of another
  // fails here.
  return IsError(reply, static_cast<Morvane::ErrorCode>(error["ErrorCode"].asInt()));
}
}  // namespace RobustnessTests
