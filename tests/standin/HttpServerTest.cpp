#include "standin/HttpServer.h"

#include "framework/core/Logging.h"
#include "tests/common/Gate.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using MorvaneStandin::HttpAnswer;
using MorvaneStandin::HttpLimits;
using MorvaneStandin::HttpRequest;
using MorvaneStandin::HttpServer;

const std::chrono::seconds BOUND(20);

// Answers "<method> <path> <body>".
void Echo(HttpAnswer& answer, const HttpRequest& request)
{
  answer.SetBody(std::string(MorvaneStandin::GetMethodName(request.method)) + " " + request.path +
                     (request.body.empty() ? "" : " " + std::string(request.body)),
                 "text/plain");
}

using MorvaneTests::Gate;

// A client connection on which the test writes raw bytes and reads what comes back.
class RawClient
{
 public:
  explicit RawClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0))
  {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
  }

  ~RawClient() { Close(); }

  bool IsConnected() const { return connected_; }

  void Close()
  {
    if (fd_ >= 0)
    {
      close(fd_);
      fd_ = -1;
    }
  }

  // False when the server closed the connection.
  bool Send(const std::string& bytes)
  {
    size_t sent = 0;
    while (sent < bytes.size())
    {
      const ssize_t count = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (count <= 0)
      {
        return false;
      }
      sent += static_cast<size_t>(count);
    }
    return true;
  }

  // What arrives until the text has been received, the peer closes, or the bound passes.
  std::string ReceiveUntil(const std::string& text)
  {
    while (received_.find(text) == std::string::npos && Read(BOUND))
    {
    }
    return received_;
  }

  // True when the server closed the connection within the bound.
  bool WaitForClose()
  {
    while (Read(BOUND))
    {
    }
    return closed_;
  }

  // Reads for at most the given time; false when nothing came (or the peer closed).
  bool Read(std::chrono::milliseconds bound)
  {
    pollfd readable = {fd_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(bound.count())) != 1)
    {
      return false;
    }
    char buffer[64 * 1024];
    const ssize_t count = read(fd_, buffer, sizeof(buffer));
    if (count <= 0)
    {
      closed_ = true;
      return false;
    }
    received_.append(buffer, static_cast<size_t>(count));
    return true;
  }

  const std::string& GetReceived() const { return received_; }
  bool IsClosed() const { return closed_; }

  // The number of whole answers received: each is a head with a Content-Length and its body.
  size_t CountAnswers() const
  {
    size_t count = 0;
    size_t position = 0;
    for (;;)
    {
      const size_t end = received_.find("\r\n\r\n", position);
      const size_t length = received_.find("Content-Length: ", position);
      if (end == std::string::npos || length == std::string::npos || length > end)
      {
        return count;
      }
      position = end + 4 + std::stoul(received_.substr(length + 16, end - length - 16));
      if (position > received_.size())
      {
        return count;
      }
      count++;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// What a log stream writes, which a test can wait for while other threads write.
class WatchedLog : public std::streambuf
{
 public:
  bool WaitFor(const std::string& text)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, BOUND, [&]() { return text_.find(text) != std::string::npos; });
  }

  size_t Count(const std::string& text)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (size_t at = text_.find(text); at != std::string::npos; at = text_.find(text, at + 1))
    {
      count++;
    }
    return count;
  }

 private:
  int_type overflow(int_type c) override
  {
    if (c != traits_type::eof())
    {
      const char character = static_cast<char>(c);
      xsputn(&character, 1);
    }
    return c;
  }

  std::streamsize xsputn(const char* data, std::streamsize size) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(data, static_cast<size_t>(size));
    changed_.notify_all();
    return size;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

TEST(HttpServer, AnswersPipelinedRequestsInOrderAndClosesWhenAsked)
{
  HttpServer server(Echo, 2);
  server.Start("127.0.0.1", 0);
  RawClient client(server.GetPort());
  ASSERT_TRUE(client.IsConnected());

  client.Send(
      "GET /a HTTP/1.1\r\n\r\n"
      "HEAD /b HTTP/1.1\r\n\r\n"
      "POST /c HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"
      "\r\n"  // an empty line after a body, which some clients send
      "DELETE /d HTTP/1.1\r\nConnection: close\r\n\r\n");
  const std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nGET /a"
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nPOST /c xyz"
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: "
      "close\r\n\r\n"
      "DELETE /d";
  EXPECT_EQ(expected, client.ReceiveUntil("DELETE /d"));
  EXPECT_TRUE(client.WaitForClose());
}

