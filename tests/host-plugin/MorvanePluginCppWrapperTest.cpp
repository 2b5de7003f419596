/*
 * Checks the C++ wrapper against a fake host that records the service calls it receives and gives
 * back the results a test prepares with Answer. The context is global, so the tests that register
 * one themselves also reset it, or it would still be there for the next test. Handlers and
 * factories are free functions without state, so they leave their traces in the globals seen_ and
 * dispatched_, which are reset before a test relies on them. CodeOf turns a thrown exception into
 * its error code, and gives ErrorCode_Success when nothing is thrown, so failures can be compared
 * as values.
 */
#include "host-plugin/MorvanePluginCppWrapper.h"

#include "tests/host-plugin/HostTest.h"

#include <boost/lexical_cast.hpp>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace MorvanePlugins;
using namespace MorvanePluginsTests;
using Morvane::ErrorCode;

namespace
{
// An arbitrary non-null address that stands for the host's output handle. It points to no object,
// so the tests only pass it on and compare it; reading through it would be undefined behaviour.
_MorvanePluginRestOutput_t* const OUTPUT = reinterpret_cast<_MorvanePluginRestOutput_t*>(0x42);

// ---- Context

class GlobalContextTest : public ::testing::Test
{
 protected:
  // Runs even after a failed assertion, and before host_ is destroyed, so the global context can't
  // outlive the host it belongs to or reach the next test.
  void TearDown() override { ResetGlobalContext(); }

  // Built anew for each test but not registered: a test has to pass its context to
  // SetGlobalContext itself.
  FakeHost host_;
};

TEST_F(GlobalContextTest, StoresOneContextAndRefusesNullAndSecondOnes)
{
  // These first checks hold only if no earlier test has left a context behind.
  EXPECT_FALSE(HasGlobalContext());
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls, CodeOf([] { GetGlobalContext(); }));
  EXPECT_EQ(Morvane::ErrorCode_NullPointer, CodeOf([] { SetGlobalContext(nullptr); }));

  SetGlobalContext(host_.GetContext());
  EXPECT_TRUE(HasGlobalContext());

  // A copy has the same contents at another address, so the refusal below can't come from a bad
  // context: a second one is refused because one is already set.
  _MorvanePluginContext_t other = *host_.GetContext();
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls, CodeOf([&] { SetGlobalContext(&other); }));
  // With a context already set, null still gives NullPointer and not BadSequenceOfCalls, so the
  // null check has priority.
  EXPECT_EQ(Morvane::ErrorCode_NullPointer, CodeOf([] { SetGlobalContext(nullptr); }));
  // The refused calls must leave the first context in place.
  EXPECT_EQ(host_.GetContext(), GetGlobalContext());

  ResetGlobalContext();
  EXPECT_FALSE(HasGlobalContext());
}

TEST_F(GlobalContextTest, KeepsThePluginNameUntilReset)
{
  SetGlobalContext(host_.GetContext(), "wsi");
  EXPECT_EQ("wsi", GetPluginName());

  ResetGlobalContext();
  EXPECT_EQ("", GetPluginName());
  // Registering without a name after the reset shows that "wsi" doesn't come back with the next
  // context.
  SetGlobalContext(host_.GetContext());
  EXPECT_EQ("", GetPluginName());
}

TEST_F(GlobalContextTest, WithoutContextHostOperationsThrowAndLogsStaySilent)
{
  // Wrapped in functions so that CodeOf can run them one by one; some of the failures come from
  // constructors, such as that of MorvaneConfiguration.
  const std::vector<std::function<void()>> operations = {
      [] { ReportMinimalMorvaneVersion(1, 0, 0); },
      [] { RestApiDelete("/instances/a", false); },
      []
      {
        std::string s;
        RestApiGetString(s, "/series/a", false);
      },
      [] { HttpDelete("http://remote/", "", ""); },
      [] { AnswerString("body", "text/plain", OUTPUT); },
      [] { AnswerHttpError(404, OUTPUT); },
      [] { AnswerMethodNotAllowed(OUTPUT, "GET"); },
      [] { SetDescription("wsi", "text"); },
      [] { ExtendMorvaneExplorer("wsi", "script"); },
      [] { MorvaneConfiguration configuration; },
      []
      {
        MemoryBuffer buffer;
        buffer.ReadFile("/tmp/file");
      },
      [] { MorvaneImage image(MorvanePluginPixelFormat_RGB24, 1, 1); },
      [] { DicomInstance(nullptr).GetRemoteAet(); },
  };
  for (size_t i = 0; i < operations.size(); i++)
  {
    // The index in the message is the position in the list above, counted from 0, as a lambda has
    // no name to print.
    EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls, CodeOf(operations[i])) << "operation " << i;
  }

  // Unlike the operations above, logging without a context must not throw: an exception here would
  // end the test.
  LogError("error");
  LogWarning("warning");
  LogInfo("info");
  // Even the lowest requirement, 0.0.0, is not met when there is no host to ask, and the answer is
  // false rather than an exception.
  EXPECT_FALSE(CheckMinimalMorvaneVersion(0, 0, 0));
  // host_ exists but was not registered, so a recorded call would mean that the wrapper had kept
  // an old context.
  EXPECT_TRUE(host_.GetCalls().empty());
}

