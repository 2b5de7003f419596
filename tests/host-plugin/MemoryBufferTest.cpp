/*
 * Drives MemoryBuffer against the fake host and checks both the bytes it exposes and the host's
 * account of the blocks it handed out. A test scripts the answer of a service with host_.Answer,
 * calls the buffer, then reads back the recorded calls, the error lines and the counters. A
 * scripted answer serves repeated calls of its service until it is replaced. Filling a buffer
 * first frees what it held, and that free needs the global context the fixture stores, so the
 * context has to be in place as long as a buffer holds a block.
 */
#include "host-plugin/MemoryBuffer.h"

#include "tests/host-plugin/HostTest.h"

#include <cstdint>

using namespace MorvanePlugins;
using namespace MorvanePluginsTests;
using Morvane::ErrorCode;

namespace
{
class MemoryBufferTest : public HostTest
{
 protected:
  // Fills buffer with content through the host's REST API.
  void Fill(MemoryBuffer& buffer, const std::string& content)
  {
    host_.Answer(_MorvanePluginService_RestApiGet, 0, content);
    // A fatal assertion returns from Fill only, not from the calling test, which would go on with
    // whatever the buffer then holds.
    ASSERT_TRUE(buffer.RestApiGet("/fill", false));
  }

  static std::string Content(const MemoryBuffer& buffer)
  {
    std::string s;
    buffer.ToString(s);
    return s;
  }
};

TEST_F(MemoryBufferTest, EveryBlockGoesBackExactlyOnce)
{
  {
    // The inner scope ends the buffer before the last counters are read, so the block of "third"
    // is counted as freed by the destructor.
    MemoryBuffer buffer;
    Fill(buffer, "first");
    Fill(buffer, "second");  // gives "first" back before the call
    EXPECT_EQ(1u, host_.GetFreedCount());
    EXPECT_EQ("second", Content(buffer));

    buffer.Clear();
    // The second Clear finds no block and must not free again: the count is one for "first" and
    // one for "second".
    buffer.Clear();
    EXPECT_EQ(2u, host_.GetFreedCount());
    EXPECT_EQ(nullptr, buffer.GetData());

    Fill(buffer, "third");
  }
  EXPECT_EQ(3u, host_.GetFreedCount());
  EXPECT_EQ(0u, host_.GetOutstandingCount());
  EXPECT_EQ(0u, host_.GetBadFreeCount());
}

// The old block is freed before the host is asked, so a failed read cannot bring it back. A caller
// that still needs the old bytes after a failure has to copy them first. Host code 13 surfaces as
// InexistentFile.
TEST_F(MemoryBufferTest, AFailedFillHasAlreadyGivenTheOldContentBack)
{
  MemoryBuffer buffer;
  Fill(buffer, "old");
  host_.Answer(_MorvanePluginService_ReadFile, 13);

  EXPECT_EQ(Morvane::ErrorCode_InexistentFile, CodeOf([&] { buffer.ReadFile("/missing"); }));
  EXPECT_EQ(1u, host_.GetFreedCount());
  EXPECT_EQ(0u, host_.GetOutstandingCount());
  EXPECT_EQ(0u, buffer.GetSize());
  EXPECT_EQ(nullptr, buffer.GetData());
}

// Ownership of two blocks is traced here: after the swap a holds "b" and b holds "a", Release
// detaches "a" without freeing it, and Assign frees "b" while adopting "a".
TEST_F(MemoryBufferTest, AssignSwapAndReleaseMoveOwnership)
{
  MemoryBuffer a, b;
  Fill(a, "a");
  Fill(b, "b");

  a.Swap(b);
  EXPECT_EQ("b", Content(a));
  EXPECT_EQ("a", Content(b));

  MorvanePluginMemoryBuffer released = b.Release();
  EXPECT_EQ(nullptr, b.GetData());
  EXPECT_EQ(1u, released.size);
  EXPECT_EQ(0u, host_.GetFreedCount()) << "released bytes are the caller's";

  // Assign zeroes the source record as well, so the same block cannot be reached, and freed,
  // through two records.
  a.Assign(released);  // gives "b" back, takes "a" over
  EXPECT_EQ(nullptr, released.data);
  EXPECT_EQ(0u, released.size);
  EXPECT_EQ("a", Content(a));
  EXPECT_EQ(1u, host_.GetFreedCount());

  a.Clear();
  EXPECT_EQ(0u, host_.GetOutstandingCount());
  EXPECT_EQ(0u, host_.GetBadFreeCount());
}

TEST_F(MemoryBufferTest, FreeingNeedsTheContext)
{
  MemoryBuffer empty, full;
  Fill(full, "x");

  ResetGlobalContext();
  // Clearing an empty buffer needs no context, since there is nothing to free.
  empty.Clear();
  // The failed Clear keeps its block; had it dropped the record first, the Clear further down
  // could not bring the outstanding count to zero.
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls, CodeOf([&] { full.Clear(); }));
  SetGlobalContext(host_.GetContext());

