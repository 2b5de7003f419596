/*
 * Drives the host's plugin services from the plugin's side of the C interface and checks error
 * codes, returned data and who frees what. A small caller class wraps the context record the host
 * creates, fills the parameter record of a service and copies the filled buffer out before giving
 * it back to the host. The tests then follow data through the host: routes answered by a handler,
 * stored instances and their metadata, images, DICOM files, configuration, logs, local files and
 * HTTP requests to the host itself. Some tests use the shared host with its generated series,
 * while those that register routes, write data or need their own configuration build a host of
 * their own.
 */
#include "standin/ServiceDispatcher.h"

#include "framework/core/Logging.h"
#include "framework/core/SystemToolbox.h"
#include "framework/images/Image.h"
#include "framework/images/JpegReader.h"
#include "framework/images/PngReader.h"
#include "framework/images/PngWriter.h"
#include "standin/RestOutput.h"
#include "standin/StandinHost.h"
#include "tests/standin/StandinTestData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using MorvaneStandin::Host;
using MorvaneStandin::HttpAnswer;
using StandinTests::GetSeries;
using StandinTests::ParseJson;

namespace
{
// Calls the services as a plugin would, through a context record of the host.
class PluginSide
{
 public:
  PluginSide(Host& host, const std::string& name) : context_(host.CreateContext(name)) {}

  // Goes through the function pointer in the context, passing the context back as first argument,
  // which is how the host learns which plugin is calling.
  MorvanePluginErrorCode Call(_MorvanePluginService service, const void* params)
  {
    return context_->callService(context_, service, params);
  }

  // Takes a filled buffer over, giving it back to the host.
  std::string Take(MorvanePluginMemoryBuffer& buffer)
  {
    // Built from pointer and size, so zero bytes inside the data survive. The copy must be made
    // before the buffer is freed. After a failed call the size is 0 and the result is an empty
    // string.
    std::string result(static_cast<const char*>(buffer.data), buffer.size);
    context_->freeMemory(buffer.data);
    // Resetting the record lets a test use it for the next call and still check that a failing
    // service left it null.
    buffer.data = nullptr;
    buffer.size = 0;
    return result;
  }

  // With variant set, the request goes to the service that also reaches routes registered by
  // plugins; otherwise only the host's own resources answer.
  MorvanePluginErrorCode Get(std::string& body, const std::string& uri, bool variant = false)
  {
    MorvanePluginMemoryBuffer buffer = {nullptr, 0};
    _MorvanePluginRestApiGet record = {&buffer, uri.c_str()};
    MorvanePluginErrorCode code =
        Call(variant ? _MorvanePluginService_RestApiGetVariant : _MorvanePluginService_RestApiGet,
             &record);
    // A failed call must not hand out memory, since a plugin would have no reason to free it.
    if (code != 0)
    {
      EXPECT_EQ(nullptr, buffer.data);
    }
    body = Take(buffer);
    return code;
  }

  // A null name sends no header at all: the count is 0 and both arrays are null. Otherwise one
  // name and value pair is passed.
  MorvanePluginErrorCode GetWithHeaders(std::string& body, const std::string& uri, const char* name,
                                        const char* value)
  {
    MorvanePluginMemoryBuffer buffer = {nullptr, 0};
    const char* names[] = {name};
    const char* values[] = {value};
    _MorvanePluginRestApiGetWithHeaders record = {
        &buffer, uri.c_str(), name ? 1u : 0u, name ? names : nullptr, name ? values : nullptr, 0};
    MorvanePluginErrorCode code = Call(_MorvanePluginService_RestApiGetWithHeaders, &record);
    body = Take(buffer);
    return code;
  }

  // The record only points into the strings of the caller, which have to stay alive until the call
  // returns. The body travels by pointer and size, so an empty one is passed as size 0.
  MorvanePluginErrorCode Put(std::string& body, const std::string& uri, const std::string& sent)
  {
    MorvanePluginMemoryBuffer buffer = {nullptr, 0};
    _MorvanePluginRestApiPostPut record = {&buffer, uri.c_str(), sent.data(),
                                           static_cast<uint32_t>(sent.size())};
    MorvanePluginErrorCode code = Call(_MorvanePluginService_RestApiPut, &record);
    body = Take(buffer);
    return code;
  }

  MorvanePluginErrorCode Delete(const std::string& uri)
  {
    // This service takes the URI itself as its parameter, not a record holding it.
    return Call(_MorvanePluginService_RestApiDelete, uri.c_str());
  }

  _MorvanePluginContext_t* GetContext() { return context_; }