// ---- Versions

TEST(CheckMinimalVersion, ComparesTheVersionTextWithTheRequirement)
{
  struct Case
  {
    const char* version;
    unsigned int major, minor, revision;
    bool expected;
  };
  // The numbers are compared as numbers, major first: 2.0.0 meets 1.99.99, and 10.0.0 meets 9.0.0
  // although "1" sorts before "9" as text. A missing revision counts as 0, so "1.12" meets 1.12.0
  // but not 1.12.1. Rows that expect false against 0.0.0 are texts refused as malformed, since a
  // version that could be read would pass; "1" alone, negative parts and "12345.0.0" are among
  // them. "mainline" passes any requirement, but only in lower case.
  const Case cases[] = {
      {"mainline", 99, 99, 99, true}, {"1.12", 1, 12, 0, true},        {"1.12", 1, 12, 1, false},
      {"1.12.4", 1, 12, 4, true},     {"1.12.3", 1, 12, 4, false},     {"1.12.5", 1, 12, 4, true},
      {"1.11.9", 1, 12, 0, false},    {"2.0.0", 1, 99, 99, true},      {"0.9.9", 1, 0, 0, false},
      {"10.0.0", 9, 0, 0, true},      {"1.12.4-beta", 1, 12, 4, true}, {"1", 0, 0, 0, false},
      {"1.a.3", 0, 0, 0, false},      {"-1.5.0", 0, 0, 0, false},      {"1.5.-2", 0, 0, 0, false},
      {"1.-5", 0, 0, 0, false},       {"12345.0.0", 0, 0, 0, false},   {"Mainline", 0, 0, 0, false},
      {"", 0, 0, 0, false},           {nullptr, 0, 0, 0, false},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.expected, CheckMinimalVersion(c.version, c.major, c.minor, c.revision))
        << (c.version ? c.version : "null") << " against " << c.major << "." << c.minor << "."
        << c.revision;
  }
}

TEST(CheckMinimalMorvaneVersion, TestsTheHostVersionAndReportsIt)
{
  // This test has no fixture, so it creates its own host with a chosen version and must register
  // and reset the context by hand.
  FakeHost host("1.11.2");
  SetGlobalContext(host.GetContext());

  EXPECT_TRUE(CheckMinimalMorvaneVersion(1, 11, 2));
  EXPECT_FALSE(CheckMinimalMorvaneVersion(1, 12, 0));
  // Asking alone logs nothing, even when the answer is false; the error line comes from
  // ReportMinimalMorvaneVersion.
  EXPECT_TRUE(host.GetCalls().empty());

  ReportMinimalMorvaneVersion(1, 12, 4);
  EXPECT_EQ(std::vector<std::string>{"Your version of the Morvane core (1.11.2) is too old to "
                                     "run this plugin (version 1.12.4 is required)"},
            host.GetErrorLines());
  // The checks above are EXPECT and not ASSERT, so a failed one still reaches this reset before
  // host goes out of scope.
  ResetGlobalContext();
}

// ---- Logs

class LogTest : public HostTest
{
};

TEST_F(LogTest, EachLevelReachesItsServiceWithTheTextItself)
{
  LogInfo("an information");
  LogWarning("a warning");
  LogError("an error");

  const std::vector<HostCall>& calls = host_.GetCalls();
  // ASSERT stops the test here when the count is wrong, before the indexes below could read past
  // the end.
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(_MorvanePluginService_LogInfo, calls[0].service);
  EXPECT_EQ("an information", calls[0]["text"]);
  EXPECT_EQ(_MorvanePluginService_LogWarning, calls[1].service);
  EXPECT_EQ("a warning", calls[1]["text"]);
  EXPECT_EQ(_MorvanePluginService_LogError, calls[2].service);
  EXPECT_EQ("an error", calls[2]["text"]);
}

// ---- The guard

