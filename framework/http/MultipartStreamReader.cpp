/*
 * Parses a multipart body piece by piece. While nothing is buffered, AddChunk() runs ParseBlock()
 * straight on the caller's bytes and keeps only the unparsed tail; later chunks are appended to
 * that tail, and ParseStream() runs when a block size is crossed, when the maximum size is passed
 * and at CloseStream(). ParseBlock() moves state_ from preamble to parts to done and calls the
 * handler for each complete part. The static functions at the end read content types and header
 * arguments and use no reader state.
 */
#include "framework/http/MultipartStreamReader.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Morvane
{
namespace
{
const size_t DEFAULT_BLOCK_SIZE = 10 * 1024 * 1024;
const size_t DEFAULT_MAXIMUM_BUFFER_SIZE = 256 * 1024 * 1024;
// The smallest capacity Append() asks for, so that a run of tiny chunks does not reallocate for
// each of them.
const size_t MINIMUM_BUFFER_SIZE = 16384;

// Where a search of a pattern of patternSize bytes that found nothing in the
// first "searched" bytes starts again once more bytes are in: a match may
// still begin in its last patternSize - 1 bytes, never before "floor".
size_t ResumePoint(size_t searched, size_t patternSize, size_t floor)
{
  // With 100 bytes searched for a pattern of 4, the search resumes at 97: a match at 96 would have
  // ended within those bytes, one at 97 may lack its last byte. The comparison comes first because
  // the subtraction is unsigned.
  return std::max(floor, searched >= patternSize ? searched - patternSize + 1 : 0);
}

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

// Cuts text at every separator that stands outside double quotes: a quoted
// value keeps its ";" and "=". Without quotes, the pieces of
// Toolbox::TokenizeString.
void SplitOutsideQuotes(std::vector<std::string>& pieces, const std::string& text, char separator)
{
  // At least one piece always comes out, so callers may read pieces[0] unchecked. A backslash does
  // not escape a quote, and after an unclosed quote the rest of the text is one piece.
  pieces.clear();
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++)
  {
    if (text[i] == '"')
    {
      quoted = !quoted;
    }
    else if (text[i] == separator && !quoted)
    {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(text.substr(start));
}

// Cuts a header value at every ";"; its main token is the first piece.
std::string SplitHeaderValue(std::vector<std::string>& pieces, const std::string& header)
{
  Toolbox::TokenizeString(pieces, header, ';');
  // Needs TokenizeString() to give at least one piece, even for an empty header.
  return StripAndLower(pieces[0]);
}

void ParsePartHeaders(std::map<std::string, std::string>& headers, const char* start,
                      const char* end)
{
  std::vector<std::string> lines;
  // Cutting at "\n" leaves the "\r" at the end of each line but the last; it goes to StripSpaces()
  // with the value. Of two headers with the same name, the later one replaces the earlier.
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
    // Read as a signed number so that "-1" arrives as negative and is refused below; a cast to an
    // unsigned type would accept it and wrap it to a huge length. Text that is not entirely a
    // number, or too large for the type, ends in the catch.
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
  // Sets the progress fields, which the initializer list leaves out.
  ResetProgress();
}

void MultipartStreamReader::Buffer::Append(const char* data, size_t size)
{
  // Since size_ never exceeds capacity_, this subtraction cannot wrap, while size_ + size might.
  if (size > capacity_ - size_)
  {
    // At least doubles the block, so that many small appends copy little: with 16000 of 16384
    // bytes used, adding 1000 needs 17000 and gets 32768.
    const size_t capacity = std::max(size_ + size, std::max(2 * capacity_, MINIMUM_BUFFER_SIZE));
    char* grown = static_cast<char*>(realloc(data_, capacity));
    if (grown == nullptr)
    {
      // A failed realloc leaves the old block alone; data_ still points to it and the destructor
      // frees it.
      throw MorvaneException(ErrorCode_NotEnoughMemory);
    }
    data_ = grown;
    capacity_ = capacity;
  }
  memcpy(data_ + size_, data, size);
  size_ += size;
}

void MultipartStreamReader::Buffer::Consume(size_t count)
{
  if (count >= size_)
  {
    free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }
  else if (count > 0)
  {
    // Source and target overlap, which memcpy does not allow. The capacity is kept for the bytes
    // to come.
    memmove(data_, data_ + count, size_ - count);
    size_ -= count;
  }
}

void MultipartStreamReader::SetBlockSize(size_t size)
{
  // AddChunk() divides by the block size.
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

void MultipartStreamReader::CheckBufferSize() const
{
  if (buffer_.GetSize() > maximumBufferSize_)
  {
    throw MorvaneException(
        ErrorCode_NetworkProtocol, HttpStatus_RequestEntityTooLarge,
        "The unparsed bytes of a multipart stream exceed its maximum buffer size of " +
            std::to_string(maximumBufferSize_) + " bytes",
        true);
  }
}

void MultipartStreamReader::ResetProgress()
{
  // Positions count from the head of the unparsed bytes, not from an address. They therefore
  // survive the copy of a tail into the buffer and the move in Consume(), but must be reset
  // whenever the head advances to another boundary.
  searchFrom_ = 0;
  hasHeaders_ = false;
  headers_.clear();
  contentOffset_ = 0;
  hasContentLength_ = false;
  contentLength_ = 0;
}

size_t MultipartStreamReader::ParseBlock(const char* data, size_t size)
{
  // Returning size tells the caller to keep nothing. This drops what arrives without a handler and
  // what follows the closing boundary.
  if (handler_ == nullptr || size == 0 || state_ == State_Done)
  {
    return size;
  }

  const char* cur = data;
  const char* const end = data + size;
  const std::string& boundary = boundaryMatcher_.GetPattern();
  const size_t boundarySize = boundary.size();

  if (state_ == State_Preamble)
  {
    if (!boundaryMatcher_.Apply(cur + searchFrom_, end))
    {
      searchFrom_ = ResumePoint(size, boundarySize, 0);
      // The preamble is kept whole until a boundary turns up, so it counts towards the maximum
      // buffer size.
      return 0;
    }
    cur = boundaryMatcher_.GetMatchBegin();
    state_ = State_Parts;
    ResetProgress();
  }

  // The two bytes after the boundary decide what it is: "--" closes the body, a line end starts a
  // part. With the boundary "b", the pattern is "--b" and 5 bytes must be in before anything is
  // decided.
  while (static_cast<size_t>(end - cur) >= boundarySize + 2)
  {
    const size_t available = end - cur;
    const bool isBoundary = memcmp(cur, boundary.data(), boundarySize) == 0;
    if (isBoundary && cur[boundarySize] == '-' && cur[boundarySize + 1] == '-')
    {
      state_ = State_Done;
      return size;
    }
    if (!isBoundary || cur[boundarySize] != '\r' || cur[boundarySize + 1] != '\n')
    {
      throw MorvaneException(ErrorCode_NetworkProtocol,
                             "Garbage between two items in a multipart stream", true);
    }

    if (!hasHeaders_)
    {
      // The search starts at the boundary line's own line end, so that a
      // blank line right after it ends an empty header block.
      const size_t from = std::max(searchFrom_, boundarySize);
      if (!headersMatcher_.Apply(cur + from, end))
      {
        searchFrom_ = ResumePoint(available, headersMatcher_.GetPattern().size(), boundarySize);
        break;
      }
      const char* headersStart = cur + boundarySize + 2;
      // In "--b" followed directly by two line ends, the match begins at offset 3 but header text
      // would begin at 5. Taking the larger gives an empty range instead of a reversed one, and
      // the content begins at 7.
      const char* headersEnd = std::max(headersStart, headersMatcher_.GetMatchBegin());
      ParsePartHeaders(headers_, headersStart, headersEnd);
      contentOffset_ = headersMatcher_.GetMatchEnd() - cur;

      std::map<std::string, std::string>::const_iterator found = headers_.find("content-length");
      if (found != headers_.end())
      {
        contentLength_ = ParseContentLength(found->second);
        hasContentLength_ = true;
      }
      // From here on, later calls skip the header search for this part and go straight to its
      // content.
      hasHeaders_ = true;
      searchFrom_ = contentOffset_;
    }

    // A declared length is compared with what remains, never added to a
    // pointer first: a huge value must not wrap around.
    const char* contentStart = cur + contentOffset_;
    const size_t remaining = end - contentStart;
    uint64_t length;
    if (hasContentLength_)
    {
      length = contentLength_;
      // The line end after the content must be in as well: a declared length of 5 needs 7
      // remaining bytes. Testing for fewer than 2 first keeps the subtraction from wrapping.
      if (remaining < 2 || remaining - 2 < length)
      {
        break;
      }
    }
    else
    {
      if (!boundaryMatcher_.Apply(cur + searchFrom_, end))
      {
        searchFrom_ = ResumePoint(available, boundarySize, contentOffset_);
        break;
      }
      // The distance includes the line end before the boundary: "abc" and its line end put the
      // boundary at 5, so the length is 3. A distance below 2 leaves no room for that line end.
      const size_t distance = boundaryMatcher_.GetMatchBegin() - contentStart;
      if (distance < 2)
      {
        throw MorvaneException(ErrorCode_NetworkProtocol);
      }
      length = distance - 2;
    }

    // A wrong declared length is noticed here or, if it happens to stop at a line end inside the
    // content, by the boundary test of the next round, when the handler already has the part.
    if (contentStart[length] != '\r' || contentStart[length + 1] != '\n')
    {
      throw MorvaneException(ErrorCode_NetworkProtocol, "No endline at the end of a part", true);
    }

    // The pointer leads into the caller's chunk or into buffer_, whose bytes may move or be freed
    // once ParseBlock() returns.
    handler_->HandlePart(headers_, contentStart, static_cast<size_t>(length));
    // The next boundary has to begin exactly here; the loop compares in place and does not search
    // for it.
    cur = contentStart + length + 2;
    ResetProgress();
  }

  return cur - data;
}

void MultipartStreamReader::ParseStream()
{
  if (handler_ != nullptr && state_ != State_Done && buffer_.GetSize() != 0)
  {
    buffer_.Consume(ParseBlock(buffer_.GetData(), buffer_.GetSize()));
    CheckBufferSize();
  }
}

void MultipartStreamReader::AddChunk(const void* chunk, size_t size)
{
  if (size == 0 || state_ == State_Done)
  {
    return;
  }

  if (buffer_.GetSize() == 0)
  {
    const char* bytes = static_cast<const char*>(chunk);
    // Complete parts in this chunk reach the handler without being copied into the buffer.
    const size_t parsed = ParseBlock(bytes, size);
    if (parsed < size)
    {
      buffer_.Append(bytes + parsed, size - parsed);
      CheckBufferSize();
    }
  }
  else
  {
    const size_t before = buffer_.GetSize();
    buffer_.Append(static_cast<const char*>(chunk), size);
    const size_t after = buffer_.GetSize();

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
  // Delivers the complete parts still waiting since the last block crossing, so the handler may be
  // called from here. A body without a single byte also fails the test below.
  ParseStream();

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
  SplitOutsideQuotes(pieces, contentTypeHeader, ';');
  // The main type is handed back without being compared with anything: "text/plain; boundary=x"
  // also returns true.
  contentType = StripAndLower(pieces[0]);
  if (contentType.empty())
  {
    return false;
  }

  subType.clear();

  bool valid = false;
  for (size_t i = 1; i < pieces.size(); i++)
  {
    std::vector<std::string> parts;
    SplitOutsideQuotes(parts, pieces[i], '=');
    if (parts.size() != 2)
    {
      continue;
    }

    const std::string name = StripAndLower(parts[0]);
    if (name == "boundary")
    {
      // The boundary keeps its case, since ParseBlock() compares it byte for byte. Spaces are
      // stripped before the quotes, so spaces inside the quotes stay. If the argument comes twice,
      // the last one decides both the value and the result.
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

  // An empty main token returns before this and leaves arguments as it was; a later failure leaves
  // those read so far.
  arguments.clear();

  for (size_t i = 1; i < pieces.size(); i++)
  {
    std::vector<std::string> parts;
    // Quotes do not protect a separator here, unlike in ParseMultipartContentType(): a value such
    // as "abc==" makes the whole header fail.
    Toolbox::TokenizeString(parts, pieces[i], '=');
    if (parts.size() > 2)
    {
      return false;
    }

    const std::string name = StripAndLower(parts[0]);
    if (arguments.find(name) != arguments.end())
    {
      LOG(ERROR) << "The same argument was provided twice in an HTTP header: \"" << name << "\"";
      return false;
    }

    // A stray ";" gives an empty name, which is skipped and so never counts as a duplicate. A name
    // without "=" is stored with an empty value.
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