TEST(HttpServer, AsksForTheBodyWhenTheClientExpectsIt)
{
  HttpServer server(Echo, 1);
  server.Start("127.0.0.1", 0);
  RawClient client(server.GetPort());
  ASSERT_TRUE(client.IsConnected());

  client.Send("PUT /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", client.ReceiveUntil("\r\n\r\n"));
  client.Send("body");
  EXPECT_NE(std::string::npos, client.ReceiveUntil("PUT /e body").find("\r\n\r\nPUT /e body"));
}

// One loop: a request that runs for longer than the idle timeout holds its thread, and a client
// that connects and asks meanwhile is answered all the same (by a thread lent to the loop),
// without being taken for idle.
TEST(HttpServer, SlowHandlerDelaysOnlyItsOwnRequest)
{
  Gate entered, othersAnswered;
  auto handler = [&](HttpAnswer& answer, const HttpRequest& request)
  {
    if (request.path == "/slow")
    {
      entered.Open();
      othersAnswered.Wait();
    }
    Echo(answer, request);
  };

  // A thread is lent only once the loop has been held for the stall threshold: the slow request
  // runs for longer than the idle timeout.
  HttpLimits limits;
  limits.idleTimeout = std::chrono::milliseconds(100);
  limits.stallThreshold = std::chrono::milliseconds(200);
  HttpServer server(handler, 1, limits);
  server.Start("127.0.0.1", 0);
  RawClient slow(server.GetPort());
  ASSERT_TRUE(slow.IsConnected());
  slow.Send("GET /slow HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(entered.Wait());

  RawClient other(server.GetPort());
  ASSERT_TRUE(other.IsConnected());
  other.Send("GET /other HTTP/1.1\r\n\r\n");
  const std::string answer = other.ReceiveUntil("GET /other");
  othersAnswered.Open();
  EXPECT_NE(std::string::npos, answer.find("\r\n\r\nGET /other")) << answer;
  EXPECT_NE(std::string::npos, slow.ReceiveUntil("GET /slow").find("\r\n\r\nGET /slow"));
  server.Stop();
}

// One loop: while a client's 3,000 pipelined requests are answered, a request of another
// client waits behind a few of them, not behind the whole pipeline.
TEST(HttpServer, LongPipelineDoesNotHoldTheOtherConnections)
{
  const size_t PIPELINE = 3000;
  Gate firstEntered, neighbourSent;
  std::mutex mutex;
  std::vector<std::string> handled;
  auto handler = [&](HttpAnswer& answer, const HttpRequest& request)
  {
    size_t position;
    {
      std::lock_guard<std::mutex> lock(mutex);
      handled.push_back(request.path);
      position = handled.size();
    }
    if (position == 1)
    {
      firstEntered.Open();
      neighbourSent.Wait();
    }
    Echo(answer, request);
  };

  HttpServer server(handler, 1);
  server.Start("127.0.0.1", 0);
  RawClient pipeline(server.GetPort());
  RawClient neighbour(server.GetPort());
  ASSERT_TRUE(pipeline.IsConnected() && neighbour.IsConnected());

  std::string requests;
  for (size_t i = 0; i < PIPELINE; i++)
  {
    requests += "GET /p HTTP/1.1\r\n\r\n";
  }
  // More than the socket buffers hold: sent while the server reads.
  std::thread sender([&]() { pipeline.Send(requests); });
  EXPECT_TRUE(firstEntered.Wait());
  neighbour.Send("GET /neighbour HTTP/1.1\r\n\r\n");
  neighbourSent.Open();

  EXPECT_NE(std::string::npos, neighbour.ReceiveUntil("GET /neighbour").find("GET /neighbour"));
  while (pipeline.CountAnswers() < PIPELINE && pipeline.Read(BOUND))
  {
  }
  sender.join();
  EXPECT_EQ(PIPELINE, pipeline.CountAnswers());

  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(PIPELINE + 1, handled.size());
  size_t position = 0;
  while (position < handled.size() && handled[position] != "/neighbour")
  {
    position++;
  }
  // The requests of the pipeline that its bytes held when the neighbour's came: a bound of its
  // own, not the length of the pipeline.
  EXPECT_LT(position, 100u);
}

// A head sent one byte a second would keep the connection for ever if each byte restarted a
// timer: the head's deadline refuses it with 408 long before its end, whatever the load.
TEST(HttpServer, HeadSentByteByByteIsRefusedByItsDeadline)
{
  HttpLimits limits;
  limits.headDeadline = std::chrono::milliseconds(1500);
  HttpServer server(Echo, 1, limits);
  server.Start("127.0.0.1", 0);
  RawClient client(server.GetPort());
  ASSERT_TRUE(client.IsConnected());

  const std::string head =
      "GET /never HTTP/1.1\r\nHost: localhost\r\nX-Padding: " + std::string(120, 'x') + "\r\n\r\n";
  size_t sent = 0;
  while (sent < head.size() && !client.IsClosed() && client.GetReceived().empty() &&
         client.Send(head.substr(sent, 1)))
  {
    sent++;
    client.Read(std::chrono::milliseconds(1000));
  }
  EXPECT_LT(sent, head.size() - 1);
  EXPECT_EQ(0u, client.GetReceived().find("HTTP/1.1 408 Request Timeout\r\n"))
      << client.GetReceived();
  EXPECT_TRUE(client.WaitForClose());
}

// Requests beyond a bound get its standard status and reason phrase, and their connection closes.
TEST(HttpServer, RefusesWhatPassesItsBounds)
{
  HttpLimits limits;
  limits.maxHeadSize = 4096;
  limits.maxBodySize = 2048;
  limits.maxUploadMemory = 1024 * 1024;
  HttpServer server(Echo, 2, limits);
  server.Start("127.0.0.1", 0);

  struct Case
  {
    std::string request;
    std::string statusLine;
    std::string header;  // in the head of an answer that keeps the connection; empty: it closes
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nX-Long: " + std::string(5000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", ""},
      {"POST / HTTP/1.1\r\nContent-Length: 2049\r\n\r\n", "HTTP/1.1 413 Request Entity Too Large",
       ""},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'b') +
           "\r\n1\r\nb\r\n0\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large", ""},
      {"GET /" + std::string(2048, 'c') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 Request-URI Too Long",
       "\r\nContent-Length: 0\r\n"},
      {"\x01\x02 not http at all\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 400 Bad Request", ""},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400 Bad Request",
       ""},
      // A length beside a transfer coding could be read otherwise by another hop.
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", ""},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", ""},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"PATCH / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
       "\r\nAllow: GET,HEAD,POST,PUT,DELETE\r\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.request.substr(0, 40));
    RawClient client(server.GetPort());
    ASSERT_TRUE(client.IsConnected());
    client.Send(c.request);
    const std::string received = client.ReceiveUntil("\r\n\r\n");
    EXPECT_EQ(0u, received.find(c.statusLine + "\r\n")) << received;
    if (!c.header.empty())
    {
      EXPECT_NE(std::string::npos, received.find(c.header)) << received;
    }
    else
    {
      EXPECT_NE(std::string::npos, received.find("\r\nConnection: close\r\n")) << received;
      EXPECT_TRUE(client.WaitForClose());
    }
  }
}

