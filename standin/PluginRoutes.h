#pragma once

#include "host-plugin/MorvanePluginInterface.h"
#include "standin/HttpMessages.h"
#include "standin/RoutePattern.h"

#include <boost/noncopyable.hpp>

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace MorvaneStandin
{

class PluginContext;

// The REST handlers and change handlers that plugins registered. A request
// goes to the first route, in order of registration, whose regular
// expression matches its whole path; the handler receives the captured
// groups in order. Handlers run without any lock of this object held, so
// they may call the host back, on several threads at once.
class PluginRoutes : public boost::noncopyable
{
 public:
  // Throws ParameterOutOfRange when the pattern is not a regular expression.
  void AddRestHandler(const PluginContext& owner, const std::string& pattern,
                      MorvanePluginRestHandler handler);

  void AddChangeHandler(const PluginContext& owner, MorvanePluginChangeHandler handler);

  // Forgets every handler of a plugin (one whose initialisation failed, or
  // that is being unloaded).
  void RemoveOwner(const PluginContext& owner);

  // False, answer untouched, when no route matches the path. Otherwise runs
  // the handler and sets the answer: the one the handler gave; the error of
  // the code it returned (any answer it gave is dropped); or an internal
  // error when it returned success without answering.
  bool Handle(HttpAnswer& answer, const HttpRequest& request) const;

  // Calls every change handler, in order of registration; their results are
  // logged when they are not success.
  void NotifyChange(MorvanePluginChangeType changeType, MorvanePluginResourceType resourceType,
                    const std::string& resourceId) const;

  size_t GetRestHandlerCount() const;

 private:
  struct Route
  {
    const PluginContext* owner;
    std::string pattern;
    std::unique_ptr<const RoutePattern> matcher;
    MorvanePluginRestHandler handler;
  };

  struct ChangeHandler
  {
    const PluginContext* owner;
    MorvanePluginChangeHandler handler;
  };

  mutable std::shared_mutex mutex_;
  std::vector<Route> routes_;
  std::vector<ChangeHandler> changeHandlers_;
};

}  // namespace MorvaneStandin
