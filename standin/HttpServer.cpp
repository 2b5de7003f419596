/*
 * Accepts connections on one thread, deals them out to event loops and keeps slow handlers from
 * blocking a loop. Start() binds, then starts the loops, the watchdog and last the accepting
 * thread; from then on each accept leads to the next one, while the watchdog lends helper threads
 * to stalled loops and expires connections. acceptor_ doubles as the mark of a running server. The
 * accept state belongs to the accepting thread, except acceptWaits_, which closing connections
 * change too. Stop() ends the threads before it destroys what they use.
 */
#include "standin/HttpServer.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>

namespace MorvaneStandin
{

namespace
{

// Out of descriptors or memory: the waiting clients are taken once some are back.
bool IsLackOfResources(const boost::system::error_code& error)
{
  // These values are errno codes only in the system category, so the category is compared first.
  return error.category() == boost::system::system_category() &&
         (error.value() == EMFILE || error.value() == ENFILE || error.value() == ENOBUFS ||
          error.value() == ENOMEM);
}

// When no connection gives a descriptor back, accepting is tried again this often (descriptors
// of files the host closed come back without notice); an episode of failures ends once
// accepting has not failed for as long.
const std::chrono::seconds ACCEPT_RETRY(1);

}  // namespace

// At least one thread, since Accept() takes nextLoop_ modulo the number of loops.
HttpServer::HttpServer(Handler handler, unsigned int threads, const HttpLimits& limits)
    : handler_(handler),
      threads_(threads == 0 ? 1 : threads),
      limits_(limits),
      nextLoop_(0),
      acceptFailing_(false),
      acceptWaits_(false),
      watching_(false),
      idleHelpers_(0),
      helpersStopping_(false),
      port_(0)
{
}

HttpServer::~HttpServer()
{
  Stop();
}

// Tries the resolved endpoints in order and keeps the first that listens. A failed one leaves
// acceptor_ null, from which Start() and Stop() see that the server does not run.
void HttpServer::Bind(const std::string& address, uint16_t port)
{
  namespace ip = boost::asio::ip;

  boost::system::error_code error;
  ip::tcp::resolver resolver(*acceptContext_);
  const ip::tcp::resolver::results_type endpoints =
      resolver.resolve(address, std::to_string(port),
                       ip::tcp::resolver::passive | ip::tcp::resolver::numeric_service, error);
  if (!error)
  {
    for (const ip::tcp::resolver::results_type::value_type& entry : endpoints)
    {
      const ip::tcp::endpoint endpoint = entry.endpoint();
      acceptor_.reset(new ip::tcp::acceptor(*acceptContext_));
      // SO_REUSEADDR alone: a port that another server holds must be refused, not shared.
      acceptor_->open(endpoint.protocol(), error);
      if (!error)
      {
        acceptor_->set_option(ip::tcp::acceptor::reuse_address(true), error);
        acceptor_->bind(endpoint, error);
      }
      if (!error)
      {
        acceptor_->listen(boost::asio::socket_base::max_listen_connections, error);
      }
      if (!error)
      {
        port_ = acceptor_->local_endpoint(error).port();
        return;
      }
      acceptor_.reset();
    }
  }
  throw Morvane::MorvaneException(Morvane::ErrorCode_HttpPortInUse,
                                  "Cannot bind " + address + ":" + std::to_string(port), false);
}

void HttpServer::Start(const std::string& address, uint16_t port)
{
  if (acceptor_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }

  acceptContext_.reset(new boost::asio::io_context(1));
  try
  {
    Bind(address, port);
  }
  catch (Morvane::MorvaneException&)
  {
    acceptContext_.reset();
    throw;
  }

  shared_.reset(new HttpConnection::Shared(handler_, limits_, [this]() { OnConnectionClosed(); }));
  for (unsigned int i = 0; i < threads_; i++)
  {
    loops_.emplace_back(new HttpLoop);
    loops_.back()->Start();
  }

  helpersStopping_ = false;
  watching_ = true;
  watchdog_ = std::thread([this]() { Watch(); });

  acceptRetry_.reset(new boost::asio::steady_timer(*acceptContext_));
  acceptCalm_.reset(new boost::asio::steady_timer(*acceptContext_));
  nextLoop_ = 0;
  acceptFailing_ = false;
  acceptWaits_ = false;
  // Only queues the accept: its handler runs once the thread below calls run(), and by then the
  // timers it uses exist.
  Accept();
  acceptThread_ = std::thread(
      [this]()
      {
        auto work = boost::asio::make_work_guard(*acceptContext_);
        acceptContext_->run();
      });
}

void HttpServer::Stop()
{
  if (!acceptor_)
  {
    return;
  }

  shared_->stopping = true;
  acceptContext_->stop();
  acceptThread_.join();

  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watching_ = false;
  }
  watchWakeup_.notify_all();
  // Joined before helpers_ is walked without its mutex: only the watchdog calls Lend(), which adds
  // to that vector.
  watchdog_.join();

  // The handlers running finish; the threads lent to the loops come back.
  for (std::unique_ptr<HttpLoop>& loop : loops_)
  {
    loop->GetContext().stop();
  }
  {
    std::lock_guard<std::mutex> lock(helpersMutex_);
    helpersStopping_ = true;
  }
  helpersWakeup_.notify_all();
  for (std::thread& helper : helpers_)
  {
    helper.join();
  }
  helpers_.clear();
  helpRequests_.clear();
  idleHelpers_ = 0;
  for (std::unique_ptr<HttpLoop>& loop : loops_)
  {
    loop->Stop();
  }

