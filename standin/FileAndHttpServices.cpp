/*
 * Reads local files and sends HTTP requests for a plugin, handing results back in buffers filled
 * by ServiceDispatcher. Both services check their pointers, empty the target, do the work and fill
 * the target last, so a failure leaves an empty buffer. SendHttpRequest blocks until the answer or
 * a timeout and turns the HTTP status into an error code.
 */
#include "standin/FileAndHttpServices.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "standin/ServiceDispatcher.h"

#include <httplib.h>
#include <sys/stat.h>

namespace MorvaneStandin
{

namespace
{

const time_t CONNECTION_TIMEOUT_SECONDS = 10;
const time_t READ_TIMEOUT_SECONDS = 60;

// Splits "http://host[:port]" from the path; false for another scheme or a
// URL without a host.
bool SplitUrl(std::string& origin, std::string& path, const std::string& url)
{
  static const std::string SCHEME = "http://";
  if (url.compare(0, SCHEME.size(), SCHEME) != 0)
  {
    return false;
  }
  size_t slash = url.find('/', SCHEME.size());
  origin = url.substr(0, slash);
  path = (slash == std::string::npos) ? "/" : url.substr(slash);
  return origin.size() > SCHEME.size() && origin.find_first_of("@ ") == std::string::npos;
}

}  // namespace

void FileAndHttpServices::ReadFile(const _MorvanePluginReadFile& record)
{
  if (record.target == nullptr || record.path == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  record.target->data = nullptr;
  record.target->size = 0;

  struct stat info;
  // Tested first so that a missing file gets its own error code. Any failure of stat ends here,
  // including a folder that may not be searched.
  if (stat(record.path, &info) != 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InexistentFile,
                                    std::string("No such file: ") + record.path, false);
  }
  std::string content;
  Morvane::SystemToolbox::ReadFile(content, record.path, false);
  ServiceDispatcher::FillBuffer(*record.target, content.data(), content.size());
}

void FileAndHttpServices::SendHttpRequest(const _MorvanePluginSendHttpRequest& record)
{
  // A null body is accepted only with size 0, and a null target only for DELETE, whose answer may
  // be dropped.
  if (record.url == nullptr || (record.body == nullptr && record.bodySize > 0) ||
      (record.target == nullptr && record.method != MorvanePluginHttpMethod_Delete))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  if (record.target != nullptr)
  {
    record.target->data = nullptr;
    record.target->size = 0;
  }

  std::string origin, path;
  if (!SplitUrl(origin, path, record.url))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UriSyntax,
                                    std::string("Only plain HTTP URLs are served: ") + record.url,
                                    false);
  }

  httplib::Client client(origin);
  client.set_connection_timeout(CONNECTION_TIMEOUT_SECONDS, 0);
  client.set_read_timeout(READ_TIMEOUT_SECONDS, 0);
  // Without a user name no credentials are sent; a null password is sent as an empty one.
  if (record.username != nullptr)
  {
    client.set_basic_auth(record.username, record.password != nullptr ? record.password : "");
  }

  // With size 0 the body pointer may be null, so it is not handed to the string constructor.
  const std::string body = record.bodySize > 0
                               ? std::string(static_cast<const char*>(record.body), record.bodySize)
                               : std::string();
  const char* const contentType = "application/octet-stream";

  // GET and DELETE ignore a body given in the record; an unknown method throws before anything is
  // sent.
  auto send = [&]() -> httplib::Result
  {
    switch (record.method)
    {
      case MorvanePluginHttpMethod_Get:
        return client.Get(path);
      case MorvanePluginHttpMethod_Post:
        return client.Post(path, body, contentType);
      case MorvanePluginHttpMethod_Put:
        return client.Put(path, body, contentType);
      case MorvanePluginHttpMethod_Delete:
        return client.Delete(path);
      default:
        throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
    }
  };
  httplib::Result result = send();

  // No answer arrived at all, for example after a refused connection or a timeout. This must come
  // before the status is read, as there is no response to look into.
  if (!result)
  {
    throw Morvane::MorvaneException(
        Morvane::ErrorCode_NetworkProtocol,
        "HTTP request to " + origin + " failed: " + httplib::to_string(result.error()), false);
  }

  const int status = result->status;
  // The three statuses with their own codes are tested before the range below, which would
  // otherwise swallow them. The client does not follow redirects by default, so a 302 ends as
  // NetworkProtocol.
  if (status == 404)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }
  if (status == 401)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_Unauthorized);
  }
  if (status == 403)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ForbiddenAccess);
  }
  if (status < 200 || status >= 300)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NetworkProtocol,
                                    "HTTP status " + std::to_string(status), false);
  }

  if (record.target != nullptr)
  {
    ServiceDispatcher::FillBuffer(*record.target, result->body.data(), result->body.size());
  }
}

}  // namespace MorvaneStandin
