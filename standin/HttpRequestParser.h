#pragma once

#include "standin/HttpMessages.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace MorvaneStandin
{

// One HTTP/1.x request as read from the bytes of a connection. The body
// views either those bytes (a body of known length) or `decodedBody` (a
// chunked body): the request is used in place and not copied.
struct ParsedRequest
{
  std::string method;   // as received, e.g. "GET"
  std::string target;   // the request target: path and query
  HttpHeaders headers;  // names in lower case; a repeated header keeps its last value
  bool keepAlive = true;
  bool expectsContinue = false;  // "Expect: 100-continue"
  std::string_view body;
  std::string decodedBody;
};

// Reads HTTP/1.0 and HTTP/1.1 requests from the start of a buffer. Lines end
// with CRLF (a lone LF is accepted); bodies are sized by Content-Length or sent
// chunked. Stateless: a request whose bytes are incomplete is parsed again
// from its start once more bytes have arrived.
class HttpRequestParser
{
 public:
  enum Status
  {
    Status_Complete,      // request filled, `consumed` bytes of the buffer are its own
    Status_Incomplete,    // the head is not complete yet
    Status_AwaitingBody,  // the head is parsed (request filled but its body), the body is not
                          // complete
    Status_Malformed,     // not a request: answer 400 and close
    Status_HeadTooLarge,  // a head of more than MAX_HEAD_SIZE bytes: answer 431 and close
    Status_BodyTooLarge   // a body of more than MAX_BODY_SIZE bytes: answer 413 and close
  };

  static const size_t MAX_HEAD_SIZE = 64 * 1024;
  static const uint64_t MAX_BODY_SIZE = UINT32_MAX;  // what the plugin interface carries

  static Status Parse(ParsedRequest& request, size_t& consumed, const char* data, size_t size);
};

}  // namespace MorvaneStandin
