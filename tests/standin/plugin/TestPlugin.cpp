// A plugin built only for the stand-in host's tests. It is loaded with dlopen like any plugin and
// uses nothing but the C interface:
//   GET|POST /test/echo/([a-z]+)/([0-9]+)   the request as the plugin received it, as JSON
//   GET  /test/series/([0-9a-f-]+)/count    the series' instance count, read from the REST API
//   GET  /test/frames/([0-9a-f-]+)/([0-9]+) a raw frame, read from the REST API
//   PUT  /test/metadata/([0-9a-f-]+)        the body stored as metadata "9999" and read back
//   GET  /test/changes                      the changes the host notified, as JSON
//   GET  /test/fail                         returns BadFileFormat (15) without answering
// Built three times: as is; with TEST_PLUGIN_REFUSE, whose initialisation registers everything and
// then fails; and with TEST_PLUGIN_NO_VERSION, which lacks an entry point.
// On finalisation it writes "finalized" into the file named by STANDIN_TEST_PLUGIN_MARKER.

#include "host-plugin/MorvanePluginInterface.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

// Initialisation keeps the host's context and uses it to register the routes, the change handler
// and two properties; after that the host drives the code through those callbacks. A route handler
// takes its data from the request, from a REST call back into the host or from the recorded
// changes, and sends it with Answer. Its return value is the error code, where 0 means success.
// The change callback and the route that lists the changes share one JSON array under a mutex. C
// linkage keeps the entry points' names unmangled, so that they can be looked up by name.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

// Set by MorvanePluginInitialize before anything else. The helpers below use it without checking
// for null, so none of them may run earlier.
_MorvanePluginContext_t* context_ = nullptr;
std::mutex changesMutex_;
// Guarded by changesMutex_. It starts as an array, so that without any change the route answers an
// empty list and not null.
Json::Value changes_(Json::arrayValue);

// The body travels as pointer and length, so it may hold zero bytes, as raw frames do. The length
// has 32 bits, which limits a body to less than 4 GiB.
void Answer(_MorvanePluginRestOutput_t* output, const std::string& body, const char* mimeType)
{
  _MorvanePluginAnswerBuffer record;
  record.output = output;
  record.answer = body.data();
  record.answerSize = static_cast<uint32_t>(body.size());
  record.mimeType = mimeType;
  context_->callService(context_, _MorvanePluginService_AnswerString, &record);
}

void AnswerJson(_MorvanePluginRestOutput_t* output, const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  Answer(output, Json::writeString(builder, value), "application/json");
}

// A call of the host's REST API; the answer's bytes go to body.
MorvanePluginErrorCode CallRestApi(std::string& body, _MorvanePluginService service,
                                   const std::string& uri, const std::string& sent)
{
  // Starts empty, so that a call which fails without filling it leaves a size of 0 and not a
  // random one.
  MorvanePluginMemoryBuffer buffer = {nullptr, 0};
  MorvanePluginErrorCode code;
  if (service == _MorvanePluginService_RestApiGet)
  {
    // A GET carries no body, so "sent" is ignored here. The other branch serves POST and PUT,
    // which share one record type, and the service number tells them apart.
    _MorvanePluginRestApiGet record = {&buffer, uri.c_str()};
    code = context_->callService(context_, service, &record);
  }
  else
  {
    _MorvanePluginRestApiPostPut record = {&buffer, uri.c_str(), sent.data(),
                                           static_cast<uint32_t>(sent.size())};
    code = context_->callService(context_, service, &record);
  }
  // The bytes are copied before the buffer goes back to the host. This runs after a failed call
  // too, so callers must look at the code before they use body.
  body.assign(static_cast<const char*>(buffer.data), buffer.size);
  context_->freeMemory(buffer.data);
  return code;
}

MorvanePluginErrorCode ServeEcho(_MorvanePluginRestOutput_t* output, const char* url,
                                 const MorvanePluginHttpRequest* request)
{
  Json::Value echo(Json::objectValue);
  echo["url"] = url;
  echo["method"] = static_cast<int>(request->method);
  echo["captures"] = Json::arrayValue;
  // The captures keep the order of the pattern's groups: /test/echo/abc/42 gives ["abc", "42"].
  for (uint32_t i = 0; i < request->captureCount; i++)
  {
    echo["captures"].append(request->captures[i]);
  }
  echo["query"] = Json::objectValue;
  for (uint32_t i = 0; i < request->queryCount; i++)
  {
    // A key that comes twice keeps its last value, since the JSON object holds one entry per key.
    // The headers below behave the same way.
    echo["query"][request->queryKeys[i]] = request->queryValues[i];
  }
  echo["headers"] = Json::objectValue;
  for (uint32_t i = 0; i < request->headerCount; i++)
  {
    echo["headers"][request->headerKeys[i]] = request->headerValues[i];
  }
  echo["body"] = std::string(static_cast<const char*>(request->body), request->bodySize);
  AnswerJson(output, echo);
  return 0;
}

MorvanePluginErrorCode ServeSeriesCount(_MorvanePluginRestOutput_t* output, const char*,
                                        const MorvanePluginHttpRequest* request)
{
  std::string body;
  MorvanePluginErrorCode code = CallRestApi(body, _MorvanePluginService_RestApiGet,
                                            std::string("/series/") + request->captures[0], "");
  // The host's own code goes back unchanged and nothing is answered, so a test can see which error
  // the REST call gave.
  if (code != 0)
  {
    return code;
  }
  Json::Value series;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The order of the two conditions matters: "Instances" is looked up only in a text that was
  // parsed. Parse messages are dropped, as the caller learns just the code.
  if (!reader->parse(body.data(), body.data() + body.size(), &series, nullptr) ||
      !series["Instances"].isArray())
  {
    return 9;  // NetworkProtocol: the host answered something else than a series
  }
  Json::Value answer(Json::objectValue);
  answer["instances"] = series["Instances"].size();
  AnswerJson(output, answer);
  return 0;
}