struct Seen
{
  _MorvanePluginRestOutput_t* output;
  const char* url;
  const MorvanePluginHttpRequest* request;
};
// Protect takes the handler as a template argument, which leaves no room for a capture, so what
// Returns received is kept in a global.
Seen seen_;

void Returns(_MorvanePluginRestOutput_t* output, const char* url,
             const MorvanePluginHttpRequest* request)
{
  // Keeps the pointers themselves and not copies of what they point to, so a test can check that
  // the same objects came through.
  seen_ = Seen{output, url, request};
}

void ThrowsUnknownResource(_MorvanePluginRestOutput_t*, const char*,
                           const MorvanePluginHttpRequest*)
{
  throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
}

void ThrowsPluginSpecificCode(_MorvanePluginRestOutput_t*, const char*,
                              const MorvanePluginHttpRequest*)
{
  // The cast makes a code far above the other ones used here; the guard has to pass the number on
  // as it is instead of replacing it with a general error.
  throw Morvane::MorvaneException(static_cast<ErrorCode>(1000042));
}

void ThrowsBadCast(_MorvanePluginRestOutput_t*, const char*, const MorvanePluginHttpRequest*)
{
  // The trailing "a" makes the conversion throw boost::bad_lexical_cast, which derives from
  // std::exception.
  boost::lexical_cast<int>(std::string("12a"));
}

void ThrowsStandardException(_MorvanePluginRestOutput_t*, const char*,
                             const MorvanePluginHttpRequest*)
{
  throw std::runtime_error("failure");
}

void ThrowsAnInteger(_MorvanePluginRestOutput_t*, const char*, const MorvanePluginHttpRequest*)
{
  // Not derived from std::exception, so only a catch-all in the guard can stop it before it
  // reaches the host.
  throw 42;
}

class ProtectTest : public HostTest
{
};

TEST_F(ProtectTest, TurnsWhatTheHandlerDoesIntoTheHostResultAndLogsNothing)
{
  struct Case
  {
    // Protect<F> is itself a plain function of the host's handler type, so it can be stored and
    // called like any other handler.
    MorvanePluginRestHandler guarded;
    MorvanePluginErrorCode expected;
  };
  // The bad cast gives 15 while other standard exceptions give 1. As bad_lexical_cast is also a
  // std::exception, the guard has to look for it first, or that row would yield 1. A thrown
  // integer ends as 1 too.
  const Case cases[] = {
      {Internals::Protect<Returns>, 0},
      {Internals::Protect<ThrowsUnknownResource>, 17},
      {Internals::Protect<ThrowsPluginSpecificCode>, 1000042},
      {Internals::Protect<ThrowsBadCast>, 15},
      {Internals::Protect<ThrowsStandardException>, 1},
      {Internals::Protect<ThrowsAnInteger>, 1},
  };
  MorvanePluginHttpRequest request = {};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
  {
    EXPECT_EQ(cases[i].expected, cases[i].guarded(OUTPUT, "/wsi/tiles", &request)) << "case " << i;
  }
  // Turning an exception into a code must not produce a log line or any other call to the host.
  EXPECT_TRUE(host_.GetCalls().empty());
}

TEST_F(ProtectTest, HandsItsArgumentsOverUnchanged)
{
  MorvanePluginHttpRequest request = {};
  const char* url = "/wsi/pyramids/abc";
  // Cleared first because another test also passes OUTPUT through Returns, and a leftover value
  // could make the check pass.
  seen_ = Seen{nullptr, nullptr, nullptr};

  ASSERT_EQ(0, Internals::Protect<Returns>(OUTPUT, url, &request));
  EXPECT_EQ(OUTPUT, seen_.output);
  // For two char pointers EXPECT_EQ compares addresses and not text, so a copy of the URL would
  // fail here, as intended.
  EXPECT_EQ(url, seen_.url);
  EXPECT_EQ(&request, seen_.request);
}

// ---- JSON helpers

class JsonTest : public HostTest
{
};

TEST_F(JsonTest, ReadsAndLogsTheParserErrors)
{
  Json::Value value;
  // The comment in front of the object must be accepted, and a successful read must log nothing.
  EXPECT_TRUE(ReadJson(value, std::string("/* comment */ {\"a\": [1, 2]}")));
  EXPECT_EQ(2u, value["a"].size());
  EXPECT_TRUE(host_.GetCalls().empty());

  // One input is cut off before its closing bracket and the other is empty; both give false with
  // one log line each, not an exception.
  EXPECT_FALSE(ReadJson(value, std::string("[1, 2")));
  EXPECT_FALSE(ReadJsonWithoutComments(value, std::string()));

  const std::vector<std::string> lines = host_.GetErrorLines();
  ASSERT_EQ(2u, lines.size());
  for (const std::string& line : lines)
  {
    EXPECT_EQ(0u, line.find("Cannot parse JSON: ")) << line;
    // A line longer than its prefix shows that the parser's own message was appended.
    EXPECT_GT(line.size(), strlen("Cannot parse JSON: ")) << "the parser's errors are missing";
  }
}

