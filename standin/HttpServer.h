#pragma once

#include "standin/HttpMessages.h"

#include <boost/noncopyable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace MorvaneStandin
{

// HTTP/1.1 on one address and port, served by a fixed number of event loops,
// one per thread, each with its own epoll instance and its own connections:
// the loops share nothing on the way of a request, so they never wait for
// each other. A new connection goes to the loops in turn. A loop answers the
// complete requests of its connections (keep-alive and pipelined) one after
// the other, so a slow request holds its own loop only, and the other loops
// go on serving their connections. An answer that the client does not take at
// once waits in its connection, while the loop serves the others.
// Every GET, HEAD, POST, PUT and DELETE request goes to the handler; other
// methods get 405, malformed requests 400, paths longer than 2048 bytes 414.
// A connection idle for 5 seconds is closed, and one whose client takes
// nothing of its answer for 30 seconds.
class HttpServer : public boost::noncopyable
{
 public:
  // The handler answers one request; it may run on several threads at once
  // and must not throw.
  typedef std::function<void(HttpAnswer& answer, const HttpRequest& request)> Handler;

  HttpServer(Handler handler, unsigned int threads);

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
  struct Connection;
  struct Loop;

  void Serve(Loop& loop);

  // Accepts what the listening socket holds and deals the new connections
  // out to the loops in turn.
  void AcceptConnections();

  // The connections that the accepting thread handed to this loop.
  void TakeIncoming(Loop& loop);

  void CloseIdleConnections(Loop& loop);

  // Reads what the connection holds and answers its complete requests, or
  // sends more of an answer that waits for the client; false when the
  // connection is to be closed.
  bool Process(Connection& connection);

  // Answers the complete requests received, up to the first answer that
  // the client does not take at once.
  bool HandleRequests(Connection& connection);

  // The connection closes once its answers are out; false when they are.
  bool CloseAfterOutput(Connection& connection);

  bool Answer(Connection& connection, HttpAnswer& answer, bool head, bool close);

  // Sends what the client takes at once and keeps the rest for Flush().
  bool Send(Connection& connection, const std::string& head, const std::string* body);
  bool Flush(Connection& connection);

  // Changes what the loop watches on the connection.
  bool Watch(Connection& connection, uint32_t events);

  Handler handler_;
  unsigned int threads_;
  int listener_;
  int wakeup_;  // an event that tells every loop to stop
  std::atomic<bool> stopping_;
  std::atomic<unsigned int> nextLoop_;
  std::vector<std::unique_ptr<Loop>> loops_;
  uint16_t port_;
};

}  // namespace MorvaneStandin
