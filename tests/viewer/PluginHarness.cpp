/*
 * Loads the plugin library into the test process and stands between it and an in-process host. The
 * constructor hands the plugin a context whose service callback is CallService; from then on each
 * service call with parameters is recorded, shown to the observer, and then kept here, answered
 * from an override or passed on to the host. Tests send requests through the host with Get, or
 * call a registered handler directly with CallRoute. One mutex guards the records, routes,
 * overrides and observer, and it is released before any handler, observer or host code runs.
 */
#include "tests/viewer/PluginHarness.h"

#include <dlfcn.h>

#include <stdexcept>

#include "framework/core/Logging.h"
#include "standin/RestOutput.h"
#include "standin/ServiceDispatcher.h"
#include "tests/viewer/ViewerSlides.h"

namespace ViewerTests
{
namespace
{
typedef int32_t (*InitializeFunction)(_MorvanePluginContext_t*);
typedef void (*FinalizeFunction)();

// The host's own log lines would only clutter the test output.
void SilenceHostLogs()
{
  // The log streams belong to the whole process, so they are set once however many harnesses
  // follow, and the sink is static to outlive them.
  static std::once_flag once;
  static Morvane::Logging::NullStream null;
  std::call_once(once,
                 []()
                 {
                   Morvane::Logging::Initialize();
                   Morvane::Logging::SetErrorWarnInfoLoggingStreams(null, null, null);
                 });
}
}  // namespace

bool IsPluginLibraryLoaded()
{
  // RTLD_NOLOAD gives a handle only if the library is already in the process. That handle adds a
  // reference, which dlclose gives back; otherwise the library would stay loaded after its owner
  // let it go.
  void* handle = dlopen(MORVANE_WSI_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr)
  {
    return false;
  }
  dlclose(handle);
  return true;
}

PluginHarness::PluginHarness(const Json::Value& configuration, const std::string& hostVersion)
    : hostVersion_(hostVersion), initializeResult_(-1), finalized_(false), changeHandler_(nullptr)
{
  // A second load would return the same library with the same global state, so two harnesses
  // cannot live at once.
  if (IsPluginLibraryLoaded())
  {
    throw std::runtime_error("the plugin library is loaded already");
  }
  SilenceHostLogs();

  host_.reset(new MorvaneStandin::Host(configuration));
  hostContext_ = host_->CreateContext("wsi");

  // The context must be complete before the plugin is initialized, as it may call services from
  // within that call. The version points into a member string and so stays valid as long as the
  // harness.
  record_.hostData = this;
  record_.hostVersion = hostVersion_.c_str();
  record_.freeMemory = hostContext_->freeMemory;
  record_.callService = CallService;

  library_.reset(new Morvane::SharedLibrary(MORVANE_WSI_PLUGIN));
  InitializeFunction initialize =
      reinterpret_cast<InitializeFunction>(library_->GetFunction("MorvanePluginInitialize"));
  // Kept instead of thrown, so that a test can examine a failed initialization.
  initializeResult_ = initialize(&record_);
}

// The order matters: finalizing runs plugin code that may still call host services, so the host
// outlives it. The library goes last, because the host was given pointers to handlers inside it.
PluginHarness::~PluginHarness()
{
  host_->Stop();
  Finalize();
  host_.reset();
  library_.reset();
}

std::string PluginHarness::CallTextEntryPoint(const std::string& name)
{
  typedef const char* (*TextFunction)();
  return reinterpret_cast<TextFunction>(library_->GetFunction(name))();
}

void PluginHarness::Finalize()
{
  if (!finalized_)
  {
    // Set first, so that the destructor does not finalize again after an explicit call.
    finalized_ = true;
    reinterpret_cast<FinalizeFunction>(library_->GetFunction("MorvanePluginFinalize"))();
  }
}

std::string PluginHarness::AddSlide(const std::string& name)
{
  std::string series;
  std::vector<std::string>& ids = instanceIds_[name];
  // Adding a slide again starts its list afresh instead of doubling the ids.
  ids.clear();
  for (const MorvaneFixtures::GeneratedSeries& part : GetSlide(name).parts)
  {
    for (const MorvaneFixtures::InstanceRecord& instance : part.instances)
    {
      const MorvaneStandin::StoreStatus status = host_->StoreInstance(instance.bytes);
      if (!series.empty() && status.series != series)
      {
        throw std::logic_error("the parts of slide " + name + " lie in different series");
      }
      series = status.series;
      ids.push_back(status.instance);
    }
  }
  return series;
}

// The ids are in the order of storing. A slide that was never added throws std::out_of_range, and
// adding it again changes the list behind the returned reference.
const std::vector<std::string>& PluginHarness::GetInstanceIds(const std::string& name) const
{
  return instanceIds_.at(name);
}

MorvaneStandin::HttpAnswer PluginHarness::Get(const std::string& uri,
                                              const MorvaneStandin::HttpHeaders& headers)
{
  return host_->Handle(Morvane::HttpMethod_Get, uri, headers);
}

// The pattern is looked up by its exact text and never matched against the captures, so a test can
// pass them as it likes and sees the handler's own return code.
RouteResult PluginHarness::CallRoute(const std::string& pattern,
                                     const std::vector<std::string>& captures,
                                     const HeaderList& headers)
{
  MorvanePluginRestHandler handler = nullptr;
  {
    // Held for the lookup only: the handler calls services, and CallService locks the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = routes_.find(pattern);
    if (found == routes_.end())
    {
      throw std::invalid_argument("no route " + pattern);
    }
    handler = found->second;
  }

  // These arrays point into the caller's strings, which live until the handler returns.
  std::vector<const char*> captureTexts, keys, values;
  for (const std::string& capture : captures)
  {
    captureTexts.push_back(capture.c_str());
  }
  for (const auto& header : headers)
  {
    keys.push_back(header.first.c_str());
    values.push_back(header.second.c_str());
  }

  MorvanePluginHttpRequest request;
  request.method = MorvanePluginHttpMethod_Get;
  request.captureCount = static_cast<uint32_t>(captureTexts.size());
  request.captures = captureTexts.data();
  request.queryCount = 0;
  request.queryKeys = nullptr;
  request.queryValues = nullptr;
  request.body = nullptr;
  request.bodySize = 0;
  request.headerCount = static_cast<uint32_t>(keys.size());
  request.headerKeys = keys.data();
  request.headerValues = values.data();

  MorvaneStandin::RestOutput output;
  RouteResult result;
  result.code = handler(output.GetHandle(), "", &request);
  result.answered = output.IsAnswered();
  result.answer = output.GetAnswer();
  return result;
}

int32_t PluginHarness::NotifyChange(int32_t changeType, int32_t resourceType,
                                    const std::string& resourceId)
{
  MorvanePluginChangeHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = changeHandler_;
  }
  if (handler == nullptr)
  {
    throw std::logic_error("no change callback");
  }
  return handler(static_cast<MorvanePluginChangeType>(changeType),
                 static_cast<MorvanePluginResourceType>(resourceType), resourceId.c_str());
}