TEST(WriteJson, FastIsOneLineAndStyledIsIndentedByThreeBlanks)
{
  Json::Value value;
  value["a"] = 1;
  value["b"].append("x");

  std::string fast, styled;
  WriteFastJson(fast, value);
  WriteStyledJson(styled, value);
  // The whole text is compared, so a line break at the end would fail the test, here and for the
  // styled form.
  EXPECT_EQ("{\"a\":1,\"b\":[\"x\"]}", fast);
  // An array starts on a line of its own below its key, which leaves a blank after the colon at
  // the end of the line above.
  EXPECT_EQ("{\n   \"a\" : 1,\n   \"b\" : \n   [\n      \"x\"\n   ]\n}", styled);
}

// ---- REST calls through a local buffer

class RestApiTest : public HostTest
{
};

TEST_F(RestApiTest, FoundNotFoundAndFailuresFollowTheLookupRule)
{
  struct Case
  {
    // The code the fake host returns. The other two fields say what the wrapper makes of it: a
    // result, or an exception in which case found has no meaning.
    MorvanePluginErrorCode host;
    bool found;
    ErrorCode thrown;
  };
  // Codes 7 and 17 both mean "not found" and are reported as false without an exception. Other
  // failures throw: 16 becomes Timeout and -1 becomes InternalError.
  const Case cases[] = {
      {0, true, Morvane::ErrorCode_Success},         {7, false, Morvane::ErrorCode_Success},
      {17, false, Morvane::ErrorCode_Success},       {16, false, Morvane::ErrorCode_Timeout},
      {-1, false, Morvane::ErrorCode_InternalError},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.host);
    // Only a success comes with a body; the failing codes are prepared without one.
    if (c.host == 0)
    {
      host_.Answer(_MorvanePluginService_RestApiGet, c.host, "abc");
    }
    else
    {
      host_.Answer(_MorvanePluginService_RestApiGet, c.host);
    }

    // When the resource isn't found, the caller's string must keep this text, so it must not be
    // cleared before the call has succeeded.
    std::string text = "untouched";
    bool found = false;
    EXPECT_EQ(c.thrown, CodeOf([&] { found = RestApiGetString(text, "/series/s", false); }));
    if (c.thrown == Morvane::ErrorCode_Success)
    {
      EXPECT_EQ(c.found, found);
      EXPECT_EQ(c.found ? "abc" : "untouched", text);
    }

    // A delete follows the same rule with the same codes, though it has no answer to read.
    host_.Answer(_MorvanePluginService_RestApiDelete, c.host);
    EXPECT_EQ(c.thrown, CodeOf([&] { found = RestApiDelete("/instances/i", false); }));
    if (c.thrown == Morvane::ErrorCode_Success)
    {
      EXPECT_EQ(c.found, found);
    }
  }
  EXPECT_TRUE(host_.GetErrorLines().empty());
  // The buffers of the successful calls have been given back, and the failing calls have left none
  // behind.
  EXPECT_EQ(0u, host_.GetOutstandingCount());
  EXPECT_EQ(0u, host_.GetBadFreeCount());
}

TEST_F(RestApiTest, EmptyAnswersEmptyOnlyTheStringOfAGet)
{
  host_.Answer(_MorvanePluginService_RestApiGet, 0, "");
  host_.Answer(_MorvanePluginService_RestApiPost, 0, "");

  // An empty answer is still a success. A GET into a string empties it, while a POST into a string
  // keeps the old text.
  std::string text = "old";
  EXPECT_TRUE(RestApiGetString(text, "/a", false));
  EXPECT_EQ("", text);

  text = "old";
  EXPECT_TRUE(RestApiPost(text, "/a", "x", 1, false));
  EXPECT_EQ("old", text);

  // With a JSON target, GET and POST both leave the old value on an empty answer: nothing is
  // parsed, so there is no format error either.
  Json::Value json = "old";
  EXPECT_TRUE(RestApiGet(json, "/a", false));
  EXPECT_EQ(Json::Value("old"), json);
  EXPECT_TRUE(RestApiPost(json, "/a", Json::Value(1), false));
  EXPECT_EQ(Json::Value("old"), json);

  // The host's blocks of size 0 still come back.
  EXPECT_EQ(0u, host_.GetOutstandingCount());
  // Four calls, two GET and two POST, so four blocks freed.
  EXPECT_EQ(4u, host_.GetFreedCount());
}

