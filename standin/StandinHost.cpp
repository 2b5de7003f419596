/*
 * Ties the parts of the server together: it takes DICOM files into store_, loads and finalizes
 * plugins, and answers requests by offering them in turn to the plugins' routes, the explorer and
 * the resources. Handle and the REST callback given to the dispatcher both end in Route, while
 * uploads and folder imports both end in Store. The lists of plugins and contexts are guarded by
 * pluginsMutex_, which is not held while a plugin is initialized or finalized. Loading plugins,
 * importing folders and starting HTTP are separate steps, left to the caller to order.
 */
#include "standin/StandinHost.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "standin/FrameRenderer.h"

#include <boost/filesystem.hpp>

#include <algorithm>

namespace MorvaneStandin
{

Json::Value StoreStatus::ToJson() const
{
  Json::Value result(Json::objectValue);
  result["ID"] = instance;
  result["Path"] = "/instances/" + instance;
  result["Status"] = alreadyStored ? "AlreadyStored" : "Success";
  result["ParentSeries"] = series;
  result["ParentStudy"] = study;
  result["ParentPatient"] = patient;
  return result;
}

// The dispatcher is given the member configuration_ and not the parameter, because it keeps a
// reference to it, as it does to routes_ and store_. The callbacks capture this, so they are valid
// only as long as this Host stays at its address.
Host::Host(const StandinConfiguration& configuration)
    : configuration_(configuration),
      dispatcher_(configuration_, routes_, store_,
                  [this](HttpAnswer& answer, const HttpRequest& request, bool applyPlugins)
                  { Route(answer, request, applyPlugins); }),
      resources_(store_,
                 [this](const HttpRequest& request)
                 {
                   // An upload received over HTTP is kept as it came, without a copy.
                   return (request.ownedBody != nullptr
                               ? StoreInstance(std::move(*request.ownedBody))
                               : StoreInstance(request.body.data(), request.body.size()))
                       .ToJson();
                 }),
      explorer_(configuration_.GetJQueryPath(), [this]() { return GetExplorerScripts(); }),
      http_([this](HttpAnswer& answer, const HttpRequest& request) { Serve(answer, request); },
            configuration_.GetHttpThreads())
{
  FrameRenderer::RegisterCodecs();
}

Host::Host(const Json::Value& configuration) : Host(StandinConfiguration(configuration)) {}

Host::~Host()
{
  // The server is stopped before the plugins are finalized, so that requests over HTTP are not
  // served by plugins that are being shut down.
  Stop();
  FinalizePlugins();
}

// Returns how many instances were new to the store: a folder of three files, one of them stored
// already and one refused by the parser, gives 1. A refused file is logged and does not end the
// import, but a path that is not a folder throws.
size_t Host::ImportFolder(const std::string& path)
{
  namespace fs = boost::filesystem;

  boost::system::error_code error;
  if (!fs::is_directory(path, error))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InexistentFile, "Not a folder: " + path,
                                    false);
  }

  std::vector<std::string> files;
  for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
       it.increment(error))
  {
    if (fs::is_regular_file(it->status()))
    {
      files.push_back(it->path().string());
    }
  }
  // Directory iteration has no defined order. Sorting makes imports repeatable, which matters
  // because the first instance of a study settles the patient that Store reports for it.
  std::sort(files.begin(), files.end());

  size_t stored = 0;
  for (const std::string& file : files)
  {
    try
    {
      if (!Store(StoredFile::OpenPath(file)).alreadyStored)
      {
        stored++;
      }
    }
    catch (Morvane::MorvaneException& e)
    {
      LOG(WARNING) << "Skipping " << file << ": " << e.What()
                   << (e.HasDetails() ? std::string(" (") + e.GetDetails() + ")" : "");
    }
  }

  LOG(INFO) << "Imported " << stored << " instances from " << path;
  return stored;
}

size_t Host::ImportConfiguredFolders()
{
  size_t stored = 0;
  // An exception from ImportFolder is not caught here, so a configured path that is not a folder
  // ends the import and leaves the folders after it unread.
  for (const std::string& folder : configuration_.GetDicomFolders())
  {
    stored += ImportFolder(folder);
  }
  return stored;
}

