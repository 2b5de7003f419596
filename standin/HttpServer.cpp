#include "standin/HttpServer.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "standin/HttpRequestParser.h"

#include <boost/noncopyable.hpp>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace MorvaneStandin
{

namespace
{

// Longest request path served. Route patterns are matched by a regular expression engine that
// recurses once per character: a path of a few thousand characters would overflow the stack of
// a serving thread (sooner in sanitizer builds), while no resource of the host needs more.
const size_t MAX_PATH_LENGTH = 2048;

const int64_t IDLE_TIMEOUT_MS = 5000;
const int SWEEP_INTERVAL_MS = 1000;
// How long a client that reads nothing of its answer keeps its connection.
const int64_t SEND_TIMEOUT_MS = 30000;

// What a loop watches on a connection: its requests, or, while an answer waits for the client to
// read it, only the room to send more (its next requests wait in the socket meanwhile).
const uint32_t READING_EVENTS = EPOLLIN | EPOLLRDHUP;
const uint32_t WRITING_EVENTS = EPOLLOUT;

// What an event loop reports for the listening socket, for the stop event and for the
// connections handed to it; a connection is reported by its own address.
char listenerTag_;
char wakeupTag_;
char incomingTag_;

int64_t Now()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ConvertMethod(Morvane::HttpMethod& target, const std::string& method)
{
  if (method == "GET" || method == "HEAD")
  {
    target = Morvane::HttpMethod_Get;
  }
  else if (method == "POST")
  {
    target = Morvane::HttpMethod_Post;
  }
  else if (method == "PUT")
  {
    target = Morvane::HttpMethod_Put;
  }
  else if (method == "DELETE")
  {
    target = Morvane::HttpMethod_Delete;
  }
  else
  {
    return false;
  }
  return true;
}

const char* GetReasonPhrase(int status)
{
  try
  {
    return Morvane::EnumerationToString(static_cast<Morvane::HttpStatus>(status));
  }
  catch (Morvane::MorvaneException&)
  {
    return "Unknown";
  }
}

// A header that would end the line it is written on cannot be sent as it is.
bool IsHeaderText(const std::string& text)
{
  return text.find_first_of("\r\n", 0, 2) == std::string::npos &&
         text.find('\0') == std::string::npos;
}

}  // namespace

// One client connection, served by the thread of the loop that owns it, and by no other.
struct HttpServer::Connection : public boost::noncopyable
{
  Connection(int socket, int loopEpoll) : fd(socket), epoll(loopEpoll), lastActivity(Now()) {}

  ~Connection() { close(fd); }

  bool IsWriting() const { return !output.empty(); }

  const int fd;
  const int epoll;  // of the loop that owns it
  int64_t lastActivity;
  std::string input;  // bytes received and not yet consumed by a request
  bool continueSent = false;
  std::string output;  // what the client has not taken yet of the answers, from outputSent on
  size_t outputSent = 0;
  bool closeAfterOutput = false;
};

// One event loop: its epoll instance, its thread, and the connections it owns. Only its thread
// touches the connections; the accepting thread hands new sockets over through `incoming`.
struct HttpServer::Loop : public boost::noncopyable
{
  Loop() = default;

  ~Loop()
  {
    for (int fd : incoming)
    {
      close(fd);
    }
    connections.clear();
    for (int fd : {epoll, notify})
    {
      if (fd >= 0)
      {
        close(fd);
      }
    }
  }

  int epoll = -1;
  int notify = -1;  // an event raised when `incoming` holds sockets
  std::thread thread;
  std::mutex incomingMutex;
  std::vector<int> incoming;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections;
  int64_t lastSweep = 0;
};

HttpServer::HttpServer(Handler handler, unsigned int threads)
    : handler_(handler),
      threads_(threads == 0 ? 1 : threads),
      listener_(-1),
      wakeup_(-1),
      stopping_(false),
      nextLoop_(0),
      port_(0)
{
}

HttpServer::~HttpServer()
{
  Stop();
}

namespace
{
bool AddToLoop(int epoll, int fd, uint32_t events, void* tag)
{
  epoll_event event = {};
  event.events = events;
  event.data.ptr = tag;
  return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}
}  // namespace

void HttpServer::Start(const std::string& address, uint16_t port)
{
  if (listener_ >= 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }

  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  int listener = -1;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &addresses) == 0)
  {
    for (addrinfo* it = addresses; it != nullptr && listener < 0; it = it->ai_next)
    {
      listener =
          socket(it->ai_family, it->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, it->ai_protocol);
      if (listener < 0)
      {
        continue;
      }
      // SO_REUSEADDR alone: a port that another server holds must be refused, not shared.
      int yes = 1;
      setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      if (bind(listener, it->ai_addr, it->ai_addrlen) != 0 || listen(listener, SOMAXCONN) != 0)
      {
        close(listener);
        listener = -1;
      }
    }
    freeaddrinfo(addresses);
  }
  if (listener < 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_HttpPortInUse,
                                    "Cannot bind " + address + ":" + std::to_string(port), false);
  }

  sockaddr_storage bound = {};
  socklen_t length = sizeof(bound);
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  const uint16_t boundPort =
      ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

  const int wakeup = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::vector<std::unique_ptr<Loop>> loops;
  bool created = (wakeup >= 0);
  for (unsigned int i = 0; created && i < threads_; i++)
  {
    loops.emplace_back(new Loop);
    Loop& loop = *loops.back();
    loop.epoll = epoll_create1(EPOLL_CLOEXEC);
    loop.notify = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Exclusive: a new connection wakes one loop, not all of them. The stop event is
    // level-triggered: once set, it wakes every loop.
    created = (loop.epoll >= 0 && loop.notify >= 0 &&
               AddToLoop(loop.epoll, listener, EPOLLIN | EPOLLEXCLUSIVE, &listenerTag_) &&
               AddToLoop(loop.epoll, wakeup, EPOLLIN, &wakeupTag_) &&
               AddToLoop(loop.epoll, loop.notify, EPOLLIN, &incomingTag_));
  }
  if (!created)
  {
    const std::string error = strerror(errno);
    loops.clear();
    close(listener);
    if (wakeup >= 0)
    {
      close(wakeup);
    }
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError,
                                    "Cannot create the event loops of the HTTP server: " + error,
                                    false);
  }

  listener_ = listener;
  wakeup_ = wakeup;
  port_ = boundPort;
  stopping_ = false;
  loops_ = std::move(loops);
  for (std::unique_ptr<Loop>& loop : loops_)
  {
    loop->lastSweep = Now();
    Loop* served = loop.get();
    loop->thread = std::thread([this, served]() { Serve(*served); });
  }
}

