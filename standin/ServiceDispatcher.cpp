/*
 * Carries out what plugins ask of their host. CallService() goes from the context record to the
 * plugin's dispatcher, and Dispatch() reads the untyped parameters as the record that belongs to
 * the service number, then does the work or hands it to the DICOM, file, HTTP, image or REST code.
 * Failures travel as exceptions up to CallService(), which returns them as error codes. Results
 * handed over in memory are allocated here with malloc() or SharedBuffers, and FreeMemory() takes
 * back both kinds.
 */
#include "standin/ServiceDispatcher.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "standin/DicomServices.h"
#include "standin/FileAndHttpServices.h"
#include "standin/ImageServices.h"
#include "standin/PluginContext.h"
#include "standin/RestOutput.h"
#include "standin/RestResources.h"
#include "standin/SharedBuffers.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

namespace MorvaneStandin
{

const char* const ServiceDispatcher::HOST_VERSION = "mainline";

namespace
{

// Nothing in params tells its type: the cast rests on the service number alone, so each case in
// Dispatch() must name the record that goes with its service.
template <typename T>
const T& GetRecord(const void* params)
{
  if (params == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  return *static_cast<const T*>(params);
}

// For the services whose parameter is the text itself and not a record: the plain log lines and
// the DELETE calls.
const char* GetText(const void* params)
{
  if (params == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  return static_cast<const char*>(params);
}

// FromHandle() passes a null handle on as null, so the test on its result covers a missing handle.
RestOutput& GetOutput(_MorvanePluginRestOutput_t* handle)
{
  RestOutput* output = RestOutput::FromHandle(handle);
  if (output == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  return *output;
}

// Makes an error for the plugin out of the false that RestOutput gives when an earlier answer
// stands.
void CheckAnswered(bool accepted)
{
  if (!accepted)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls,
                                    "The request has an answer already", false);
  }
}

Morvane::Logging::LogLevel ConvertLevel(MorvanePluginLogLevel level)
{
  switch (level)
  {
    case MorvanePluginLogLevel_Error:
      return Morvane::Logging::Error;
    case MorvanePluginLogLevel_Warning:
      return Morvane::Logging::Warning;
    case MorvanePluginLogLevel_Info:
      return Morvane::Logging::Info;
    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
}

// Each category is a single bit. With three categories 1, 2 and 4 are accepted, while 0 and 3,
// which joins two of them, are refused.
Morvane::Logging::LogCategory ConvertCategory(MorvanePluginLogCategory category)
{
  for (unsigned int i = 0; i < Morvane::Logging::GetCategoriesCount(); i++)
  {
    if (static_cast<int>(category) == (1 << i))
    {
      return static_cast<Morvane::Logging::LogCategory>(category);
    }
  }
  throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
}

// These services bring no source position, so "plugin" and 0 stand where LogWithSource passes the
// file and the line.
void LogPlainLine(Morvane::Logging::LogLevel level, const PluginContext& context, const char* text)
{
  Morvane::Logging::InternalLogger(level, Morvane::Logging::Plugins, context.GetName().c_str(),
                                   "plugin", 0)
      << text;
}

}  // namespace

ServiceDispatcher::ServiceDispatcher(const StandinConfiguration& configuration,
                                     PluginRoutes& routes, DicomStore& store, RestApi restApi)
    : configuration_(configuration), routes_(routes), store_(store), restApi_(restApi)
{
}

MorvanePluginErrorCode ServiceDispatcher::CallService(_MorvanePluginContext_t* context,
                                                      _MorvanePluginService service,
                                                      const void* params)
{
  // Refused before FromRecord() is called, which happens outside the try block.
  if (context == nullptr || context->hostData == nullptr)
  {
    return Morvane::ErrorCode_NullPointer;
  }

  PluginContext& plugin = PluginContext::FromRecord(context);
  try
  {
    // The dispatcher is taken from the plugin's own context, so the call reaches the host object
    // that this plugin belongs to.
    plugin.GetDispatcher().Dispatch(plugin, service, params);
    return Morvane::ErrorCode_Success;
  }
  catch (Morvane::MorvaneException& e)
  {
    // The plugin gets the code alone; the text of the exception is not part of the return value.
    return e.GetErrorCode();
  }
  catch (std::bad_alloc&)
  {
    return Morvane::ErrorCode_NotEnoughMemory;
  }
  catch (...)
  {
    // Catches the remaining exceptions, so that none unwinds into the plugin.
    return Morvane::ErrorCode_InternalError;
  }
}

void ServiceDispatcher::FreeMemory(void* buffer)
{
  // Release() must be asked first: it returns false for a buffer that is not one of its own, and
  // only such a buffer, made with malloc() by FillBuffer() or CopyText(), may go to free().
  if (buffer != nullptr && !SharedBuffers::Release(buffer))
  {
    free(buffer);
  }
}

// Gives the plugin a copy of its own, to be returned through FreeMemory(). The target is emptied
// first, so it holds null and 0 if an exception follows.
void ServiceDispatcher::FillBuffer(MorvanePluginMemoryBuffer& target, const void* data, size_t size)
{
  target.data = nullptr;
  target.size = 0;
  // No memory is asked for here: malloc(0) may return null, which would look like a lack of memory
  // below.
  if (size == 0)
  {
    return;
  }
  // The plugin's size field has 32 bits. 4294967295 bytes still pass; one more would be cut to 0
  // by the cast below.
  if (size > UINT32_MAX)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotEnoughMemory,
                                    "An answer of 4 GiB or more cannot be handed to a plugin",
                                    false);
  }
  void* copy = malloc(size);
  if (copy == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotEnoughMemory);
  }
  memcpy(copy, data, size);
  target.data = copy;
  target.size = static_cast<uint32_t>(size);
}