TEST_F(RestApiTest, AnswersAreParsedAsJson)
{
  host_.Answer(_MorvanePluginService_RestApiGet, 0, "{\"ID\": \"s\"}");
  host_.Answer(_MorvanePluginService_RestApiPut, 0, "[1]");

  Json::Value json;
  ASSERT_TRUE(RestApiGet(json, "/series/s", false));
  EXPECT_EQ("s", json["ID"].asString());
  // The body is passed as pointer and length; 2 is the length of "{}".
  ASSERT_TRUE(RestApiPut(json, "/instances/i/metadata/4201", "{}", 2, false));
  EXPECT_EQ(1, json[0].asInt());
  EXPECT_EQ(0u, host_.GetOutstandingCount());
}

TEST_F(RestApiTest, AnAnswerThatIsNotJsonIsBadFileFormatAfterTwoLines)
{
  host_.Answer(_MorvanePluginService_RestApiGet, 0, "not json");

  Json::Value json;
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, CodeOf([&] { RestApiGet(json, "/a", false); }));

  const std::vector<std::string> lines = host_.GetErrorLines();
  // The parser's line comes first and the conversion's line second, and only then is BadFileFormat
  // thrown.
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(0u, lines[0].find("Cannot parse JSON: "));
  EXPECT_EQ("Cannot convert some memory buffer to JSON", lines[1]);
  // The buffer has to be freed on the way out of the exception as well.
  EXPECT_EQ(0u, host_.GetOutstandingCount());
}

TEST_F(RestApiTest, TheVariantFlagSelectsTheService)
{
  struct Case
  {
    std::function<void(bool)> call;
    // The service expected when the flag is false, and the one expected when it is true.
    _MorvanePluginService plain, variant;
  };
  const std::map<std::string, std::string> noHeaders;
  const Case cases[] = {
      {[](bool v)
       {
         std::string s;
         RestApiGetString(s, "/a", v);
       },
       _MorvanePluginService_RestApiGet, _MorvanePluginService_RestApiGetVariant},
      {[](bool v)
       {
         std::string s;
         RestApiPost(s, "/a", "b", 1, v);
       },
       _MorvanePluginService_RestApiPost, _MorvanePluginService_RestApiPostVariant},
      {[](bool v)
       {
         Json::Value j;
         RestApiPut(j, "/a", "b", 1, v);
       },
       _MorvanePluginService_RestApiPut, _MorvanePluginService_RestApiPutVariant},
      {[](bool v) { RestApiDelete("/a", v); }, _MorvanePluginService_RestApiDelete,
       _MorvanePluginService_RestApiDeleteVariant},
  };
  for (const Case& c : cases)
  {
    // Drops the previous row's calls, so that indexes 0 and 1 are this row's plain and variant
    // call.
    host_.ClearCalls();
    c.call(false);
    c.call(true);
    ASSERT_EQ(2u, host_.GetCalls().size());
    EXPECT_EQ(c.plain, host_.GetCalls()[0].service);
    EXPECT_EQ(c.variant, host_.GetCalls()[1].service);
    // A delete records its path under "text", the other services under "uri", so the key depends
    // on the row.
    EXPECT_EQ("/a",
              host_.GetCalls()[0][c.plain == _MorvanePluginService_RestApiDelete ? "text" : "uri"]);
  }
}

TEST_F(RestApiTest, HeadersTravelAsTwoArraysInKeyOrder)
{
  host_.Answer(_MorvanePluginService_RestApiGetWithHeaders, 0, "jpeg bytes");

  std::string answer;
  // Given with Accept first but expected with A-First first: the keys are sorted by character, and
  // "-" comes before "c". Keys and values must be reordered together, so "1" moves to the front as
  // well.
  ASSERT_TRUE(RestApiGetString(answer, "/instances/i/frames/0/preview",
                               {{"Accept", "image/jpeg"}, {"A-First", "1"}}, true));
  EXPECT_EQ("jpeg bytes", answer);

  Json::Value json;
  // A new answer is needed because "jpeg bytes" would not parse as JSON.
  host_.Answer(_MorvanePluginService_RestApiGetWithHeaders, 0, "{}");
  ASSERT_TRUE(RestApiGet(json, "/series/s", {}, false));

  const std::vector<HostCall> calls = host_.GetCalls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("/instances/i/frames/0/preview", calls[0]["uri"]);
  EXPECT_EQ("2", calls[0]["headersCount"]);
  EXPECT_EQ("A-First|Accept", calls[0]["headersKeys"]);
  EXPECT_EQ("1|image/jpeg", calls[0]["headersValues"]);
  EXPECT_EQ("1", calls[0]["applyPlugins"]);

  // Without headers the count is 0 and both arrays are null, not pointers to empty arrays.
  EXPECT_EQ("0", calls[1]["headersCount"]);
  EXPECT_EQ("null", calls[1]["headersKeys"]);
  EXPECT_EQ("null", calls[1]["headersValues"]);
  EXPECT_EQ("0", calls[1]["applyPlugins"]);
  EXPECT_EQ(0u, host_.GetOutstandingCount());
}

