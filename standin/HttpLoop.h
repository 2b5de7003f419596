#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/noncopyable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace MorvaneStandin
{

class HttpConnection;

// One event loop of the HTTP server: an Asio context, the thread that runs
// it, and the connections it serves. A connection has one operation going
// at a time, so its handlers never run at once, whatever thread runs the
// context; plugin handlers run inline, on the thread that read the request.
// When every thread running the loop is held in a handler, the server lends
// it another one (Help()), so that a slow handler delays its own request and
// no other.
class HttpLoop : public boost::noncopyable
{
 public:
  HttpLoop();

  // Stops the loop; its connections are closed with it.
  ~HttpLoop();

  boost::asio::io_context& GetContext() { return context_; }

  // Runs the context on a thread of the loop's own until Stop().
  void Start();

  // Stops the context: the handlers running finish and no other runs.
  // Joins the loop's own thread.
  void Stop();

  // The connections dealt to the loop, from their making to their end.
  void Attach() { attached_++; }
  void Detach() { attached_--; }

  // The connections that ExpireConnections() looks at, once started; a
  // connection is removed before it closes its socket.
  void Add(HttpConnection* connection);
  void Remove(HttpConnection* connection);

  // Around each call of a handler, on the thread that calls it.
  void EnterHandler()
  {
    lastEntry_.store(Now());
    handling_++;
  }
  void LeaveHandler() { handling_--; }

  // Whether every thread running the loop has been in its handler for at
  // least that long at now, while other connections of the loop wait.
  bool IsStalled(int64_t now, std::chrono::milliseconds threshold) const;

  // Runs the loop on the calling thread for as long as every other thread
  // running it is in a handler, looking again at least once per slice; or
  // until the loop stops.
  void Help(std::chrono::milliseconds slice);

  // Lets each connection close itself if its deadline passed at now
  // (milliseconds of the steady clock).
  void ExpireConnections(int64_t now);

  static int64_t Now()
  {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  // Declared before the context: the connections that it destroys remove themselves.
  std::mutex connectionsMutex_;
  std::unordered_set<HttpConnection*> connections_;

  std::atomic<size_t> attached_;        // connections
  std::atomic<unsigned int> runners_;   // threads running the context
  std::atomic<unsigned int> handling_;  // of them, those in a handler
  std::atomic<int64_t> lastEntry_;      // into a handler, by any of them

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace MorvaneStandin
