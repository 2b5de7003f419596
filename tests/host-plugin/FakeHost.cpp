/*
 * Plays the host side of the plugin interface: plugin code calls through the function pointers of
 * a context, and each request is recorded and given its programmed answer. CallService finds its
 * object through hostData, whereas FreeMemory receives only the buffer and relies on current_.
 * Serve copies the fields of a request to text, hands over the programmed content, then appends
 * the call to the log. Blocks made by Allocate stay in outstanding_ until FreeMemory takes them
 * back, which lets tests count leaks and wrong frees.
 */
#include "tests/host-plugin/FakeHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace MorvanePluginsTests
{
namespace
{
// Set by the constructor and cleared by the destructor. FreeMemory dereferences it unchecked, so
// buffers must come back while the host is alive.
FakeHost* current_ = nullptr;

// Bodies are copied only up to this size: a size test may pass a huge size
// over a small block.
const uint32_t MAX_COPIED_BYTES = 1 << 20;

// A std::string must not be built from a null pointer, hence the test. A null text and the literal
// text "null" are recorded alike.
std::string Text(const char* text)
{
  return text == nullptr ? "null" : text;
}

// Null is tested first, so a null pointer gives "null" whatever its size. Exactly 1048576 bytes
// are still copied; one more gives "(not copied)" and the data is not read. Embedded zero bytes
// survive because the size is passed along.
std::string Bytes(const void* data, uint32_t size)
{
  if (data == nullptr)
  {
    return "null";
  }
  if (size > MAX_COPIED_BYTES)
  {
    return "(not copied)";
  }
  return std::string(static_cast<const char*>(data), size);
}

// Joins the texts with bars: "a", null, "b" becomes "a|null|b". A non-null array with count 0
// gives an empty string, which stays distinct from the "null" of a missing array.
std::string Texts(const char* const* texts, uint32_t count)
{
  if (texts == nullptr)
  {
    return "null";
  }
  std::string result;
  for (uint32_t i = 0; i < count; i++)
  {
    result += (i == 0 ? "" : "|") + Text(texts[i]);
  }
  return result;
}

// Going through long long lets enums and integers share one path, and keeps the full uint32_t
// range: 4294967295 is not printed as -1.
template <typename T>
std::string Number(T value)
{
  return std::to_string(static_cast<long long>(value));
}
}  // namespace

std::string Pointer(const void* p)
{
  // What %p prints for null depends on the platform, so null gets a fixed spelling. For other
  // addresses, tests should compare with Pointer() of the expected address instead of a literal.
  if (p == nullptr)
  {
    return "null";
  }
  char text[32];
  snprintf(text, sizeof(text), "%p", p);
  return text;
}

const std::string& HostCall::operator[](const std::string& name) const
{
  // Uses find because the map's own operator[] would insert missing names and cannot be called on
  // a const map. A misspelled field name thus throws instead of comparing against an empty text.
  auto found = fields.find(name);
  if (found == fields.end())
  {
    throw std::logic_error("field not recorded: " + name);
  }
  return found->second;
}

// Only compared and printed, never dereferenced here. All images share this one handle, so
// liveImages_ can count them but not tell them apart.
_MorvanePluginImage_t* const FakeHost::IMAGE = reinterpret_cast<_MorvanePluginImage_t*>(0x1234);

FakeHost::FakeHost(const char* version)
    : version_(version == nullptr ? "" : version), freed_(0), badFrees_(0), liveImages_(0)
{
  context_.hostData = this;
  // Points into version_, which lives as long as the context. A null version stays null here,
  // although version_ itself holds an empty string.
  context_.hostVersion = (version == nullptr ? nullptr : version_.c_str());
  context_.freeMemory = FreeMemory;
  context_.callService = CallService;
  current_ = this;
}

FakeHost::~FakeHost()
{
  // Releases what the plugin code did not give back, so a test that leaves blocks outstanding does
  // not leak them from the process.
  for (void* block : outstanding_)
  {
    free(block);
  }
  current_ = nullptr;
}

void FakeHost::Answer(_MorvanePluginService service, MorvanePluginErrorCode code)
{
  // No content is different from empty content: here the Fill functions leave the target
  // untouched, while an empty content hands over a real block with size 0. A new answer replaces
  // the previous one for the same service.
  answers_[service] = Programmed{code, false, ""};
}

void FakeHost::Answer(_MorvanePluginService service, MorvanePluginErrorCode code,
                      const std::string& content)
{
  answers_[service] = Programmed{code, true, content};
}

std::vector<HostCall> FakeHost::GetCalls(_MorvanePluginService service) const
{
  // The result holds copies, so it stays valid after ClearCalls or further calls, unlike the
  // reference returned by the overload without arguments.
  std::vector<HostCall> result;
  for (const HostCall& call : calls_)
  {
    if (call.service == service)
    {
      result.push_back(call);
    }
  }
  return result;
}

std::vector<std::string> FakeHost::GetErrorLines() const
{
  std::vector<std::string> result;
  for (const HostCall& call : GetCalls(_MorvanePluginService_LogError))
  {
    result.push_back(call["text"]);
  }
  return result;
}

MorvanePluginErrorCode FakeHost::CallService(_MorvanePluginContext_t* context,
                                             _MorvanePluginService service, const void* params)
{
  // A static function is needed because the context holds plain function pointers; the constructor
  // stored the object in hostData.
  return static_cast<FakeHost*>(context->hostData)->Serve(service, params);
}

void FakeHost::FreeMemory(void* buffer)
{
  FakeHost& host = *current_;
  // The erase succeeds only for a block still outstanding. A second free of the same pointer, a
  // foreign pointer or null is therefore counted as bad and never reaches free().
  if (host.outstanding_.erase(buffer) == 1)
  {
    free(buffer);
    host.freed_++;
  }
  else
  {
    host.badFrees_++;
  }
}

void* FakeHost::Allocate(const std::string& content)
{
  // Always NUL-terminated, which texts need and buffers ignore.
  void* block = malloc(content.size() + 1);
  memcpy(block, content.data(), content.size());
  // For "MODALITY" the block takes 9 bytes: 8 of content and this terminator.
  static_cast<char*>(block)[content.size()] = '\0';
  outstanding_.insert(block);
  return block;
}

void FakeHost::Fill(MorvanePluginMemoryBuffer* target, const Programmed& answer)
{
  // The answer's code is not looked at: a failing answer programmed with content still hands over
  // a block, which lets tests check what the caller does with it.
  if (target != nullptr && answer.hasContent)
  {
    target->data = Allocate(answer.content);
    // Leaves out the terminator: for "{}" the size is 2 although the block has 3 bytes.
    target->size = static_cast<uint32_t>(answer.content.size());
  }
}

void FakeHost::FillText(char** target, const Programmed& answer)
{
  if (target != nullptr && answer.hasContent)
  {
    *target = static_cast<char*>(Allocate(answer.content));
  }
}

void FakeHost::FillImage(_MorvanePluginImage_t** target, const Programmed& answer)
{
  if (target != nullptr && answer.hasContent)
  {
    *target = IMAGE;
    liveImages_++;
  }
}

// The service code alone decides which record type params is cast to, so each case must name the
// record that the interface pairs with its services.
MorvanePluginErrorCode FakeHost::Serve(_MorvanePluginService service, const void* params)
{
  // Checking count first keeps the lookup from inserting an entry. A service without a programmed
  // answer succeeds and hands nothing over.
  const Programmed answer = answers_.count(service)
                                ? answers_[service]
                                : Programmed{MorvanePluginErrorCode_Success, false, ""};
  HostCall call;
  call.service = service;
  auto& f = call.fields;

  switch (service)
  {
    case _MorvanePluginService_LogInfo:
    case _MorvanePluginService_LogWarning:
    case _MorvanePluginService_LogError:
    case _MorvanePluginService_RestApiDelete:
    case _MorvanePluginService_RestApiDeleteVariant:
      // For these services params is the text itself, not a record.
      f["text"] = Text(static_cast<const char*>(params));
      break;

    case _MorvanePluginService_SetPluginInfo:
    {
      const auto& p = *static_cast<const _MorvanePluginSetPluginInfo*>(params);
      f["plugin"] = Text(p.plugin);
      f["property"] = Number(p.property);
      f["value"] = Text(p.value);
      break;
    }

    case _MorvanePluginService_LoadConfiguration:
    {
      const auto& p = *static_cast<const _MorvanePluginLoadConfiguration*>(params);
      f["argument"] = Text(p.argument);
      FillText(p.result, answer);
      break;
    }

    case _MorvanePluginService_AnswerString:
    {
      const auto& p = *static_cast<const _MorvanePluginAnswerBuffer*>(params);
      f["output"] = Pointer(p.output);
      f["answer"] = Bytes(p.answer, p.answerSize);
      f["answerSize"] = Number(p.answerSize);
      f["mimeType"] = Text(p.mimeType);
      break;
    }

    case _MorvanePluginService_AnswerHttpError:
    {
      const auto& p = *static_cast<const _MorvanePluginAnswerHttpError*>(params);
      f["output"] = Pointer(p.output);
      f["status"] = Number(p.status);
      break;
    }

    case _MorvanePluginService_AnswerMethodNotAllowed:
    {
      const auto& p = *static_cast<const _MorvanePluginAnswerMethodNotAllowed*>(params);
      f["output"] = Pointer(p.output);
      f["allowedMethods"] = Text(p.allowedMethods);
      break;
    }

    case _MorvanePluginService_RestApiGet:
    case _MorvanePluginService_RestApiGetVariant:
    {
      const auto& p = *static_cast<const _MorvanePluginRestApiGet*>(params);
      f["uri"] = Text(p.uri);
      Fill(p.target, answer);
      break;
    }

    case _MorvanePluginService_RestApiPost:
    case _MorvanePluginService_RestApiPut:
    case _MorvanePluginService_RestApiPostVariant:
    case _MorvanePluginService_RestApiPutVariant:
    {
      const auto& p = *static_cast<const _MorvanePluginRestApiPostPut*>(params);
      f["uri"] = Text(p.uri);
      f["body"] = Bytes(p.body, p.bodySize);
      f["bodySize"] = Number(p.bodySize);
      Fill(p.target, answer);
      break;
    }

    case _MorvanePluginService_RestApiGetWithHeaders:
    {
      const auto& p = *static_cast<const _MorvanePluginRestApiGetWithHeaders*>(params);
      f["uri"] = Text(p.uri);
      f["headersCount"] = Number(p.headersCount);
      f["headersKeys"] = Texts(p.headersKeys, p.headersCount);
      f["headersValues"] = Texts(p.headersValues, p.headersCount);
      f["applyPlugins"] = Number(p.applyPlugins);
      Fill(p.target, answer);
      break;
    }

    case _MorvanePluginService_GetPixelFormat:
    case _MorvanePluginService_GetWidth:
    case _MorvanePluginService_GetHeight:
    case _MorvanePluginService_GetPitch:
    case _MorvanePluginService_GetBuffer:
    {
      const auto& p = *static_cast<const _MorvanePluginImageInfo*>(params);
      f["image"] = Pointer(p.image);
      // The result pointers are addresses of the caller's own variables, so only their presence is
      // recorded. It shows which kind of result the caller asked for.
      f["resultUint32"] = (p.resultUint32 == nullptr ? "null" : "set");
      f["resultPixelFormat"] = (p.resultPixelFormat == nullptr ? "null" : "set");
      f["resultBuffer"] = (p.resultBuffer == nullptr ? "null" : "set");
      if (answer.hasContent)
      {
        // A content of "12" writes 12 into each result pointer that is set. Text that does not
        // start with a number makes stoul throw, and the call is then not recorded.
        const unsigned long value = std::stoul(answer.content);
        if (p.resultUint32 != nullptr)
        {
          *p.resultUint32 = static_cast<uint32_t>(value);
        }
        if (p.resultPixelFormat != nullptr)
        {
          *p.resultPixelFormat = static_cast<MorvanePluginPixelFormat>(value);
        }
        if (p.resultBuffer != nullptr)
        {
          *p.resultBuffer = reinterpret_cast<void*>(value);
        }
      }
      break;
    }

    case _MorvanePluginService_UncompressImage:
    {
      const auto& p = *static_cast<const _MorvanePluginUncompressImage*>(params);
      f["data"] = Bytes(p.data, p.size);
      f["size"] = Number(p.size);
      f["format"] = Number(p.format);
      FillImage(p.target, answer);
      break;
    }

    case _MorvanePluginService_DisposeImage:
    {
      const auto& p = *static_cast<const _MorvanePluginDisposeImage*>(params);
      f["image"] = Pointer(p.image);
      // The second condition keeps the unsigned counter from wrapping below zero. A surplus or
      // foreign disposal shows up only in the recorded calls.
      if (p.image == IMAGE && liveImages_ > 0)
      {
        liveImages_--;
      }
      break;
    }

    case _MorvanePluginService_CompressImage:
    case _MorvanePluginService_AnswerCompressedImage:
    {
      // Both records share their layout after the first field.
      const auto& p = *static_cast<const _MorvanePluginCompressImage*>(params);
      if (service == _MorvanePluginService_AnswerCompressedImage)
      {
        f["output"] =
            Pointer(static_cast<const _MorvanePluginAnswerCompressedImage*>(params)->output);
      }
      f["imageFormat"] = Number(p.imageFormat);
      f["pixelFormat"] = Number(p.pixelFormat);
      f["width"] = Number(p.width);
      f["height"] = Number(p.height);
      f["pitch"] = Number(p.pitch);
      f["buffer"] = Pointer(p.buffer);
      f["quality"] = Number(p.quality);
      // Only this service returns the compressed bytes to the caller, so only here is a target
      // filled.
      if (service == _MorvanePluginService_CompressImage)
      {
        Fill(p.target, answer);
      }
      break;
    }

    case _MorvanePluginService_CreateImage:
    case _MorvanePluginService_CreateImageAccessor:
    case _MorvanePluginService_DecodeDicomImage:
    {
      // Three services share this record. Every field is recorded whichever service is called, so
      // tests can also check those that a service does not use.
      const auto& p = *static_cast<const _MorvanePluginCreateImage*>(params);
      f["format"] = Number(p.format);
      f["width"] = Number(p.width);
      f["height"] = Number(p.height);
      f["pitch"] = Number(p.pitch);
      f["buffer"] = Pointer(p.buffer);
      f["dicomData"] = Bytes(p.dicomData, p.dicomSize);
      f["dicomSize"] = Number(p.dicomSize);
      f["frameIndex"] = Number(p.frameIndex);
      FillImage(p.target, answer);
      break;
    }

    case _MorvanePluginService_CreateDicom:
    {
      const auto& p = *static_cast<const _MorvanePluginCreateDicom*>(params);
      f["json"] = Text(p.json);
      f["image"] = Pointer(p.image);
      f["flags"] = Number(p.flags);
      Fill(p.target, answer);
      break;
    }

    case _MorvanePluginService_DicomToJson:
    {
      const auto& p = *static_cast<const _MorvanePluginDicomToJson*>(params);
      f["instanceId"] = Text(p.instanceId);
      f["dicomData"] = Bytes(p.dicomData, p.dicomSize);
      f["dicomSize"] = Number(p.dicomSize);
      f["format"] = Number(p.format);
      f["flags"] = Number(p.flags);
      f["maxStringLength"] = Number(p.maxStringLength);
      FillText(p.result, answer);
      break;
    }

    case _MorvanePluginService_GetDicomInstance:
    {
      const auto& p = *static_cast<const _MorvanePluginGetDicomInstance*>(params);
      f["instanceId"] = Text(p.instanceId);
      Fill(p.target, answer);
      break;
    }

    case _MorvanePluginService_GetDicomQuery:
    {
      const auto& p = *static_cast<const _MorvanePluginGetDicomQuery*>(params);
      f["query"] = Pointer(p.query);
      f["reserved1"] = Pointer(p.reserved1);
      f["reserved2"] = Number(p.reserved2);
      f["reserved3"] = Pointer(p.reserved3);
      Fill(p.target, answer);
      break;
    }

    case _MorvanePluginService_GetRemoteAet:
    case _MorvanePluginService_GetJson:
    case _MorvanePluginService_GetSimplifiedJson:
    {
      const auto& p = *static_cast<const _MorvanePluginDicomInstanceAccess*>(params);
      f["resultStringToFree"] = (p.resultStringToFree == nullptr ? "null" : "set");
      f["resultString"] = (p.resultString == nullptr ? "null" : "set");
      f["reserved1"] = Pointer(p.reserved1);
      f["reserved2"] = Pointer(p.reserved2);
      f["instance"] = Pointer(p.instance);
      f["reserved3"] = Pointer(p.reserved3);
      FillText(p.resultStringToFree, answer);
      if (p.resultString != nullptr && answer.hasContent)
      {
        // This text stays the host's: it is kept in a member and not in outstanding_, so giving it
        // to freeMemory counts as a bad free. The pointer holds until the next such answer or the
        // end of the host.
        remoteAet_ = answer.content;
        *p.resultString = remoteAet_.c_str();
      }
      break;
    }

    case _MorvanePluginService_ReadFile:
    {
      const auto& p = *static_cast<const _MorvanePluginReadFile*>(params);
      f["path"] = Text(p.path);
      Fill(p.target, answer);
      break;
    }

    case _MorvanePluginService_SendHttpRequest:
    {
      const auto& p = *static_cast<const _MorvanePluginSendHttpRequest*>(params);
      f["target"] = (p.target == nullptr ? "null" : "set");
      f["method"] = Number(p.method);
      f["url"] = Text(p.url);
      f["username"] = Text(p.username);
      f["password"] = Text(p.password);
      f["body"] = Bytes(p.body, p.bodySize);
      f["bodySize"] = Number(p.bodySize);
      Fill(p.target, answer);
      break;
    }

    default:
      // Throws before the call is recorded, so a new service needs its own case above.
      throw std::logic_error("the fake host does not know service " + Number(service));
  }

  // Reached whatever the answer's code is, so calls that report failure are recorded too.
  calls_.push_back(call);
  return answer.code;
}

}  // namespace MorvanePluginsTests