TEST_F(RestApiTest, JsonBodiesAreSentCompact)
{
  Json::Value body;
  body["a"] = 1;
  Json::Value answer;
  RestApiPost(answer, "/a", body, false);

  ASSERT_EQ(1u, host_.GetCalls().size());
  EXPECT_EQ("{\"a\":1}", host_.GetCalls()[0]["body"]);
  // Seven bytes, {"a":1}, with no line break and no terminating zero counted.
  EXPECT_EQ("7", host_.GetCalls()[0]["bodySize"]);
}

// ---- Answers and properties

class AnswerTest : public HostTest
{
};

TEST_F(AnswerTest, AnswersCarryTheirRecords)
{
  // The explicit length keeps the zero byte inside the text. Built from the literal alone, the
  // string would end after "a", and the size below would be 1 instead of 3.
  AnswerString(std::string("a\0b", 3), "image/png", OUTPUT);
  Json::Value value;
  value["a"] = 1;
  AnswerJson(value, OUTPUT);
  AnswerHttpError(406, OUTPUT);
  AnswerMethodNotAllowed(OUTPUT, "GET,PUT");

  const std::vector<HostCall>& calls = host_.GetCalls();
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ(_MorvanePluginService_AnswerString, calls[0].service);
  EXPECT_EQ(Pointer(OUTPUT), calls[0]["output"]);
  EXPECT_EQ(std::string("a\0b", 3), calls[0]["answer"]);
  EXPECT_EQ("3", calls[0]["answerSize"]);
  EXPECT_EQ("image/png", calls[0]["mimeType"]);

  // JSON has no service of its own: it goes out as a string answer, in the styled form and with
  // its own MIME type.
  EXPECT_EQ(_MorvanePluginService_AnswerString, calls[1].service);
  EXPECT_EQ("{\n   \"a\" : 1\n}", calls[1]["answer"]);
  EXPECT_EQ("application/json", calls[1]["mimeType"]);

  EXPECT_EQ(_MorvanePluginService_AnswerHttpError, calls[2].service);
  EXPECT_EQ(Pointer(OUTPUT), calls[2]["output"]);
  EXPECT_EQ("406", calls[2]["status"]);

  EXPECT_EQ(_MorvanePluginService_AnswerMethodNotAllowed, calls[3].service);
  EXPECT_EQ("GET,PUT", calls[3]["allowedMethods"]);
}

TEST_F(AnswerTest, TheHostResultOfAnAnswerIsIgnored)
{
  // The same -1 makes a REST call throw InternalError, but a failed answer must not throw.
  host_.Answer(_MorvanePluginService_AnswerString, 17);
  host_.Answer(_MorvanePluginService_AnswerHttpError, -1);
  EXPECT_EQ(Morvane::ErrorCode_Success, CodeOf([] { AnswerString("", "text/plain", OUTPUT); }));
  EXPECT_EQ(Morvane::ErrorCode_Success, CodeOf([] { AnswerHttpError(404, OUTPUT); }));
}

TEST_F(AnswerTest, PropertiesNameThePluginAndTheProperty)
{
  SetDescription("wsi", "A viewer");
  SetRootUri("wsi", "/wsi/app/viewer.html");
  ExtendMorvaneExplorer("wsi", "$('#series').live();");

  const std::vector<HostCall>& calls = host_.GetCalls();
  ASSERT_EQ(3u, calls.size());
  // The property numbers the host receives, as recorded text, in the order of the three calls
  // above.
  const char* properties[] = {"1", "2", "3"};
  const char* values[] = {"A viewer", "/wsi/app/viewer.html", "$('#series').live();"};
  for (size_t i = 0; i < 3; i++)
  {
    EXPECT_EQ(_MorvanePluginService_SetPluginInfo, calls[i].service);
    EXPECT_EQ("wsi", calls[i]["plugin"]);
    EXPECT_EQ(properties[i], calls[i]["property"]);
    EXPECT_EQ(values[i], calls[i]["value"]);
  }
}