// The bodies of all connections share one budget: a body that would take it beyond is refused
// with 503 while another holds its share, and served once that one is answered. A body that the
// budget could never hold is refused as too large.
TEST(HttpServer, UploadsOfAllConnectionsShareOneMemoryBound)
{
  HttpLimits limits;
  limits.maxBodySize = 64 * 1024;
  limits.maxUploadMemory = 8 * 1024;
  auto handler = [](HttpAnswer& answer, const HttpRequest& request)
  { answer.SetBody(std::to_string(request.body.size()), "text/plain"); };
  HttpServer server(handler, 2, limits);
  server.Start("127.0.0.1", 0);

  RawClient first(server.GetPort());
  ASSERT_TRUE(first.IsConnected());
  first.Send("POST /first HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 6000\r\n\r\n");
  // The interim answer comes once the body's share is taken.
  ASSERT_EQ("HTTP/1.1 100 Continue\r\n\r\n", first.ReceiveUntil("\r\n\r\n"));
  first.Send(std::string(3000, 'f'));

  const std::string second =
      "POST /second HTTP/1.1\r\nContent-Length: 4000\r\n\r\n" + std::string(4000, 's');
  {
    RawClient refused(server.GetPort());
    ASSERT_TRUE(refused.IsConnected());
    refused.Send(second);
    EXPECT_EQ(0u, refused.ReceiveUntil("\r\n\r\n").find("HTTP/1.1 503 Service Unavailable\r\n"))
        << refused.GetReceived();
    EXPECT_TRUE(refused.WaitForClose());
  }
  {
    RawClient tooLarge(server.GetPort());
    ASSERT_TRUE(tooLarge.IsConnected());
    tooLarge.Send("POST /large HTTP/1.1\r\nContent-Length: 9000\r\n\r\n");
    EXPECT_EQ(0u,
              tooLarge.ReceiveUntil("\r\n\r\n").find("HTTP/1.1 413 Request Entity Too Large\r\n"))
        << tooLarge.GetReceived();
  }

  first.Send(std::string(3000, 'f'));
  EXPECT_NE(std::string::npos, first.ReceiveUntil("\r\n\r\n6000").find("\r\n\r\n6000"));
  RawClient served(server.GetPort());
  ASSERT_TRUE(served.IsConnected());
  served.Send(second);
  EXPECT_NE(std::string::npos, served.ReceiveUntil("\r\n\r\n4000").find("\r\n\r\n4000"))
      << served.GetReceived();
}

