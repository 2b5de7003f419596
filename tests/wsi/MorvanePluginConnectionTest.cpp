/*
 * Checks how the plugin's connection class turns REST calls into host services, using a fake host
 * that plays prepared answers and records requests. One test follows successful calls from the URI
 * and body to the copied answer, the other maps host error codes to exceptions. Both compare the
 * host's allocation and release counts, so an answer buffer that is not given back fails the test.
 */
#include "wsi/MorvanePluginConnection.h"

#include "tests/wsi/FakeHostContext.h"
#include "tests/wsi/FakeMorvaneConnection.h"

#include <gtest/gtest.h>

using namespace WsiTests;

namespace
{
class MorvanePluginConnectionTest : public ::testing::Test
{
 protected:
  // The fake host is shared by the whole process, so answers and counts left by an earlier test
  // must be dropped first.
  void SetUp() override { FakeHostContext::Get().Clear(); }

  FakeHostContext& host_ = FakeHostContext::Get();
  MorvaneWSI::MorvanePluginConnection connection_;
};
}  // namespace

TEST_F(MorvanePluginConnectionTest, AnswersAreCopiedAndTheirBuffersGivenBack)
{
  host_.SetResult("/series/s", 0, "{\"Instances\":[]}");
  host_.SetResult("/empty", 0, "");
  host_.SetResult("/instances/i/metadata/4201", 0, "stored");

  std::string result = "before";
  connection_.RestApiGet(result, "/series/s");
  EXPECT_EQ("{\"Instances\":[]}", result);

  // The string still holds the previous answer, so an empty one must clear it and not be skipped.
  connection_.RestApiGet(result, "/empty");
  EXPECT_EQ("", result);

  connection_.RestApiPut(result, "/instances/i/metadata/4201", "");
  EXPECT_EQ("stored", result);
  // The explicit length keeps the zero byte: the body is 3 bytes long and must not be cut to "a".
  connection_.RestApiPost(result, "/instances/i/metadata/4201", std::string("a\0b", 3));
  EXPECT_EQ("stored", result);
  connection_.RestApiDelete("/instances/i/metadata/4201");

  const auto requests = host_.GetRequests();
  ASSERT_EQ(5u, requests.size());
  EXPECT_EQ(_MorvanePluginService_RestApiGet, requests[0].service);
  EXPECT_EQ("/series/s", requests[0].uri);
  EXPECT_EQ(_MorvanePluginService_RestApiPut, requests[2].service);
  EXPECT_EQ("", requests[2].body);  // a zero-length body reaches the host
  EXPECT_EQ(_MorvanePluginService_RestApiPost, requests[3].service);
  EXPECT_EQ(std::string("a\0b", 3), requests[3].body);
  EXPECT_EQ(_MorvanePluginService_RestApiDelete, requests[4].service);
  EXPECT_EQ("/instances/i/metadata/4201", requests[4].uri);

  // Three of the five calls bring back content: the first GET, the PUT and the POST. The empty
  // answer and the DELETE need no buffer.
  EXPECT_EQ(3u, host_.CountAllocated());
  EXPECT_EQ(host_.CountAllocated(), host_.CountFreed());
}

TEST_F(MorvanePluginConnectionTest, HostErrors)
{
  struct Case
  {
    int32_t hostCode;
    Morvane::ErrorCode thrown;
  };

  // Only "not found" becomes UnknownResource; other codes are kept.
  const Case cases[] = {
      {7, Morvane::ErrorCode_UnknownResource},
      {17, Morvane::ErrorCode_UnknownResource},
      {-1, Morvane::ErrorCode_InternalError},
      {4, Morvane::ErrorCode_NotEnoughMemory},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.hostCode);
    host_.SetResult("/r", c.hostCode, "");

    std::string result = "untouched";
    EXPECT_EQ(c.thrown, CatchCode([&] { connection_.RestApiGet(result, "/r"); }));
    EXPECT_EQ(c.thrown, CatchCode([&] { connection_.RestApiPut(result, "/r", "body"); }));
    EXPECT_EQ(c.thrown, CatchCode([&] { connection_.RestApiPost(result, "/r", "body"); }));
    EXPECT_EQ(c.thrown, CatchCode([&] { connection_.RestApiDelete("/r"); }));
    // The string is assigned after success alone, so none of the failed calls changes it.
    EXPECT_EQ("untouched", result);
  }

  EXPECT_EQ(host_.CountAllocated(), host_.CountFreed());
}