  full.Clear();
  EXPECT_EQ(0u, host_.GetOutstandingCount());
}

// Check throws on each nonzero code of the table, while CheckHttp turns 7 and 17 into a false
// result and throws on the others. With code 17, for instance, Check raises UnknownResource and
// CheckHttp just returns false. After a nonzero code both leave the buffer empty, thrown or not.
TEST_F(MemoryBufferTest, TheThrowingAndLookupRules)
{
  struct Case
  {
    MorvanePluginErrorCode code;
    ErrorCode checkThrows;  // Success: Check() returns
    ErrorCode checkHttpThrows;
    bool found;
  };
  const Case cases[] = {
      {0, Morvane::ErrorCode_Success, Morvane::ErrorCode_Success, true},
      {7, Morvane::ErrorCode_InexistentItem, Morvane::ErrorCode_Success, false},
      {17, Morvane::ErrorCode_UnknownResource, Morvane::ErrorCode_Success, false},
      {16, Morvane::ErrorCode_Timeout, Morvane::ErrorCode_Timeout, false},
      {1, Morvane::ErrorCode_Plugin, Morvane::ErrorCode_Plugin, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.code);

    // The record is reset without being freed: the test gives the block back.
    MemoryBuffer buffer;
    Fill(buffer, "x");
    // Saved now because a failing check empties the record, after which the buffer no longer knows
    // the address.
    void* block = const_cast<void*>(buffer.GetData());
    EXPECT_EQ(c.checkThrows, CodeOf([&] { buffer.Check(c.code); }));
    EXPECT_EQ(c.code == 0 ? block : nullptr, buffer.GetData());
    EXPECT_EQ(c.code == 0 ? 1u : 0u, buffer.GetSize());
    // With code 0 the buffer still owns the block; freeing it here too would be a double free.
    if (c.code != 0)
    {
      host_.GetContext()->freeMemory(block);
    }

    Fill(buffer, "y");
    block = const_cast<void*>(buffer.GetData());
    bool found = false;
    EXPECT_EQ(c.checkHttpThrows, CodeOf([&] { found = buffer.CheckHttp(c.code); }));
    EXPECT_EQ(c.found, found);
    EXPECT_EQ(c.code == 0 ? block : nullptr, buffer.GetData());
    EXPECT_EQ(c.code == 0 ? 1u : 0u, buffer.GetSize());
    if (c.code != 0)
    {
      host_.GetContext()->freeMemory(block);
    }
  }
  EXPECT_EQ(0u, host_.GetOutstandingCount());
  EXPECT_EQ(0u, host_.GetBadFreeCount());
}

TEST_F(MemoryBufferTest, ToJsonOfAnEmptyBufferIsAnInternalErrorWithoutLog)
{
  MemoryBuffer buffer;
  Json::Value json;
  EXPECT_EQ(Morvane::ErrorCode_InternalError, CodeOf([&] { buffer.ToJson(json); }));
  Fill(buffer, "");
  EXPECT_EQ(Morvane::ErrorCode_InternalError, CodeOf([&] { buffer.ToJson(json); }));
  EXPECT_TRUE(host_.GetErrorLines().empty());
}

TEST_F(MemoryBufferTest, BodiesOf4GiBOrMoreNeverReachTheHost)
{
  const char byte = 'x';
  // UINT32_MAX is 4294967295, so limit + 1 is 4294967296, which a 32-bit size field would wrap to
  // 0. The sum needs a size_t wider than 32 bits. Only one byte stands behind these sizes, so
  // nothing on the way may read the body.
  const size_t limit = static_cast<size_t>(UINT32_MAX);
  MemoryBuffer buffer;

  EXPECT_EQ(Morvane::ErrorCode_InternalError,
            CodeOf([&] { buffer.RestApiPost("/a", &byte, limit + 1, false); }));
  EXPECT_EQ(Morvane::ErrorCode_InternalError,
            CodeOf([&] { buffer.RestApiPut("/a", &byte, limit + 1, true); }));
  EXPECT_TRUE(host_.GetCalls(_MorvanePluginService_RestApiPost).empty());
  EXPECT_TRUE(host_.GetCalls(_MorvanePluginService_RestApiPutVariant).empty());
  EXPECT_EQ(
      (std::vector<std::string>{"Cannot handle body size > 4GB", "Cannot handle body size > 4GB"}),
      host_.GetErrorLines());

  // The largest size a record holds is sent as it is.
  EXPECT_TRUE(buffer.RestApiPost("/a", &byte, limit, false));
  ASSERT_EQ(1u, host_.GetCalls(_MorvanePluginService_RestApiPost).size());
  EXPECT_EQ("4294967295", host_.GetCalls(_MorvanePluginService_RestApiPost)[0]["bodySize"]);
}