MorvanePluginErrorCode ServeFrame(_MorvanePluginRestOutput_t* output, const char*,
                                  const MorvanePluginHttpRequest* request)
{
  std::string body;
  MorvanePluginErrorCode code = CallRestApi(body, _MorvanePluginService_RestApiGet,
                                            std::string("/instances/") + request->captures[0] +
                                                "/frames/" + request->captures[1] + "/raw",
                                            "");
  // Frame bytes are sent only after a successful read; otherwise the code alone is returned.
  if (code == 0)
  {
    Answer(output, body, "application/octet-stream");
  }
  return code;
}

MorvanePluginErrorCode ServeMetadata(_MorvanePluginRestOutput_t* output, const char*,
                                     const MorvanePluginHttpRequest* request)
{
  const std::string uri = std::string("/instances/") + request->captures[0] + "/metadata/9999";
  const std::string value(static_cast<const char*>(request->body), request->bodySize);
  std::string ignored, stored;
  // What the host answers to the PUT is dropped. The answer comes from the GET on the same path,
  // so it shows what the host stored and does not merely echo the request.
  MorvanePluginErrorCode code = CallRestApi(ignored, _MorvanePluginService_RestApiPut, uri, value);
  if (code == 0)
  {
    // Skipped when the PUT failed, so that the PUT's code is the one returned.
    code = CallRestApi(stored, _MorvanePluginService_RestApiGet, uri, "");
  }
  if (code == 0)
  {
    Answer(output, stored, "text/plain");
  }
  return code;
}

MorvanePluginErrorCode ServeChanges(_MorvanePluginRestOutput_t* output, const char*,
                                    const MorvanePluginHttpRequest*)
{
  Json::Value copy;
  {
    // The lock covers just the copy. Answering calls into the host, and a change notified
    // meanwhile must not have to wait for that.
    std::lock_guard<std::mutex> lock(changesMutex_);
    copy = changes_;
  }
  AnswerJson(output, copy);
  return 0;
}

MorvanePluginErrorCode ServeFailure(_MorvanePluginRestOutput_t*, const char*,
                                    const MorvanePluginHttpRequest*)
{
  return 15;
}

MorvanePluginErrorCode OnChange(MorvanePluginChangeType changeType,
                                MorvanePluginResourceType resourceType, const char* resourceId)
{
  Json::Value change(Json::objectValue);
  change["type"] = static_cast<int>(changeType);
  change["resource"] = static_cast<int>(resourceType);
  change["id"] = resourceId;
  // Taken after the entry is complete, so the lock is held only for the append.
  std::lock_guard<std::mutex> lock(changesMutex_);
  changes_.append(change);
  return 0;
}

void RegisterRoute(const char* pattern, MorvanePluginRestHandler handler)
{
  // The record lives on the stack and is gone after the call; the patterns and handlers passed in
  // are literals and plain functions, which stay valid while the plugin is loaded.
  _MorvanePluginRegisterRestHandler record = {pattern, handler};
  context_->callService(context_, _MorvanePluginService_RegisterRestHandler, &record);
}

void SetProperty(MorvanePluginProperty property, const char* value)
{
  _MorvanePluginSetPluginInfo record = {"standin-test", property, value};
  context_->callService(context_, _MorvanePluginService_SetPluginInfo, &record);
}

}  // namespace

EXPORT int32_t MorvanePluginInitialize(_MorvanePluginContext_t* context)
{
  // Has to come first, since the log call and both registration helpers go through context_.
  context_ = context;
  context_->callService(context_, _MorvanePluginService_LogWarning, "Test plugin starting");

  RegisterRoute("/test/echo/([a-z]+)/([0-9]+)", ServeEcho);
  RegisterRoute("/test/series/([0-9a-f-]+)/count", ServeSeriesCount);
  RegisterRoute("/test/frames/([0-9a-f-]+)/([0-9]+)", ServeFrame);
  RegisterRoute("/test/metadata/([0-9a-f-]+)", ServeMetadata);
  RegisterRoute("/test/changes", ServeChanges);
  RegisterRoute("/test/fail", ServeFailure);

  _MorvanePluginRegisterChangeHandler change = {OnChange};
  context_->callService(context_, _MorvanePluginService_RegisterChangeHandler, &change);

  SetProperty(MorvanePluginProperty_Description, "Test plugin of the stand-in host");
  SetProperty(MorvanePluginProperty_MorvaneExplorer, "window.standinTestPlugin = true;");
#ifdef TEST_PLUGIN_REFUSE
  // The routes, the change handler and the properties are registered by now, so the host already
  // holds them when it learns of the failure.
  return -1;
#else
  return 0;
#endif
}

EXPORT void MorvanePluginFinalize()
{
  // Without the variable nothing is written. Mode "w" replaces an older marker, and a file that
  // cannot be opened is passed over silently.
  const char* marker = getenv("STANDIN_TEST_PLUGIN_MARKER");
  if (marker != nullptr)
  {
    FILE* file = fopen(marker, "w");
    if (file != nullptr)
    {
      fputs("finalized", file);
      fclose(file);
    }
  }
}

EXPORT const char* MorvanePluginGetName()
{
#ifdef TEST_PLUGIN_REFUSE
  return "standin-test-refuse";
#else
  return "standin-test";
#endif
}

#ifndef TEST_PLUGIN_NO_VERSION
EXPORT const char* MorvanePluginGetVersion()
{
  return "1.2.3";
}
#endif
