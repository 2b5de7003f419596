/*
 * Turns the bytes of one connection into requests by pushing them through a Beast parser that can
 * stop anywhere and go on with the next bytes. Feed() drives the work: it calls ReadHead() when
 * the head ends and FillRequest() when the message does, while the parser stores body bytes
 * through Body::reader, which charges them to the upload budget first. A refusal sticks in
 * refusal_ until Reset(), which must also run between two requests.
 */
#include "standin/HttpRequestReader.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <limits>
#include <new>

namespace MorvaneStandin
{

namespace http = boost::beast::http;

namespace
{

// Doubles as a marker: put() reports it when the budget refuses, and GetRefusalOfError() compares
// with it to answer 503 rather than 400.
boost::beast::error_code GetBudgetError()
{
  return boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
}

int GetRefusalOfError(const boost::beast::error_code& error)
{
  if (error == http::error::header_limit)
  {
    return 431;
  }
  if (error == http::error::body_limit)
  {
    return 413;
  }
  if (error == GetBudgetError())
  {
    return 503;
  }
  return 400;
}

}  // namespace

void HttpRequestReader::Body::reader::init(const boost::optional<uint64_t>& length,
                                           boost::beast::error_code& ec)
{
  ec = {};
  if (length)
  {
    // Its share was taken when the head was read, before any of its bytes came.
    body_.bytes.reserve(static_cast<size_t>(*length));
  }
}

// With 1000 bytes held and 1000 reserved, 100 more first ask for a share of max(1100, 1500) =
// 1500, then for 1100 alone. The spare half lets later small chunks fit without going back to the
// budget. A sized body already has its whole length reserved by ReadHead().
size_t HttpRequestReader::Body::reader::put(boost::asio::const_buffer buffer,
                                            boost::beast::error_code& ec)
{
  const uint64_t size = body_.bytes.size();
  const uint64_t needed = size + buffer.size();
  // A chunked body's share grows by half of what the body holds, or by what it needs when the
  // budget cannot give that much.
  if (needed > body_.share.GetSize() && !body_.share.Reserve(std::max(needed, size + size / 2)) &&
      !body_.share.Reserve(needed))
  {
    ec = GetBudgetError();
    return 0;
  }
  body_.bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
  ec = {};
  return buffer.size();
}

// Both arguments are kept by reference and must outlive the reader.
HttpRequestReader::HttpRequestReader(const HttpLimits& limits, HttpUploadBudget& budget)
    : limits_(limits), budget_(budget), hasServedMethod_(false), refusal_(0)
{
  Reset();
}

void HttpRequestReader::Reset()
{
  // body and ownedBody point into the message held by parser_, so they are cleared before
  // emplace() destroys it and its share goes back.
  request_.body = std::string_view();
  request_.ownedBody = nullptr;
  parser_.emplace();
  // The parser takes 32 bits: uncapped, a limit of 4294967296 would wrap to 0.
  parser_->header_limit(static_cast<uint32_t>(
      std::min<size_t>(limits_.maxHeadSize, std::numeric_limits<uint32_t>::max())));
  // A body that the budget could never hold is refused as too large, not as a lack of memory.
  parser_->body_limit(std::min(limits_.maxBodySize, budget_.GetLimit()));
  // A default Share has no budget and would grant any size.
  parser_->get().body().share = HttpUploadBudget::Share(budget_);
  hasServedMethod_ = false;
  refusal_ = 0;
}

HttpRequestReader::Status HttpRequestReader::Refuse(int status)
{
  refusal_ = status;
  return Status_Refused;
}

HttpRequestReader::Status HttpRequestReader::Feed(const char* data, size_t size, size_t& consumed)
{
  consumed = 0;
  if (refusal_ != 0)
  {
    return Status_Refused;
  }
  // Empty lines before a request line are skipped: a client may send one after a body.
  if (!parser_->got_some())
  {
    // These bytes count as consumed but do not reach the parser, so got_some() stays false and
    // blank lines split over several calls are skipped too.
    while (consumed < size && (data[consumed] == '\r' || data[consumed] == '\n'))
    {
      consumed++;
    }
  }

  try
  {
    while (consumed < size && !parser_->is_done())
    {
      const bool headWasRead = parser_->is_header_done();
      boost::beast::error_code ec;
      consumed += parser_->put(boost::asio::buffer(data + consumed, size - consumed), ec);
      if (ec == http::error::need_more)
      {
        break;
      }
      if (ec)
      {
        return Refuse(GetRefusalOfError(ec));
      }
      // True once per request. With a 120-byte head in 300 given bytes, a request with a body
      // returns here with consumed at 120, and the caller gives the other 180 again; one without a
      // body goes on to FillRequest().
      if (!headWasRead && parser_->is_header_done())
      {
        const Status status = ReadHead();
        if (status != Status_Complete)
        {
          return status;
        }
      }
    }
  }
  catch (std::bad_alloc&)
  {
    return Refuse(503);
  }

  if (!parser_->is_done())
  {
    return Status_NeedMore;
  }
  FillRequest();
  return Status_Complete;
}

HttpRequestReader::Status HttpRequestReader::ReadHead()
{
  const Parser::value_type& message = parser_->get();
  if (message.version() != 10 && message.version() != 11)
  {
    return Refuse(400);
  }
  // A transfer coding that does not end with chunked leaves a request without a length that every
  // hop reads alike.
  if (message.count(http::field::transfer_encoding) > 0 && !parser_->chunked())
  {
    return Refuse(400);
  }

  switch (message.method())
  {
    case http::verb::get:
    case http::verb::head:
    case http::verb::post:
    case http::verb::put:
    case http::verb::delete_:
      hasServedMethod_ = true;
      break;
    default:
      hasServedMethod_ = false;
      break;
  }

  if (parser_->is_done())
  {
    return Status_Complete;
  }
  const boost::optional<uint64_t> length = parser_->content_length();
  // A chunked body has no length yet and reserves in put(). A Content-Length of 5000 with 3000
  // bytes left in the budget is refused here, before the body is read.
  if (length && !parser_->get().body().share.Reserve(*length))
  {
    return Refuse(503);
  }
  // The body's bytes, as many as have come, at every call from now on.
  parser_->eager(true);
  return Status_AwaitingBody;
}

bool HttpRequestReader::IsHeadRead() const
{
  return parser_->is_header_done();
}

bool HttpRequestReader::IsHttp10() const
{
  return parser_->get().version() == 10;
}

bool HttpRequestReader::KeepsAlive() const
{
  return parser_->keep_alive();
}

bool HttpRequestReader::IsHead() const
{
  return parser_->get().method() == http::verb::head;
}

bool HttpRequestReader::ExpectsContinue() const
{
  return parser_->get().version() == 11 && !parser_->is_done() &&
         boost::beast::iequals(parser_->get()[http::field::expect], "100-continue");
}

void HttpRequestReader::FillRequest()
{
  Parser::value_type& message = parser_->get();
  switch (message.method())
  {
    case http::verb::post:
      request_.method = Morvane::HttpMethod_Post;
      break;
    case http::verb::put:
      request_.method = Morvane::HttpMethod_Put;
      break;
    case http::verb::delete_:
      request_.method = Morvane::HttpMethod_Delete;
      break;
    // HEAD ends up here, and so does a method that is not served; hasServedMethod_ tells the
    // latter apart.
    default:
      request_.method = Morvane::HttpMethod_Get;
      break;
  }

  request_.uri.assign(message.target().data(), message.target().size());
  request_.path.clear();
  request_.query.clear();
  request_.headers.clear();
  std::string name;
  for (const auto& field : message)
  {
    const boost::beast::string_view text = field.name_string();
    name.resize(text.size());
    std::transform(text.begin(), text.end(), name.begin(),
                   [](char c)
                   { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    request_.headers[name].assign(field.value().data(), field.value().size());
  }

  std::string& body = message.body().bytes;
  // A view into the parser's own string, so it must not be used after Reset().
  request_.body = body;
  request_.ownedBody = &body;
}

}  // namespace MorvaneStandin