// A chunked body that comes one byte at a time, chunk extension and trailer included, is
// decoded whole.
TEST(HttpServer, DecodesChunkedBodiesWhateverTheirPieces)
{
  HttpServer server(Echo, 1);
  server.Start("127.0.0.1", 0);
  RawClient client(server.GetPort());
  ASSERT_TRUE(client.IsConnected());

  const std::string request =
      "PUT /chunks HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;name=value\r\nhello\r\n1\r\n \r\nA\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n"
      "GET /after HTTP/1.1\r\n\r\n";
  for (char c : request)
  {
    ASSERT_TRUE(client.Send(std::string(1, c)));
  }
  const std::string received = client.ReceiveUntil("GET /after");
  EXPECT_NE(std::string::npos, received.find("\r\n\r\nPUT /chunks hello 0123456789")) << received;
  EXPECT_NE(std::string::npos, received.find("\r\n\r\nGET /after")) << received;
}

// HTTP/1.0 clients reuse a connection only when its answers say "Connection: keep-alive".
TEST(HttpServer, TellsHttp10ClientsWhetherTheConnectionStays)
{
  HttpServer server(Echo, 1);
  server.Start("127.0.0.1", 0);

  struct Case
  {
    const char* request;
    const char* connection;  // the header the answer carries
    bool staysOpen;
  };
  const Case cases[] = {
      {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "Connection: keep-alive", true},
      {"GET /b HTTP/1.0\r\n\r\n", "Connection: close", false},
      {"GET /c HTTP/1.1\r\nConnection: Keep-Alive, Close\r\n\r\n", "Connection: close", false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.request);
    RawClient client(server.GetPort());
    ASSERT_TRUE(client.IsConnected());
    client.Send(c.request);
    const std::string received = client.ReceiveUntil("\r\n\r\n");
    EXPECT_NE(std::string::npos, received.find(std::string("\r\n") + c.connection + "\r\n"))
        << received;
    if (c.staysOpen)
    {
      client.Send("GET /again HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
      EXPECT_NE(std::string::npos, client.ReceiveUntil("GET /again").find("GET /again"));
    }
    else
    {
      EXPECT_TRUE(client.WaitForClose());
    }
  }
}

// A client that does not read its answer keeps it waiting in its own connection: the one loop
// serves another connection meanwhile, and the answer and those asked after it on the same
// connection arrive whole and in order once the client reads.
TEST(HttpServer, AnswerNotReadWaitsInItsConnection)
{
  const std::string big(16 * 1024 * 1024, 'x');  // more than any socket buffers
  auto handler = [&](HttpAnswer& answer, const HttpRequest& request)
  {
    if (request.path == "/big")
    {
      answer.SetBody(big + "end of big", "text/plain");
    }
    else
    {
      Echo(answer, request);
    }
  };

  HttpServer server(handler, 1);
  server.Start("127.0.0.1", 0);
  RawClient slow(server.GetPort());
  RawClient other(server.GetPort());
  ASSERT_TRUE(slow.IsConnected() && other.IsConnected());

  slow.Send("GET /big HTTP/1.1\r\n\r\nGET /after HTTP/1.1\r\n\r\n");
  other.Send("GET /other HTTP/1.1\r\n\r\n");
  EXPECT_NE(std::string::npos, other.ReceiveUntil("GET /other").find("GET /other"));

  const std::string received = slow.ReceiveUntil("GET /after");
  const size_t bodyStart = received.find("\r\n\r\n") + 4;
  EXPECT_TRUE(received.compare(bodyStart, big.size() + 10, big + "end of big") == 0);
  const size_t bigEnd = bodyStart + big.size() + 10;
  EXPECT_EQ(bigEnd, received.find("HTTP/1.1 200 OK", bodyStart));
  EXPECT_NE(std::string::npos, received.find("GET /after", bigEnd));
  server.Stop();
}

TEST(HttpServer, ServesMoreOpenConnectionsThanThreads)
{
  HttpServer server(Echo, 2);
  server.Start("127.0.0.1", 0);

  // Every connection stays open: none may wait for another to close.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 20; i++)
  {
    clients.emplace_back(new RawClient(server.GetPort()));
    ASSERT_TRUE(clients.back()->IsConnected());
  }
  for (int round = 0; round < 2; round++)
  {
    for (size_t i = 0; i < clients.size(); i++)
    {
      const std::string path = "/" + std::to_string(round) + "/" + std::to_string(i);
      clients[i]->Send("GET " + path + " HTTP/1.1\r\n\r\n");
      EXPECT_NE(std::string::npos, clients[i]->ReceiveUntil("GET " + path).find("GET " + path));
    }
  }
  server.Stop();
  EXPECT_EQ(0, server.GetPort());
}

// With every descriptor taken, a new client waits in the listening queue, the condition is
// logged once, and the client is served as soon as another connection gives its descriptor back.
TEST(HttpServer, WaitsForADescriptorWhenNoneIsLeft)
{
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour sanitizer of that build opens descriptors to check calls on
  // polymorphic objects (any error code made by the server): with none left, it reports faults
  // that are not there.
  GTEST_SKIP() << "needs descriptors for the sanitizer's own checks";
#endif
  WatchedLog warnings;
  std::ostream warningStream(&warnings);
  std::ostringstream others;
  Morvane::Logging::Initialize();
  Morvane::Logging::SetErrorWarnInfoLoggingStreams(others, warningStream, others);

  HttpServer server(Echo, 1);
  server.Start("127.0.0.1", 0);
  std::unique_ptr<RawClient> holder(new RawClient(server.GetPort()));
  ASSERT_TRUE(holder->IsConnected());
  holder->Send("GET /holder HTTP/1.1\r\n\r\n");
  ASSERT_NE(std::string::npos, holder->ReceiveUntil("GET /holder").find("GET /holder"));

  // One descriptor left: the new client's own.
  rlimit original;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &original));
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit lowered = original;
  lowered.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));

  RawClient waiting(server.GetPort());
  const bool connected = waiting.IsConnected();
  const bool logged = warnings.WaitFor("Cannot accept HTTP connections");
  if (connected)
  {
    waiting.Send("GET /waiting HTTP/1.1\r\n\r\n");
  }
  holder.reset();
  const std::string answer = waiting.ReceiveUntil("GET /waiting");
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &original));

  ASSERT_TRUE(connected);
  EXPECT_TRUE(logged);
  EXPECT_NE(std::string::npos, answer.find("\r\n\r\nGET /waiting")) << answer;
  EXPECT_TRUE(warnings.WaitFor("Accepting HTTP connections again"));
  EXPECT_EQ(1u, warnings.Count("Cannot accept HTTP connections"));
  server.Stop();
  Morvane::Logging::Reset();
}
}  // namespace
