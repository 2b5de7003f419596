/*
 * Table-driven checks of the HTTP message code: splitting and decoding a request URI, building a
 * failed answer, and turning a status into an error code. The tests work on plain objects with no
 * socket or running host, and print the input of a failing row.
 */
#include "standin/HttpMessages.h"

#include <gtest/gtest.h>

using MorvaneStandin::HttpRequest;

namespace
{
TEST(HttpMessages, UrisAreSplitAndDecoded)
{
  typedef std::vector<std::pair<std::string, std::string>> Query;
  struct Case
  {
    const char* uri;
    bool valid;
    // Compared only when valid is true, so the path and query of a refused row are mere fillers.
    const char* path;
    Query query;
  };
  // An escape takes exactly two hex digits: "%21256,256" gives "!" followed by "256,256". Empty
  // pairs between "&" are dropped, and a key without "=" gets an empty value, as "k=" does. One
  // bad escape in the query refuses the whole URI.
  const Case cases[] = {
      {"/series", true, "/series", {}},
      {"/instances/ab/tags?short", true, "/instances/ab/tags", {{"short", ""}}},
      {"/a%20b/c?x=1&y=two+words&z=%3D",
       true,
       "/a b/c",
       {{"x", "1"}, {"y", "two words"}, {"z", "="}}},
      {"/a+b?&&k=", true, "/a+b", {{"k", ""}}},  // "+" is a blank in the query only
      {"/wsi/iiif/tiles/x/full/%21256,256/0/default.jpg",
       true,
       "/wsi/iiif/tiles/x/full/!256,256/0/default.jpg",
       {}},
      {"/bad%2", false, "", {}},
      {"/bad%g1", false, "", {}},
      {"/nul%00", false, "", {}},
      {"/ok?bad=%zz", false, "", {}},
      {"relative", false, "", {}},
      {"", false, "", {}},
      {"?x=1", false, "", {}},
  };

  for (const Case& c : cases)
  {
    HttpRequest request;
    request.uri = c.uri;
    ASSERT_EQ(c.valid, request.ParseUri()) << c.uri;
    if (c.valid)
    {
      EXPECT_EQ(c.path, request.path) << c.uri;
      // Vectors compare element by element, so the order of the arguments counts too.
      EXPECT_EQ(c.query, request.query) << c.uri;
    }
  }
}

TEST(HttpMessages, FailedAnswersCarryTheirCodeStatusAndABody)
{
  HttpRequest request;
  request.method = Morvane::HttpMethod_Put;
  request.uri = "/x";

  struct Case
  {
    Morvane::ErrorCode code;
    int status;
  };
  const Case cases[] = {{Morvane::ErrorCode_UnknownResource, 404},
                        {Morvane::ErrorCode_BadFileFormat, 400},
                        {Morvane::ErrorCode_NotAcceptable, 406},
                        {Morvane::ErrorCode_Plugin, 500},
                        {static_cast<Morvane::ErrorCode>(1000123), 500},
                        {Morvane::ErrorCode_Success, 500}};  // a failure reported as success
  for (const Case& c : cases)
  {
    MorvaneStandin::HttpAnswer answer;
    answer.SetError(c.code, request, "why");
    EXPECT_EQ(c.status, answer.status) << c.code;
    // Matters for the last row, where SetError must replace the Success it was given.
    EXPECT_NE(Morvane::ErrorCode_Success, answer.errorCode);
    EXPECT_EQ("application/json", answer.contentType);
    // The escaped quotes belong to the search: the text must stand as a complete JSON string.
    EXPECT_NE(std::string::npos, answer.body.find("\"why\"")) << answer.body;
    EXPECT_NE(std::string::npos, answer.body.find("\"PUT\"")) << answer.body;
  }
}

TEST(HttpMessages, StatusesOfPluginAnswersMapToErrorCodes)
{
  // Several statuses share a code: 302 counts as Success like 200, and 418 gives BadRequest like
  // 400.
  const std::pair<int, Morvane::ErrorCode> cases[] = {
      {200, Morvane::ErrorCode_Success},
      {302, Morvane::ErrorCode_Success},
      {400, Morvane::ErrorCode_BadRequest},
      {401, Morvane::ErrorCode_Unauthorized},
      {403, Morvane::ErrorCode_ForbiddenAccess},
      {404, Morvane::ErrorCode_UnknownResource},
      {415, Morvane::ErrorCode_UnsupportedMediaType},
      {418, Morvane::ErrorCode_BadRequest},
      {500, Morvane::ErrorCode_InternalError},
      {503, Morvane::ErrorCode_DatabaseUnavailable}};
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.second, MorvaneStandin::ConvertHttpStatusToErrorCode(c.first)) << c.first;
  }
}
}  // namespace
