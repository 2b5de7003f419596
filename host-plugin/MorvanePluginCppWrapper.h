#pragma once

// The object layer over the host's plugin interface. The host is reached
// only through the context record stored by SetGlobalContext(); without it,
// every operation that calls the host or frees its memory throws
// BadSequenceOfCalls, except the log wrappers (silent) and
// CheckMinimalMorvaneVersion (false). Operations that report a failure of
// their own send the message to the host's error log, then throw.

#include "framework/core/MorvaneException.h"
#include "host-plugin/DicomInstance.h"
#include "host-plugin/IChunkedRequestReader.h"
#include "host-plugin/MemoryBuffer.h"
#include "host-plugin/MorvaneConfiguration.h"
#include "host-plugin/MorvaneImage.h"
#include "host-plugin/MorvanePluginInterface.h"
#include "host-plugin/MorvaneString.h"
#include "host-plugin/PluginHttpHeaders.h"

#include <json/value.h>
#include <stdint.h>
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <map>
#include <string>

namespace MorvanePlugins
{

// ---- The host context. Written once, at start-up, before any handler is
// registered; read without a lock afterwards.

// Stores the context for every later call. A null context throws
// NullPointer (even when one is stored); a context already stored throws
// BadSequenceOfCalls and keeps the first.
void SetGlobalContext(_MorvanePluginContext_t* context);

// As above, then records the plugin's name.
void SetGlobalContext(_MorvanePluginContext_t* context, const char* pluginName);

// Forgets the context and the plugin's name.
void ResetGlobalContext();

bool HasGlobalContext();

// The stored context; none throws BadSequenceOfCalls.
_MorvanePluginContext_t* GetGlobalContext();

// The name given to SetGlobalContext(), or empty.
const std::string& GetPluginName();

// ---- The host's log (services 3, 2 and 1). Without a context they do
// nothing; the host's result is not examined.

void LogError(const std::string& message);
void LogWarning(const std::string& message);
void LogInfo(const std::string& message);

// ---- Versions

// True when version is "mainline", or reads as "%4d.%4d.%4d" or "%4d.%4d"
// (revision 0) without a negative number and is at least
// major.minor.revision. A null version fails.
bool CheckMinimalVersion(const char* version, unsigned int major, unsigned int minor,
                         unsigned int revision);

// CheckMinimalVersion() of the host's version; false without a context.
bool CheckMinimalMorvaneVersion(unsigned int major, unsigned int minor, unsigned int revision);

// Tells the host's error log that its version is below the given one.
// Tests nothing; no context throws BadSequenceOfCalls.
void ReportMinimalMorvaneVersion(unsigned int major, unsigned int minor, unsigned int revision);

// ---- JSON exchanged with the host. Parse failures are sent to the host's
// error log as "Cannot parse JSON: " and the parser's errors.

// Parses size bytes, comments collected; false after logging on failure.
bool ReadJson(Json::Value& target, const void* buffer, size_t size);
bool ReadJson(Json::Value& target, const std::string& source);

// As ReadJson(), with comments not collected.
bool ReadJsonWithoutComments(Json::Value& target, const void* buffer, size_t size);
bool ReadJsonWithoutComments(Json::Value& target, const std::string& source);

// All on one line.
void WriteFastJson(std::string& target, const Json::Value& source);

// Indented by three blanks.
void WriteStyledJson(std::string& target, const Json::Value& source);

// ---- Calls into the host's REST API, in process. Each keeps its buffer
// local, so they may run on several threads at once. A resource the host
// reports missing (7 or 17) gives false with the result untouched; other
// failures throw with the host's code. The last argument selects the
// variant services.

// The answer's bytes (emptied for an empty answer).
bool RestApiGetString(std::string& result, const std::string& uri, bool applyPlugins);
bool RestApiGetString(std::string& result, const std::string& uri,
                      const std::map<std::string, std::string>& headers, bool applyPlugins);

// The answer parsed as JSON; an empty answer leaves result untouched and
// gives true; an unparsable one throws BadFileFormat.
bool RestApiGet(Json::Value& result, const std::string& uri, bool applyPlugins);
bool RestApiGet(Json::Value& result, const std::string& uri,
                const std::map<std::string, std::string>& headers, bool applyPlugins);

// The answer's bytes; an empty answer leaves result untouched.
bool RestApiPost(std::string& result, const std::string& uri, const void* body, size_t bodySize,
                 bool applyPlugins);

// The answer parsed as JSON, as RestApiGet(); JSON bodies are written
// compact.
bool RestApiPost(Json::Value& result, const std::string& uri, const void* body, size_t bodySize,
                 bool applyPlugins);
bool RestApiPost(Json::Value& result, const std::string& uri, const Json::Value& body,
                 bool applyPlugins);
bool RestApiPut(Json::Value& result, const std::string& uri, const void* body, size_t bodySize,
                bool applyPlugins);
bool RestApiPut(Json::Value& result, const std::string& uri, const Json::Value& body,
                bool applyPlugins);

// DELETE (3003, or 3012): true when done, false when missing.
bool RestApiDelete(const std::string& uri, bool applyPlugins);

// ---- Outgoing HTTP through the host

// DELETE sent by the host (18): true when done, false when the remote
// reports it missing (7 or 17); other codes throw. An empty user name or
// password is sent as none.
bool HttpDelete(const std::string& url, const std::string& username, const std::string& password);

// ---- Answers to the request of a REST handler. Each needs a context; the
// host's result is not examined. Bodies of 4 GiB or more are refused with
// InternalError.

void AnswerString(const std::string& body, const char* mimeType,
                  _MorvanePluginRestOutput_t* output);

// The value written indented, as "application/json".
void AnswerJson(const Json::Value& value, _MorvanePluginRestOutput_t* output);

// A bare status, without a body.
void AnswerHttpError(uint16_t status, _MorvanePluginRestOutput_t* output);

// Status 405; allowedMethods is comma-separated ("GET,PUT").
void AnswerMethodNotAllowed(_MorvanePluginRestOutput_t* output, const char* allowedMethods);

// ---- Plugin properties (service 7). Each needs a context; the host's
// result is not examined.

void SetDescription(const std::string& pluginName, const std::string& description);
void SetRootUri(const std::string& pluginName, const std::string& uri);

// Adds a script to the host's web explorer.
void ExtendMorvaneExplorer(const std::string& pluginName, const std::string& javascript);

// ---- Requests

// Empties target, then stores each header of the request under its name,
// letter case unchanged; a name given twice keeps its last value.
void GetHttpHeaders(std::map<std::string, std::string>& target,
                    const MorvanePluginHttpRequest* request);

// A handler of one HTTP method; it fails by throwing.
typedef void (*RestCallback)(_MorvanePluginRestOutput_t* output, const char* url,
                             const MorvanePluginHttpRequest* request);

// Makes the reader of the body of one request; the caller owns the reader.
typedef IChunkedRequestReader* (*ChunkedRestCallback)(const char* url,
                                                      const MorvanePluginHttpRequest* request);

namespace Internals
{
// Runs body and turns what it throws into the host's result: 0 when it
// returns, the code of a MorvaneException, BadFileFormat for a failed
// text-to-number conversion, Plugin for anything else. Logs nothing.
template <typename Body>
MorvanePluginErrorCode RunGuarded(Body body) noexcept
{
  try
  {
    body();
    return MorvanePluginErrorCode_Success;
  }
  catch (const Morvane::MorvaneException& e)
  {
    return static_cast<MorvanePluginErrorCode>(e.GetErrorCode());
  }
  catch (const boost::bad_lexical_cast&)
  {
    return static_cast<MorvanePluginErrorCode>(Morvane::ErrorCode_BadFileFormat);
  }
  catch (...)
  {
    return static_cast<MorvanePluginErrorCode>(Morvane::ErrorCode_Plugin);
  }
}

// The guard through which a REST handler is registered: one instance per
// route, with the shape of MorvanePluginRestHandler. It calls the handler
// with its arguments unchanged; no exception leaves it.
template <RestCallback Callback>
static MorvanePluginErrorCode Protect(_MorvanePluginRestOutput_t* output, const char* url,
                                      const MorvanePluginHttpRequest* request)
{
  return RunGuarded([&]() { Callback(output, url, request); });
}

// Sentinels for a method without a handler in ChunkedRestCompatibility();
// never called by it.
void NullRestCallback(_MorvanePluginRestOutput_t* output, const char* url,
                      const MorvanePluginHttpRequest* request);
IChunkedRequestReader* NullChunkedRestCallback(const char* url,
                                               const MorvanePluginHttpRequest* request);

// Routes a request to the handler of its method, under the guard's rules.
// GET and DELETE call their handler; POST and PUT make a reader, give it the
// whole body in one chunk and let it answer (a null reader is Plugin). A
// method without a handler is answered 405 with the list of the given
// methods, in the order GET, POST, DELETE, PUT; an unknown method is
// InternalError.
MorvanePluginErrorCode ChunkedRestCompatibility(_MorvanePluginRestOutput_t* output, const char* url,
                                                const MorvanePluginHttpRequest* request,
                                                RestCallback getHandler,
                                                ChunkedRestCallback postHandler,
                                                RestCallback deleteHandler,
                                                ChunkedRestCallback putHandler);

// The size of a body that goes into a 32-bit field of a record. A body of
// 4 GiB or more logs "Cannot handle body size > 4GB" and throws
// InternalError.
uint32_t CheckedBodySize(size_t size);
}  // namespace Internals

}  // namespace MorvanePlugins
