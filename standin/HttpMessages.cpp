/*
 * Splits a request's URI into a decoded path and query, and builds the error answers that stand
 * for failed requests. ParseUri() cuts the raw text at its separators first and decodes each piece
 * afterwards, so an escaped "&" or "=" stays part of its key or value. On the answer side, an
 * error code decides the HTTP status and the JSON body, while ConvertHttpStatusToErrorCode() goes
 * the other way for bare statuses.
 */
#include "standin/HttpMessages.h"

#include <json/value.h>
#include <json/writer.h>

namespace MorvaneStandin
{

namespace
{

int HexValue(char c)
{
  if (c >= '0' && c <= '9')
  {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f')
  {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F')
  {
    return c - 'A' + 10;
  }
  return -1;
}

// Decodes source from start up to, but not including, end. On failure, target keeps what was
// decoded before the bad escape, so callers must drop it.
bool Decode(std::string& target, const std::string& source, size_t start, size_t end,
            bool plusIsSpace)
{
  target.clear();
  target.reserve(end - start);
  for (size_t i = start; i < end; i++)
  {
    char c = source[i];
    if (c == '%')
    {
      // Both digits must lie before end, not just within source: in "a=%4&b", the escape of the
      // value may not borrow the "&".
      if (i + 2 >= end)
      {
        return false;
      }
      int high = HexValue(source[i + 1]);
      int low = HexValue(source[i + 2]);
      if (high < 0 || low < 0 || (high == 0 && low == 0))
      {
        return false;  // malformed, or a NUL that would cut the texts handed to plugins
      }
      // "%41" gives 4 * 16 + 1 = 65, "A"; the loop's own step then passes the "%" and the next
      // line the two digits.
      target.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
    else if (c == '+' && plusIsSpace)
    {
      target.push_back(' ');
    }
    else
    {
      target.push_back(c);
    }
  }
  return true;
}

}  // namespace

bool HttpRequest::ParseUri()
{
  query.clear();
  size_t mark = uri.find('?');
  size_t pathEnd = (mark == std::string::npos) ? uri.size() : mark;
  // The empty path is tested first, so that uri[0] exists when it is read. A "+" stays a plus in a
  // path. Decode() refuses only escaped NULs, hence the search for a raw one.
  if (pathEnd == 0 || uri[0] != '/' || !Decode(path, uri, 0, pathEnd, false) ||
      path.find('\0') != std::string::npos)
  {
    return false;
  }

  if (mark == std::string::npos)
  {
    return true;
  }

  size_t start = mark + 1;
  while (start <= uri.size())
  {
    size_t end = uri.find('&', start);
    if (end == std::string::npos)
    {
      end = uri.size();
    }
    // Empty parameters, as in "a=1&&b=2" or after a final "&", are skipped and not refused.
    if (end > start)
    {
      size_t equal = uri.find('=', start);
      // The search runs past this parameter: in "a&b=1" the "=" found for "a" belongs to "b". Such
      // a key gets an empty value.
      if (equal == std::string::npos || equal > end)
      {
        equal = end;
      }
      std::string key, value;
      if (!Decode(key, uri, start, equal, true) ||
          (equal < end && !Decode(value, uri, equal + 1, end, true)))
      {
        return false;
      }
      query.emplace_back(key, value);
    }
    start = end + 1;
  }
  return true;
}

bool HttpRequest::HasQuery(const std::string& key) const
{
  for (const auto& item : query)
  {
    if (item.first == key)
    {
      return true;
    }
  }
  return false;
}

// An absent header and one with an empty value give the same result.
std::string HttpRequest::GetHeader(const std::string& name) const
{
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

void HttpAnswer::CopySharedBody()
{
  if (sharedBody)
  {
    // The bytes are copied before the reset, which may free them.
    body.assign(sharedBody.get(), sharedBodySize);
    sharedBody.reset();
    sharedBodySize = 0;
  }
}

void HttpAnswer::SetError(Morvane::ErrorCode code, const HttpRequest& request,
                          const std::string& details)
{
  // An error answer never carries the success code, even when the caller passes it.
  errorCode = (code == Morvane::ErrorCode_Success) ? Morvane::ErrorCode_InternalError : code;
  status = Morvane::ConvertErrorCodeToHttpStatus(errorCode);
  headers.clear();

  Json::Value error(Json::objectValue);
  error["ErrorCode"] = static_cast<int>(errorCode);
  error["Error"] = Morvane::EnumerationToString(errorCode);
  error["HttpStatus"] = status;
  error["Method"] = GetMethodName(request.method);
  error["Uri"] = request.uri;
  if (!details.empty())
  {
    error["Details"] = details;
  }

  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  body = Json::writeString(builder, error);
  // GetBody() prefers shared bytes to body, so leaving them would send the old content in place of
  // the error.
  sharedBody.reset();
  contentType = "application/json";
}

void HttpAnswer::SetError(const Morvane::MorvaneException& e, const HttpRequest& request)
{
  SetError(e.GetErrorCode(), request, e.GetDetails());
}

// Unlike SetError(), keeps the headers already set and leaves the body empty.
void HttpAnswer::SetStatus(int httpStatus, Morvane::ErrorCode code)
{
  status = httpStatus;
  errorCode = code;
  body.clear();
  sharedBody.reset();
  contentType.clear();
}

Morvane::ErrorCode ConvertHttpStatusToErrorCode(int status)
{
  if (status < 400)
  {
    return Morvane::ErrorCode_Success;
  }
  switch (status)
  {
    case 400:
      return Morvane::ErrorCode_BadRequest;
    case 401:
      return Morvane::ErrorCode_Unauthorized;
    case 403:
      return Morvane::ErrorCode_ForbiddenAccess;
    case 404:
      return Morvane::ErrorCode_UnknownResource;
    case 406:
      return Morvane::ErrorCode_NotAcceptable;
    case 409:
      return Morvane::ErrorCode_DuplicateResource;
    case 415:
      return Morvane::ErrorCode_UnsupportedMediaType;
    case 416:
      return Morvane::ErrorCode_BadRange;
    case 503:
      return Morvane::ErrorCode_DatabaseUnavailable;
    default:
      // Statuses without a code of their own fall back on their class: 405 becomes a bad request,
      // 502 an internal error.
      return status < 500 ? Morvane::ErrorCode_BadRequest : Morvane::ErrorCode_InternalError;
  }
}

const char* GetMethodName(Morvane::HttpMethod method)
{
  switch (method)
  {
    case Morvane::HttpMethod_Get:
      return "GET";
    case Morvane::HttpMethod_Post:
      return "POST";
    case Morvane::HttpMethod_Put:
      return "PUT";
    case Morvane::HttpMethod_Delete:
      return "DELETE";
    default:
      return "?";
  }
}

}  // namespace MorvaneStandin
