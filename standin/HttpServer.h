#pragma once

#include "standin/HttpMessages.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib
{
class Server;
}

namespace MorvaneStandin
{

// HTTP/1.1 on one address and port, with a pool of threads running the
// requests concurrently. Every GET, HEAD, POST, PUT and DELETE request goes
// to the handler; other methods get 405, malformed requests 400, paths
// longer than 2048 bytes 414.
class HttpServer : public boost::noncopyable
{
 public:
  // The handler answers one request; it may run on several threads at once
  // and must not throw.
  typedef std::function<void(HttpAnswer& answer, const HttpRequest& request)> Handler;

  HttpServer(Handler handler, unsigned int threads);

  // Stops the server when it runs.
  ~HttpServer();

  // Binds the address and port (0: an ephemeral port) and serves from a
  // thread of its own. Throws HttpPortInUse when the port cannot be bound,
  // BadSequenceOfCalls when the server already runs.
  void Start(const std::string& address, uint16_t port);

  // The port bound by Start(); 0 when the server does not run.
  uint16_t GetPort() const { return port_; }

  // Stops accepting, waits for the running requests, joins the threads.
  void Stop();

 private:
  Handler handler_;
  unsigned int threads_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  uint16_t port_;
};

}  // namespace MorvaneStandin