char* ServiceDispatcher::CopyText(const std::string& text)
{
  // One byte more than the text, for the terminating null, so an empty text still gets a block of
  // its own.
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotEnoughMemory);
  }
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// False means that uri is not the path of a raw frame and the caller must make the full call. True
// means served, and an exception means that the path was right but the frame cannot be given. The
// caller must empty target beforehand, since a frame of no bytes returns true without writing to
// it.
bool ServiceDispatcher::ReadRawFrame(MorvanePluginMemoryBuffer& target, const char* uri)
{
  std::string id;
  unsigned int frame;
  if (!RestResources::ParseRawFrameUri(id, frame, uri))
  {
    return false;
  }

  std::shared_ptr<StoredInstance> instance = store_.LookupInstance(id);
  // Repeats the checks of the REST resource for raw frames, as this way does not pass through it.
  if (!instance || frame >= instance->GetFrames().GetFrameCount())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }

  const uint64_t size = instance->GetFrames().GetFrameSize(frame);
  if (size == 0)
  {
    return true;
  }
  // FillBuffer() is not used here, so its 32-bit limit is checked again, before anything is
  // allocated.
  if (size > UINT32_MAX)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotEnoughMemory);
  }
  // A plugin that answers with the frame as it is has it sent without a copy.
  void* buffer = SharedBuffers::Allocate(static_cast<size_t>(size));
  if (buffer == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotEnoughMemory);
  }
  // Until it is stored in target the buffer belongs to this function, so a failed read must
  // release it before the exception goes on.
  try
  {
    instance->GetFrames().ReadFrame(buffer, instance->GetFile(), frame);
  }
  catch (...)
  {
    SharedBuffers::Release(buffer);
    throw;
  }
  target.data = buffer;
  target.size = static_cast<uint32_t>(size);
  return true;
}

