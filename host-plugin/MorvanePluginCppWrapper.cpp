/*
 * Gives plugin code a C++ layer over the host's single callService entry point, built around one
 * context pointer stored at start-up. Outgoing operations fetch that pointer, fill a record that
 * borrows the caller's strings and make the call. The REST helpers collect the answer in a local
 * MemoryBuffer, then convert it to text or JSON once the resource is known to exist.
 * ChunkedRestCompatibility works the other way: it takes a request from the host, picks a handler
 * by method and turns exceptions back into result codes.
 */
#include "host-plugin/MorvanePluginCppWrapper.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace MorvanePlugins
{
namespace
{
// Borrowed, not owned: ResetGlobalContext() forgets the pointer and frees nothing. It has no lock,
// so it must not change while other threads may be calling the host.
_MorvanePluginContext_t* globalContext_ = nullptr;
// GetPluginName() returns a reference to this string, so a reset also empties what an earlier
// caller still refers to.
std::string pluginName_;

// Tests the pointer itself instead of using GetGlobalContext(), so logging just before a throw
// cannot replace the intended exception with BadSequenceOfCalls. The text travels as a C string,
// so it ends at the first zero byte.
void LogToHost(_MorvanePluginService service, const std::string& message)
{
  if (globalContext_ != nullptr)
  {
    globalContext_->callService(globalContext_, service, message.c_str());
  }
}

bool ReadJsonInternal(Json::Value& target, const void* data, size_t size, bool collectComments)
{
  Json::CharReaderBuilder builder;
  // This setting decides whether comments are stored with the parsed values; comments in the text
  // are accepted in both cases.
  builder.settings_["collectComments"] = collectComments;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());

  // A null pointer with size 0 forms a valid empty range. Empty text is not a JSON document, so it
  // ends in the logged failure below.
  const char* begin = static_cast<const char*>(data);
  std::string errors;
  if (reader->parse(begin, begin + size, &target, &errors))
  {
    return true;
  }
  LogError("Cannot parse JSON: " + errors);
  return false;
}

// The text is completed in a stream before target is assigned, so target keeps its old content if
// writing throws. An empty indentation also makes the writer leave out line breaks.
void WriteJsonInternal(std::string& target, const Json::Value& source, const char* indentation)
{
  Json::StreamWriterBuilder builder;
  builder.settings_["indentation"] = indentation;
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());

  std::ostringstream stream;
  writer->write(source, &stream);
  target = stream.str();
}

// The record only points into the caller's strings, which stay alive for the duration of the call.
void SetPluginProperty(const std::string& pluginName, MorvanePluginProperty property,
                       const std::string& value)
{
  _MorvanePluginContext_t* context = GetGlobalContext();

  _MorvanePluginSetPluginInfo params;
  params.plugin = pluginName.c_str();
  params.property = property;
  params.value = value.c_str();
  context->callService(context, _MorvanePluginService_SetPluginInfo, &params);
}
}  // namespace