TEST_F(MemoryBufferTest, OutgoingHttpRequestsCarryTheirRecords)
{
  host_.Answer(_MorvanePluginService_SendHttpRequest, 0, "answer");
  MemoryBuffer buffer;

  ASSERT_TRUE(buffer.HttpGet("http://remote/a", "", ""));
  EXPECT_EQ("answer", Content(buffer));
  ASSERT_TRUE(buffer.HttpPost("http://remote/b", "", "user", "secret"));
  ASSERT_TRUE(buffer.HttpPut("http://remote/c", "", "", "secret"));
  ASSERT_TRUE(buffer.HttpPut("http://remote/d", "body", "user", ""));
  // Frees the last answer while the buffer is still in scope, so the outstanding count below can
  // be zero.
  buffer.Clear();

  const std::vector<HostCall> calls = host_.GetCalls(_MorvanePluginService_SendHttpRequest);
  ASSERT_EQ(4u, calls.size());
  struct Expected
  {
    const char *method, *url, *username, *password, *body, *bodySize;
  };
  // An empty user name or password travels as null, each on its own, as the password-only third
  // row shows. An empty PUT body is null as well, unlike the POST body.
  const Expected expected[] = {
      {"1", "http://remote/a", "null", "null", "null", "0"},
      {"2", "http://remote/b", "user", "secret", "", "0"},  // a pointer even when empty
      {"3", "http://remote/c", "null", "secret", "null", "0"},
      {"3", "http://remote/d", "user", "null", "body", "4"},
  };
  for (size_t i = 0; i < 4; i++)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ("set", calls[i]["target"]);
    EXPECT_EQ(expected[i].method, calls[i]["method"]);
    EXPECT_EQ(expected[i].url, calls[i]["url"]);
    EXPECT_EQ(expected[i].username, calls[i]["username"]);
    EXPECT_EQ(expected[i].password, calls[i]["password"]);
    EXPECT_EQ(expected[i].body, calls[i]["body"]);
    EXPECT_EQ(expected[i].bodySize, calls[i]["bodySize"]);
  }
  EXPECT_EQ(0u, host_.GetOutstandingCount());
}

TEST_F(MemoryBufferTest, OutgoingHttpRequestsFollowTheLookupRule)
{
  MemoryBuffer buffer;
  host_.Answer(_MorvanePluginService_SendHttpRequest, 17);
  EXPECT_FALSE(buffer.HttpGet("http://remote/missing", "", ""));
  EXPECT_EQ(nullptr, buffer.GetData());
  EXPECT_FALSE(HttpDelete("http://remote/missing", "", ""));

  host_.Answer(_MorvanePluginService_SendHttpRequest, 16);
  EXPECT_EQ(Morvane::ErrorCode_Timeout, CodeOf([&] { buffer.HttpPost("http://r/", "b", "", ""); }));
  // The free function HttpDelete follows the same rule without a buffer: 17 gives false, 16 throws
  // Timeout.
  EXPECT_EQ(Morvane::ErrorCode_Timeout, CodeOf([] { HttpDelete("http://r/", "u", "p"); }));

  host_.Answer(_MorvanePluginService_SendHttpRequest, 0);
  EXPECT_TRUE(HttpDelete("http://remote/x", "u", ""));

  const HostCall last = host_.GetCalls().back();
  EXPECT_EQ("null", last["target"]);
  EXPECT_EQ("4", last["method"]);
  EXPECT_EQ("u", last["username"]);
  EXPECT_EQ("null", last["password"]);
  EXPECT_EQ("null", last["body"]);
  EXPECT_EQ("0", last["bodySize"]);
}

// GetDicomInstance returns nothing, so code 17, a false result for HttpGet, has to be thrown here.
TEST_F(MemoryBufferTest, AMissingInstanceIsAnErrorNotAFalseResult)
{
  MemoryBuffer buffer;
  host_.Answer(_MorvanePluginService_GetDicomInstance, 0, "DICM");
  buffer.GetDicomInstance("abc");
  EXPECT_EQ("DICM", Content(buffer));
  EXPECT_EQ("abc", host_.GetCalls().back()["instanceId"]);

  host_.Answer(_MorvanePluginService_GetDicomInstance, 17);
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource, CodeOf([&] { buffer.GetDicomInstance("zz"); }));
  EXPECT_EQ(nullptr, buffer.GetData());
  EXPECT_EQ(0u, host_.GetOutstandingCount());
}