 private:
  _MorvanePluginContext_t* context_;
};

// One handler for the probe routes; its capture says how it behaves.
MorvanePluginErrorCode secondAnswerResult_ = -100;

MorvanePluginErrorCode Probe(_MorvanePluginRestOutput_t* output, const char*,
                             const MorvanePluginHttpRequest* request);

// The handler is a plain function and gets no context argument, so it finds the context here. It
// must be set before the first request reaches a probe route.
_MorvanePluginContext_t* probeContext_ = nullptr;

// The size comes from strlen, so the text ends at its first zero byte and the terminator is not
// sent.
MorvanePluginErrorCode Answer(_MorvanePluginRestOutput_t* output, const char* text)
{
  _MorvanePluginAnswerBuffer record = {output, text, static_cast<uint32_t>(strlen(text)),
                                       "text/plain"};
  return probeContext_->callService(probeContext_, _MorvanePluginService_AnswerString, &record);
}

// The last part of the URI picks the behaviour through the first capture. A mode without a branch
// of its own is echoed as the answer, which is how "hello" gets its body.
MorvanePluginErrorCode Probe(_MorvanePluginRestOutput_t* output, const char*,
                             const MorvanePluginHttpRequest* request)
{
  const std::string mode = request->captures[0];
  if (mode == "twice")
  {
    Answer(output, "first");
    // The handler returns 0 in this mode, so the refusal of the second answer would go unseen if
    // it were not kept for the test to read afterwards.
    secondAnswerResult_ = Answer(output, "second");
    return 0;
  }
  if (mode == "silent")
  {
    // Reports success without having answered; the host is expected to turn this into status 500.
    return 0;
  }
  if (mode == "forbidden")
  {
    _MorvanePluginAnswerHttpError record = {output, 403};
    return probeContext_->callService(probeContext_, _MorvanePluginService_AnswerHttpError,
                                      &record);
  }
  if (mode == "not-allowed")
  {
    _MorvanePluginAnswerMethodNotAllowed record = {output, "GET,PUT"};
    return probeContext_->callService(probeContext_, _MorvanePluginService_AnswerMethodNotAllowed,
                                      &record);
  }
  if (mode == "image")
  {
    // Two rows of three grey pixels with a pitch of 3, so the last pixel of row 1 is 60, the value
    // read back from the PNG by the test.
    const uint8_t pixels[] = {10, 20, 30, 40, 50, 60};
    _MorvanePluginAnswerCompressedImage record = {
        output, MorvanePluginImageFormat_Png, MorvanePluginPixelFormat_Grayscale8, 3, 2, 3, pixels,
        0};
    return probeContext_->callService(probeContext_, _MorvanePluginService_AnswerCompressedImage,
                                      &record);
  }
  if (mode == "missing")
  {
    // A code returned without any answer. The test expects it to come out as status 404 with the
    // unknown resource error.
    return 17;
  }
  return Answer(output, mode.c_str());
}

TEST(ServiceDispatcher, PluginRoutesAnswerThroughTheAnswerServices)
{
  // A host of its own, since the routes registered here would otherwise stay on the host shared
  // with other tests.
  Host host(Json::Value(Json::objectValue));
  PluginSide plugin(host, "probe");
  probeContext_ = plugin.GetContext();

  // The character class is not closed, so registration itself must fail, before any request is
  // made.
  _MorvanePluginRegisterRestHandler bad = {"/probe/([a-z", Probe};
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            plugin.Call(_MorvanePluginService_RegisterRestHandler, &bad));
  _MorvanePluginRegisterRestHandler route = {"/probe/([a-z-]+)", Probe};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_RegisterRestHandler, &route));

  struct Case
  {
    const char* mode;
    int status;
    const char* body;
    Morvane::ErrorCode code;
  };
  // A null body means that the text is not compared, as for "silent" and "missing", where the
  // handler gives no answer. An empty string demands an empty body.
  const Case cases[] = {{"hello", 200, "hello", Morvane::ErrorCode_Success},
                        {"twice", 200, "first", Morvane::ErrorCode_Success},
                        {"silent", 500, nullptr, Morvane::ErrorCode_InternalError},
                        {"forbidden", 403, "", Morvane::ErrorCode_ForbiddenAccess},
                        {"not-allowed", 405, "", Morvane::ErrorCode_BadRequest},
                        {"missing", 404, nullptr, Morvane::ErrorCode_UnknownResource}};
  for (const Case& c : cases)
  {
    HttpAnswer answer = host.Handle(Morvane::HttpMethod_Get, std::string("/probe/") + c.mode);
    EXPECT_EQ(c.status, answer.status) << c.mode;
    EXPECT_EQ(c.code, answer.errorCode) << c.mode;
    if (c.body != nullptr)
    {
      EXPECT_EQ(c.body, answer.body) << c.mode;
    }
  }
  // Read after the loop, because the value is only set once the "twice" case has run. Its start
  // value of -100 would show that the handler was not reached.
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls, secondAnswerResult_);
  HttpAnswer notAllowed = host.Handle(Morvane::HttpMethod_Get, "/probe/not-allowed");
  // The list of methods handed over by the handler must arrive unchanged as the value of the only
  // header.
  ASSERT_EQ(1u, notAllowed.headers.size());
  EXPECT_EQ("GET,PUT", notAllowed.headers[0].second);

  HttpAnswer image = host.Handle(Morvane::HttpMethod_Get, "/probe/image");
  EXPECT_EQ("image/png", image.contentType);
  Morvane::PngReader png;
  png.ReadFromMemory(image.body);
  // Has to stop the test on failure, as the next line reads the third pixel of a row.
  ASSERT_EQ(3u, png.GetWidth());
  EXPECT_EQ(60, static_cast<const uint8_t*>(png.GetConstRow(1))[2]);

  // The plain REST services reach the host's own resources only; the variants the routes too.
  std::string body;
  // The same URI is tried through both services: the plain one does not see the plugin route, the
  // variant does.
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource, plugin.Get(body, "/probe/hello"));
  EXPECT_EQ(0, plugin.Get(body, "/probe/hello", true));
  EXPECT_EQ("hello", body);
  // A status of 403 set by the handler comes back to the calling plugin as an error code, not as a
  // body.
  EXPECT_EQ(Morvane::ErrorCode_ForbiddenAccess, plugin.Get(body, "/probe/forbidden", true));
}

