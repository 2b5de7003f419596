#pragma once

#include "host-plugin/MorvanePluginInterface.h"
#include "standin/DicomStore.h"
#include "standin/ExplorerPage.h"
#include "standin/HttpMessages.h"
#include "standin/HttpServer.h"
#include "standin/PluginContext.h"
#include "standin/PluginLibrary.h"
#include "standin/PluginRoutes.h"
#include "standin/RestResources.h"
#include "standin/ServiceDispatcher.h"
#include "standin/StandinConfiguration.h"

#include <json/value.h>
#include <boost/noncopyable.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace MorvaneStandin
{

// What storing one instance gave: its identifier and those of its parents.
struct StoreStatus
{
  bool alreadyStored = false;  // an instance with the same UIDs was there: nothing changed
  std::string patient;
  std::string study;
  std::string series;
  std::string instance;

  // The answer of an upload: "ID", "Path", "Status" ("Success" or
  // "AlreadyStored"), "ParentSeries", "ParentStudy", "ParentPatient".
  Json::Value ToJson() const;
};

// The stand-in host: a DICOM store with the REST API that plugins read, the
// plugins it loads, the services it serves them and the HTTP server. Usable
// in process: requests run through Handle() exactly as over HTTP, and
// CreateContext() gives a context record to call the services with.
class Host : public boost::noncopyable
{
 public:
  // configuration: the whole configuration file (see StandinConfiguration),
  // which plugins also read. Nothing is imported or loaded yet.
  explicit Host(const StandinConfiguration& configuration);
  explicit Host(const Json::Value& configuration);

  // Stops HTTP, finalises the plugins, then closes their libraries.
  ~Host();

  const StandinConfiguration& GetConfiguration() const { return configuration_; }

  const DicomStore& GetStore() const { return store_; }

  // Stores every file below the folder (recursively, in name order). A file
  // that is not a DICOM instance is skipped with one log line naming it.
  // Returns the number of instances newly stored. Throws InexistentFile when
  // the folder does not exist.
  size_t ImportFolder(const std::string& path);

  // ImportFolder() on each configured "DicomFolder".
  size_t ImportConfiguredFolders();

  // Stores one DICOM file given by its bytes (kept in memory) and notifies
  // the change handlers with "new child instance" for its series, study and
  // patient. Throws BadFileFormat, storing nothing, when the bytes are not a
  // DICOM instance. A file already stored changes nothing and notifies no
  // one (alreadyStored is set).
  StoreStatus StoreInstance(const void* data, size_t size);
  StoreStatus StoreInstance(const std::string& content)
  {
    return StoreInstance(content.data(), content.size());
  }
  // The same, taking the bytes over (content is left empty).
  StoreStatus StoreInstance(std::string&& content);

  // Loads a plugin library: checks its four entry points, hands it a
  // context record and initialises it. Throws SharedLibrary with a clear
  // message when the library cannot be opened, lacks an entry point, names
  // a plugin already loaded or its initialisation returns non-zero (what it
  // registered is then dropped). Returns the plugin's name.
  std::string LoadPlugin(const std::string& path);

  // LoadPlugin() on each configured "Plugins" entry.
  void LoadConfiguredPlugins();

  // Finalises every initialised plugin, last loaded first, and drops its
  // routes and change handlers. The libraries stay open until destruction.
  void FinalizePlugins();

  std::vector<std::string> GetPluginNames() const;

  // The description a plugin set, or empty; false for an unknown plugin.
  bool LookupPluginDescription(std::string& description, const std::string& name) const;

  // The explorer scripts of the plugins, in order of loading.
  std::string GetExplorerScripts() const;

  // A context record for an in-process caller that acts as a plugin of that
  // name; it lives as long as the host.
  _MorvanePluginContext_t* CreateContext(const std::string& name);

  // Runs a request as over HTTP: the plugins' routes first, then the
  // explorer and the host's own resources. headers: names in lower case.
  HttpAnswer Handle(Morvane::HttpMethod method, const std::string& uri,
                    const HttpHeaders& headers = HttpHeaders(),
                    const std::string& body = std::string());

  // Answers a request as the HTTP server does once it has read it and parsed
  // its uri: the plugins' routes first, then the explorer and the host's own
  // resources.
  void Serve(HttpAnswer& answer, const HttpRequest& request) { Route(answer, request, true); }

  // Serves HTTP on the configured address and port (0: an ephemeral port,
  // see GetHttpPort()). Throws HttpPortInUse when the port cannot be bound.
  void StartHttp();

  // Stops serving HTTP; the store and the plugins stay.
  void Stop();

  uint16_t GetHttpPort() const { return http_.GetPort(); }

 private:
  struct LoadedPlugin
  {
    std::unique_ptr<PluginContext> context;
    std::unique_ptr<PluginLibrary> library;
  };

  // The routing shared by HTTP, Handle() and the in-process REST API.
  void Route(HttpAnswer& answer, const HttpRequest& request, bool applyPlugins);

  StoreStatus Store(std::unique_ptr<StoredFile> file);

  StandinConfiguration configuration_;
  DicomStore store_;
  PluginRoutes routes_;
  ServiceDispatcher dispatcher_;
  RestResources resources_;
  ExplorerPage explorer_;
  HttpServer http_;

  mutable std::mutex pluginsMutex_;
  std::vector<std::unique_ptr<PluginContext>> contexts_;  // of in-process callers
  std::vector<LoadedPlugin> plugins_;                     // destroyed first: closes libraries
};

}  // namespace MorvaneStandin