StoreStatus Host::StoreInstance(const void* data, size_t size)
{
  return StoreInstance(std::string(static_cast<const char*>(data), size));
}

StoreStatus Host::StoreInstance(std::string&& content)
{
  return Store(StoredFile::FromMemory(content));
}

StoreStatus Host::Store(std::unique_ptr<StoredFile> file)
{
  std::shared_ptr<StoredInstance> instance = StoredInstance::Parse(std::move(file));

  StoreStatus status;
  status.instance = instance->GetId(Morvane::ResourceType_Instance);
  status.series = instance->GetId(Morvane::ResourceType_Series);
  status.study = instance->GetId(Morvane::ResourceType_Study);
  // Add returns true for a new instance, hence the negation. It comes before LookupParent, so that
  // the study of a first instance can already be found in the store.
  status.alreadyStored = !store_.Add(instance);
  // A study stored earlier keeps the patient it was stored with.
  if (!store_.LookupParent(status.patient, Morvane::ResourceType_Study, status.study))
  {
    status.patient = instance->GetId(Morvane::ResourceType_Patient);
  }

  // Handlers are told after Add, when the instance is in the store, and from the series up to the
  // patient. Storing the same instance again announces nothing. The patient announced is the one
  // looked up above, which may differ from the one in the file.
  if (!status.alreadyStored)
  {
    routes_.NotifyChange(MorvanePluginChangeType_NewChildInstance, MorvanePluginResourceType_Series,
                         status.series);
    routes_.NotifyChange(MorvanePluginChangeType_NewChildInstance, MorvanePluginResourceType_Study,
                         status.study);
    routes_.NotifyChange(MorvanePluginChangeType_NewChildInstance,
                         MorvanePluginResourceType_Patient, status.patient);
  }
  return status;
}

std::string Host::LoadPlugin(const std::string& path)
{
  std::unique_ptr<PluginLibrary> library(new PluginLibrary(path));

  {
    // The lock covers just the search for a duplicate name and is released before Initialize. The
    // mutex is not recursive, so a plugin that came back to a method such as GetPluginNames while
    // initializing would otherwise block on its own thread.
    std::lock_guard<std::mutex> lock(pluginsMutex_);
    for (const LoadedPlugin& plugin : plugins_)
    {
      if (plugin.context->GetName() == library->GetName())
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_SharedLibrary,
                                        "Cannot load the plugin " + path + ": a plugin named \"" +
                                            library->GetName() + "\" is loaded already",
                                        false);
      }
    }
  }

  // Declared after library, so that when Initialize throws, the context is destroyed before the
  // library object.
  std::unique_ptr<PluginContext> context(new PluginContext(dispatcher_, library->GetName()));
  try
  {
    library->Initialize(context->GetRecord());
  }
  catch (Morvane::MorvaneException&)
  {
    // Nothing of a refused plugin may be called once its library is closed.
    routes_.RemoveOwner(*context);
    // The plugin has not been added to plugins_ yet, so its name stays free for a later attempt.
    throw;
  }

  const std::string name = library->GetName();
  LOG(WARNING) << "Loaded plugin \"" << name << "\" (version " << library->GetVersion() << ") from "
               << path;

  std::lock_guard<std::mutex> lock(pluginsMutex_);
  plugins_.push_back(LoadedPlugin{std::move(context), std::move(library)});
  return name;
}

void Host::LoadConfiguredPlugins()
{
  // Plugins load in the order of the list. The first failure reaches the caller, with the earlier
  // plugins still loaded and the later ones not tried.
  for (const std::string& path : configuration_.GetPlugins())
  {
    LoadPlugin(path);
  }
}

void Host::FinalizePlugins()
{
  // Pointers are gathered under the lock and used after it is released, so that plugin code can
  // call back into methods that take it. They point at the entries of plugins_, which must stay in
  // place until the loop below ends.
  std::vector<LoadedPlugin*> plugins;
  {
    std::lock_guard<std::mutex> lock(pluginsMutex_);
    for (LoadedPlugin& plugin : plugins_)
    {
      plugins.push_back(&plugin);
    }
  }

  // Last loaded, first finalized: plugins A, B, C end as C, B, A. The entries stay in plugins_, so
  // GetPluginNames still lists them afterwards.
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it)
  {
    if ((*it)->library->IsInitialized())
    {
      // The routes go first, so that no new request is led to a plugin that is finalizing.
      routes_.RemoveOwner(*(*it)->context);
      (*it)->library->Finalize();
      LOG(WARNING) << "Finalized plugin \"" << (*it)->context->GetName() << "\"";
    }
  }
}