TEST(ServiceDispatcher, RestApiServesTheStore)
{
  Host& host = StandinTests::GetSharedHost();
  PluginSide plugin(host, "reader");
  const MorvaneFixtures::GeneratedSeries& series = GetSeries("j2k-rgb");
  const std::string seriesId = StandinTests::GetSeriesId(series);

  std::string body;
  ASSERT_EQ(0, plugin.Get(body, "/series/" + seriesId));
  EXPECT_EQ(seriesId, ParseJson(body)["ID"].asString());
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource, plugin.Get(body, "/series/0000"));
  // The body still held the series from the call before, so this shows that a failure empties it.
  EXPECT_TRUE(body.empty());
  // A percent sign must be followed by two hexadecimal digits, so this is a syntax error and not
  // merely an unknown series.
  EXPECT_EQ(Morvane::ErrorCode_UriSyntax, plugin.Get(body, "/series/%zz"));

  // Raw frames through both roads of the service: straight from the file, and routed.
  for (const MorvaneFixtures::TileRecord& tile : series.tiles)
  {
    const std::string uri = "/instances/" +
                            StandinTests::GetInstanceId(series.instances[tile.instance]) +
                            "/frames/" + std::to_string(tile.frame) + "/raw";
    std::string direct, routed;
    ASSERT_EQ(0, plugin.Get(direct, uri));
    ASSERT_EQ(0, plugin.Get(routed, uri, true));
    // The bytes are compared inside EXPECT_TRUE, so a mismatch does not print whole binary frames.
    EXPECT_TRUE(direct == tile.stored);
    EXPECT_TRUE(routed == tile.stored);
  }
  const std::string instance = "/instances/" + StandinTests::GetInstanceId(series.instances[0]);
  // The instance exists and only the frame number is out of range, which is reported like any
  // unknown resource.
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource, plugin.Get(body, instance + "/frames/99999/raw"));

  // The preview follows the Accept header handed with the request.
  ASSERT_EQ(0, plugin.GetWithHeaders(body, instance + "/frames/0/preview", "Accept", "image/jpeg"));
  // The three bytes with which a JPEG stream begins.
  EXPECT_EQ(std::string("\xff\xd8\xff", 3), body.substr(0, 3));
  // Without an Accept header the preview falls back to PNG, as its signature shows.
  ASSERT_EQ(0, plugin.GetWithHeaders(body, instance + "/frames/0/preview", nullptr, nullptr));
  EXPECT_EQ(std::string("\x89PNG", 4), body.substr(0, 4));
}