// Makes a REST call inside the process and turns an error answer into an exception. A null target
// means that the answer's body is dropped, as for DELETE; any other target is emptied before the
// call, so a failure leaves no stale pointer in it.
void ServiceDispatcher::RunRestCall(MorvanePluginMemoryBuffer* target, Morvane::HttpMethod method,
                                    const char* uri, const void* body, uint32_t bodySize,
                                    const HttpHeaders& headers, bool applyPlugins)
{
  if (uri == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  if (target != nullptr)
  {
    target->data = nullptr;
    target->size = 0;
  }

  // The raw frames are what plugins read most: straight from the file.
  if (method == Morvane::HttpMethod_Get && !applyPlugins && target != nullptr &&
      ReadRawFrame(*target, uri))
  {
    // Calls with applyPlugins set do not end here, because restApi_ has to see that flag.
    return;
  }

  HttpRequest request;
  request.method = method;
  request.uri = uri;
  // Needs request.uri, which is why that is set first.
  if (!request.ParseUri())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UriSyntax);
  }
  request.headers = headers;
  if (body != nullptr && bodySize > 0)
  {
    // A view of the plugin's memory, not a copy, so the bytes must stay in place until restApi_
    // has returned.
    request.body = std::string_view(static_cast<const char*>(body), bodySize);
  }

  HttpAnswer answer;
  restApi_(answer, request, applyPlugins);

  // The answer's own error code is tested before the status, which is turned into a code only when
  // no such code was set.
  if (answer.errorCode != Morvane::ErrorCode_Success)
  {
    throw Morvane::MorvaneException(answer.errorCode);
  }
  // Statuses below 400, redirects included, count as success.
  if (answer.status >= 400)
  {
    throw Morvane::MorvaneException(ConvertHttpStatusToErrorCode(answer.status));
  }
  if (target != nullptr)
  {
    // Read through GetBody() and not from the body member, since an answer may view a shared
    // buffer instead of holding the bytes.
    const std::string_view body = answer.GetBody();
    FillBuffer(*target, body.data(), body.size());
  }
}

// Warns once for each service number, whichever plugin asks, but throws on every call, so the
// plugin always gets the error code.
void ServiceDispatcher::ReportUnknownService(const PluginContext& context, int32_t service)
{
  bool first;
  {
    // insert() tells whether the number is new, so two threads asking at once still give one
    // warning. The lock ends before the line is logged.
    std::lock_guard<std::mutex> lock(unknownMutex_);
    first = unknownServices_.insert(service).second;
  }
  if (first)
  {
    LOG(WARNING) << "Plugin \"" << context.GetName() << "\" asks for service " << service
                 << ", which this host does not serve";
  }
  throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownPluginService);
}

