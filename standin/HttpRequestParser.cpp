/*
 * Parses one HTTP/1.x request from the start of a byte buffer, keeping no state between calls.
 * Parse() reads the request line, then the header fields, then sizes the body by chunks or by
 * Content-Length, with ReadLine() moving a shared position forward through all of it. Missing
 * bytes end the call with a status that asks for more, and the next call starts again from the
 * first byte. The position reaches the caller only when the request is complete.
 */
#include "standin/HttpRequestParser.h"

#include <cstring>

namespace MorvaneStandin
{

namespace
{

// The characters of a method or header name (RFC 9110 "tchar").
bool IsTokenCharacter(char c)
{
  // strchr() also finds the terminating NUL of its list, so a NUL character must be excluded
  // beforehand.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsToken(std::string_view text)
{
  if (text.empty())
  {
    return false;
  }
  for (char c : text)
  {
    if (!IsTokenCharacter(c))
    {
      return false;
    }
  }
  return true;
}

// Changes ASCII letters only, whatever the locale, and leaves other bytes as they are.
std::string ToLower(std::string_view text)
{
  std::string result(text);
  for (char& c : result)
  {
    if (c >= 'A' && c <= 'Z')
    {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return result;
}

std::string_view Trim(std::string_view text)
{
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
  {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
  {
    text.remove_suffix(1);
  }
  return text;
}

// The next line from position, without its line end; false when no line end
// has arrived yet.
bool ReadLine(std::string_view& line, size_t& position, std::string_view data)
{
  // When no line end is found, line and position stay untouched. After a success, position is at
  // most data.size(), which the subtractions of the callers rely on.
  const size_t end = data.find('\n', position);
  if (end == std::string_view::npos)
  {
    return false;
  }
  line = data.substr(position, end - position);
  if (!line.empty() && line.back() == '\r')
  {
    line.remove_suffix(1);
  }
  position = end + 1;
  return true;
}

// Whether a comma-separated header value holds the token, in any letter case.
bool HasToken(const std::string& value, const char* token)
{
  size_t start = 0;
  while (start <= value.size())
  {
    size_t end = value.find(',', start);
    if (end == std::string::npos)
    {
      end = value.size();
    }
    // Only the list's item is lowered, so token must be given in lower case. Whole items are
    // compared: "closed" does not match "close".
    if (ToLower(Trim(std::string_view(value).substr(start, end - start))) == token)
    {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool ParseDecimal(uint64_t& target, std::string_view text)
{
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop cannot
  // overflow. Leading zeros count towards the limit.
  if (text.empty() || text.size() > 19)
  {
    return false;
  }
  target = 0;
  for (char c : text)
  {
    if (c < '0' || c > '9')
    {
      return false;
    }
    target = target * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool ParseHexadecimal(uint64_t& target, std::string_view text)
{
  // Fifteen digits stay below 2^60, which also keeps the sum of sizes in ReadChunkedBody() from
  // wrapping.
  if (text.empty() || text.size() > 15)
  {
    return false;
  }
  target = 0;
  for (char c : text)
  {
    int digit;
    if (c >= '0' && c <= '9')
    {
      digit = c - '0';
    }
    else if (c >= 'a' && c <= 'f')
    {
      digit = c - 'a' + 10;
    }
    else if (c >= 'A' && c <= 'F')
    {
      digit = c - 'A' + 10;
    }
    else
    {
      return false;
    }
    target = target * 16 + static_cast<uint64_t>(digit);
  }
  return true;
}

typedef HttpRequestParser::Status Status;

// Decodes a chunked body that starts at position into target.
Status ReadChunkedBody(std::string& target, size_t& position, std::string_view data)
{
  // Each call decodes from the first chunk again, so what an earlier, incomplete call appended
  // must go. In "4\r\nWiki\r\n0\r\n\r\n", position moves to 3, 7, 9 and 12, and the last empty
  // line ends the body at 14.
  target.clear();
  for (;;)
  {
    std::string_view line;
    if (!ReadLine(line, position, data))
    {
      return HttpRequestParser::Status_AwaitingBody;
    }
    uint64_t size;
    // Anything after a ";" is a chunk extension and is ignored: "5;x=1" gives 5. Without one,
    // find() returns npos and substr() keeps the whole line.
    if (!ParseHexadecimal(size, Trim(line.substr(0, line.find(';')))))
    {
      return HttpRequestParser::Status_Malformed;
    }
    if (size == 0)
    {
      break;
    }
    // Tested on the announced size, before its bytes are awaited, so that a body too large is
    // refused without buffering it.
    if (target.size() + size > HttpRequestParser::MAX_BODY_SIZE)
    {
      return HttpRequestParser::Status_BodyTooLarge;
    }
    if (data.size() - position < size)
    {
      return HttpRequestParser::Status_AwaitingBody;
    }
    target.append(data.data() + position, static_cast<size_t>(size));
    position += static_cast<size_t>(size);
    if (!ReadLine(line, position, data))
    {
      return HttpRequestParser::Status_AwaitingBody;
    }
    if (!line.empty())
    {
      return HttpRequestParser::Status_Malformed;  // the chunk is longer than it said
    }
  }

  // Trailer fields, which nothing reads, up to the empty line.
  for (;;)
  {
    std::string_view line;
    if (!ReadLine(line, position, data))
    {
      return HttpRequestParser::Status_AwaitingBody;
    }
    if (line.empty())
    {
      return HttpRequestParser::Status_Complete;
    }
  }
}

}  // namespace

HttpRequestParser::Status HttpRequestParser::Parse(ParsedRequest& request, size_t& consumed,
                                                   const char* bytes, size_t size)
{
  const std::string_view data(bytes, size);
  size_t position = 0;

  // Empty lines before a request are allowed (and ignored).
  std::string_view line;
  do
  {
    if (!ReadLine(line, position, data))
    {
      // No line end was found, so everything received belongs to the head and its size can be
      // judged now; otherwise a client could send an endless line.
      return size > MAX_HEAD_SIZE ? Status_HeadTooLarge : Status_Incomplete;
    }
  } while (line.empty());

  const size_t firstSpace = line.find(' ');
  const size_t lastSpace = line.rfind(' ');
  // The line needs two separate spaces; with a single one, both searches find the same position.
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace)
  {
    return Status_Malformed;
  }
  const std::string_view method = line.substr(0, firstSpace);
  const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string_view version = line.substr(lastSpace + 1);
  if (!IsToken(method) || target.empty() || target.find(' ') != std::string_view::npos ||
      (version != "HTTP/1.1" && version != "HTTP/1.0"))
  {
    return Status_Malformed;
  }
  for (char c : target)
  {
    // The cast keeps bytes from 128 up out of the control range where char is signed; they are
    // accepted as they are.
    if (static_cast<unsigned char>(c) <= 32 || c == 127)
    {
      return Status_Malformed;
    }
  }

  // The request may be reused from an earlier call, so its headers and body are emptied before
  // being filled.
  request.method.assign(method);
  request.target.assign(target);
  request.headers.clear();
  request.body = std::string_view();
  request.decodedBody.clear();

  for (;;)
  {
    if (!ReadLine(line, position, data))
    {
      return size > MAX_HEAD_SIZE ? Status_HeadTooLarge : Status_Incomplete;
    }
    if (line.empty())
    {
      break;
    }
    const size_t colon = line.find(':');
    // White space before the colon is refused too, as a space is no token character.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
    {
      return Status_Malformed;  // also a folded line, which begins with white space
    }
    const std::string_view value = Trim(line.substr(colon + 1));
    for (char c : value)
    {
      // ReadLine() strips a single CR at the end of the line; one left inside the value is
      // refused.
      if (c == '\0' || c == '\r')
      {
        return Status_Malformed;
      }
    }
    request.headers[ToLower(line.substr(0, colon))] = std::string(value);
  }
  // The size of the buffer cannot serve here, as it may include the body and further requests;
  // position is where the head ends, counting the empty lines before it.
  if (position > MAX_HEAD_SIZE)
  {
    return Status_HeadTooLarge;
  }

  const auto connection = request.headers.find("connection");
  // HTTP/1.1 connections persist unless the client says "close"; HTTP/1.0 ones close unless it
  // says "keep-alive".
  if (version == "HTTP/1.1")
  {
    request.keepAlive =
        (connection == request.headers.end() || !HasToken(connection->second, "close"));
  }
  else
  {
    request.keepAlive =
        (connection != request.headers.end() && HasToken(connection->second, "keep-alive"));
  }
  const auto expect = request.headers.find("expect");
  // Set before the body is looked at, so that a caller told Status_AwaitingBody can already see
  // that the client waits for "100 Continue".
  request.expectsContinue =
      (expect != request.headers.end() && ToLower(expect->second) == "100-continue");

  const auto transferEncoding = request.headers.find("transfer-encoding");
  const auto contentLength = request.headers.find("content-length");
  if (transferEncoding != request.headers.end())
  {
    // A length beside a transfer coding could be read otherwise by another hop: refused.
    const std::string& codings = transferEncoding->second;
    // Only the last coding is compared: in "gzip, chunked" it is the text after the comma, and
    // without a comma the whole value.
    const size_t comma = codings.rfind(',');
    if (contentLength != request.headers.end() ||
        ToLower(Trim(std::string_view(codings).substr(
            comma == std::string::npos ? 0 : comma + 1))) != "chunked")
    {
      return Status_Malformed;
    }
    const Status status = ReadChunkedBody(request.decodedBody, position, data);
    if (status != Status_Complete)
    {
      return status;
    }
    // This views a member of the request itself: a copied request would have a body that still
    // points into the original.
    request.body = request.decodedBody;
  }
  else if (contentLength != request.headers.end())
  {
    uint64_t length;
    if (!ParseDecimal(length, contentLength->second))
    {
      return Status_Malformed;
    }
    if (length > MAX_BODY_SIZE)
    {
      return Status_BodyTooLarge;
    }
    // Written as a subtraction because position never passes size, whereas position + length might
    // wrap where size_t has 32 bits.
    if (size - position < length)
    {
      return Status_AwaitingBody;
    }
    // A view into the caller's buffer, which must neither move nor change while the request is in
    // use.
    request.body = data.substr(position, static_cast<size_t>(length));
    position += static_cast<size_t>(length);
  }

  // Set on completion only; the bytes from here on belong to the next pipelined request. With
  // neither length nor chunks, the body is empty and the request ends with its head.
  consumed = position;
  return Status_Complete;
}

}  // namespace MorvaneStandin