TEST_F(MemoryBufferTest, CreateDicomSendsCompactJsonAndTheImageHandle)
{
  Json::Value tags;
  tags["PatientName"] = "A^B";
  host_.Answer(_MorvanePluginService_CreateDicom, 0, "DICM");

  MemoryBuffer buffer;
  buffer.CreateDicom(tags, MorvanePluginCreateDicomFlags_GenerateIdentifiers);
  EXPECT_EQ("DICM", Content(buffer));

  MorvaneImage image(FakeHost::IMAGE);
  buffer.CreateDicom(tags, image, MorvanePluginCreateDicomFlags_None);
  MorvaneImage none;
  // An image holding no handle sends null, as the overload without an image does.
  buffer.CreateDicom(tags, none, MorvanePluginCreateDicomFlags_None);
  // Detaches the handle, which the destructor would otherwise give to the host for disposal.
  image.Release();

  const std::vector<HostCall> calls = host_.GetCalls(_MorvanePluginService_CreateDicom);
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ("{\"PatientName\":\"A^B\"}", calls[0]["json"]);
  EXPECT_EQ("null", calls[0]["image"]);
  EXPECT_EQ("2", calls[0]["flags"]);
  EXPECT_EQ(Pointer(FakeHost::IMAGE), calls[1]["image"]);
  EXPECT_EQ("0", calls[1]["flags"]);
  EXPECT_EQ("null", calls[2]["image"]);

  host_.Answer(_MorvanePluginService_CreateDicom, 3);
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CodeOf([&] { buffer.CreateDicom(tags, MorvanePluginCreateDicomFlags_None); }));
}

TEST_F(MemoryBufferTest, DicomToJsonReadsTheBufferAndGivesTheTextBack)
{
  MemoryBuffer buffer;
  Fill(buffer, "DICM bytes");
  host_.Answer(_MorvanePluginService_DicomToJson, 0, "{\"0010,0010\": \"A\"}");

  Json::Value json;
  buffer.DicomToJson(json, MorvanePluginDicomToJsonFormat_Short,
                     MorvanePluginDicomToJsonFlags_IncludePrivateTags, 256);
  EXPECT_EQ("A", json["0010,0010"].asString());
  EXPECT_EQ("DICM bytes", Content(buffer)) << "the buffer is only read";

  const HostCall call = host_.GetCalls().back();
  // The DICOM data comes from the buffer, not from a stored instance, hence the null identifier;
  // "DICM bytes" has 10 characters.
  EXPECT_EQ("null", call["instanceId"]);
  EXPECT_EQ("DICM bytes", call["dicomData"]);
  EXPECT_EQ("10", call["dicomSize"]);
  EXPECT_EQ("2", call["format"]);
  EXPECT_EQ("2", call["flags"]);
  EXPECT_EQ("256", call["maxStringLength"]);
  EXPECT_EQ(1u, host_.GetOutstandingCount()) << "only the buffer is left";

  host_.Answer(_MorvanePluginService_DicomToJson, 15);
  EXPECT_EQ(Morvane::ErrorCode_InternalError, CodeOf(
                                                  [&]
                                                  {
                                                    buffer.DicomToJson(
                                                        json, MorvanePluginDicomToJsonFormat_Full,
                                                        MorvanePluginDicomToJsonFlags_None, 0);
                                                  }));
  EXPECT_EQ(std::vector<std::string>{"Cannot convert an empty memory buffer to JSON"},
            host_.GetErrorLines());
}

TEST_F(MemoryBufferTest, GetDicomQueryPassesTheQueryAndNothingElse)
{
  // An arbitrary address: it is only passed on and compared, never dereferenced here.
  const auto* query = reinterpret_cast<const _MorvanePluginWorklistQuery_t*>(0x77);
  host_.Answer(_MorvanePluginService_GetDicomQuery, 0, "query");

  MemoryBuffer buffer;
  buffer.GetDicomQuery(query);
  EXPECT_EQ("query", Content(buffer));

  const HostCall call = host_.GetCalls().back();
  EXPECT_EQ(Pointer(query), call["query"]);
  EXPECT_EQ("null", call["reserved1"]);
  EXPECT_EQ("0", call["reserved2"]);
  EXPECT_EQ("null", call["reserved3"]);
}
}  // namespace