// A raw frame that a plugin answers as the host read it is sent from the host's own buffer,
// which outlives the plugin giving it back; any other body is copied.
TEST(ServiceDispatcher, FrameAnsweredAsReadIsSharedNotCopied)
{
  Host& host = StandinTests::GetSharedHost();
  PluginSide plugin(host, "sharer");
  const MorvaneFixtures::GeneratedSeries& series = GetSeries("jpeg-rgb-full");
  const MorvaneFixtures::TileRecord& tile = series.tiles[0];
  const std::string uri = "/instances/" +
                          StandinTests::GetInstanceId(series.instances[tile.instance]) +
                          "/frames/" + std::to_string(tile.frame) + "/raw";

  struct Case
  {
    const char* name;
    bool shares;      // the output shares host buffers
    bool whole;       // the answer is the whole buffer, not a part of it
    bool hostBuffer;  // the answer is the host's buffer, not the plugin's copy
    bool expectShared;
  };
  const Case cases[] = {{"the frame as read", true, true, true, true},
                        {"a part of the frame", true, false, true, false},
                        {"the plugin's copy", true, true, false, false},
                        {"an output that copies", false, true, true, false}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The frame is fetched anew for each case, because the case before has given its buffer back.
    MorvanePluginMemoryBuffer frame = {nullptr, 0};
    _MorvanePluginRestApiGet get = {&frame, uri.c_str()};
    ASSERT_EQ(0, plugin.Call(_MorvanePluginService_RestApiGet, &get));
    // Holds the same bytes at another address. The third case answers from it, so sharing has to
    // depend on the address and not on equal content.
    const std::string copy(static_cast<const char*>(frame.data), frame.size);
    ASSERT_TRUE(copy == tile.stored);

    MorvaneStandin::RestOutput output;
    if (c.shares)
    {
      // Sharing is a choice of the output and is made before the answer arrives; without it even
      // the host's own buffer is copied.
      output.ShareBuffers();
    }
    // One byte less is enough to make the answer a part of the buffer, which must then be copied.
    const uint32_t size = c.whole ? frame.size : frame.size - 1;
    _MorvanePluginAnswerBuffer answer = {
        output.GetHandle(), c.hostBuffer ? frame.data : copy.data(), size, "image/jpeg"};
    ASSERT_EQ(0, plugin.Call(_MorvanePluginService_AnswerString, &answer));
    const void* bytes = output.GetAnswer().GetBody().data();
    // The plugin gives its buffer back while the answer is still pending. When the body is shared,
    // the output has to keep the bytes alive by itself, which the last comparison of the loop
    // reads.
    plugin.GetContext()->freeMemory(frame.data);

    // Only addresses are compared here. The pointer in the record keeps its value after the buffer
    // was freed, and nothing is read through it.
    EXPECT_EQ(c.expectShared, bytes == frame.data);
    EXPECT_EQ(c.expectShared, output.GetAnswer().sharedBody != nullptr);
    EXPECT_TRUE(output.GetAnswer().GetBody() == tile.stored.substr(0, size));
  }
}

TEST(ServiceDispatcher, MetadataThroughPutGetDelete)
{
  Host host(Json::Value(Json::objectValue));
  const std::string id =
      host.StoreInstance(StandinTests::MakeSmallDicom("7.1", "7.1.2", "7.1.2.3")).instance;
  PluginSide plugin(host, "writer");
  const std::string uri = "/instances/" + id + "/metadata/4201";

  std::string body;
  // The instance exists but the metadata was never set, which counts as an unknown resource and
  // not as an empty value.
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource, plugin.Get(body, uri));
  // Putting a value answers with no body, so the next check expects an empty string.
  EXPECT_EQ(0, plugin.Put(body, uri, "{\"TileWidth\":256}"));
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(0, plugin.Get(body, uri));
  EXPECT_EQ("{\"TileWidth\":256}", body);
  EXPECT_EQ(0, plugin.Put(body, uri, ""));  // an empty body is a value too
  EXPECT_EQ(0, plugin.Get(body, uri));
  EXPECT_EQ("", body);
  EXPECT_EQ(0, plugin.Delete(uri));
  // After the deletion both reading and deleting again must fail, unlike the empty value above,
  // which could be read.
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource, plugin.Get(body, uri));
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource, plugin.Delete(uri));
  // Metadata cannot be attached to an instance that is not in the store.
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
            plugin.Put(body, "/instances/0000/metadata/4201", "x"));
}

TEST(ServiceDispatcher, ConfigurationIsTheWholeFile)
{
  // The comment and the uneven spacing would be lost if the JSON were parsed and written again, so
  // the comparison shows that the plugin gets the text as it was.
  const std::string text =
      "{\n  // a comment\n  \"HttpPort\" : 8123,\n"
      "  \"WholeSlideImaging\" : { \"EnableIIIF\" : false }\n}\n";
  Host host(MorvaneStandin::StandinConfiguration::FromText(text));
  PluginSide plugin(host, "configured");

  char* result = nullptr;
  _MorvanePluginLoadConfiguration record = {&result, nullptr};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_LoadConfiguration, &record));
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(text, std::string(result));
  // The text is memory of the host and goes back through the context, like a buffer.
  plugin.GetContext()->freeMemory(result);
  EXPECT_EQ(8123, host.GetConfiguration().GetHttpPort());
}