void HttpServer::Stop()
{
  if (listener_ < 0)
  {
    return;
  }

  stopping_ = true;
  const uint64_t one = 1;
  if (write(wakeup_, &one, sizeof(one)) != sizeof(one))
  {
    LOG(WARNING) << "Cannot wake the HTTP threads up: they stop within a second";
  }
  for (std::unique_ptr<Loop>& loop : loops_)
  {
    loop->thread.join();
  }
  loops_.clear();  // closes every connection

  close(listener_);
  close(wakeup_);
  listener_ = wakeup_ = -1;
  port_ = 0;
}

void HttpServer::Serve(Loop& loop)
{
  epoll_event events[64];
  for (;;)
  {
    const int count = epoll_wait(loop.epoll, events, 64, SWEEP_INTERVAL_MS);
    if (stopping_)
    {
      return;
    }
    if (count < 0 && errno != EINTR)
    {
      LOG(ERROR) << "The event loop of the HTTP server failed: " << strerror(errno);
      return;
    }

    for (int i = 0; i < count; i++)
    {
      void* tag = events[i].data.ptr;
      if (tag == &listenerTag_)
      {
        AcceptConnections();
      }
      else if (tag == &incomingTag_)
      {
        TakeIncoming(loop);
      }
      else if (tag != &wakeupTag_)
      {
        Connection& connection = *static_cast<Connection*>(tag);
        if (Process(connection) && !stopping_)
        {
          connection.lastActivity = Now();
        }
        else
        {
          loop.connections.erase(&connection);  // closes the socket, which leaves the loop
        }
      }
    }
    CloseIdleConnections(loop);
  }
}

void HttpServer::AcceptConnections()
{
  for (;;)
  {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
    {
      if (errno == EINTR || errno == ECONNABORTED)
      {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK)
      {
        // Out of descriptors or memory: the waiting clients are taken once some are back.
        LOG(WARNING) << "Cannot accept an HTTP connection: " << strerror(errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return;
    }

    // Answers are written whole: nothing to gain from waiting for more bytes.
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));

    Loop& loop = *loops_[nextLoop_++ % loops_.size()];
    {
      std::lock_guard<std::mutex> lock(loop.incomingMutex);
      loop.incoming.push_back(fd);
    }
    const uint64_t one = 1;
    if (write(loop.notify, &one, sizeof(one)) != sizeof(one))
    {
      LOG(WARNING) << "Cannot hand an HTTP connection to its loop";
    }
  }
}

