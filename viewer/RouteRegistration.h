#pragma once

// The plugin's own calls to the host's registration and answer services.

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/core/MorvaneException.h"
#include "host-plugin/MorvanePluginCppWrapper.h"
#include "host-plugin/MorvanePluginInterface.h"

namespace MorvanePlugins
{
// Registers a REST handler under a path pattern, through the guard; the host may run it on
// several of its threads at once. The service's result is ignored.
template <void (*Handler)(_MorvanePluginRestOutput_t*, const char*, const MorvanePluginHttpRequest*)>
void RegisterRoute(const std::string& pathPattern)
{
  _MorvanePluginContext_t* context = GetGlobalContext();
  _MorvanePluginRegisterRestHandler record;
  record.pathRegularExpression = pathPattern.c_str();
  record.handler = Internals::Protect<Handler>;
  context->callService(context, _MorvanePluginService_RegisterRestHandler, &record);
}

// Registers the change callback. The service's result is ignored.
inline void RegisterChangeCallback(MorvanePluginChangeHandler handler)
{
  _MorvanePluginContext_t* context = GetGlobalContext();
  _MorvanePluginRegisterChangeHandler record;
  record.handler = handler;
  context->callService(context, _MorvanePluginService_RegisterChangeHandler, &record);
}

// Answers a body that outlives the call (the compiled-in files) without copying it.
inline void AnswerBuffer(const void* body, size_t size, const char* mimeType,
                         _MorvanePluginRestOutput_t* output)
{
  if (size > UINT32_MAX)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotEnoughMemory);
  }
  _MorvanePluginContext_t* context = GetGlobalContext();
  _MorvanePluginAnswerBuffer record;
  record.output = output;
  record.answer = body;
  record.answerSize = static_cast<uint32_t>(size);
  record.mimeType = mimeType;
  context->callService(context, _MorvanePluginService_AnswerString, &record);
}

// The identifiers that a route pattern admits: lower-case hexadecimal digits and hyphens, or
// decimal digits. A handler checks them again before it builds a host resource path, so that
// a host matching patterns loosely cannot pass anything else through.
inline bool IsRouteIdentifier(const char* text)
{
  if (text == nullptr || *text == '\0')
  {
    return false;
  }
  for (const char* p = text; *p != '\0'; p++)
  {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || *p == '-'))
    {
      return false;
    }
  }
  return true;
}

inline bool IsRouteNumber(const char* text)
{
  if (text == nullptr || *text == '\0')
  {
    return false;
  }
  for (const char* p = text; *p != '\0'; p++)
  {
    if (*p < '0' || *p > '9')
    {
      return false;
    }
  }
  return true;
}

// The capture of a route, refused as an unknown resource when it is not of the expected form.
inline std::string GetIdentifierCapture(const MorvanePluginHttpRequest* request, uint32_t index)
{
  if (index >= request->captureCount || !IsRouteIdentifier(request->captures[index]))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }
  return request->captures[index];
}

inline std::string GetNumberCapture(const MorvanePluginHttpRequest* request, uint32_t index)
{
  if (index >= request->captureCount || !IsRouteNumber(request->captures[index]))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }
  return request->captures[index];
}
}  // namespace MorvanePlugins
