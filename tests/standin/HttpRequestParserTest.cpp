/*
 * Feeds requests held in memory to the parser and checks the status it returns, the fields it
 * fills and the number of bytes it consumed. A call gets the bytes received so far, and its status
 * tells a whole request from one that needs more bytes and from one to refuse. Fields and the
 * consumed count are checked only after Status_Complete. The table-driven cases each start from a
 * fresh request, so nothing carries over from one to the next.
 */
#include "standin/HttpRequestParser.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using MorvaneStandin::HttpRequestParser;
using MorvaneStandin::ParsedRequest;

// Passes the length along with the pointer, so the parser works on a counted buffer and needs no
// terminating zero.
HttpRequestParser::Status Parse(ParsedRequest& request, size_t& consumed, const std::string& bytes)
{
  return HttpRequestParser::Parse(request, consumed, bytes.data(), bytes.size());
}

TEST(HttpRequestParser, ReadsTheRequestLineHeadersAndBody)
{
  const std::string bytes =
      "POST /instances?x=1 HTTP/1.1\r\nHost: a\r\nX-Custom:  two words \r\n"
      "Content-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n\r\n";
  ParsedRequest request;
  size_t consumed = 0;
  ASSERT_EQ(HttpRequestParser::Status_Complete, Parse(request, consumed, bytes));
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/instances?x=1", request.target);
  // Header names are looked up in lower case, whatever the client sent, and values lose the blanks
  // around them but keep those inside.
  EXPECT_EQ("two words", request.headers["x-custom"]);
  EXPECT_EQ("hello", request.body);
  EXPECT_TRUE(request.keepAlive);
  // The next request, sent in the same packet, is left for the next call.
  EXPECT_EQ(bytes.find("GET"), consumed);
}

TEST(HttpRequestParser, DecodesChunkedBodies)
{
  const std::string bytes =
      "PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;name=value\r\nhello\r\n1\r\n!\r\n0\r\nTrailer: x\r\n\r\n";
  ParsedRequest request;
  size_t consumed = 0;
  ASSERT_EQ(HttpRequestParser::Status_Complete, Parse(request, consumed, bytes));
  EXPECT_EQ("hello!", request.body);
  EXPECT_EQ(bytes.size(), consumed);

  // Every prefix is incomplete, never malformed.
  for (size_t size = bytes.find("\r\n\r\n") + 4; size < bytes.size(); size++)
  {
    // Calls the parser directly to pass a shorter length over the same buffer. The sizes start
    // just after the head's empty line, so the cuts fall inside chunk sizes, extensions, data and
    // the trailer.
    EXPECT_EQ(HttpRequestParser::Status_AwaitingBody,
              HttpRequestParser::Parse(request, consumed, bytes.data(), size))
        << size;
  }
}

TEST(HttpRequestParser, TellsWhatIsMissingOrWrong)
{
  struct Case
  {
    const char* bytes;
    HttpRequestParser::Status expected;
  };
  // The bare-newline case is well-formed: its head is accepted and 2 of 4 body bytes are there,
  // hence AwaitingBody. In the case with chunk size 2, "ab" fills the chunk and "c" stands where
  // its line end must be. 4294967296 is 2^32, which a 32-bit length would wrap to 0.
  const Case cases[] = {
      {"", HttpRequestParser::Status_Incomplete},
      {"GET / HTTP/1.1\r\nHost: a\r\n", HttpRequestParser::Status_Incomplete},
      {"POST / HTTP/1.1\nContent-Length: 4\n\nab", HttpRequestParser::Status_AwaitingBody},
      {"\x01\x02 not http at all\r\n\r\n", HttpRequestParser::Status_Malformed},
      {"GET /\r\n\r\n", HttpRequestParser::Status_Malformed},
      {"GET / HTTP/2.0\r\n\r\n", HttpRequestParser::Status_Malformed},
      {"GET /a b HTTP/1.1\r\n\r\n", HttpRequestParser::Status_Malformed},
      {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", HttpRequestParser::Status_Malformed},
      {"GET / HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n", HttpRequestParser::Status_Malformed},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HttpRequestParser::Status_Malformed},
      {"POST / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\n", HttpRequestParser::Status_Malformed},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", HttpRequestParser::Status_Malformed},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       HttpRequestParser::Status_Malformed},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       HttpRequestParser::Status_Malformed},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       HttpRequestParser::Status_Malformed},
      {"POST / HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n",
       HttpRequestParser::Status_BodyTooLarge},
  };
  for (const Case& c : cases)
  {
    ParsedRequest request;
    size_t consumed = 0;
    EXPECT_EQ(c.expected, Parse(request, consumed, c.bytes)) << c.bytes;
  }

  ParsedRequest request;
  size_t consumed = 0;
  // This head has no end yet, so its size alone must turn the answer from Incomplete into
  // HeadTooLarge.
  EXPECT_EQ(HttpRequestParser::Status_HeadTooLarge,
            Parse(request, consumed, "GET / HTTP/1.1\r\nA: " + std::string(70000, 'a')));
}

TEST(HttpRequestParser, KeepsConnectionsAliveAsTheVersionSays)
{
  struct Case
  {
    const char* bytes;
    bool keepAlive;
    bool expectsContinue;
  };
  // Connection is a comma-separated list compared without regard to case, and Close wins over
  // Keep-Alive when both are named. Without the header, HTTP/1.1 stays open and HTTP/1.0 closes.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true, false},
      {"GET / HTTP/1.1\r\nConnection: Keep-Alive, Close\r\n\r\n", false, false},
      {"GET / HTTP/1.0\r\n\r\n", false, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, false},
      {"PUT / HTTP/1.1\r\nExpect: 100-Continue\r\n\r\n", true, true},
  };
  for (const Case& c : cases)
  {
    ParsedRequest request;
    size_t consumed = 0;
    ASSERT_EQ(HttpRequestParser::Status_Complete, Parse(request, consumed, c.bytes)) << c.bytes;
    EXPECT_EQ(c.keepAlive, request.keepAlive) << c.bytes;
    EXPECT_EQ(c.expectsContinue, request.expectsContinue) << c.bytes;
  }
}
}  // namespace