// ---- Request headers

TEST(GetHttpHeaders, KeepsTheLastValueOfANameAndItsLetterCase)
{
  // "accept" occurs twice, so its later value "b" replaces "a". "Accept" differs in case and stays
  // a separate entry with "B".
  const char* keys[] = {"accept", "Accept", "accept"};
  const char* values[] = {"a", "B", "b"};
  MorvanePluginHttpRequest request = {};
  request.headerCount = 3;
  request.headerKeys = keys;
  request.headerValues = values;

  // The stale entry must be gone afterwards: the map is replaced, not added to.
  std::map<std::string, std::string> headers = {{"stale", "x"}};
  GetHttpHeaders(headers, &request);
  EXPECT_EQ((std::map<std::string, std::string>{{"Accept", "B"}, {"accept", "b"}}), headers);

  // With a count of 0 the arrays may be null, so they must not be read.
  request.headerCount = 0;
  request.headerKeys = nullptr;
  request.headerValues = nullptr;
  GetHttpHeaders(headers, &request);
  EXPECT_TRUE(headers.empty());
}

// ---- Dispatch by method

struct Dispatched
{
  // Names the last handler or factory that ran; empty means that none did.
  std::string handler;
  std::string body;
  size_t chunks = 0;
  _MorvanePluginRestOutput_t* answered = nullptr;
  // Raised by the constructor of Reader and lowered by its destructor, so 0 after a dispatch means
  // that the reader was destroyed.
  size_t readersAlive = 0;
};
Dispatched dispatched_;

void GetHandler(_MorvanePluginRestOutput_t*, const char*, const MorvanePluginHttpRequest*)
{
  dispatched_.handler = "GET";
}

void DeleteHandler(_MorvanePluginRestOutput_t*, const char*, const MorvanePluginHttpRequest*)
{
  dispatched_.handler = "DELETE";
}

// Adds up the body it is given and notes who was answered, all in dispatched_, because the reader
// itself is gone by the time the test looks.
class Reader : public IChunkedRequestReader
{
 public:
  explicit Reader(bool fail) : fail_(fail) { dispatched_.readersAlive++; }
  ~Reader() override { dispatched_.readersAlive--; }

  void AppendBodyChunk(const void* data, size_t size) override
  {
    // The chunk is raw data with a length and needs no terminating zero.
    dispatched_.body.append(static_cast<const char*>(data), size);
    dispatched_.chunks++;
  }

  void AnswerRequest(_MorvanePluginRestOutput_t* output) override
  {
    // Throwing before answered is set leaves it null, and gives the dispatch an exception while a
    // reader is alive.
    if (fail_)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_BadRequest);
    }
    dispatched_.answered = output;
  }

 private:
  bool fail_;
};

IChunkedRequestReader* PostFactory(const char*, const MorvanePluginHttpRequest*)
{
  dispatched_.handler = "POST";
  // The raw pointer passes ownership to the dispatch, which has to delete it.
  return new Reader(false);
}

IChunkedRequestReader* FailingPutFactory(const char*, const MorvanePluginHttpRequest*)
{
  dispatched_.handler = "PUT";
  // The factory itself succeeds; the failure comes later, in AnswerRequest.
  return new Reader(true);
}

IChunkedRequestReader* NullFactory(const char*, const MorvanePluginHttpRequest*)
{
  // A factory that yields no reader, which the dispatch must report as an error instead of using
  // the pointer.
  return nullptr;
}

class DispatchTest : public HostTest
{
 protected:
  void SetUp() override
  {
    // The override hides the base version, so it has to be called explicitly.
    HostTest::SetUp();
    // Removes the traces of the previous test, as the global outlives the fixture.
    dispatched_ = Dispatched();
  }

  // Takes the method as an int so that a test can also pass a number that stands for no method. A
  // failure comes back as the returned code, not as an exception.
  MorvanePluginErrorCode Dispatch(int method, RestCallback get, ChunkedRestCallback post,
                                  RestCallback del, ChunkedRestCallback put)
  {
    request_ = MorvanePluginHttpRequest();
    request_.method = static_cast<MorvanePluginHttpMethod>(method);
    request_.body = body_;
    // The length of "12345"; it must change together with body_.
    request_.bodySize = 5;
    return Internals::ChunkedRestCompatibility(OUTPUT, "/url", &request_, get, post, del, put);
  }