TEST(ServiceDispatcher, LogServicesNameThePluginAndUnknownServicesAreReportedOnce)
{
  Host host(Json::Value(Json::objectValue));
  PluginSide plugin(host, "talker");
  std::ostringstream errors, warnings, infos;
  // Points the global logging at streams local to this test. The checks up to the reset are all
  // EXPECT and not ASSERT: an early return would leave the logging with streams that no longer
  // exist.
  Morvane::Logging::SetErrorWarnInfoLoggingStreams(errors, warnings, infos);

  EXPECT_EQ(0, plugin.Call(_MorvanePluginService_LogWarning, "careful"));
  EXPECT_EQ(0, plugin.Call(_MorvanePluginService_LogError, "broken"));
  _MorvanePluginLogWithSource detailed = {"detailed line",
                                          "talker",
                                          "Source.cpp",
                                          42,
                                          MorvanePluginLogCategory_Generic,
                                          MorvanePluginLogLevel_Warning};
  EXPECT_EQ(0, plugin.Call(_MorvanePluginService_LogWithSource, &detailed));
  // Each unsupported service is called twice. Both calls must return the error, but the counts
  // below allow one log line per service.
  for (int i = 0; i < 2; i++)
  {
    EXPECT_EQ(Morvane::ErrorCode_UnknownPluginService,
              plugin.Call(_MorvanePluginService_GetRemoteAet, nullptr));
    EXPECT_EQ(Morvane::ErrorCode_UnknownPluginService,
              plugin.Call(static_cast<_MorvanePluginService>(99999), nullptr));
  }
  // A missing message is refused with an error code.
  EXPECT_EQ(Morvane::ErrorCode_NullPointer, plugin.Call(_MorvanePluginService_LogInfo, nullptr));
  Morvane::Logging::Reset();

  const std::string warned = warnings.str();
  EXPECT_NE(std::string::npos, warned.find("talker")) << warned;
  EXPECT_NE(std::string::npos, warned.find("careful"));
  EXPECT_NE(std::string::npos, warned.find("Source.cpp:42] detailed line"));
  EXPECT_NE(std::string::npos, errors.str().find("broken"));
  // Counts how often the text occurs in the warnings, searching on from one character after each
  // hit.
  auto count = [&](const std::string& text)
  {
    size_t n = 0;
    for (size_t p = warned.find(text); p != std::string::npos; p = warned.find(text, p + 1))
    {
      n++;
    }
    return n;
  };
  // The comma ends the number, so a longer number starting with the same digits is not counted.
  EXPECT_EQ(1u, count("service 4000,"));
  EXPECT_EQ(1u, count("service 99999,"));
}

TEST(ServiceDispatcher, ImageServices)
{
  Host host(Json::Value(Json::objectValue));
  PluginSide plugin(host, "painter");

  _MorvanePluginImage_t* image = nullptr;
  // The pitch is given as 0 and left to the host. Five RGB pixels of 3 bytes each give the 15
  // expected below.
  _MorvanePluginCreateImage create = {
      &image, MorvanePluginPixelFormat_RGB24, 5, 3, 0, nullptr, nullptr, 0, 0};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_CreateImage, &create));
  ASSERT_NE(nullptr, image);

  uint32_t width = 0, height = 0, pitch = 0;
  MorvanePluginPixelFormat format = MorvanePluginPixelFormat_Unknown;
  void* buffer = nullptr;
  // Each record asks for one value and leaves the other targets null. The three sizes share the
  // same target field, and the service called decides which of them is written.
  _MorvanePluginImageInfo info[] = {{image, &width, nullptr, nullptr},
                                    {image, &height, nullptr, nullptr},
                                    {image, &pitch, nullptr, nullptr},
                                    {image, nullptr, &format, nullptr},
                                    {image, nullptr, nullptr, &buffer}};
  // Must stay in the order of the records above, as the loop pairs them by index.
  const _MorvanePluginService services[] = {
      _MorvanePluginService_GetWidth, _MorvanePluginService_GetHeight,
      _MorvanePluginService_GetPitch, _MorvanePluginService_GetPixelFormat,
      _MorvanePluginService_GetBuffer};
  for (size_t i = 0; i < 5; i++)
  {
    ASSERT_EQ(0, plugin.Call(services[i], &info[i]));
  }
  EXPECT_EQ(5u, width);
  EXPECT_EQ(3u, height);
  EXPECT_EQ(15u, pitch);
  EXPECT_EQ(MorvanePluginPixelFormat_RGB24, format);
  ASSERT_NE(nullptr, buffer);
  for (uint32_t i = 0; i < pitch * height; i++)
  {
    // There are 15 * 3 = 45 bytes, so the largest value is 44 * 5 = 220 and no value wraps around.
    static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(i * 5);
  }

  // Encoded by the host and decoded back, the PNG holds the same pixels.
  MorvanePluginMemoryBuffer encoded = {nullptr, 0};
  _MorvanePluginCompressImage compress = {
      &encoded, MorvanePluginImageFormat_Png, format, width, height, pitch, buffer, 0};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_CompressImage, &compress));
  std::string png = plugin.Take(encoded);

  _MorvanePluginImage_t* decoded = nullptr;
  _MorvanePluginUncompressImage uncompress = {
      &decoded, png.data(), static_cast<uint32_t>(png.size()), MorvanePluginImageFormat_Png};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_UncompressImage, &uncompress));
  void* decodedPixels = nullptr;
  _MorvanePluginImageInfo decodedInfo = {decoded, nullptr, nullptr, &decodedPixels};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_GetBuffer, &decodedInfo));
  // Compares all 45 bytes in one go, which relies on the decoded image having the same pitch as
  // the first one.
  EXPECT_EQ(0, memcmp(buffer, decodedPixels, pitch * height));

  // The record is used again with the same pixels; only format and quality change. A JPEG quality
  // of 0 must be refused.
  compress.imageFormat = MorvanePluginImageFormat_Jpeg;
  compress.quality = 0;
  EXPECT_NE(0, plugin.Call(_MorvanePluginService_CompressImage, &compress));
  // Null because the earlier take reset the record, so this shows that the failed call did not
  // fill it.
  EXPECT_EQ(nullptr, encoded.data);
  compress.quality = 80;
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_CompressImage, &compress));
  Morvane::JpegReader jpeg;
  jpeg.ReadFromMemory(plugin.Take(encoded));
  // JPEG loses detail, so the size is checked and not the pixels.
  EXPECT_EQ(5u, jpeg.GetWidth());

  // Starts as a valid handle, so finding null afterwards proves that the failed call cleared it.
  // The image itself is still reachable through its own variable and is disposed of below.
  _MorvanePluginImage_t* junk = image;
  const char text[] = "not an image";
  _MorvanePluginUncompressImage refused = {&junk, text, sizeof(text),
                                           MorvanePluginImageFormat_Jpeg};
  EXPECT_NE(0, plugin.Call(_MorvanePluginService_UncompressImage, &refused));
  EXPECT_EQ(nullptr, junk);

  // An accessor over the caller's pixels hands them back as they are.
  uint8_t own[8] = {0};
  _MorvanePluginImage_t* view = nullptr;
  // Two rows with a pitch of 4 take up the 8 bytes of the array, although only 2 bytes of each row
  // are pixels. The array must live as long as the image made over it.
  _MorvanePluginCreateImage wrap = {
      &view, MorvanePluginPixelFormat_Grayscale8, 2, 2, 4, own, nullptr, 0, 0};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_CreateImageAccessor, &wrap));
  void* viewed = nullptr;
  _MorvanePluginImageInfo viewInfo = {view, nullptr, nullptr, &viewed};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_GetBuffer, &viewInfo));
  // The same address, not a copy with the same content.
  EXPECT_EQ(static_cast<void*>(own), viewed);

  for (_MorvanePluginImage_t* handle : {image, decoded, view})
  {
    _MorvanePluginDisposeImage dispose = {handle};
    EXPECT_EQ(0, plugin.Call(_MorvanePluginService_DisposeImage, &dispose));
  }
  EXPECT_EQ(Morvane::ErrorCode_NullPointer, plugin.Call(_MorvanePluginService_GetWidth, nullptr));
}