// Each case leaves by a return or an exception. A new case must do the same, or it would run on
// into the next one.
void ServiceDispatcher::Dispatch(PluginContext& context, _MorvanePluginService service,
                                 const void* params)
{
  switch (service)
  {
    case _MorvanePluginService_LogInfo:
      LogPlainLine(Morvane::Logging::Info, context, GetText(params));
      return;

    case _MorvanePluginService_LogWarning:
      LogPlainLine(Morvane::Logging::Warning, context, GetText(params));
      return;

    case _MorvanePluginService_LogError:
      LogPlainLine(Morvane::Logging::Error, context, GetText(params));
      return;

    case _MorvanePluginService_LogWithSource:
    {
      const auto& record = GetRecord<_MorvanePluginLogWithSource>(params);
      // Null texts are replaced before use, because a std::string cannot be made from a null
      // pointer.
      const std::string name = record.plugin != nullptr ? record.plugin : context.GetName();
      Morvane::Logging::InternalLogger(ConvertLevel(record.level), ConvertCategory(record.category),
                                       name.c_str(), record.file != nullptr ? record.file : "",
                                       static_cast<int32_t>(record.line))
          << (record.message != nullptr ? record.message : "");
      return;
    }

    case _MorvanePluginService_SetPluginInfo:
    {
      const auto& record = GetRecord<_MorvanePluginSetPluginInfo>(params);
      // A null value is stored as an empty text. False from SetProperty() is reported as a
      // parameter out of range.
      if (!context.SetProperty(record.property, record.value != nullptr ? record.value : ""))
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
      }
      return;
    }

    case _MorvanePluginService_LoadConfiguration:
    {
      const auto& record = GetRecord<_MorvanePluginLoadConfiguration>(params);
      // Checked before the copy is made, since a copy with nowhere to go would be lost.
      if (record.result == nullptr)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
      }
      *record.result = CopyText(configuration_.GetText());
      return;
    }

    case _MorvanePluginService_RegisterChangeHandler:
    {
      const auto& record = GetRecord<_MorvanePluginRegisterChangeHandler>(params);
      if (record.handler == nullptr)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
      }
      routes_.AddChangeHandler(context, record.handler);
      return;
    }

    case _MorvanePluginService_RegisterRestHandler:
    {
      const auto& record = GetRecord<_MorvanePluginRegisterRestHandler>(params);
      if (record.pathRegularExpression == nullptr || record.handler == nullptr)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
      }
      routes_.AddRestHandler(context, record.pathRegularExpression, record.handler);
      return;
    }

    case _MorvanePluginService_AnswerString:
    {
      const auto& record = GetRecord<_MorvanePluginAnswerBuffer>(params);
      // Null is accepted with a size of 0, which is an empty body.
      if (record.answer == nullptr && record.answerSize > 0)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
      }
      CheckAnswered(
          GetOutput(record.output).AnswerBody(record.answer, record.answerSize, record.mimeType));
      return;
    }

    case _MorvanePluginService_AnswerHttpError:
    {
      const auto& record = GetRecord<_MorvanePluginAnswerHttpError>(params);
      RestOutput& output = GetOutput(record.output);
      // AnswerStatus() refuses such a status too, but with the same false as for a second answer;
      // without this test CheckAnswered() would report the wrong error.
      if (record.status < 100 || record.status > 599)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
      }
      CheckAnswered(output.AnswerStatus(record.status));
      return;
    }

    case _MorvanePluginService_AnswerMethodNotAllowed:
    {
      const auto& record = GetRecord<_MorvanePluginAnswerMethodNotAllowed>(params);
      CheckAnswered(GetOutput(record.output).AnswerMethodNotAllowed(record.allowedMethods));
      return;
    }

    case _MorvanePluginService_AnswerCompressedImage:
    {
      const auto& record = GetRecord<_MorvanePluginAnswerCompressedImage>(params);
      RestOutput& output = GetOutput(record.output);
      // Tested before the image is compressed, to spare that work when the answer would be
      // refused. CheckAnswered(false) throws, so the code below is not reached.
      if (output.IsAnswered())
      {
        CheckAnswered(false);
      }
      std::string encoded;
      std::string mimeType;
      ImageServices::Compress(encoded, mimeType, record.imageFormat, record.pixelFormat,
                              record.width, record.height, record.pitch, record.buffer,
                              record.quality);
      // This overload of AnswerBody() takes over the encoded bytes, so they must not be used
      // afterwards.
      CheckAnswered(output.AnswerBody(encoded, mimeType));
      return;
    }

    case _MorvanePluginService_RestApiGet:
    case _MorvanePluginService_RestApiGetVariant:
    {
      const auto& record = GetRecord<_MorvanePluginRestApiGet>(params);
      // Both services share one record and differ only in the last argument.
      RunRestCall(record.target, Morvane::HttpMethod_Get, record.uri, nullptr, 0, HttpHeaders(),
                  service == _MorvanePluginService_RestApiGetVariant);
      return;
    }

    case _MorvanePluginService_RestApiGetWithHeaders:
    {
      const auto& record = GetRecord<_MorvanePluginRestApiGetWithHeaders>(params);
      HttpHeaders headers;
      // The arrays are looked at only inside the loop, so they may be null when the count is 0.
      for (uint32_t i = 0; i < record.headersCount; i++)
      {
        if (record.headersKeys == nullptr || record.headersValues == nullptr ||
            record.headersKeys[i] == nullptr || record.headersValues[i] == nullptr)
        {
          throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
        }
        std::string name(record.headersKeys[i]);
        // Header names are looked up in lower case, as in GetHeader("accept"). "Accept" and
        // "ACCEPT" become one entry, and the later value stays. The cast to unsigned char is
        // needed because tolower() does not take negative character values.
        for (char& c : name)
        {
          c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        headers[name] = record.headersValues[i];
      }
      RunRestCall(record.target, Morvane::HttpMethod_Get, record.uri, nullptr, 0, headers,
                  record.applyPlugins != 0);
      return;
    }

    case _MorvanePluginService_RestApiPost:
    case _MorvanePluginService_RestApiPostVariant:
    case _MorvanePluginService_RestApiPut:
    case _MorvanePluginService_RestApiPutVariant:
    {
      const auto& record = GetRecord<_MorvanePluginRestApiPostPut>(params);
      if (record.body == nullptr && record.bodySize > 0)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
      }
      // The service number holds two separate choices, the method and the variant:
      // RestApiPutVariant gives PUT with applyPlugins set.
      const bool post = (service == _MorvanePluginService_RestApiPost ||
                         service == _MorvanePluginService_RestApiPostVariant);
      const bool variant = (service == _MorvanePluginService_RestApiPostVariant ||
                            service == _MorvanePluginService_RestApiPutVariant);
      RunRestCall(record.target, post ? Morvane::HttpMethod_Post : Morvane::HttpMethod_Put,
                  record.uri, record.body, record.bodySize, HttpHeaders(), variant);
      return;
    }

    case _MorvanePluginService_RestApiDelete:
    case _MorvanePluginService_RestApiDeleteVariant:
      // params is the URI itself here. There is no target, so the plugin learns only whether the
      // call succeeded.
      RunRestCall(nullptr, Morvane::HttpMethod_Delete, GetText(params), nullptr, 0, HttpHeaders(),
                  service == _MorvanePluginService_RestApiDeleteVariant);
      return;

    case _MorvanePluginService_GetDicomInstance:
    {
      const auto& record = GetRecord<_MorvanePluginGetDicomInstance>(params);
      if (record.target == nullptr || record.instanceId == nullptr)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
      }
      // Emptied before the lookup, so that an unknown instance leaves null and 0 behind.
      record.target->data = nullptr;
      record.target->size = 0;
      std::shared_ptr<StoredInstance> instance = store_.LookupInstance(record.instanceId);
      if (!instance)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
      }
      // The file is read into a string and then copied for the plugin, so both are in memory for a
      // moment.
      std::string content;
      instance->GetFile().ReadAll(content);
      FillBuffer(*record.target, content.data(), content.size());
      return;
    }

    case _MorvanePluginService_DicomToJson:
      // Only params itself is tested for null here; the fields of the record are passed on as they
      // are, here and in the similar cases below.
      DicomServices::DicomToJson(GetRecord<_MorvanePluginDicomToJson>(params));
      return;

    case _MorvanePluginService_CreateDicom:
      DicomServices::CreateDicom(GetRecord<_MorvanePluginCreateDicom>(params));
      return;

    case _MorvanePluginService_ReadFile:
      FileAndHttpServices::ReadFile(GetRecord<_MorvanePluginReadFile>(params));
      return;

    case _MorvanePluginService_SendHttpRequest:
      FileAndHttpServices::SendHttpRequest(GetRecord<_MorvanePluginSendHttpRequest>(params));
      return;

    case _MorvanePluginService_GetPixelFormat:
    case _MorvanePluginService_GetWidth:
    case _MorvanePluginService_GetHeight:
    case _MorvanePluginService_GetPitch:
    case _MorvanePluginService_GetBuffer:
      // One record serves five questions, so the service number goes along to tell which one is
      // asked.
      ImageServices::GetImageInfo(service, GetRecord<_MorvanePluginImageInfo>(params));
      return;

    case _MorvanePluginService_UncompressImage:
      ImageServices::Uncompress(GetRecord<_MorvanePluginUncompressImage>(params));
      return;

    case _MorvanePluginService_DisposeImage:
      ImageServices::Dispose(GetRecord<_MorvanePluginDisposeImage>(params));
      return;

    case _MorvanePluginService_CompressImage:
    {
      const auto& record = GetRecord<_MorvanePluginCompressImage>(params);
      if (record.target == nullptr)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
      }
      // Compress() may throw, so the target is emptied before it runs.
      record.target->data = nullptr;
      record.target->size = 0;
      // The record has room for the bytes alone, so mimeType is filled by Compress() and then
      // dropped.
      std::string encoded, mimeType;
      ImageServices::Compress(encoded, mimeType, record.imageFormat, record.pixelFormat,
                              record.width, record.height, record.pitch, record.buffer,
                              record.quality);
      FillBuffer(*record.target, encoded.data(), encoded.size());
      return;
    }

    case _MorvanePluginService_CreateImage:
    case _MorvanePluginService_CreateImageAccessor:
    case _MorvanePluginService_DecodeDicomImage:
      // Three ways of making an image share this record; the service number tells Create() which
      // one is wanted.
      ImageServices::Create(service, GetRecord<_MorvanePluginCreateImage>(params));
      return;

    default:
      // Instances handed to storage callbacks and worklist queries never
      // exist here: this host calls no such callback.
      ReportUnknownService(context, service);
  }
}

}  // namespace MorvaneStandin