void HttpServer::TakeIncoming(Loop& loop)
{
  uint64_t count;
  if (read(loop.notify, &count, sizeof(count)) < 0 && errno != EAGAIN)
  {
    LOG(WARNING) << "Cannot read the event of new HTTP connections: " << strerror(errno);
  }

  std::vector<int> incoming;
  {
    std::lock_guard<std::mutex> lock(loop.incomingMutex);
    incoming.swap(loop.incoming);
  }
  for (int fd : incoming)
  {
    std::unique_ptr<Connection> connection(new Connection(fd, loop.epoll));
    // Level-triggered: bytes left unread are reported again.
    if (!AddToLoop(loop.epoll, fd, READING_EVENTS, connection.get()))
    {
      LOG(WARNING) << "Cannot watch an HTTP connection: " << strerror(errno);
      continue;  // closed with the connection
    }
    Connection* added = connection.get();
    loop.connections[added] = std::move(connection);
  }
}

void HttpServer::CloseIdleConnections(Loop& loop)
{
  const int64_t now = Now();
  if (now - loop.lastSweep < SWEEP_INTERVAL_MS)
  {
    return;
  }
  loop.lastSweep = now;

  for (auto it = loop.connections.begin(); it != loop.connections.end();)
  {
    const Connection& connection = *it->second;
    if (now - connection.lastActivity >
        (connection.IsWriting() ? SEND_TIMEOUT_MS : IDLE_TIMEOUT_MS))
    {
      it = loop.connections.erase(it);
    }
    else
    {
      ++it;
    }
  }
}

