#include "standin/HttpConnection.h"

#include "framework/core/Enumerations.h"
#include "framework/core/MorvaneException.h"
#include "standin/HttpLoop.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/status.hpp>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <array>
#include <charconv>

namespace MorvaneStandin
{

namespace
{

// Longest request path served. Route patterns are matched by a regular expression engine that
// recurses once per character: a path of a few thousand characters would overflow the stack of
// a serving thread (sooner in sanitizer builds), while no resource of the host needs more.
const size_t MAX_PATH_LENGTH = 2048;

// Heads are read in small pieces (what an idle connection holds), bodies in large ones.
const size_t HEAD_READ_SIZE = 4 * 1024;
const size_t BODY_READ_SIZE = 64 * 1024;

const char* const SERVED_METHODS = "GET,HEAD,POST,PUT,DELETE";

const char* GetReasonPhrase(int status)
{
  try
  {
    return Morvane::EnumerationToString(static_cast<Morvane::HttpStatus>(status));
  }
  catch (Morvane::MorvaneException&)
  {
    const boost::beast::string_view phrase =
        boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status));
    return phrase.front() == '<' ? "Unknown" : phrase.data();
  }
}

// A header that would end the line it is written on cannot be sent as it is.
bool IsHeaderText(const std::string& text)
{
  return text.find_first_of("\r\n", 0, 2) == std::string::npos &&
         text.find('\0') == std::string::npos;
}

void AppendNumber(std::string& target, uint64_t value)
{
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
  target.append(digits, end.ptr);
}

}  // namespace

HttpConnection::HttpConnection(boost::asio::ip::tcp::socket socket, HttpLoop& loop, Shared& shared)
    : socket_(std::move(socket)),
      fd_(socket_.native_handle()),
      loop_(loop),
      shared_(shared),
      state_(State_Waiting),
      expiredState_(State_Waiting),
      since_(HttpLoop::Now()),
      reader_(shared.limits, shared.budget),
      sent_(0),
      next_(Next_Request),
      closeAfterAnswer_(false)
{
  loop_.Attach();
}

HttpConnection::~HttpConnection()
{
  // Out of the watchdog's sight before the descriptor goes, and the descriptor free before the
  // accepting thread, which may wait for one, hears of it.
  loop_.Remove(this);
  boost::system::error_code ignored;
  socket_.close(ignored);
  loop_.Detach();
  shared_.closed();
}

void HttpConnection::Start()
{
  boost::system::error_code ignored;
  // Answers are written whole: nothing to gain from waiting for more bytes.
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  // An answer is written at once, as far as the socket takes it; the rest waits for the loop.
  socket_.non_blocking(true, ignored);
  since_.store(HttpLoop::Now());
  loop_.Add(this);
  Read();
}

bool HttpConnection::Enter(State state)
{
  int current = state_.load();
  do
  {
    if (current == State_Expired)
    {
      return false;
    }
  } while (!state_.compare_exchange_weak(current, state));
  return true;
}

void HttpConnection::ExpireIfLate(int64_t now)
{
  int state = state_.load();
  std::chrono::milliseconds limit;
  switch (state)
  {
    case State_Waiting:
    case State_Lingering:
      limit = shared_.limits.idleTimeout;
      break;
    case State_ReadingHead:
      limit = shared_.limits.headDeadline;
      break;
    case State_ReadingBody:
    case State_Writing:
      limit = shared_.limits.transferTimeout;
      break;
    default:
      return;
  }
  if (now - since_.load() < limit.count())
  {
    return;
  }

  // Bytes that came while the loop was held are the client's, not its silence.
  int waiting = 0;
  if (state != State_Writing && state != State_Lingering && ioctl(fd_, FIONREAD, &waiting) == 0 &&
      waiting > 0)
  {
    return;
  }

  expiredState_.store(state);
  if (state_.compare_exchange_strong(state, State_Expired))
  {
    // Ends the operation going: a read sees the end of the input, a write fails. The
    // descriptor stays open until the connection leaves the loop.
    const bool answer = (state == State_ReadingHead || state == State_ReadingBody);
    shutdown(fd_, answer ? SHUT_RD : SHUT_RDWR);
  }
}

