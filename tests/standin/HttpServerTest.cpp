#include "standin/HttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using MorvaneStandin::HttpAnswer;
using MorvaneStandin::HttpRequest;

// Answers "<method> <path> <body>".
void Echo(HttpAnswer& answer, const HttpRequest& request)
{
  answer.SetBody(std::string(MorvaneStandin::GetMethodName(request.method)) + " " + request.path +
                     (request.body.empty() ? "" : " " + std::string(request.body)),
                 "text/plain");
}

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

  ~RawClient() { close(fd_); }

  bool IsConnected() const { return connected_; }

  void Send(const std::string& bytes)
  {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd_, bytes.data(), bytes.size()));
  }

  // What arrives until the text has been received, the peer closes, or 5 seconds pass.
  std::string ReceiveUntil(const std::string& text)
  {
    while (received_.find(text) == std::string::npos && Read())
    {
    }
    return received_;
  }

  // True when the server closed the connection (within 5 seconds).
  bool WaitForClose()
  {
    while (Read())
    {
    }
    return closed_;
  }

 private:
  bool Read()
  {
    pollfd readable = {fd_, POLLIN, 0};
    if (poll(&readable, 1, 5000) != 1)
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

  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

TEST(HttpServer, AnswersPipelinedRequestsInOrderAndClosesWhenAsked)
{
  MorvaneStandin::HttpServer server(Echo, 2);
  server.Start("127.0.0.1", 0);
  RawClient client(server.GetPort());
  ASSERT_TRUE(client.IsConnected());

  client.Send(
      "GET /a HTTP/1.1\r\n\r\n"
      "HEAD /b HTTP/1.1\r\n\r\n"
      "POST /c HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"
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
  MorvaneStandin::HttpServer server(Echo, 1);
  server.Start("127.0.0.1", 0);
  RawClient client(server.GetPort());
  ASSERT_TRUE(client.IsConnected());

  client.Send("PUT /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", client.ReceiveUntil("\r\n\r\n"));
  client.Send("body");
  EXPECT_NE(std::string::npos, client.ReceiveUntil("PUT /e body").find("\r\n\r\nPUT /e body"));
}

// New connections go to the loops in turn, so a request that does not end holds the first
// connection's loop, and the second connection is served by the other loop meanwhile.
TEST(HttpServer, SlowRequestHoldsItsOwnLoopOnly)
{
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  auto handler = [&](HttpAnswer& answer, const HttpRequest& request)
  {
    if (request.path == "/slow")
    {
      std::unique_lock<std::mutex> lock(mutex);
      entered = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    }
    Echo(answer, request);
  };

  MorvaneStandin::HttpServer server(handler, 2);
  server.Start("127.0.0.1", 0);
  RawClient slow(server.GetPort());
  RawClient other(server.GetPort());
  ASSERT_TRUE(slow.IsConnected() && other.IsConnected());

  slow.Send("GET /slow HTTP/1.1\r\n\r\n");
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
  }
  other.Send("GET /other HTTP/1.1\r\n\r\n");
  EXPECT_NE(std::string::npos, other.ReceiveUntil("GET /other").find("GET /other"));

  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  EXPECT_NE(std::string::npos, slow.ReceiveUntil("GET /slow").find("GET /slow"));
  server.Stop();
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

  MorvaneStandin::HttpServer server(handler, 1);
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
  MorvaneStandin::HttpServer server(Echo, 2);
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
}  // namespace