bool HttpServer::Process(Connection& connection)
{
  if (connection.IsWriting())
  {
    if (!Flush(connection))
    {
      return false;
    }
    if (connection.IsWriting())
    {
      return true;
    }
    // The answer is out: the requests received meanwhile come next.
    return !connection.closeAfterOutput && HandleRequests(connection);
  }

  char buffer[64 * 1024];
  const ssize_t received = recv(connection.fd, buffer, sizeof(buffer), 0);
  if (received == 0)
  {
    return false;
  }
  if (received < 0)
  {
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  connection.input.append(buffer, static_cast<size_t>(received));
  return HandleRequests(connection);
}

bool HttpServer::HandleRequests(Connection& connection)
{
  size_t offset = 0;
  for (;;)
  {
    ParsedRequest parsed;
    size_t consumed = 0;
    const HttpRequestParser::Status status = HttpRequestParser::Parse(
        parsed, consumed, connection.input.data() + offset, connection.input.size() - offset);

    if (status == HttpRequestParser::Status_Incomplete ||
        status == HttpRequestParser::Status_AwaitingBody)
    {
      connection.input.erase(0, offset);
      if (status == HttpRequestParser::Status_AwaitingBody && parsed.expectsContinue &&
          !connection.continueSent)
      {
        connection.continueSent = true;
        return Send(connection, "HTTP/1.1 100 Continue\r\n\r\n", nullptr);
      }
      return true;
    }

    if (status != HttpRequestParser::Status_Complete)
    {
      HttpAnswer refused;
      refused.SetStatus(status == HttpRequestParser::Status_HeadTooLarge   ? 431
                        : status == HttpRequestParser::Status_BodyTooLarge ? 413
                                                                           : 400,
                        Morvane::ErrorCode_BadRequest);
      return Answer(connection, refused, false, true) && CloseAfterOutput(connection);
    }

    connection.continueSent = false;
    const bool close = (!parsed.keepAlive || stopping_);
    HttpRequest request;
    HttpAnswer answer;
    if (!ConvertMethod(request.method, parsed.method))
    {
      answer.SetStatus(405, Morvane::ErrorCode_BadRequest);
      answer.headers.emplace_back("Allow", "GET,POST,PUT,DELETE");
    }
    else
    {
      request.uri = std::move(parsed.target);
      request.headers = std::move(parsed.headers);
      request.body = parsed.body;
      if (!request.ParseUri())
      {
        answer.SetError(Morvane::ErrorCode_UriSyntax, request, "Malformed URI");
      }
      else if (request.path.size() > MAX_PATH_LENGTH)
      {
        answer.SetStatus(414, Morvane::ErrorCode_UriSyntax);
      }
      else
      {
        try
        {
          handler_(answer, request);
        }
        catch (std::exception& e)
        {
          answer.SetError(Morvane::ErrorCode_InternalError, request, e.what());
        }
      }
    }

    if (!Answer(connection, answer, parsed.method == "HEAD", close))
    {
      return false;
    }
    if (close)
    {
      return CloseAfterOutput(connection);
    }
    offset += consumed;
    if (offset == connection.input.size())
    {
      connection.input.clear();
      return true;
    }
    if (connection.IsWriting())
    {
      connection.input.erase(0, offset);  // answered once the client has read this answer
      return true;
    }
  }
}

bool HttpServer::Answer(Connection& connection, HttpAnswer& answer, bool head, bool close)
{
  std::string text =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + GetReasonPhrase(answer.status) + "\r\n";
  if (!answer.contentType.empty() && IsHeaderText(answer.contentType))
  {
    text += "Content-Type: " + answer.contentType + "\r\n";
  }
  const bool hasBody = (answer.status >= 200 && answer.status != 204 && answer.status != 304);
  if (hasBody)
  {
    text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  }
  for (const auto& header : answer.headers)
  {
    if (IsHeaderText(header.first) && IsHeaderText(header.second))
    {
      text += header.first + ": " + header.second + "\r\n";
    }
  }
  if (close)
  {
    text += "Connection: close\r\n";
  }
  text += "\r\n";
  return Send(connection, text,
              (hasBody && !head && !answer.body.empty()) ? &answer.body : nullptr);
}

bool HttpServer::CloseAfterOutput(Connection& connection)
{
  connection.closeAfterOutput = true;
  return connection.IsWriting();
}

bool HttpServer::Send(Connection& connection, const std::string& head, const std::string* body)
{
  if (connection.IsWriting())
  {
    // Behind an answer still waiting: in turn.
    connection.output.append(head);
    if (body != nullptr)
    {
      connection.output.append(*body);
    }
    return true;
  }

  iovec parts[2];
  parts[0].iov_base = const_cast<char*>(head.data());
  parts[0].iov_len = head.size();
  size_t count = 1;
  if (body != nullptr)
  {
    parts[1].iov_base = const_cast<char*>(body->data());
    parts[1].iov_len = body->size();
    count = 2;
  }

  // One call for the head and the body: the answer leaves in as few packets as it can.
  iovec* next = parts;
  while (count > 0)
  {
    msghdr message = {};
    message.msg_iov = next;
    message.msg_iovlen = count;
    const ssize_t sent = sendmsg(connection.fd, &message, MSG_NOSIGNAL);
    if (sent < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK)
      {
        return false;
      }
      // The client reads slower than it asks: what is left waits in the connection, and the loop
      // serves its other connections meanwhile.
      for (; count > 0; next++, count--)
      {
        connection.output.append(static_cast<const char*>(next->iov_base), next->iov_len);
      }
      connection.outputSent = 0;
      return Watch(connection, WRITING_EVENTS);
    }

    size_t left = static_cast<size_t>(sent);
    while (count > 0 && left >= next->iov_len)
    {
      left -= next->iov_len;
      next++;
      count--;
    }
    if (count > 0)
    {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return true;
}

bool HttpServer::Flush(Connection& connection)
{
  while (connection.outputSent < connection.output.size())
  {
    const ssize_t sent = send(connection.fd, connection.output.data() + connection.outputSent,
                              connection.output.size() - connection.outputSent, MSG_NOSIGNAL);
    if (sent < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      return (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    connection.outputSent += static_cast<size_t>(sent);
  }

  connection.output.clear();
  connection.outputSent = 0;
  return Watch(connection, READING_EVENTS);
}

bool HttpServer::Watch(Connection& connection, uint32_t events)
{
  epoll_event event = {};
  event.events = events;
  event.data.ptr = &connection;
  if (epoll_ctl(connection.epoll, EPOLL_CTL_MOD, connection.fd, &event) != 0)
  {
    LOG(WARNING) << "Cannot watch an HTTP connection: " << strerror(errno);
    return false;
  }
  return true;
}

}  // namespace MorvaneStandin
