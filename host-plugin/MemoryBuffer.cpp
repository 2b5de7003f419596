/*
 * Moves bytes between the plugin and the host: a request packs borrowed pointers into a parameter
 * record, the host writes its answer straight into buffer_, and the returned code is judged by
 * Check() or CheckHttp(). Requests that fill the buffer call Clear() first, because the host
 * overwrites the record and the address of the earlier block would be lost. Ownership moves by
 * copying the record and blanking its source, so that one side alone frees the block.
 * DicomToJson() runs the other way: the held bytes are its input and the answer is a text.
 */
#include "host-plugin/MemoryBuffer.h"

#include "host-plugin/MorvanePluginCppWrapper.h"

#include <utility>

namespace MorvanePlugins
{
namespace
{
// The host reads the buffer record at the address of the wrapper.
static_assert(sizeof(MemoryBuffer) == sizeof(MorvanePluginMemoryBuffer),
              "a buffer holds one host record and nothing else");

// Forgets the block without freeing it, so the caller must already have freed it, copied the
// record elsewhere, or decided that the block is not ours.
void Empty(MorvanePluginMemoryBuffer& buffer)
{
  buffer.data = nullptr;
  buffer.size = 0;
}

// Returns the host's code unjudged, because callers differ: some treat a missing resource as a
// plain false, others as an error.
MorvanePluginErrorCode CallService(_MorvanePluginService service, const void* params)
{
  _MorvanePluginContext_t* context = GetGlobalContext();
  return context->callService(context, service, params);
}
}  // namespace

// The record is a plain host structure with no constructor of its own; left unset, its stray
// pointer would be passed to freeMemory() by the first Clear() or by the destructor.
MemoryBuffer::MemoryBuffer()
{
  Empty(buffer_);
}

MemoryBuffer::~MemoryBuffer()
{
  // The context is tested before it is fetched, since GetGlobalContext() throws without one and an
  // exception leaving a destructor ends the program.
  if (buffer_.data != nullptr && HasGlobalContext())
  {
    GetGlobalContext()->freeMemory(buffer_.data);
  }
}

void MemoryBuffer::Clear()
{
  if (buffer_.data != nullptr)
  {
    GetGlobalContext()->freeMemory(buffer_.data);
    // Blanking the record after the free keeps the destructor, or a second Clear(), from freeing
    // the same block again.
    Empty(buffer_);
  }
}

void MemoryBuffer::Assign(MorvanePluginMemoryBuffer& other)
{
  // Comes before anything is taken over: if it throws for want of a context, other still owns its
  // bytes.
  Clear();
  buffer_ = other;
  // Both records name the same block at this point; blanking other leaves a single owner.
  Empty(other);
}

// Exchanges the two records without copying bytes or calling the host, so it works without a
// context too.
void MemoryBuffer::Swap(MemoryBuffer& other)
{
  std::swap(buffer_, other.buffer_);
}

MorvanePluginMemoryBuffer MemoryBuffer::Release()
{
  const MorvanePluginMemoryBuffer result = buffer_;
  // Without this the destructor would free the block that the caller has just received.
  Empty(buffer_);
  return result;
}

void MemoryBuffer::ToString(std::string& target) const
{
  if (buffer_.size == 0)
  {
    target.clear();
  }
  else
  {
    // The length is passed explicitly, so zero bytes inside binary content such as a DICOM file
    // are kept.
    target.assign(static_cast<const char*>(buffer_.data), buffer_.size);
  }
}

void MemoryBuffer::ToJson(Json::Value& target) const
{
  if (buffer_.data == nullptr || buffer_.size == 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }
  if (!ReadJson(target, buffer_.data, buffer_.size))
  {
    LogError("Cannot convert some memory buffer to JSON");
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
  }
}

void MemoryBuffer::Check(MorvanePluginErrorCode code)
{
  if (code != MorvanePluginErrorCode_Success)
  {
    // Whatever the host left in the record is not ours to free.
    Empty(buffer_);
    throw Morvane::MorvaneException(static_cast<Morvane::ErrorCode>(code));
  }
}

bool MemoryBuffer::CheckHttp(MorvanePluginErrorCode code)
{
  if (code == MorvanePluginErrorCode_Success)
  {
    return true;
  }
  // Runs before the code is sorted, so the buffer is empty both when false is returned and when an
  // exception is thrown.
  Empty(buffer_);
  // Host codes are compared with the framework's ErrorCode values and cast to them below, so the
  // two enumerations must keep the same numbers. Code 7, for example, gives false here, whereas
  // Check() would throw it.
  if (code == Morvane::ErrorCode_InexistentItem || code == Morvane::ErrorCode_UnknownResource)
  {
    return false;
  }
  throw Morvane::MorvaneException(static_cast<Morvane::ErrorCode>(code));
}

bool MemoryBuffer::RestApiGet(const std::string& uri, bool applyPlugins)
{
  Clear();

  _MorvanePluginRestApiGet params;
  params.target = &buffer_;
  params.uri = uri.c_str();
  return CheckHttp(CallService(
      applyPlugins ? _MorvanePluginService_RestApiGetVariant : _MorvanePluginService_RestApiGet,
      &params));
}

bool MemoryBuffer::RestApiGet(const std::string& uri,
                              const std::map<std::string, std::string>& headers, bool applyPlugins)
{
  Clear();

  // A named object rather than a temporary: params keeps pointers obtained from it, which must
  // stay valid until the host call returns.
  const PluginHttpHeaders pluginHeaders(headers);

  _MorvanePluginRestApiGetWithHeaders params;
  params.target = &buffer_;
  params.uri = uri.c_str();
  params.headersCount = pluginHeaders.GetCount();
  params.headersKeys = pluginHeaders.GetKeys();
  params.headersValues = pluginHeaders.GetValues();
  params.applyPlugins = applyPlugins ? 1 : 0;
  return CheckHttp(CallService(_MorvanePluginService_RestApiGetWithHeaders, &params));
}

// Common path of the POST and PUT forms, which differ in the service chosen. The size is checked
// after Clear(), so a refused body also costs the old content.
bool MemoryBuffer::RestApiPostPut(bool isPost, const std::string& uri, const void* body,
                                  size_t size, bool applyPlugins)
{
  Clear();

  _MorvanePluginRestApiPostPut params;
  params.target = &buffer_;
  params.uri = uri.c_str();
  params.body = body;
  params.bodySize = Internals::CheckedBodySize(size);

  _MorvanePluginService service;
  if (isPost)
  {
    service =
        applyPlugins ? _MorvanePluginService_RestApiPostVariant : _MorvanePluginService_RestApiPost;
  }
  else
  {
    service =
        applyPlugins ? _MorvanePluginService_RestApiPutVariant : _MorvanePluginService_RestApiPut;
  }
  return CheckHttp(CallService(service, &params));
}

bool MemoryBuffer::RestApiPost(const std::string& uri, const void* body, size_t size,
                               bool applyPlugins)
{
  return RestApiPostPut(true, uri, body, size, applyPlugins);
}

bool MemoryBuffer::RestApiPut(const std::string& uri, const void* body, size_t size,
                              bool applyPlugins)
{
  return RestApiPostPut(false, uri, body, size, applyPlugins);
}

bool MemoryBuffer::RestApiPost(const std::string& uri, const Json::Value& body, bool applyPlugins)
{
  // Holds the written JSON for the whole call, since the host is given a pointer into this string
  // and its length.
  std::string s;
  WriteFastJson(s, body);
  return RestApiPostPut(true, uri, s.data(), s.size(), applyPlugins);
}

bool MemoryBuffer::RestApiPut(const std::string& uri, const Json::Value& body, bool applyPlugins)
{
  std::string s;
  WriteFastJson(s, body);
  return RestApiPostPut(false, uri, s.data(), s.size(), applyPlugins);
}

void MemoryBuffer::CreateDicom(const Json::Value& tags, MorvanePluginCreateDicomFlags flags)
{
  Clear();

  std::string json;
  WriteFastJson(json, tags);

  _MorvanePluginCreateDicom params;
  params.target = &buffer_;
  params.json = json.c_str();
  // A null image asks for a file without pixels; the overload below differs in this field alone.
  params.image = nullptr;
  params.flags = flags;
  Check(CallService(_MorvanePluginService_CreateDicom, &params));
}

void MemoryBuffer::CreateDicom(const Json::Value& tags, const MorvaneImage& image,
                               MorvanePluginCreateDicomFlags flags)
{
  Clear();

  std::string json;
  WriteFastJson(json, tags);

  _MorvanePluginCreateDicom params;
  params.target = &buffer_;
  params.json = json.c_str();
  params.image = image.GetHandle();
  params.flags = flags;
  Check(CallService(_MorvanePluginService_CreateDicom, &params));
}

// Does not call Clear(), unlike the filling operations: buffer_ is what the host reads here. The
// instance is supplied as bytes, so instanceId stays null, and the answer arrives in a separate
// text.
void MemoryBuffer::DicomToJson(Json::Value& target, MorvanePluginDicomToJsonFormat format,
                               MorvanePluginDicomToJsonFlags flags, uint32_t maxStringLength)
{
  char* text = nullptr;

  _MorvanePluginDicomToJson params;
  params.result = &text;
  params.instanceId = nullptr;
  params.dicomData = buffer_.data;
  params.dicomSize = buffer_.size;
  params.format = format;
  params.flags = flags;
  params.maxStringLength = maxStringLength;

  // A failed call leaves no text, which ToJson() reports.
  CallService(_MorvanePluginService_DicomToJson, &params);

  // Takes ownership of the host's text, so that it is given back whether or not the parsing
  // succeeds.
  MorvaneString json;
  json.Assign(text);
  json.ToJson(target);
}

void MemoryBuffer::GetDicomInstance(const std::string& instanceId)
{
  Clear();

  _MorvanePluginGetDicomInstance params;
  params.target = &buffer_;
  params.instanceId = instanceId.c_str();
  Check(CallService(_MorvanePluginService_GetDicomInstance, &params));
}

void MemoryBuffer::GetDicomQuery(const _MorvanePluginWorklistQuery_t* query)
{
  Clear();

  _MorvanePluginGetDicomQuery params;
  params.query = query;
  params.reserved1 = nullptr;
  params.reserved2 = 0;
  params.reserved3 = nullptr;
  params.target = &buffer_;
  Check(CallService(_MorvanePluginService_GetDicomQuery, &params));
}

void MemoryBuffer::ReadFile(const std::string& path)
{
  Clear();

  _MorvanePluginReadFile params;
  params.target = &buffer_;
  params.path = path.c_str();
  Check(CallService(_MorvanePluginService_ReadFile, &params));
}

bool MemoryBuffer::SendHttpRequest(MorvanePluginHttpMethod method, const std::string& url,
                                   const std::string& username, const std::string& password,
                                   const void* body, size_t size)
{
  Clear();

  _MorvanePluginSendHttpRequest params;
  params.target = &buffer_;
  params.method = method;
  params.url = url.c_str();
  // Each credential is decided by itself: a user name with an empty password goes out as that name
  // and a null password.
  params.username = username.empty() ? nullptr : username.c_str();
  params.password = password.empty() ? nullptr : password.c_str();
  params.body = body;
  params.bodySize = Internals::CheckedBodySize(size);
  return CheckHttp(CallService(_MorvanePluginService_SendHttpRequest, &params));
}

bool MemoryBuffer::HttpGet(const std::string& url, const std::string& username,
                           const std::string& password)
{
  return SendHttpRequest(MorvanePluginHttpMethod_Get, url, username, password, nullptr, 0);
}

bool MemoryBuffer::HttpPost(const std::string& url, const std::string& body,
                            const std::string& username, const std::string& password)
{
  return SendHttpRequest(MorvanePluginHttpMethod_Post, url, username, password, body.data(),
                         body.size());
}

// An empty body becomes a null pointer with size 0. HttpPost() differs: its empty body is still a
// non-null pointer, also with size 0.
bool MemoryBuffer::HttpPut(const std::string& url, const std::string& body,
                           const std::string& username, const std::string& password)
{
  return SendHttpRequest(MorvanePluginHttpMethod_Put, url, username, password,
                         body.empty() ? nullptr : body.data(), body.size());
}

}  // namespace MorvanePlugins
