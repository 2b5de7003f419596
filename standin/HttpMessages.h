#pragma once

#include "framework/core/Enumerations.h"
#include "framework/core/MorvaneException.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace MorvaneStandin
{

// Header names in lower case, as plugins and the host's resources read them.
typedef std::map<std::string, std::string> HttpHeaders;

// One request, received over HTTP or made in process.
struct HttpRequest
{
  Morvane::HttpMethod method = Morvane::HttpMethod_Get;
  std::string uri;                                         // as received: the path and the query
  std::string path;                                        // percent-decoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  HttpHeaders headers;
  std::string_view body;  // not owned: valid for the time of the request
  // The string that holds body's bytes when a handler that keeps the body
  // (an upload) may take it over instead of copying it; null otherwise. Once
  // it is taken, body is not to be read any more.
  std::string* ownedBody = nullptr;

  // Fills path and query from uri. False when the path does not begin with
  // "/", holds a malformed or a NUL escape, or the query a malformed escape.
  bool ParseUri();

  bool HasQuery(const std::string& key) const;

  // The value of a header (by its lower-case name), or empty.
  std::string GetHeader(const std::string& name) const;
};

// The answer to a request: a status, a body with its content type, extra
// headers, and the error code of a failed request (its status follows from
// it), which is what in-process callers receive.
struct HttpAnswer
{
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bytes that the host holds already (a stored frame that it read for a
  // plugin, which the plugin answers as it is): the answer sends them in
  // place of body, which stays empty.
  std::shared_ptr<const char> sharedBody;
  size_t sharedBodySize = 0;
  Morvane::ErrorCode errorCode = Morvane::ErrorCode_Success;

  void SetBody(const std::string& content, const std::string& type)
  {
    status = 200;
    body = content;
    sharedBody.reset();
    contentType = type;
  }

  // What the answer sends: the shared bytes, or body.
  std::string_view GetBody() const
  {
    return sharedBody ? std::string_view(sharedBody.get(), sharedBodySize) : std::string_view(body);
  }

  // Copies shared bytes into body, for callers that read body.
  void CopySharedBody();

  // Turns the answer into the error of a failed request: the code's HTTP
  // status, and a short JSON body naming the code, the request and the
  // details (when given).
  void SetError(Morvane::ErrorCode code, const HttpRequest& request, const std::string& details);

  void SetError(const Morvane::MorvaneException& e, const HttpRequest& request);

  // An error answer with a status that no error code stands for (a plugin
  // answering a bare status, or the method-not-allowed answer).
  void SetStatus(int httpStatus, Morvane::ErrorCode code);
};

// Answers one request; may run on several threads at once.
typedef std::function<void(HttpAnswer& answer, const HttpRequest& request)> HttpHandler;

// The error code that stands for an HTTP status of a failed answer, for the
// in-process callers of a plugin's route.
Morvane::ErrorCode ConvertHttpStatusToErrorCode(int status);

const char* GetMethodName(Morvane::HttpMethod method);

}  // namespace MorvaneStandin
