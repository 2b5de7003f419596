#include "framework/http/MultipartStreamReader.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

#include <boost/lexical_cast.hpp>

#include <cstring>
#include <vector>

namespace Morvane
{
namespace
{
const size_t DEFAULT_BLOCK_SIZE = 10 * 1024 * 1024;
const size_t DEFAULT_MAXIMUM_BUFFER_SIZE = 256 * 1024 * 1024;

// Unlike header parameters, a lone double quote stays as it is here.
void RemoveSurroundingQuotes(std::string& text)
{
  if (text.size() >= 2)
  {
    Toolbox::RemoveSurroundingQuotes(text);
  }
}

std::string StripAndLower(const std::string& text)
{
  std::string result = Toolbox::StripSpaces(text);
  Toolbox::ToLowerCase(result);
  return result;
}

// Cuts a header value at every ";"; its main token is the first piece.
std::string SplitHeaderValue(std::vector<std::string>& pieces, const std::string& header)
{
  Toolbox::TokenizeString(pieces, header, ';');
  return StripAndLower(pieces[0]);
}

void ParsePartHeaders(std::map<std::string, std::string>& headers, const char* start,
                      const char* end)
{
  std::vector<std::string> lines;
  Toolbox::TokenizeString(lines, std::string(start, end), '\n');
  for (const std::string& line : lines)
  {
    const size_t colon = line.find(':');
    if (colon != std::string::npos)
    {
      headers[StripAndLower(line.substr(0, colon))] = Toolbox::StripSpaces(line.substr(colon + 1));
    }
  }
}

uint64_t ParseContentLength(const std::string& value)
{
  long long length;
  try
  {
    length = boost::lexical_cast<long long>(value);
  }
  catch (boost::bad_lexical_cast&)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  if (length < 0)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  return static_cast<uint64_t>(length);
}
}  // namespace

MultipartStreamReader::MultipartStreamReader(const std::string& boundary)
    : state_(State_Preamble),
      handler_(nullptr),
      headersMatcher_("\r\n\r\n"),
      boundaryMatcher_("--" + boundary),
      blockSize_(DEFAULT_BLOCK_SIZE),
      maximumBufferSize_(DEFAULT_MAXIMUM_BUFFER_SIZE)
{
}

void MultipartStreamReader::SetBlockSize(size_t size)
{
  if (size == 0)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  blockSize_ = size;
}

void MultipartStreamReader::SetMaximumBufferSize(size_t size)
{
  if (size == 0)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  maximumBufferSize_ = size;
}

void MultipartStreamReader::KeepUnparsed(const char* start, const char* end)
{
  buffer_.AddChunk(start, end - start);
  if (buffer_.GetNumBytes() > maximumBufferSize_)
  {
    throw MorvaneException(
        ErrorCode_NetworkProtocol, HttpStatus_RequestEntityTooLarge,
        "The unparsed bytes of a multipart stream exceed its maximum buffer size of " +
            std::to_string(maximumBufferSize_) + " bytes",
        true);
  }
}

void MultipartStreamReader::ParseBlock(const void* data, size_t size)
{
  if (handler_ == nullptr || size == 0 || state_ == State_Done)
  {
    return;
  }

  const char* cur = static_cast<const char*>(data);
  const char* const end = cur + size;

  if (state_ == State_Preamble)
  {
    if (!boundaryMatcher_.Apply(cur, end))
    {
      KeepUnparsed(cur, end);
      return;
    }
    cur = boundaryMatcher_.GetMatchBegin();
    state_ = State_Parts;
  }

  const std::string& boundary = boundaryMatcher_.GetPattern();
  const size_t boundarySize = boundary.size();

  while (static_cast<size_t>(end - cur) >= boundarySize + 2)
  {
    const bool isBoundary = memcmp(cur, boundary.data(), boundarySize) == 0;
    if (isBoundary && cur[boundarySize] == '-' && cur[boundarySize + 1] == '-')
    {
      state_ = State_Done;
      return;
    }
    if (!isBoundary || cur[boundarySize] != '\r' || cur[boundarySize + 1] != '\n')
    {
      throw MorvaneException(ErrorCode_NetworkProtocol,
                             "Garbage between two items in a multipart stream", true);
    }

    const char* headersStart = cur + boundarySize + 2;
    if (!headersMatcher_.Apply(headersStart, end))
    {
      break;
    }
    const char* contentStart = headersMatcher_.GetMatchEnd();

    std::map<std::string, std::string> headers;
    ParsePartHeaders(headers, headersStart, headersMatcher_.GetMatchBegin());

    // A declared length is compared with what remains, never added to a
    // pointer first: a huge value must not wrap around.
    const size_t remaining = end - contentStart;
    uint64_t length;
    std::map<std::string, std::string>::const_iterator contentLength =
        headers.find("content-length");
    if (contentLength != headers.end())
    {
      length = ParseContentLength(contentLength->second);
      if (remaining < 2 || remaining - 2 < length)
      {
        break;
      }
    }
    else
    {
      if (!boundaryMatcher_.Apply(contentStart, end))
      {
        break;
      }
      const size_t distance = boundaryMatcher_.GetMatchBegin() - contentStart;
      if (distance < 2)
      {
        throw MorvaneException(ErrorCode_NetworkProtocol);
      }
      length = distance - 2;
    }

    if (contentStart[length] != '\r' || contentStart[length + 1] != '\n')
    {
      throw MorvaneException(ErrorCode_NetworkProtocol, "No endline at the end of a part", true);
    }

    handler_->HandlePart(headers, contentStart, static_cast<size_t>(length));
    cur = contentStart + length + 2;
  }

  if (cur < end)
  {
    KeepUnparsed(cur, end);
  }
}

void MultipartStreamReader::ParseStream()
{
  if (handler_ != nullptr && state_ != State_Done)
  {
    std::string block;
    buffer_.Flatten(block);
    if (!block.empty())
    {
      ParseBlock(block.data(), block.size());
    }
  }
}

void MultipartStreamReader::AddChunk(const void* chunk, size_t size)
{
  if (size == 0 || state_ == State_Done)
  {
    return;
  }

  if (buffer_.GetNumBytes() == 0)
  {
    ParseBlock(chunk, size);
  }
  else
  {
    const size_t before = buffer_.GetNumBytes();
    buffer_.AddChunk(chunk, size);
    const size_t after = buffer_.GetNumBytes();

    // Past the maximum size the buffer may still hold complete parts that
    // a parse would consume; only what remains after it counts.
    if (before / blockSize_ != after / blockSize_ || after > maximumBufferSize_)
    {
      ParseStream();
    }
  }
}

void MultipartStreamReader::AddChunk(const std::string& chunk)
{
  AddChunk(chunk.data(), chunk.size());
}

void MultipartStreamReader::CloseStream()
{
  if (buffer_.GetNumBytes() != 0)
  {
    ParseStream();
  }

  if (state_ != State_Done)
  {
    throw MorvaneException(ErrorCode_NetworkProtocol,
                           "The multipart stream ended before its closing boundary", true);
  }
}

bool MultipartStreamReader::GetMainContentType(std::string& contentType,
                                               const std::map<std::string, std::string>& headers)
{
  std::map<std::string, std::string>::const_iterator found = headers.find("content-type");
  if (found == headers.end())
  {
    return false;
  }
  contentType = found->second;
  return true;
}

bool MultipartStreamReader::ParseMultipartContentType(std::string& contentType,
                                                      std::string& subType, std::string& boundary,
                                                      const std::string& contentTypeHeader)
{
  std::vector<std::string> pieces;
  contentType = SplitHeaderValue(pieces, contentTypeHeader);
  if (contentType.empty())
  {
    return false;
  }

  subType.clear();

  bool valid = false;
  for (size_t i = 1; i < pieces.size(); i++)
  {
    std::vector<std::string> parts;
    Toolbox::TokenizeString(parts, pieces[i], '=');
    if (parts.size() != 2)
    {
      continue;
    }

    const std::string name = StripAndLower(parts[0]);
    if (name == "boundary")
    {
      boundary = Toolbox::StripSpaces(parts[1]);
      RemoveSurroundingQuotes(boundary);
      valid = !boundary.empty();
    }
    else if (name == "type")
    {
      subType = StripAndLower(parts[1]);
      RemoveSurroundingQuotes(subType);
    }
  }

  return valid;
}

bool MultipartStreamReader::ParseHeaderArguments(std::string& main,
                                                 std::map<std::string, std::string>& arguments,
                                                 const std::string& header)
{
  std::vector<std::string> pieces;
  main = SplitHeaderValue(pieces, header);
  if (main.empty())
  {
    return false;
  }

  arguments.clear();

  for (size_t i = 1; i < pieces.size(); i++)
  {
    std::vector<std::string> parts;
    Toolbox::TokenizeString(parts, pieces[i], '=');
    if (parts.size() > 2)
    {
      return false;
    }

    const std::string name = StripAndLower(parts[0]);
    if (arguments.find(name) != arguments.end())
    {
      LOG(ERROR) << "The same argument was provided twice in an HTTP header: \"" << name
                 << "\" in \"" << header << "\"";
      return false;
    }

    if (!name.empty())
    {
      std::string value;
      if (parts.size() == 2)
      {
        value = Toolbox::StripSpaces(parts[1]);
        RemoveSurroundingQuotes(value);
      }
      arguments[name] = value;
    }
  }

  return true;
}
}  // namespace Morvane