std::vector<std::string> Host::GetPluginNames() const
{
  std::lock_guard<std::mutex> lock(pluginsMutex_);
  std::vector<std::string> names;
  for (const LoadedPlugin& plugin : plugins_)
  {
    names.push_back(plugin.context->GetName());
  }
  return names;
}

// When no plugin has this name, the result is false and description is left as it was.
bool Host::LookupPluginDescription(std::string& description, const std::string& name) const
{
  std::lock_guard<std::mutex> lock(pluginsMutex_);
  for (const LoadedPlugin& plugin : plugins_)
  {
    if (plugin.context->GetName() == name)
    {
      description = plugin.context->GetDescription();
      return true;
    }
  }
  return false;
}

std::string Host::GetExplorerScripts() const
{
  std::lock_guard<std::mutex> lock(pluginsMutex_);
  std::string scripts;
  for (const LoadedPlugin& plugin : plugins_)
  {
    const std::string script = plugin.context->GetExplorerScript();
    if (!script.empty())
    {
      // The newline after the script keeps the next plugin's heading off its last line, even when
      // the script does not end with one.
      scripts += "// Plugin \"" + plugin.context->GetName() + "\"\n" + script + "\n";
    }
  }
  return scripts;
}

// Makes a context with no library behind it. contexts_ owns it, so the caller must not free the
// record; moving the unique_ptr does not move the context, and the pointer taken before stays
// good. It is not in plugins_, so GetPluginNames and FinalizePlugins pass it by.
_MorvanePluginContext_t* Host::CreateContext(const std::string& name)
{
  std::unique_ptr<PluginContext> context(new PluginContext(dispatcher_, name));
  _MorvanePluginContext_t* record = context->GetRecord();
  std::lock_guard<std::mutex> lock(pluginsMutex_);
  contexts_.push_back(std::move(context));
  return record;
}

HttpAnswer Host::Handle(Morvane::HttpMethod method, const std::string& uri,
                        const HttpHeaders& headers, const std::string& body)
{
  HttpRequest request;
  request.method = method;
  request.uri = uri;
  request.headers = headers;
  request.body = body;

  HttpAnswer answer;
  // ParseUri has to succeed before routing; a malformed URI is answered here and reaches no
  // handler.
  if (!request.ParseUri())
  {
    answer.SetError(Morvane::ErrorCode_UriSyntax, request, "Malformed URI");
  }
  else
  {
    Route(answer, request, true);
  }
  answer.CopySharedBody();
  return answer;
}

void Host::Route(HttpAnswer& answer, const HttpRequest& request, bool applyPlugins)
{
  try
  {
    // The first handler to return true ends the search, so a plugin can take over a URI that the
    // explorer or the resources also serve. With applyPlugins false the plugins' routes are
    // skipped, and a plugin can reach the built-in answer behind its own route.
    if ((applyPlugins && routes_.Handle(answer, request)) || explorer_.Handle(answer, request) ||
        resources_.Handle(answer, request))
    {
      return;
    }
    answer.SetError(Morvane::ErrorCode_UnknownResource, request, "");
  }
  catch (Morvane::MorvaneException& e)
  {
    answer.SetError(e, request);
  }
  catch (std::exception& e)
  {
    // Standard exceptions become an internal error, so that a failing handler still gives its
    // caller an answer. MorvaneException is caught before this to keep its own error code.
    answer.SetError(Morvane::ErrorCode_InternalError, request, e.what());
  }
}

void Host::StartHttp()
{
  http_.Start(configuration_.GetHttpBindAddress(), configuration_.GetHttpPort());
  // The port is asked of the server because a configured 0 means an ephemeral port, known only
  // once it has started.
  LOG(WARNING) << "HTTP server listening on " << configuration_.GetHttpBindAddress() << ":"
               << http_.GetPort();
}

void Host::Stop()
{
  http_.Stop();
}

}  // namespace MorvaneStandin
