/*
 * Runs an Asio context on a thread of its own and counts the threads running it against those held
 * in handlers. IsStalled() compares these counts to tell when nobody is left for the waiting
 * connections, and Help() then lends the calling thread. A mutex guards the connection set, which
 * ExpireConnections() walks.
 */
#include "standin/HttpLoop.h"

#include "standin/HttpConnection.h"

namespace MorvaneStandin
{

HttpLoop::HttpLoop()
    : attached_(0), runners_(0), handling_(0), lastEntry_(0), work_(context_.get_executor())
{
}

HttpLoop::~HttpLoop()
{
  Stop();
}

void HttpLoop::Start()
{
  runners_++;
  thread_ = std::thread(
      [this]()
      {
        context_.run();
        runners_--;
      });
}

void HttpLoop::Stop()
{
  context_.stop();
  if (thread_.joinable())
  {
    thread_.join();
  }
}

void HttpLoop::Add(HttpConnection* connection)
{
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  connections_.insert(connection);
}

void HttpLoop::Remove(HttpConnection* connection)
{
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  connections_.erase(connection);
}

bool HttpLoop::IsStalled(int64_t now, std::chrono::milliseconds threshold) const
{
  // The latest handler to start began that long ago: so did the others. Each handler holds one
  // connection: any more connections wait.
  const unsigned int runners = runners_.load();
  const unsigned int handling = handling_.load();
  return runners > 0 && handling >= runners && attached_.load() > handling &&
         now - lastEntry_.load() >= threshold.count();
}

void HttpLoop::Help(std::chrono::milliseconds slice)
{
  runners_++;
  // The caller is itself a runner: with one other thread held, 1 + 1 >= 2 keeps it here; once that
  // thread is free, 0 + 1 >= 2 fails and it leaves.
  while (!context_.stopped() && handling_.load() + 1 >= runners_.load())
  {
    context_.run_one_for(slice);
  }
  runners_--;
}

void HttpLoop::ExpireConnections(int64_t now)
{
  // Held for the whole walk, so Remove() waits and no listed connection goes away under it;
  // ExpireIfLate() must not call Add() or Remove(), which take this non-recursive mutex.
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  for (HttpConnection* connection : connections_)
  {
    connection->ExpireIfLate(now);
  }
}

}  // namespace MorvaneStandin