TEST(ServiceDispatcher, DicomServices)
{
  Host host(Json::Value(Json::objectValue));
  PluginSide plugin(host, "dicom");
  const MorvaneFixtures::InstanceRecord& record = GetSeries("raw-grey-sparse").instances[0];

  struct Case
  {
    MorvanePluginDicomToJsonFormat format;
    MorvanePluginDicomToJsonFlags flags;
    uint32_t maxStringLength;
    const char* key;
    const char* pixelKey;
    bool hasPixels;
  };
  // The cases vary one thing at a time: pixel data appears when its flag is set, and the flag for
  // binary values alone does not bring it in. A maximum length of 0 sets no limit.
  const Case cases[] = {
      {MorvanePluginDicomToJsonFormat_Simplify, MorvanePluginDicomToJsonFlags_None, 0,
       "SOPClassUID", "PixelData", false},
      {MorvanePluginDicomToJsonFormat_Short,
       static_cast<MorvanePluginDicomToJsonFlags>(MorvanePluginDicomToJsonFlags_IncludeBinary |
                                                  MorvanePluginDicomToJsonFlags_IncludePixelData),
       0, "0008,0016", "7fe0,0010", true},
      {MorvanePluginDicomToJsonFormat_Full, MorvanePluginDicomToJsonFlags_IncludeBinary, 0,
       "0008,0016", "7fe0,0010", false},
      {MorvanePluginDicomToJsonFormat_Simplify, MorvanePluginDicomToJsonFlags_None, 8,
       "SOPClassUID", "PixelData", false}};
  for (const Case& c : cases)
  {
    char* text = nullptr;
    _MorvanePluginDicomToJson toJson = {
        &text,    nullptr, record.bytes.data(), static_cast<uint32_t>(record.bytes.size()),
        c.format, c.flags, c.maxStringLength};
    ASSERT_EQ(0, plugin.Call(_MorvanePluginService_DicomToJson, &toJson));
    const Json::Value json = ParseJson(text);
    // Parsing has made its own copy, so the text can go back before the values are checked.
    plugin.GetContext()->freeMemory(text);
    ASSERT_TRUE(json.isMember(c.key)) << c.key;
    // The full format wraps each tag in an object and keeps its content under "Value"; the other
    // two store the value directly.
    const Json::Value& value =
        (c.format == MorvanePluginDicomToJsonFormat_Full) ? json[c.key]["Value"] : json[c.key];
    if (c.maxStringLength > 0)
    {
      EXPECT_TRUE(value.isNull());  // a UID is longer than 8 characters
    }
    else
    {
      EXPECT_EQ(record.sopClassUid, value.asString());
    }
    EXPECT_EQ(c.hasPixels, json.isMember(c.pixelKey)) << c.pixelKey;
  }

  // A file made from JSON and an image of the host is stored, read back and decoded again.
  _MorvanePluginImage_t* image = nullptr;
  _MorvanePluginCreateImage createImage = {
      &image, MorvanePluginPixelFormat_Grayscale8, 3, 2, 0, nullptr, nullptr, 0, 0};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_CreateImage, &createImage));
  void* pixels = nullptr;
  _MorvanePluginImageInfo info = {image, nullptr, nullptr, &pixels};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_GetBuffer, &info));
  const uint8_t values[] = {0, 50, 100, 150, 200, 250};
  // One copy for both rows works only if the image has no padding, that is a pitch of 3 for a
  // width of 3.
  memcpy(pixels, values, sizeof(values));

  // Tags are given both by name and by number, with a nested sequence and a data URI among them,
  // to cover each form in one file.
  const std::string tags =
      "{\"PatientID\":\"CREATED\",\"0010,0010\":\"Made^Here\",\"Modality\":\"OT\","
      "\"ReferencedSeriesSequence\":[{\"SeriesInstanceUID\":\"1.2.3.4\"}],"
      "\"0042,0011\":\"data:application/octet-stream;base64,AAEC\"}";
  MorvanePluginMemoryBuffer created = {nullptr, 0};
  // The JSON names no SOP instance UID. The host has to generate one, which is checked after the
  // file was stored.
  _MorvanePluginCreateDicom create = {&created, tags.c_str(), image,
                                      static_cast<MorvanePluginCreateDicomFlags>(
                                          MorvanePluginCreateDicomFlags_GenerateIdentifiers |
                                          MorvanePluginCreateDicomFlags_DecodeDataUriScheme)};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_CreateDicom, &create));
  const std::string file = plugin.Take(created);

  const MorvaneStandin::StoreStatus status = host.StoreInstance(file);
  const Json::Value stored = ParseJson(
      host.Handle(Morvane::HttpMethod_Get, "/instances/" + status.instance + "/tags?simplify")
          .body);
  EXPECT_EQ("CREATED", stored["PatientID"].asString());
  EXPECT_EQ("Made^Here", stored["PatientName"].asString());
  EXPECT_EQ("1.2.3.4", stored["ReferencedSeriesSequence"][0]["SeriesInstanceUID"].asString());
  // The image is 3 wide and 2 high, and its height becomes the number of rows.
  EXPECT_EQ("2", stored["Rows"].asString());
  EXPECT_FALSE(stored["SOPInstanceUID"].asString().empty());
  EXPECT_TRUE(stored.isMember("EncapsulatedDocument"));  // the decoded data URI, as bulk data

  _MorvanePluginImage_t* decoded = nullptr;
  // Size and format are left at 0 and unknown, because they come from the file. The last field is
  // the frame index.
  _MorvanePluginCreateImage decode = {
      &decoded,    MorvanePluginPixelFormat_Unknown,   0, 0, 0, nullptr,
      file.data(), static_cast<uint32_t>(file.size()), 0};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_DecodeDicomImage, &decode));
  void* decodedPixels = nullptr;
  uint32_t pitch = 0;
  _MorvanePluginImageInfo decodedInfo[] = {{decoded, nullptr, nullptr, &decodedPixels},
                                           {decoded, &pitch, nullptr, nullptr}};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_GetBuffer, &decodedInfo[0]));
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_GetPitch, &decodedInfo[1]));
  for (int y = 0; y < 2; y++)
  {
    // Compared row by row, so the decoded image may have a pitch above 3: row 1 starts at the
    // pitch in the image and at 3 in the values.
    EXPECT_EQ(0, memcmp(static_cast<uint8_t*>(decodedPixels) + y * pitch, values + 3 * y, 3));
  }
  _MorvanePluginImage_t* beyond = nullptr;
  decode.target = &beyond;
  // Frames count from 0, so index 1 is just past the only frame of the file.
  decode.frameIndex = 1;
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
            plugin.Call(_MorvanePluginService_DecodeDicomImage, &decode));
  EXPECT_EQ(nullptr, beyond);

  for (_MorvanePluginImage_t* handle : {image, decoded})
  {
    _MorvanePluginDisposeImage dispose = {handle};
    plugin.Call(_MorvanePluginService_DisposeImage, &dispose);
  }

  struct Refusal
  {
    const char* json;
    Morvane::ErrorCode code;
  };
  const Refusal refusals[] = {{"{\"NotADicomTag\":\"x\"}", Morvane::ErrorCode_UnknownDicomTag},
                              {"{\"PatientID\":12}", Morvane::ErrorCode_CreateDicomNotString},
                              {"[1, 2]", Morvane::ErrorCode_BadJson},
                              {"not json", Morvane::ErrorCode_BadJson}};
  for (const Refusal& r : refusals)
  {
    // The buffer record was reset when the file was taken, so it is null before each refusal and
    // must still be null after it.
    _MorvanePluginCreateDicom refused = {&created, r.json, nullptr,
                                         MorvanePluginCreateDicomFlags_None};
    EXPECT_EQ(r.code, plugin.Call(_MorvanePluginService_CreateDicom, &refused)) << r.json;
    EXPECT_EQ(nullptr, created.data);
  }

  // The stored file of an instance, by its identifier.
  MorvanePluginMemoryBuffer instance = {nullptr, 0};
  _MorvanePluginGetDicomInstance get = {&instance, status.instance.c_str()};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_GetDicomInstance, &get));
  // The file must come back byte for byte as it was stored, with nothing rewritten on the way.
  EXPECT_TRUE(plugin.Take(instance) == file);
  get.instanceId = "0000";
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
            plugin.Call(_MorvanePluginService_GetDicomInstance, &get));
}