void HttpConnection::Read()
{
  const size_t size = reader_.IsHeadRead() ? BODY_READ_SIZE : HEAD_READ_SIZE;
  socket_.async_read_some(buffer_.prepare(size), [self = shared_from_this()](
                                                     const boost::system::error_code& error,
                                                     size_t count) { self->OnRead(error, count); });
}

void HttpConnection::OnRead(const boost::system::error_code& error, size_t count)
{
  const int state = state_.load();
  if (state == State_Expired)
  {
    OnExpired();
    return;
  }
  if (error)
  {
    return;  // the client is gone, or closed the connection: so is this one
  }
  buffer_.commit(count);

  if (state == State_Lingering)
  {
    buffer_.consume(buffer_.size());
    Read();
    return;
  }
  if (state == State_Waiting)
  {
    // The head's deadline runs from its first byte.
    since_.store(HttpLoop::Now());
    if (!Enter(State_ReadingHead))
    {
      OnExpired();
      return;
    }
  }
  else if (state == State_ReadingBody)
  {
    since_.store(HttpLoop::Now());
  }
  Process();
}

void HttpConnection::Process()
{
  for (;;)
  {
    const boost::asio::const_buffer data = buffer_.data();
    size_t consumed = 0;
    const HttpRequestReader::Status status =
        reader_.Feed(static_cast<const char*>(data.data()), data.size(), consumed);
    buffer_.consume(consumed);

    switch (status)
    {
      case HttpRequestReader::Status_NeedMore:
        if (state_.load() == State_Pending)
        {
          // The rest of a pipelined request is to come.
          since_.store(HttpLoop::Now());
          if (!Enter(reader_.IsHeadRead() ? State_ReadingBody : State_ReadingHead))
          {
            OnExpired();
            return;
          }
        }
        Read();
        return;

      case HttpRequestReader::Status_AwaitingBody:
        since_.store(HttpLoop::Now());
        if (!Enter(State_ReadingBody))
        {
          OnExpired();
          return;
        }
        // A client that sent body bytes already did not wait for the interim answer.
        if (reader_.ExpectsContinue() && buffer_.size() == 0)
        {
          head_ = "HTTP/1.1 100 Continue\r\n\r\n";
          body_ = std::string_view();
          Send(Next_Continue);
          return;
        }
        break;

      case HttpRequestReader::Status_Complete:
        Serve();
        return;

      case HttpRequestReader::Status_Refused:
        Refuse(reader_.GetRefusal());
        return;
    }
  }
}

void HttpConnection::Serve()
{
  // A request that came whole is answered, even if its deadline was reached as it came; the
  // connection closes after it.
  closeAfterAnswer_ = !Enter(State_Handling);
  state_.store(State_Handling);

  answer_ = HttpAnswer();
  loop_.EnterHandler();
  Answer(answer_, reader_, shared_.handler);
  loop_.LeaveHandler();

  closeAfterAnswer_ = closeAfterAnswer_ || !reader_.KeepsAlive() || shared_.stopping.load();
  FormatHead(head_, answer_, closeAfterAnswer_, reader_.IsHttp10());
  body_ = (HasBody(answer_.status) && !reader_.IsHead()) ? answer_.GetBody() : std::string_view();
  // The body's memory goes back before the answer leaves.
  reader_.Reset();
  Send(Next_Request);
}

void HttpConnection::Refuse(int status)
{
  state_.store(State_Handling);
  reader_.Reset();
  answer_ = HttpAnswer();
  answer_.SetStatus(status, Morvane::ErrorCode_BadRequest);
  closeAfterAnswer_ = true;
  FormatHead(head_, answer_, true, false);
  body_ = std::string_view();
  Send(Next_Request);
}

void HttpConnection::Send(Next next)
{
  sent_ = 0;
  const std::array<boost::asio::const_buffer, 2> parts = {boost::asio::buffer(head_),
                                                          boost::asio::buffer(body_)};
  // Head and body in one call: the answer leaves in as few packets as it can.
  boost::system::error_code error;
  sent_ = socket_.write_some(parts, error);
  if (error == boost::asio::error::would_block)
  {
    error = {};
  }
  if (error)
  {
    return;
  }
  if (sent_ == head_.size() + body_.size())
  {
    OnSent(next);
    return;
  }

  // The client reads slower than it asks: the rest goes as it reads, and the loop serves the
  // others meanwhile.
  since_.store(HttpLoop::Now());
  if (!Enter(State_Writing))
  {
    return;
  }
  next_ = next;
  SendRest();
}

