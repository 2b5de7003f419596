/*
 * Keeps the handlers that plugins register and passes requests and change events to them.
 * Registration and removal take the mutex exclusively, while lookups share it. Handle and
 * NotifyChange copy what they need under the lock and release it before calling a plugin, since a
 * handler that registered another one under the lock would block itself. Exceptions and error
 * codes from handlers become error answers or log lines.
 */
#include "standin/PluginRoutes.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "standin/PluginContext.h"
#include "standin/RestOutput.h"

#include <mutex>

namespace MorvaneStandin
{

namespace
{

MorvanePluginHttpMethod ConvertMethod(Morvane::HttpMethod method)
{
  switch (method)
  {
    case Morvane::HttpMethod_Post:
      return MorvanePluginHttpMethod_Post;
    case Morvane::HttpMethod_Put:
      return MorvanePluginHttpMethod_Put;
    case Morvane::HttpMethod_Delete:
      return MorvanePluginHttpMethod_Delete;
    // Get and any method without a case above are both reported as Get.
    default:
      return MorvanePluginHttpMethod_Get;
  }
}

}  // namespace

void PluginRoutes::AddRestHandler(const PluginContext& owner, const std::string& pattern,
                                  MorvanePluginRestHandler handler)
{
  Route route;
  route.owner = &owner;
  route.pattern = pattern;
  route.handler = handler;
  // The pattern is compiled before the lock is taken: a bad one throws with the routes unchanged,
  // and requests do not wait for the compilation.
  route.matcher.reset(new RoutePattern(pattern));

  std::unique_lock<std::shared_mutex> lock(mutex_);
  routes_.push_back(std::move(route));
}

void PluginRoutes::AddChangeHandler(const PluginContext& owner, MorvanePluginChangeHandler handler)
{
  std::unique_lock<std::shared_mutex> lock(mutex_);
  changeHandlers_.push_back(ChangeHandler{&owner, handler});
}

void PluginRoutes::RemoveOwner(const PluginContext& owner)
{
  std::unique_lock<std::shared_mutex> lock(mutex_);
  std::vector<Route> routes;
  for (Route& route : routes_)
  {
    if (route.owner != &owner)
    {
      // Routes are moved because each one owns its matcher; those kept stay in order of
      // registration, which decides the first match.
      routes.push_back(std::move(route));
    }
  }
  routes_.swap(routes);

  std::vector<ChangeHandler> handlers;
  for (const ChangeHandler& handler : changeHandlers_)
  {
    if (handler.owner != &owner)
    {
      handlers.push_back(handler);
    }
  }
  changeHandlers_.swap(handlers);
}

bool PluginRoutes::Handle(HttpAnswer& answer, const HttpRequest& request) const
{
  MorvanePluginRestHandler handler = nullptr;
  std::string pluginName;
  std::vector<std::string> captures;

  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    for (const Route& route : routes_)
    {
      if (route.matcher->Match(captures, request.path))
      {
        handler = route.handler;
        // The name is copied under the lock because the error messages below need it after the
        // route may have gone.
        pluginName = route.owner->GetName();
        break;
      }
    }
  }

  if (handler == nullptr)
  {
    return false;
  }

  // One array for every text of the record, in this order: captures, query keys, query
  // values, header keys, header values (a single allocation per request).
  const size_t queryCount = request.query.size();
  const size_t headerCount = request.headers.size();
  std::vector<const char*> texts;
  // Each query item and each header adds two texts, a key and a value. With 2 captures, 1 query
  // item and 3 headers, that makes 2 + 2 + 6 = 10.
  texts.reserve(captures.size() + 2 * queryCount + 2 * headerCount);
  for (const std::string& capture : captures)
  {
    texts.push_back(capture.c_str());
  }
  for (const auto& item : request.query)
  {
    texts.push_back(item.first.c_str());
  }
  for (const auto& item : request.query)
  {
    texts.push_back(item.second.c_str());
  }
  for (const auto& header : request.headers)
  {
    texts.push_back(header.first.c_str());
  }
  for (const auto& header : request.headers)
  {
    texts.push_back(header.second.c_str());
  }
  // Taken once the array is complete, since growth could move it. In the example above, the query
  // texts start at index 2, the header keys at 4 and the header values at 7. The texts themselves
  // belong to the request and to the local captures, so the record serves only during the
  // handler's call.
  const char** captureTexts = texts.data();
  const char** queryTexts = captureTexts + captures.size();
  const char** headerTexts = queryTexts + 2 * queryCount;

  MorvanePluginHttpRequest record;
  record.method = ConvertMethod(request.method);
  record.captureCount = static_cast<uint32_t>(captures.size());
  // Empty groups are given as null, because the computed pointer would lead to another group's
  // texts or to the end of the array.
  record.captures = captures.empty() ? nullptr : captureTexts;
  record.queryCount = static_cast<uint32_t>(queryCount);
  record.queryKeys = queryCount == 0 ? nullptr : queryTexts;
  record.queryValues = queryCount == 0 ? nullptr : queryTexts + queryCount;
  record.body = request.body.empty() ? nullptr : request.body.data();
  record.bodySize = static_cast<uint32_t>(request.body.size());
  record.headerCount = static_cast<uint32_t>(headerCount);
  record.headerKeys = headerCount == 0 ? nullptr : headerTexts;
  record.headerValues = headerCount == 0 ? nullptr : headerTexts + headerCount;

  // The host's callers read the answer's body through GetBody(): a frame answered as it was
  // read is not copied.
  RestOutput output;
  output.ShareBuffers();
  MorvanePluginErrorCode code;
  try
  {
    code = handler(output.GetHandle(), request.path.c_str(), &record);
  }
  catch (...)
  {
    // A C handler must not throw; one that does is a failing plugin.
    code = Morvane::ErrorCode_Plugin;
  }

  // The code is tested before the answer, so a handler that answered and then returned an error
  // still yields the error.
  if (code != 0)
  {
    answer.SetError(static_cast<Morvane::ErrorCode>(code), request,
                    "The handler of plugin \"" + pluginName + "\" failed");
  }
  else if (!output.IsAnswered())
  {
    answer.SetError(Morvane::ErrorCode_InternalError, request,
                    "The handler of plugin \"" + pluginName + "\" gave no answer");
  }
  else
  {
    answer = std::move(output.GetAnswer());
  }
  // True even when the handler failed: it means that a route matched, not that the request
  // succeeded.
  return true;
}

void PluginRoutes::NotifyChange(MorvanePluginChangeType changeType,
                                MorvanePluginResourceType resourceType,
                                const std::string& resourceId) const
{
  std::vector<ChangeHandler> handlers;
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    // The copy lets a handler register or remove handlers meanwhile; such changes take effect from
    // the next notification.
    handlers = changeHandlers_;
  }

  for (const ChangeHandler& handler : handlers)
  {
    MorvanePluginErrorCode code;
    try
    {
      code = handler.handler(changeType, resourceType, resourceId.c_str());
    }
    catch (...)
    {
      code = Morvane::ErrorCode_Plugin;
    }
    // A failure is only logged, so the remaining handlers are still called.
    if (code != 0)
    {
      LOG(WARNING) << "The change handler of plugin \"" << handler.owner->GetName()
                   << "\" failed with error " << code;
    }
  }
}

size_t PluginRoutes::GetRestHandlerCount() const
{
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return routes_.size();
}

}  // namespace MorvaneStandin