void SetGlobalContext(_MorvanePluginContext_t* context)
{
  if (context == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  // Storing the same pointer a second time is refused as well; ResetGlobalContext() has to come in
  // between.
  if (globalContext_ != nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }
  globalContext_ = context;
}

void SetGlobalContext(_MorvanePluginContext_t* context, const char* pluginName)
{
  SetGlobalContext(context);
  // Reached only when the context was accepted, so a refused second call leaves the earlier name
  // in place. A null name becomes empty because a std::string cannot be assigned from a null
  // pointer.
  pluginName_ = (pluginName == nullptr ? "" : pluginName);
}

// From here on the destructor of MorvaneImage no longer returns its image to the host, so images
// that should be given back have to be destroyed or cleared before this call.
void ResetGlobalContext()
{
  globalContext_ = nullptr;
  pluginName_.clear();
}

bool HasGlobalContext()
{
  return globalContext_ != nullptr;
}

_MorvanePluginContext_t* GetGlobalContext()
{
  if (globalContext_ == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }
  return globalContext_;
}

const std::string& GetPluginName()
{
  return pluginName_;
}

void LogError(const std::string& message)
{
  LogToHost(_MorvanePluginService_LogError, message);
}

void LogWarning(const std::string& message)
{
  LogToHost(_MorvanePluginService_LogWarning, message);
}

void LogInfo(const std::string& message)
{
  LogToHost(_MorvanePluginService_LogInfo, message);
}

// Compares numerically, from the most significant part down, and the first part that differs
// decides. Text after the numbers is ignored, so "1.12.3-beta" reads as 1.12.3.
bool CheckMinimalVersion(const char* version, unsigned int major, unsigned int minor,
                         unsigned int revision)
{
  if (version == nullptr)
  {
    return false;
  }
  if (!strcmp(version, "mainline"))
  {
    return true;
  }

  int aa, bb, cc = 0;
  // The width of 4 bounds each number, so the conversion cannot overflow an int. The result is the
  // count of numbers read: "1.12" gives 2 here and falls through to the two-part form.
  if (sscanf(version, "%4d.%4d.%4d", &aa, &bb, &cc) != 3)
  {
    cc = 0;
    if (sscanf(version, "%4d.%4d", &aa, &bb) != 2)
    {
      return false;
    }
  }
  // %4d accepts a sign. Without this test -1 would become a huge unsigned number below and pass as
  // a very recent version.
  if (aa < 0 || bb < 0 || cc < 0)
  {
    return false;
  }

  const unsigned int a = static_cast<unsigned int>(aa);
  const unsigned int b = static_cast<unsigned int>(bb);
  const unsigned int c = static_cast<unsigned int>(cc);
  // With host 1.12.3 and 1.9.7 required, the majors are equal, then 12 > 9 gives true and the
  // revisions are never compared.
  if (a != major)
  {
    return a > major;
  }
  if (b != minor)
  {
    return b > minor;
  }
  return c >= revision;
}

bool CheckMinimalMorvaneVersion(unsigned int major, unsigned int minor, unsigned int revision)
{
  // Tested directly because GetGlobalContext() would throw where this function has to answer
  // false.
  if (globalContext_ == nullptr)
  {
    return false;
  }
  return CheckMinimalVersion(globalContext_->hostVersion, major, minor, revision);
}

void ReportMinimalMorvaneVersion(unsigned int major, unsigned int minor, unsigned int revision)
{
  const _MorvanePluginContext_t* context = GetGlobalContext();
  LogError(std::string("Your version of the Morvane core (") +
           (context->hostVersion == nullptr ? "" : context->hostVersion) +
           ") is too old to run this plugin (version " + std::to_string(major) + "." +
           std::to_string(minor) + "." + std::to_string(revision) + " is required)");
}

bool ReadJson(Json::Value& target, const void* buffer, size_t size)
{
  return ReadJsonInternal(target, buffer, size, true);
}

bool ReadJson(Json::Value& target, const std::string& source)
{
  // An empty source goes in as the empty range described in ReadJsonInternal(), so it logs and
  // gives false.
  return source.empty() ? ReadJsonInternal(target, nullptr, 0, true)
                        : ReadJsonInternal(target, source.data(), source.size(), true);
}

bool ReadJsonWithoutComments(Json::Value& target, const void* buffer, size_t size)
{
  return ReadJsonInternal(target, buffer, size, false);
}

bool ReadJsonWithoutComments(Json::Value& target, const std::string& source)
{
  return source.empty() ? ReadJsonInternal(target, nullptr, 0, false)
                        : ReadJsonInternal(target, source.data(), source.size(), false);
}

void WriteFastJson(std::string& target, const Json::Value& source)
{
  WriteJsonInternal(target, source, "");
}

void WriteStyledJson(std::string& target, const Json::Value& source)
{
  WriteJsonInternal(target, source, "   ");
}

bool RestApiGetString(std::string& result, const std::string& uri, bool applyPlugins)
{
  MemoryBuffer answer;
  if (!answer.RestApiGet(uri, applyPlugins))
  {
    return false;
  }
  // Converted without a size test, unlike the string form of RestApiPost(), so an empty answer
  // replaces the old text here.
  answer.ToString(result);
  return true;
}

bool RestApiGetString(std::string& result, const std::string& uri,
                      const std::map<std::string, std::string>& headers, bool applyPlugins)
{
  MemoryBuffer answer;
  if (!answer.RestApiGet(uri, headers, applyPlugins))
  {
    return false;
  }
  answer.ToString(result);
  return true;
}

namespace
{
// The JSON forms leave their result untouched for an empty answer.
bool ParseAnswer(Json::Value& result, const MemoryBuffer& answer, bool found)
{
  if (found && answer.GetSize() != 0)
  {
    // Bad JSON surfaces as an exception and not as false, which keeps false for a missing resource
    // alone.
    answer.ToJson(result);
  }
  return found;
}
}  // namespace

bool RestApiGet(Json::Value& result, const std::string& uri, bool applyPlugins)
{
  MemoryBuffer answer;
  const bool found = answer.RestApiGet(uri, applyPlugins);
  return ParseAnswer(result, answer, found);
}

bool RestApiGet(Json::Value& result, const std::string& uri,
                const std::map<std::string, std::string>& headers, bool applyPlugins)
{
  // The buffer is local to the call and released on return, also when the request or the parsing
  // throws.
  MemoryBuffer answer;
  const bool found = answer.RestApiGet(uri, headers, applyPlugins);
  return ParseAnswer(result, answer, found);
}

bool RestApiPost(std::string& result, const std::string& uri, const void* body, size_t bodySize,
                 bool applyPlugins)
{
  MemoryBuffer answer;
  if (!answer.RestApiPost(uri, body, bodySize, applyPlugins))
  {
    return false;
  }
  // Skipping the conversion is what lets the caller's previous text survive an empty answer.
  if (answer.GetSize() != 0)
  {
    answer.ToString(result);
  }
  return true;
}

bool RestApiPost(Json::Value& result, const std::string& uri, const void* body, size_t bodySize,
                 bool applyPlugins)
{
  MemoryBuffer answer;
  const bool found = answer.RestApiPost(uri, body, bodySize, applyPlugins);
  return ParseAnswer(result, answer, found);
}

bool RestApiPost(Json::Value& result, const std::string& uri, const Json::Value& body,
                 bool applyPlugins)
{
  MemoryBuffer answer;
  // The JSON value goes to the overload of MemoryBuffer that takes one; apart from that, this form
  // shares the answer handling of the raw-body form.
  const bool found = answer.RestApiPost(uri, body, applyPlugins);
  return ParseAnswer(result, answer, found);
}

bool RestApiPut(Json::Value& result, const std::string& uri, const void* body, size_t bodySize,
                bool applyPlugins)
{
  MemoryBuffer answer;
  const bool found = answer.RestApiPut(uri, body, bodySize, applyPlugins);
  return ParseAnswer(result, answer, found);
}

bool RestApiPut(Json::Value& result, const std::string& uri, const Json::Value& body,
                bool applyPlugins)
{
  MemoryBuffer answer;
  const bool found = answer.RestApiPut(uri, body, applyPlugins);
  return ParseAnswer(result, answer, found);
}

namespace
{
// Result of a service that only reports whether the resource was there.
bool IsFound(MorvanePluginErrorCode code)
{
  // The host's code is matched against the Morvane constants and cast to their type, so the two
  // enumerations must keep the same numbers. A newly added code falls into the default and throws.
  switch (code)
  {
    case Morvane::ErrorCode_Success:
      return true;
    case Morvane::ErrorCode_InexistentItem:
    case Morvane::ErrorCode_UnknownResource:
      return false;
    default:
      throw Morvane::MorvaneException(static_cast<Morvane::ErrorCode>(code));
  }
}
}  // namespace

bool RestApiDelete(const std::string& uri, bool applyPlugins)
{
  _MorvanePluginContext_t* context = GetGlobalContext();
  const _MorvanePluginService service = applyPlugins ? _MorvanePluginService_RestApiDeleteVariant
                                                     : _MorvanePluginService_RestApiDelete;
  // This service takes the URI itself as its parameter, not a record.
  return IsFound(context->callService(context, service, uri.c_str()));
}

bool HttpDelete(const std::string& url, const std::string& username, const std::string& password)
{
  _MorvanePluginContext_t* context = GetGlobalContext();

  _MorvanePluginSendHttpRequest params;
  // No buffer is supplied for an answer body; the outcome is read from the result code alone.
  params.target = nullptr;
  params.method = MorvanePluginHttpMethod_Delete;
  params.url = url.c_str();
  // Null, not an empty string, tells the host that no credential is given.
  params.username = username.empty() ? nullptr : username.c_str();
  params.password = password.empty() ? nullptr : password.c_str();
  params.body = nullptr;
  params.bodySize = 0;
  return IsFound(context->callService(context, _MorvanePluginService_SendHttpRequest, &params));
}

void AnswerString(const std::string& body, const char* mimeType, _MorvanePluginRestOutput_t* output)
{
  _MorvanePluginContext_t* context = GetGlobalContext();

  _MorvanePluginAnswerBuffer params;
  params.output = output;
  params.answer = body.data();
  // Passing the length beside the pointer lets the body contain zero bytes. An oversized body
  // throws here, before the host has been asked to answer.
  params.answerSize = Internals::CheckedBodySize(body.size());
  params.mimeType = mimeType;
  context->callService(context, _MorvanePluginService_AnswerString, &params);
}

void AnswerJson(const Json::Value& value, _MorvanePluginRestOutput_t* output)
{
  // Holds the text until AnswerString() returns, because the record made there points into it.
  std::string body;
  WriteStyledJson(body, value);
  AnswerString(body, "application/json", output);
}

void AnswerHttpError(uint16_t status, _MorvanePluginRestOutput_t* output)
{
  _MorvanePluginContext_t* context = GetGlobalContext();

  _MorvanePluginAnswerHttpError params;
  params.output = output;
  params.status = status;
  context->callService(context, _MorvanePluginService_AnswerHttpError, &params);
}

void AnswerMethodNotAllowed(_MorvanePluginRestOutput_t* output, const char* allowedMethods)
{
  _MorvanePluginContext_t* context = GetGlobalContext();

  _MorvanePluginAnswerMethodNotAllowed params;
  params.output = output;
  params.allowedMethods = allowedMethods;
  context->callService(context, _MorvanePluginService_AnswerMethodNotAllowed, &params);
}

void SetDescription(const std::string& pluginName, const std::string& description)
{
  SetPluginProperty(pluginName, MorvanePluginProperty_Description, description);
}

void SetRootUri(const std::string& pluginName, const std::string& uri)
{
  SetPluginProperty(pluginName, MorvanePluginProperty_RootUri, uri);
}

void ExtendMorvaneExplorer(const std::string& pluginName, const std::string& javascript)
{
  SetPluginProperty(pluginName, MorvanePluginProperty_MorvaneExplorer, javascript);
}

void GetHttpHeaders(std::map<std::string, std::string>& target,
                    const MorvanePluginHttpRequest* request)
{
  target.clear();
  // Keys and values are parallel arrays of headerCount entries. Assigning through the index
  // operator is what makes a repeated name keep its last value.
  for (uint32_t i = 0; i < request->headerCount; i++)
  {
    target[request->headerKeys[i]] = request->headerValues[i];
  }
}

namespace Internals
{
// Serves by its address: ChunkedRestCompatibility() compares handlers with it to see which methods
// are supported. The empty body only makes it a valid function.
void NullRestCallback(_MorvanePluginRestOutput_t*, const char*, const MorvanePluginHttpRequest*) {}

IChunkedRequestReader* NullChunkedRestCallback(const char*, const MorvanePluginHttpRequest*)
{
  return nullptr;
}

namespace
{
void AnswerWithReader(_MorvanePluginRestOutput_t* output, const char* url,
                      const MorvanePluginHttpRequest* request, ChunkedRestCallback factory)
{
  // Takes ownership at once, so the reader is deleted even if reading the body or answering
  // throws.
  const std::unique_ptr<IChunkedRequestReader> reader(factory(url, request));
  if (reader.get() == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_Plugin);
  }
  // Called once even when the body is empty, so a reader has to accept a chunk of size 0.
  reader->AppendBodyChunk(request->body, request->bodySize);
  reader->AnswerRequest(output);
}
}  // namespace

MorvanePluginErrorCode ChunkedRestCompatibility(_MorvanePluginRestOutput_t* output, const char* url,
                                                const MorvanePluginHttpRequest* request,
                                                RestCallback getHandler,
                                                ChunkedRestCallback postHandler,
                                                RestCallback deleteHandler,
                                                ChunkedRestCallback putHandler)
{
  // The whole routing runs inside the guard, including the building of the method list, so that no
  // exception crosses into the host.
  return RunGuarded(
      [&]()
      {
        // Built before the method is examined, since any of the branches below may need it. With
        // only GET and PUT handlers, "GET" goes into the empty string, then PUT adds a comma and
        // its name, giving "GET,PUT".
        std::string allowed;
        const auto allow = [&allowed](const char* method)
        {
          if (!allowed.empty())
          {
            allowed += ",";
          }
          allowed += method;
        };
        if (getHandler != NullRestCallback)
        {
          allow("GET");
        }
        if (postHandler != NullChunkedRestCallback)
        {
          allow("POST");
        }
        if (deleteHandler != NullRestCallback)
        {
          allow("DELETE");
        }
        if (putHandler != NullChunkedRestCallback)
        {
          allow("PUT");
        }

        switch (request->method)
        {
          case MorvanePluginHttpMethod_Get:
          case MorvanePluginHttpMethod_Delete:
          {
            // GET and DELETE share this branch because both handlers have the same type and
            // receive the request as it is.
            const RestCallback handler =
                (request->method == MorvanePluginHttpMethod_Get ? getHandler : deleteHandler);
            if (handler == NullRestCallback)
            {
              AnswerMethodNotAllowed(output, allowed.c_str());
            }
            else
            {
              handler(output, url, request);
            }
            break;
          }

          case MorvanePluginHttpMethod_Post:
          case MorvanePluginHttpMethod_Put:
          {
            // POST and PUT supply a factory instead of a handler; comparing it with the sentinel
            // comes first, because calling the sentinel would give a null reader and end as a
            // plugin error instead of a 405.
            const ChunkedRestCallback factory =
                (request->method == MorvanePluginHttpMethod_Post ? postHandler : putHandler);
            if (factory == NullChunkedRestCallback)
            {
              AnswerMethodNotAllowed(output, allowed.c_str());
            }
            else
            {
              AnswerWithReader(output, url, request, factory);
            }
            break;
          }

          default:
            // Caught by the surrounding guard, which returns it to the host as a result code.
            throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
        }
      });
}

uint32_t CheckedBodySize(size_t size)
{
  // Both sides are widened to 64 bits so the comparison also holds where size_t has 32 bits and
  // the limit cannot be exceeded. A size of 4294967295 passes, while 4294967296 is refused instead
  // of being cut to 0 by the cast.
  if (static_cast<uint64_t>(size) > static_cast<uint64_t>(UINT32_MAX))
  {
    LogError("Cannot handle body size > 4GB");
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }
  return static_cast<uint32_t>(size);
}
}  // namespace Internals

}  // namespace MorvanePlugins
