#pragma once

#include "standin/HttpConnection.h"
#include "standin/HttpLimits.h"
#include "standin/HttpLoop.h"
#include "standin/HttpMessages.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/noncopyable.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace MorvaneStandin
{

// HTTP/1.1 on one address and port, over Boost.Asio and the parser of
// Boost.Beast. A fixed number of event loops, one per thread, serve the
// connections, which are dealt out to them in turn as they are accepted by a
// thread of their own; handlers run on the loop that read their request. A
// loop serves its connections in turn, one request at a time (a long
// pipeline does not hold the others), and an answer that the client does not
// take at once waits in its connection. A watchdog thread lends a thread
// more to a loop whose threads are all held in handlers (at most as many as
// there are loops), so that a slow handler delays its own request only, and
// closes the connections that pass a deadline of HttpLimits.
// Every GET, HEAD, POST, PUT and DELETE request goes to the handler; other
// methods get 405, malformed requests 400, paths longer than 2048 bytes 414,
// and the limits their own statuses.
class HttpServer : public boost::noncopyable
{
 public:
  // The handler answers one request; it may run on several threads at once.
  typedef HttpHandler Handler;

  HttpServer(Handler handler, unsigned int threads, const HttpLimits& limits = HttpLimits());

  // Stops the server when it runs.
  ~HttpServer();

  // Binds the address and port (0: an ephemeral port) and serves from
  // threads of its own; returns once the port accepts connections. Throws
  // HttpPortInUse when the port cannot be bound, BadSequenceOfCalls when the
  // server already runs.
  void Start(const std::string& address, uint16_t port);

  // The port bound by Start(); 0 when the server does not run.
  uint16_t GetPort() const { return port_; }

  // Stops accepting, waits for the running requests, joins the threads and
  // closes every connection.
  void Stop();

 private:
  void Bind(const std::string& address, uint16_t port);

  // Accepts the next connection, on the accepting thread.
  void Accept();

  // A connection gave its descriptor back: accepting starts again if it
  // waited for one.
  void OnConnectionClosed();

  // The watchdog: stalled loops, then deadlines.
  void Watch();

  // A thread more for the loop, when one is left to lend.
  void Lend(HttpLoop& loop);
  void RunHelper();

  const Handler handler_;
  const unsigned int threads_;
  const HttpLimits limits_;
  std::unique_ptr<HttpConnection::Shared> shared_;

  std::unique_ptr<boost::asio::io_context> acceptContext_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::unique_ptr<boost::asio::steady_timer> acceptRetry_;
  std::unique_ptr<boost::asio::steady_timer> acceptCalm_;  // ends an episode of failures
  std::thread acceptThread_;
  size_t nextLoop_;                // of the accepting thread
  bool acceptFailing_;             // of the accepting thread: one log line per episode
  std::atomic<bool> acceptWaits_;  // for a descriptor to be given back

  std::vector<std::unique_ptr<HttpLoop>> loops_;

  std::mutex watchMutex_;
  std::condition_variable watchWakeup_;
  bool watching_;
  std::thread watchdog_;

  std::mutex helpersMutex_;
  std::condition_variable helpersWakeup_;
  std::deque<HttpLoop*> helpRequests_;
  std::vector<std::thread> helpers_;
  unsigned int idleHelpers_;
  bool helpersStopping_;

  uint16_t port_;
};

}  // namespace MorvaneStandin
