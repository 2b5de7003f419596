#pragma once

// The real plugin library, opened with dlopen and started on a stand-in host through a context
// record that notes every service the plugin asks for before handing it on to the host.

#include <boost/noncopyable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/SharedLibrary.h"
#include "host-plugin/MorvanePluginInterface.h"
#include "standin/StandinHost.h"

namespace ViewerTests
{
// One service call of the plugin. text holds what identifies it: the message of a log service,
// the pattern of a route, the value of a property, the URI of a REST call; empty otherwise.
struct ServiceCall
{
  int32_t service;
  int32_t property;  // SetPluginInfo only
  std::string text;
};

// The outcome of calling a route's handler directly.
struct RouteResult
{
  int32_t code = 0;       // what the guard returned
  bool answered = false;  // whether the handler gave an answer
  MorvaneStandin::HttpAnswer answer;
};

typedef std::vector<std::pair<std::string, std::string>> HeaderList;

class PluginHarness : public boost::noncopyable
{
 public:
  // Creates a host with this configuration and initialises the plugin on it; the context
  // record tells the plugin that hostVersion is the host's version. Throws std::runtime_error
  // when the library is open already: its state would carry over from the earlier load.
  explicit PluginHarness(const Json::Value& configuration = Json::Value(Json::objectValue),
                         const std::string& hostVersion = "mainline");

  // Finalises the plugin (when it started), destroys the host, then closes the library.
  ~PluginHarness();

  // What the library's MorvanePluginGetName or MorvanePluginGetVersion returns.
  std::string CallTextEntryPoint(const std::string& name);

  // What MorvanePluginInitialize returned.
  int32_t GetInitializeResult() const { return initializeResult_; }

  // Calls MorvanePluginFinalize, once; the destructor then does not.
  void Finalize();

  MorvaneStandin::Host& GetHost() { return *host_; }

  // Stores every instance of a slide (ViewerSlides.h) in the host and returns its series
  // identifier. The instance identifiers, in the order of the slide's parts and instances, are
  // then given by GetInstanceIds().
  std::string AddSlide(const std::string& name);
  const std::vector<std::string>& GetInstanceIds(const std::string& name) const;

  // A GET through the host, as over HTTP; header names in lower case.
  MorvaneStandin::HttpAnswer Get(const std::string& uri,
                                 const MorvaneStandin::HttpHeaders& headers = {});

  // Runs the handler that the plugin registered under exactly that pattern, with these
  // captures and headers (names as given, in order, repeats allowed). Throws
  // std::invalid_argument when no route has that pattern.
  RouteResult CallRoute(const std::string& pattern, const std::vector<std::string>& captures,
                        const HeaderList& headers = {});

  // Calls the plugin's change callback; throws std::logic_error when none was registered.
  int32_t NotifyChange(int32_t changeType, int32_t resourceType, const std::string& resourceId);

  // Answers the plugin's GET of exactly that URI with this body in place of the host, for
  // documents that the host would never write.
  void OverrideGet(const std::string& uri, const std::string& body);

  std::vector<ServiceCall> GetCalls() const;

  // The texts of the calls of one service, in order.
  std::vector<std::string> GetTexts(int32_t service) const;

  void ClearCalls();

  // Called with each service call of the plugin once it is noted, on the plugin's thread and
  // without the harness's lock, before the call reaches the host; empty to stop. Set it while
  // no route runs.
  void SetObserver(std::function<void(const ServiceCall&)> observer);

  // The value the plugin last set for a property of its own, or empty.
  std::string GetProperty(int32_t property) const;

 private:
  static MorvanePluginErrorCode CallService(_MorvanePluginContext_t* context,
                                            _MorvanePluginService service, const void* params);

  ServiceCall Record(_MorvanePluginService service, const void* params);

  std::unique_ptr<MorvaneStandin::Host> host_;
  _MorvanePluginContext_t* hostContext_;
  _MorvanePluginContext_t record_;
  std::string hostVersion_;
  std::unique_ptr<Morvane::SharedLibrary> library_;
  int32_t initializeResult_;
  bool finalized_;

  mutable std::mutex mutex_;
  std::vector<ServiceCall> calls_;
  std::map<std::string, MorvanePluginRestHandler> routes_;
  MorvanePluginChangeHandler changeHandler_;
  std::function<void(const ServiceCall&)> observer_;
  std::map<std::string, std::vector<std::string>> instanceIds_;
  std::map<std::string, std::string> overrides_;
};

// Whether the plugin library is open in this process.
bool IsPluginLibraryLoaded();
}  // namespace ViewerTests