  // The accept waiting holds a socket of a loop: it goes before the loops do.
  acceptWaits_ = false;
  acceptRetry_.reset();
  acceptCalm_.reset();
  acceptor_.reset();
  acceptContext_.reset();
  // Connections were built on *shared_, so it goes after them. One that reports its closing now
  // finds acceptWaits_ false and leaves the destroyed acceptContext_ alone.
  loops_.clear();  // closes every connection
  shared_.reset();
  port_ = 0;
}

void HttpServer::Accept()
{
  // With 3 loops, accepts go to 0, 1, 2, 0; a failed accept uses up its turn too.
  HttpLoop& loop = *loops_[nextLoop_++ % loops_.size()];
  acceptor_->async_accept(
      loop.GetContext(),
      [this, &loop](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket)
      {
        if (error == boost::asio::error::operation_aborted)
        {
          return;
        }
        if (!error)
        {
          if (acceptFailing_)
          {
            // The episode ends once accepting has not failed for a while.
            acceptCalm_->expires_after(ACCEPT_RETRY);
            acceptCalm_->async_wait(
                [this](const boost::system::error_code& waited)
                {
                  // A newer accept or a failure cancels this wait, which then reports an error and
                  // leaves the episode open: after accepts at 0 and 0.4 s, it ends at 1.4 s if
                  // neither follows.
                  if (!waited)
                  {
                    acceptFailing_ = false;
                    LOG(WARNING) << "Accepting HTTP connections again";
                  }
                });
          }
          std::shared_ptr<HttpConnection> connection =
              std::make_shared<HttpConnection>(std::move(socket), loop, *shared_);
          // The connection starts on its own loop, not on the accepting thread; the lambda keeps
          // it alive until then.
          boost::asio::post(loop.GetContext(), [connection]() { connection->Start(); });
          Accept();
          return;
        }
        if (!IsLackOfResources(error))
        {
          Accept();  // a client that left before it was taken
          return;
        }

        if (!acceptFailing_)
        {
          acceptFailing_ = true;
          LOG(WARNING) << "Cannot accept HTTP connections (" << error.message()
                       << "): the clients wait until a descriptor is free";
        }
        else
        {
          acceptCalm_->cancel();
        }
        // The clients wait in the listening queue until a connection closes, or a while passes.
        acceptWaits_ = true;
        acceptRetry_->expires_after(ACCEPT_RETRY);
        // The wait ends by expiry or because OnConnectionClosed() cancels it; both mean a new try,
        // so the error is not looked at.
        acceptRetry_->async_wait(
            [this](const boost::system::error_code&)
            {
              acceptWaits_ = false;
              Accept();
            });
      });
}

void HttpServer::OnConnectionClosed()
{
  // The exchange lets just one of several closing connections post the wakeup, and the post keeps
  // the timer to the accepting thread. As that thread sets acceptWaits_ and arms the timer in one
  // handler, the cancel runs after the arming and is not lost.
  if (acceptWaits_.exchange(false))
  {
    boost::asio::post(*acceptContext_, [this]() { acceptRetry_->cancel(); });
  }
}

void HttpServer::Watch()
{
  const std::chrono::milliseconds tick =
      std::max(limits_.stallThreshold, std::chrono::milliseconds(1));
  // Deadlines are looked at ten times per shortest one, at most once a second.
  const std::chrono::milliseconds shortest =
      std::min({limits_.idleTimeout, limits_.headDeadline, limits_.transferTimeout});
  // With a tick of 100 ms, a shortest limit of 5 s gives a scan every 500 ms; 30 s would give
  // 3000, cut to 1000; 200 ms would give 20, raised to the tick.
  const int64_t scanInterval =
      std::min<int64_t>(1000, std::max<int64_t>(tick.count(), shortest.count() / 10));

  int64_t lastScan = HttpLoop::Now();
  std::unique_lock<std::mutex> lock(watchMutex_);
  // The mutex is held except while waiting, so Stop() can clear watching_ only between two rounds.
  while (!watchWakeup_.wait_for(lock, tick, [this]() { return !watching_; }))
  {
    const int64_t now = HttpLoop::Now();
    for (std::unique_ptr<HttpLoop>& loop : loops_)
    {
      if (loop->IsStalled(now, limits_.stallThreshold))
      {
        Lend(*loop);
      }
    }

    if (now - lastScan >= scanInterval)
    {
      lastScan = now;
      for (std::unique_ptr<HttpLoop>& loop : loops_)
      {
        loop->ExpireConnections(now);
      }
    }
  }
}

void HttpServer::Lend(HttpLoop& loop)
{
  std::lock_guard<std::mutex> lock(helpersMutex_);
  // Each queued request already counts on an idle helper: with 2 idle and 1 queued, one is free.
  // With 1 and 1, a new thread is started if fewer than threads_ exist; otherwise nothing is
  // queued, and the watchdog asks again on a later tick if the loop is still stalled.
  if (idleHelpers_ > helpRequests_.size())
  {
    helpRequests_.push_back(&loop);
    helpersWakeup_.notify_one();
  }
  else if (helpers_.size() < threads_)
  {
    helpRequests_.push_back(&loop);
    helpers_.emplace_back([this]() { RunHelper(); });
  }
}

void HttpServer::RunHelper()
{
  std::unique_lock<std::mutex> lock(helpersMutex_);
  for (;;)
  {
    idleHelpers_++;
    helpersWakeup_.wait(lock, [this]() { return helpersStopping_ || !helpRequests_.empty(); });
    idleHelpers_--;
    if (helpersStopping_)
    {
      return;
    }
    HttpLoop* loop = helpRequests_.front();
    helpRequests_.pop_front();
    // Help() runs unlocked, so that Lend() and the other helpers are not held up meanwhile.
    lock.unlock();
    loop->Help(limits_.stallThreshold);
    lock.lock();
  }
}

}  // namespace MorvaneStandin
