#include "standin/HttpServer.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <httplib.h>

#include <sys/socket.h>
#include <atomic>
#include <cctype>
#include <chrono>

namespace MorvaneStandin
{

namespace
{

// Longest request path served. Route patterns are matched by a regular expression engine that
// recurses once per character: a path of a few thousand characters would overflow the stack of
// a serving thread (sooner in sanitizer builds), while no resource of the host needs more.
const size_t MAX_PATH_LENGTH = 2048;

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

std::string ToLower(const std::string& text)
{
  std::string result(text);
  for (char& c : result)
  {
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return result;
}

}  // namespace

HttpServer::HttpServer(Handler handler, unsigned int threads)
    : handler_(handler), threads_(threads == 0 ? 1 : threads), port_(0)
{
}

HttpServer::~HttpServer()
{
  Stop();
}

void HttpServer::Start(const std::string& address, uint16_t port)
{
  if (server_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }

  std::unique_ptr<httplib::Server> server(new httplib::Server);
  const unsigned int threads = threads_;
  server->new_task_queue = [threads]() { return new httplib::ThreadPool(threads); };
  // SO_REUSEADDR alone: a port that another server holds must be refused, not shared.
  server->set_socket_options(
      [](int socket)
      {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      });
  // Without it, an answer written in two pieces waits for the client's delayed
  // acknowledgement (some 40 ms) on every keep-alive request.
  server->set_tcp_nodelay(true);
  // A connection is closed after that many requests: high enough that reconnecting costs
  // nothing, low enough that connections waiting for a thread are served in turn.
  server->set_keep_alive_max_count(100);
  // The plugin interface carries bodies of at most 4 GiB.
  server->set_payload_max_length(UINT32_MAX);

  Handler handler = handler_;
  auto serve = [handler](const httplib::Request& request, httplib::Response& response)
  {
    HttpRequest converted;
    HttpAnswer answer;
    if (!ConvertMethod(converted.method, request.method))
    {
      answer.SetStatus(405, Morvane::ErrorCode_BadRequest);
      answer.headers.emplace_back("Allow", "GET,POST,PUT,DELETE");
    }
    else
    {
      converted.uri = request.target;
      converted.body = request.body;
      for (const auto& header : request.headers)
      {
        // A repeated header keeps its last value, as the plugin interface
        // carries one value per name.
        converted.headers[ToLower(header.first)] = header.second;
      }
      if (!converted.ParseUri())
      {
        answer.SetError(Morvane::ErrorCode_UriSyntax, converted, "Malformed URI");
      }
      else if (converted.path.size() > MAX_PATH_LENGTH)
      {
        answer.SetStatus(414, Morvane::ErrorCode_UriSyntax);
      }
      else
      {
        handler(answer, converted);
      }
    }

    response.status = answer.status;
    for (const auto& header : answer.headers)
    {
      response.set_header(header.first.c_str(), header.second);
    }
    if (!answer.body.empty() || !answer.contentType.empty())
    {
      response.set_content(std::move(answer.body), answer.contentType.c_str());
    }
  };

  server->Get(".*", serve);
  server->Post(".*", serve);
  server->Put(".*", serve);
  server->Delete(".*", serve);
  server->Patch(".*", serve);
  server->Options(".*", serve);

  int bound;
  if (port == 0)
  {
    bound = server->bind_to_any_port(address);
  }
  else
  {
    bound = server->bind_to_port(address, port) ? port : -1;
  }
  if (bound <= 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_HttpPortInUse,
                                    "Cannot bind " + address + ":" + std::to_string(port), false);
  }

  port_ = static_cast<uint16_t>(bound);
  server_ = std::move(server);
  httplib::Server* raw = server_.get();
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  listener_ = std::thread(
      [raw, ended]()
      {
        raw->listen_after_bind();
        *ended = true;
      });

  // A stop() that comes before the listening loop has started would be lost, and the loop
  // would then never end: wait until the server runs.
  while (!raw->is_running() && !*ended)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HttpServer::Stop()
{
  if (server_)
  {
    server_->stop();
    if (listener_.joinable())
    {
      listener_.join();
    }
    server_.reset();
    port_ = 0;
  }
}

}  // namespace MorvaneStandin
