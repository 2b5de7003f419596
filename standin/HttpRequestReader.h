#pragma once

#include "standin/HttpLimits.h"
#include "standin/HttpMessages.h"
#include "standin/HttpUploadBudget.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>

#include <cstddef>
#include <string>

namespace MorvaneStandin
{

// Reads the requests of one connection from its bytes, one after the other,
// with the HTTP/1.x parser of Boost.Beast: the head once it has arrived
// whole, then the body (sized by Content-Length or chunked) as its bytes
// come. Each byte is looked at once, however the bytes are split. The body
// is kept in one string, which takes its share of the upload budget before
// it grows.
class HttpRequestReader : public boost::noncopyable
{
 public:
  enum Status
  {
    Status_NeedMore,      // give more bytes
    Status_AwaitingBody,  // the head is read (see ExpectsContinue()); its body follows
    Status_Complete,      // the request is read: GetRequest()
    Status_Refused        // not to be served: answer GetRefusal() and close
  };

  HttpRequestReader(const HttpLimits& limits, HttpUploadBudget& budget);

  // Reads from the bytes given; consumed is set to the number taken. The
  // bytes not taken are to be given again, followed by the next ones.
  Status Feed(const char* data, size_t size, size_t& consumed);

  // Whether the head of the current request was read.
  bool IsHeadRead() const;

  // Once refused: 400 (malformed), 413 (body beyond its bound), 431 (head
  // beyond its bound) or 503 (the upload budget is spent).
  int GetRefusal() const { return refusal_; }

  // Once the head is read:
  bool IsHttp10() const;
  bool KeepsAlive() const;
  bool IsHead() const;
  // A body is awaited and the client waits for "100 Continue" to send it.
  bool ExpectsContinue() const;
  // GET, HEAD, POST, PUT or DELETE (HEAD is served as GET).
  bool HasServedMethod() const { return hasServedMethod_; }

  // Once complete: the request, its uri as received (not yet parsed), its
  // headers by lower-case name (a repeated header keeps its last value), and
  // its body, which a handler may take over (ownedBody).
  HttpRequest& GetRequest() { return request_; }

  // Drops the current request, giving its body's share back, and starts
  // the next one.
  void Reset();

 private:
  // The body of a request: its bytes and its share of the upload budget.
  struct Body
  {
    struct value_type
    {
      std::string bytes;
      HttpUploadBudget::Share share;
    };

    // What the parser hands the body's bytes to.
    class reader
    {
     public:
      template <bool isRequest, class Fields>
      reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body)
      {
      }

      void init(const boost::optional<uint64_t>& length, boost::beast::error_code& ec);
      size_t put(boost::asio::const_buffer buffer, boost::beast::error_code& ec);
      void finish(boost::beast::error_code& ec) { ec = {}; }

     private:
      value_type& body_;
    };
  };

  typedef boost::beast::http::request_parser<Body> Parser;

  Status Refuse(int status);
  Status ReadHead();
  void FillRequest();

  const HttpLimits& limits_;
  HttpUploadBudget& budget_;
  boost::optional<Parser> parser_;
  bool hasServedMethod_;
  int refusal_;
  HttpRequest request_;
};

}  // namespace MorvaneStandin
