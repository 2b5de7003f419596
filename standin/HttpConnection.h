#pragma once

#include "standin/HttpLimits.h"
#include "standin/HttpMessages.h"
#include "standin/HttpRequestReader.h"
#include "standin/HttpUploadBudget.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/noncopyable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace MorvaneStandin
{

class HttpLoop;

// One client connection of the HTTP server: reads its requests (keep-alive
// and pipelined), runs the handler on each and sends the answers in order,
// head and body in one write. After each answer, the next request of the
// same client waits behind the other connections of the loop, so that a
// long pipeline does not hold them. The connection lives as long as one of
// its operations is going; the watchdog of the server ends those that pass
// their deadline (HttpLimits).
class HttpConnection : public std::enable_shared_from_this<HttpConnection>,
                       public boost::noncopyable
{
 public:
  // What the connections of one server share.
  struct Shared : public boost::noncopyable
  {
    Shared(HttpHandler serve, const HttpLimits& bounds, std::function<void()> onClosed)
        : handler(serve),
          limits(bounds),
          budget(bounds.maxUploadMemory),
          closed(onClosed),
          stopping(false)
    {
    }

    const HttpHandler handler;
    const HttpLimits limits;
    HttpUploadBudget budget;
    const std::function<void()> closed;  // a connection gave its descriptor back
    std::atomic<bool> stopping;          // answers close their connection
  };

  HttpConnection(boost::asio::ip::tcp::socket socket, HttpLoop& loop, Shared& shared);

  // Leaves the loop, then closes the socket.
  ~HttpConnection();

  // Starts reading requests; runs on the loop.
  void Start();

  // Called by the watchdog, with the loop's connections locked: when the
  // deadline of what the connection waits for passed at now, and no byte
  // waits in the socket, wakes the connection up to close (a head or a body
  // that came too slowly is answered 408 first).
  void ExpireIfLate(int64_t now);

  // Answers a complete request as the server does: 405 for a method that the
  // host does not serve, the error of a malformed URI, 414 for a path too
  // long, otherwise the handler's answer (an exception that escapes it is an
  // internal error).
  static void Answer(HttpAnswer& answer, HttpRequestReader& reader, const HttpHandler& handler);

  // The status line and the header fields of an answer, up to the empty
  // line. close: "Connection: close"; otherwise keepAlive:
  // "Connection: keep-alive" (for HTTP/1.0 clients).
  static void FormatHead(std::string& target, const HttpAnswer& answer, bool close, bool keepAlive);

  // Whether an answer of that status has a body (and a Content-Length).
  static bool HasBody(int status) { return status >= 200 && status != 204 && status != 304; }

 private:
  enum State
  {
    State_Waiting,      // for the first byte of a request (deadline: idle)
    State_ReadingHead,  // deadline: the head's, from its first byte
    State_ReadingBody,  // deadline: transfer, from the last byte
    State_Handling,
    State_Pending,    // the next request's bytes wait in the buffer
    State_Writing,    // an answer waits for the client (deadline: transfer)
    State_Lingering,  // closing: what the client still sends is dropped (deadline: idle)
    State_Expired     // set by the watchdog
  };

  // What follows once the bytes of Send() are out.
  enum Next
  {
    Next_Request,   // the answer is out: the next request, or closing
    Next_Continue,  // "100 Continue" is out: the body
  };

  // False when the watchdog expired the connection.
  bool Enter(State state);

  void Read();
  void OnRead(const boost::system::error_code& error, size_t count);

  // Reads what the buffer holds, then answers, or reads more.
  void Process();

  void Serve();
  void Refuse(int status);

  void Send(Next next);
  void SendRest();
  void OnSent(Next next);

  // After the last answer: the client's FIN is awaited before closing, so that
  // what it sent meanwhile does not reset the connection before it read the
  // answer.
  void Linger();

  // The watchdog shut the socket down: a head or a body that was coming gets 408.
  void OnExpired();

  boost::asio::ip::tcp::socket socket_;
  const int fd_;
  HttpLoop& loop_;
  Shared& shared_;
  std::atomic<int> state_;
  std::atomic<int> expiredState_;     // what the watchdog expired
  std::atomic<int64_t> since_;        // when the deadline of state_ started
  boost::beast::flat_buffer buffer_;  // received bytes not taken by the reader yet
  HttpRequestReader reader_;
  HttpAnswer answer_;
  std::string head_;
  std::string_view body_;  // of answer_, when sent
  size_t sent_;            // of head_ and body_
  Next next_;              // once they are out
  bool closeAfterAnswer_;
};

}  // namespace MorvaneStandin