std::vector<ServiceCall> PluginHarness::GetCalls() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> PluginHarness::GetTexts(int32_t service) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const ServiceCall& call : calls_)
  {
    if (call.service == service)
    {
      texts.push_back(call.text);
    }
  }
  return texts;
}

void PluginHarness::ClearCalls()
{
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

// The search runs to the end, so the last value set wins. The result is empty if the property was
// not set or ClearCalls came after it.
std::string PluginHarness::GetProperty(int32_t property) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::string value;
  for (const ServiceCall& call : calls_)
  {
    if (call.service == _MorvanePluginService_SetPluginInfo && call.property == property)
    {
      value = call.text;
    }
  }
  return value;
}

// The caller must hold mutex_ and pass parameters that are not null. The text is copied, since the
// plugin's parameters need not outlive the call.
ServiceCall PluginHarness::Record(_MorvanePluginService service, const void* params)
{
  ServiceCall call{service, 0, ""};
  switch (service)
  {
    case _MorvanePluginService_LogInfo:
    case _MorvanePluginService_LogWarning:
    case _MorvanePluginService_LogError:
      call.text = static_cast<const char*>(params);
      break;
    case _MorvanePluginService_SetPluginInfo:
    {
      const auto& info = *static_cast<const _MorvanePluginSetPluginInfo*>(params);
      call.property = info.property;
      call.text = info.value;
      // Marks a value set under another plugin name, so that it cannot equal the one a test
      // expects.
      if (std::string(info.plugin) != "wsi")
      {
        call.text = "(plugin " + std::string(info.plugin) + ") " + call.text;
      }
      break;
    }
    case _MorvanePluginService_RegisterRestHandler:
    {
      const auto& route = *static_cast<const _MorvanePluginRegisterRestHandler*>(params);
      call.text = route.pathRegularExpression;
      routes_[call.text] = route.handler;
      break;
    }
    case _MorvanePluginService_RegisterChangeHandler:
      changeHandler_ = static_cast<const _MorvanePluginRegisterChangeHandler*>(params)->handler;
      break;
    case _MorvanePluginService_RestApiGet:
    case _MorvanePluginService_RestApiGetVariant:
      call.text = static_cast<const _MorvanePluginRestApiGet*>(params)->uri;
      break;
    case _MorvanePluginService_RestApiPost:
    case _MorvanePluginService_RestApiPut:
    case _MorvanePluginService_RestApiPostVariant:
    case _MorvanePluginService_RestApiPutVariant:
      call.text = static_cast<const _MorvanePluginRestApiPostPut*>(params)->uri;
      break;
    case _MorvanePluginService_RestApiGetWithHeaders:
      call.text = static_cast<const _MorvanePluginRestApiGetWithHeaders*>(params)->uri;
      break;
    default:
      break;
  }
  calls_.push_back(call);
  return call;
}

