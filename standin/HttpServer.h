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

// HTTP/1.1 on one address and port. Every connection is watched by one event
// loop shared by a pool of threads: a thread takes a connection that has
// bytes to read, runs its complete requests (keep-alive and pipelined) and
// hands it back, so that any number of open connections is served by the
// pool, and a slow request holds one thread and its own connection only.
// Every GET, HEAD, POST, PUT and DELETE request goes to the handler; other
// methods get 405, malformed requests 400, paths longer than 2048 bytes 414.
// A connection idle for 5 seconds is closed.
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

  void Serve();
  void AcceptConnections();
  void CloseIdleConnections();

  // Reads what the connection holds and answers its complete requests;
  // false when the connection is to be closed.
  bool Process(Connection& connection);

  bool Answer(Connection& connection, HttpAnswer& answer, bool head, bool close);
  bool Send(Connection& connection, const std::string& head, const std::string* body);

  void Watch(Connection& connection, bool add);
  void Close(Connection& connection);

  Handler handler_;
  unsigned int threads_;
  int listener_;
  int epoll_;
  int wakeup_;  // an event that tells every thread to stop
  std::atomic<bool> stopping_;
  std::atomic<int64_t> lastSweep_;
  std::vector<std::thread> workers_;
  std::mutex connectionsMutex_;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
  uint16_t port_;
};

}  // namespace MorvaneStandin