  // What the host was told is allowed, or "" when nothing was refused.
  std::string Refused() const
  {
    const auto calls = host_.GetCalls(_MorvanePluginService_AnswerMethodNotAllowed);
    // Takes the last refusal recorded, so a test with several dispatches has to clear the calls in
    // between.
    return calls.empty() ? "" : calls.back()["allowedMethods"];
  }

  const char* body_ = "12345";
  MorvanePluginHttpRequest request_;
};

TEST_F(DispatchTest, AMethodWithoutHandlerIsAnsweredWithTheAllowedList)
{
  using Internals::NullChunkedRestCallback;
  using Internals::NullRestCallback;
  struct Case
  {
    int method;
    RestCallback get;
    ChunkedRestCallback post;
    RestCallback del;
    ChunkedRestCallback put;
    const char* allowed;
  };
  // The methods are 1 for GET, 2 for POST, 3 for PUT and 4 for DELETE. Each row asks for one whose
  // callback is the null one. The allowed list has a fixed order, GET, POST, DELETE, PUT, the same
  // as the parameters: the third row, a GET, yields "POST,DELETE,PUT".
  const Case cases[] = {
      {2, GetHandler, NullChunkedRestCallback, NullRestCallback, NullChunkedRestCallback, "GET"},
      {4, GetHandler, NullChunkedRestCallback, NullRestCallback, PostFactory, "GET,PUT"},
      {1, NullRestCallback, PostFactory, DeleteHandler, PostFactory, "POST,DELETE,PUT"},
      {3, GetHandler, PostFactory, DeleteHandler, NullChunkedRestCallback, "GET,POST,DELETE"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.allowed);
    host_.ClearCalls();
    dispatched_ = Dispatched();
    // A refusal is a complete answer, so the result is 0 and not an error code.
    EXPECT_EQ(0, Dispatch(c.method, c.get, c.post, c.del, c.put));
    EXPECT_EQ(c.allowed, Refused());
    EXPECT_EQ("", dispatched_.handler) << "no handler may run";
  }
}

TEST_F(DispatchTest, GetAndDeleteCallTheirHandler)
{
  EXPECT_EQ(0, Dispatch(1, GetHandler, PostFactory, DeleteHandler, PostFactory));
  EXPECT_EQ("GET", dispatched_.handler);
  EXPECT_EQ(0, Dispatch(4, GetHandler, PostFactory, DeleteHandler, PostFactory));
  EXPECT_EQ("DELETE", dispatched_.handler);
  EXPECT_EQ("", Refused());
}

TEST_F(DispatchTest, PostGivesTheWholeBodyInOneChunkAndDestroysTheReader)
{
  EXPECT_EQ(0, Dispatch(2, GetHandler, PostFactory, DeleteHandler, FailingPutFactory));
  EXPECT_EQ("POST", dispatched_.handler);
  EXPECT_EQ("12345", dispatched_.body);
  // One chunk, although the reader interface would allow the body to arrive in several.
  EXPECT_EQ(1u, dispatched_.chunks);
  EXPECT_EQ(OUTPUT, dispatched_.answered);
  EXPECT_EQ(0u, dispatched_.readersAlive);
}

TEST_F(DispatchTest, FailuresBecomeTheGuardsCodes)
{
  using Internals::NullChunkedRestCallback;
  using Internals::NullRestCallback;

  // A reader that throws is destroyed all the same.
  EXPECT_EQ(Morvane::ErrorCode_BadRequest,
            Dispatch(3, GetHandler, PostFactory, DeleteHandler, FailingPutFactory));
  EXPECT_EQ(0u, dispatched_.readersAlive);

  // A null reader gives 1, the same code as a general standard exception.
  EXPECT_EQ(1, Dispatch(2, GetHandler, NullFactory, NullRestCallback, NullChunkedRestCallback));
  // No method has the number 5, so the result is -1 even though all four callbacks are present.
  EXPECT_EQ(-1, Dispatch(5, GetHandler, PostFactory, DeleteHandler, PostFactory));
  // Handlers reached through the dispatch get the same codes as under Protect: 15 for the bad cast
  // and 1 for the standard exception.
  EXPECT_EQ(15, Dispatch(1, ThrowsBadCast, PostFactory, DeleteHandler, PostFactory));
  EXPECT_EQ(1, Dispatch(1, ThrowsStandardException, PostFactory, DeleteHandler, PostFactory));
  // This also shows that the unknown method was not answered with an allowed list.
  EXPECT_TRUE(host_.GetCalls().empty()) << "the dispatch logs nothing";
}
}  // namespace