// A call that has already copied the former observer may still run it after this returns, so
// threads using the plugin should be joined first.
void PluginHarness::SetObserver(std::function<void(const ServiceCall&)> observer)
{
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

MorvanePluginErrorCode PluginHarness::CallService(_MorvanePluginContext_t* context,
                                                  _MorvanePluginService service, const void* params)
{
  PluginHarness& harness = *static_cast<PluginHarness*>(context->hostData);
  if (params != nullptr)
  {
    // Copied under the lock and run without it, so that the observer may block or read the
    // records.
    std::function<void(const ServiceCall&)> observer;
    ServiceCall call{};
    {
      std::lock_guard<std::mutex> lock(harness.mutex_);
      call = harness.Record(service, params);
      observer = harness.observer_;
    }
    if (observer)
    {
      observer(call);
    }
  }

  switch (service)
  {
    case _MorvanePluginService_LogInfo:
    case _MorvanePluginService_LogWarning:
    case _MorvanePluginService_LogError:
      return MorvanePluginErrorCode_Success;  // kept here, out of the test output
    case _MorvanePluginService_RestApiGet:
    case _MorvanePluginService_RestApiGetVariant:
    {
      const auto& get = *static_cast<const _MorvanePluginRestApiGet*>(params);
      std::lock_guard<std::mutex> lock(harness.mutex_);
      const auto found = harness.overrides_.find(get.uri);
      if (found != harness.overrides_.end())
      {
        MorvaneStandin::ServiceDispatcher::FillBuffer(*get.target, found->second.data(),
                                                      found->second.size());
        return MorvanePluginErrorCode_Success;
      }
      // Leaves the block and so frees the mutex before the host is called, which may run a plugin
      // handler that calls services itself.
      break;
    }
    default:
      break;
  }
  // The host gets its own context back, not the one the plugin holds.
  return harness.hostContext_->callService(harness.hostContext_, service, params);
}

// Applies to the plugin's plain GET calls with exactly this URI; a test's own Get still reaches
// the host.
void PluginHarness::OverrideGet(const std::string& uri, const std::string& body)
{
  std::lock_guard<std::mutex> lock(mutex_);
  overrides_[uri] = body;
}
}  // namespace ViewerTests