void HttpConnection::SendRest()
{
  std::array<boost::asio::const_buffer, 2> parts;
  if (sent_ < head_.size())
  {
    parts = {boost::asio::buffer(head_) + sent_, boost::asio::buffer(body_)};
  }
  else
  {
    parts = {boost::asio::buffer(body_) + (sent_ - head_.size()), boost::asio::const_buffer()};
  }
  socket_.async_write_some(
      parts,
      [self = shared_from_this()](const boost::system::error_code& error, size_t count)
      {
        if (error)
        {
          return;
        }
        self->sent_ += count;
        self->since_.store(HttpLoop::Now());
        if (self->sent_ < self->head_.size() + self->body_.size())
        {
          self->SendRest();
        }
        else
        {
          self->OnSent(self->next_);
        }
      });
}

void HttpConnection::OnSent(Next next)
{
  if (next == Next_Continue)
  {
    since_.store(HttpLoop::Now());
    if (!Enter(State_ReadingBody))
    {
      OnExpired();
      return;
    }
    Process();
    return;
  }

  answer_ = HttpAnswer();
  body_ = std::string_view();
  if (closeAfterAnswer_)
  {
    Linger();
    return;
  }
  if (buffer_.size() > 0)
  {
    // The next request of a pipeline, after what the loop's other connections asked meanwhile.
    if (Enter(State_Pending))
    {
      boost::asio::post(socket_.get_executor(), [self = shared_from_this()]() { self->Process(); });
    }
    return;
  }
  since_.store(HttpLoop::Now());
  if (Enter(State_Waiting))
  {
    Read();
  }
}

void HttpConnection::Linger()
{
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  buffer_.consume(buffer_.size());
  since_.store(HttpLoop::Now());
  if (Enter(State_Lingering))
  {
    Read();
  }
}

void HttpConnection::OnExpired()
{
  const int expired = expiredState_.load();
  if (expired == State_ReadingHead || expired == State_ReadingBody)
  {
    HttpAnswer timeout;
    timeout.SetStatus(408, Morvane::ErrorCode_NetworkProtocol);
    FormatHead(head_, timeout, true, false);
    // Best effort: the client that is too slow to send may be too slow to read.
    boost::system::error_code ignored;
    socket_.write_some(boost::asio::buffer(head_), ignored);
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  }
}

void HttpConnection::Answer(HttpAnswer& answer, HttpRequestReader& reader,
                            const HttpHandler& handler)
{
  if (!reader.HasServedMethod())
  {
    answer.SetStatus(405, Morvane::ErrorCode_BadRequest);
    answer.headers.emplace_back("Allow", SERVED_METHODS);
    return;
  }

  HttpRequest& request = reader.GetRequest();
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
      handler(answer, request);
    }
    catch (std::exception& e)
    {
      answer.SetError(Morvane::ErrorCode_InternalError, request, e.what());
    }
  }
}

void HttpConnection::FormatHead(std::string& target, const HttpAnswer& answer, bool close,
                                bool keepAlive)
{
  target.assign("HTTP/1.1 ");
  AppendNumber(target, static_cast<uint64_t>(answer.status));
  target += ' ';
  target += GetReasonPhrase(answer.status);
  target += "\r\n";
  if (!answer.contentType.empty() && IsHeaderText(answer.contentType))
  {
    target += "Content-Type: ";
    target += answer.contentType;
    target += "\r\n";
  }
  if (HasBody(answer.status))
  {
    target += "Content-Length: ";
    AppendNumber(target, answer.GetBody().size());
    target += "\r\n";
  }
  for (const auto& header : answer.headers)
  {
    if (IsHeaderText(header.first) && IsHeaderText(header.second))
    {
      target += header.first;
      target += ": ";
      target += header.second;
      target += "\r\n";
    }
  }
  if (close)
  {
    target += "Connection: close\r\n";
  }
  else if (keepAlive)
  {
    target += "Connection: keep-alive\r\n";
  }
  target += "\r\n";
}

}  // namespace MorvaneStandin