TEST(ServiceDispatcher, FilesAndOutgoingHttp)
{
  Json::Value configuration(Json::objectValue);
  // Port 0 lets the system pick a free port, so the real one can be asked for only after the
  // server was started.
  configuration["HttpPort"] = 0;
  Host host(configuration);
  host.StartHttp();
  PluginSide plugin(host, "client");

  const std::string path = StandinTests::MakeFolder("files") + "/content.bin";
  // The zero byte in the middle shows that the content is handled by its size and not as a C
  // string.
  Morvane::SystemToolbox::WriteFile(std::string("a\0b", 3), path);
  MorvanePluginMemoryBuffer buffer = {nullptr, 0};
  _MorvanePluginReadFile read = {&buffer, path.c_str()};
  ASSERT_EQ(0, plugin.Call(_MorvanePluginService_ReadFile, &read));
  EXPECT_EQ(std::string("a\0b", 3), plugin.Take(buffer));
  // Kept in a variable because the record holds only a pointer to its characters.
  const std::string missing = path + ".missing";
  read.path = missing.c_str();
  EXPECT_EQ(Morvane::ErrorCode_InexistentFile, plugin.Call(_MorvanePluginService_ReadFile, &read));

  const std::string base = "http://127.0.0.1:" + std::to_string(host.GetHttpPort());
  const std::string dicom = StandinTests::MakeSmallDicom("9.1", "9.1.2", "9.1.2.3");
  struct Case
  {
    MorvanePluginHttpMethod method;
    std::string url;
    std::string body;
    Morvane::ErrorCode code;
  };
  // The order matters: the first request stores the instance, so the second finds one series, and
  // both answers are read by index after the loop. The URLs with https and ftp are to be refused
  // for their scheme.
  const Case cases[] = {
      {MorvanePluginHttpMethod_Post, base + "/instances", dicom, Morvane::ErrorCode_Success},
      {MorvanePluginHttpMethod_Get, base + "/series", "", Morvane::ErrorCode_Success},
      {MorvanePluginHttpMethod_Get, base + "/series/0000", "", Morvane::ErrorCode_UnknownResource},
      {MorvanePluginHttpMethod_Post, base + "/instances", "junk",
       Morvane::ErrorCode_NetworkProtocol},
      {MorvanePluginHttpMethod_Get, "https://127.0.0.1/series", "", Morvane::ErrorCode_UriSyntax},
      {MorvanePluginHttpMethod_Get, "ftp://127.0.0.1/x", "", Morvane::ErrorCode_UriSyntax}};
  std::vector<std::string> answers;
  for (const Case& c : cases)
  {
    _MorvanePluginSendHttpRequest request = {&buffer,
                                             c.method,
                                             c.url.c_str(),
                                             nullptr,
                                             nullptr,
                                             c.body.data(),
                                             static_cast<uint32_t>(c.body.size())};
    EXPECT_EQ(c.code, plugin.Call(_MorvanePluginService_SendHttpRequest, &request)) << c.url;
    // Failed requests add an empty answer, which keeps the answers in step with the cases. Taking
    // also resets the buffer for the next request.
    answers.push_back(plugin.Take(buffer));
  }
  const std::string id = ParseJson(answers[0])["ID"].asString();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(1u, ParseJson(answers[1]).size());

  // A DELETE has no answer to fill.
  host.Handle(Morvane::HttpMethod_Put, "/instances/" + id + "/metadata/1", {}, "x");
  const std::string url = base + "/instances/" + id + "/metadata/1";
  // The buffer pointer itself is null here, which the service has to accept for this method.
  _MorvanePluginSendHttpRequest remove = {
      nullptr, MorvanePluginHttpMethod_Delete, url.c_str(), nullptr, nullptr, nullptr, 0};
  EXPECT_EQ(0, plugin.Call(_MorvanePluginService_SendHttpRequest, &remove));
  // The same request again must fail, which proves that the first one reached the host and removed
  // the metadata.
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
            plugin.Call(_MorvanePluginService_SendHttpRequest, &remove));
}
}  // namespace
