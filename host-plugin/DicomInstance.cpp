/*
 * Asks the host about a DICOM instance by sending a service code and one parameter record through
 * the global context. A query starts from MakeAccess(), points the result field its service fills
 * at a local variable, makes the call, and turns the outcome into a string, a JSON value or an
 * exception.
 */
#include "host-plugin/DicomInstance.h"

#include "host-plugin/MorvanePluginCppWrapper.h"

namespace MorvanePlugins
{
namespace
{
// Nulls the result and reserved fields, so a caller sets just the one slot its service answers in.
_MorvanePluginDicomInstanceAccess MakeAccess(const _MorvanePluginDicomInstance_t* instance)
{
  _MorvanePluginDicomInstanceAccess params;
  params.resultStringToFree = nullptr;
  params.resultString = nullptr;
  params.reserved1 = nullptr;
  params.reserved2 = nullptr;
  params.instance = instance;
  params.reserved3 = nullptr;
  return params;
}
}  // namespace

std::string DicomInstance::GetRemoteAet() const
{
  _MorvanePluginContext_t* context = GetGlobalContext();

  const char* aet = nullptr;
  _MorvanePluginDicomInstanceAccess params = MakeAccess(instance_);
  params.resultString = &aet;
  if (context->callService(context, _MorvanePluginService_GetRemoteAet, &params) !=
          MorvanePluginErrorCode_Success ||
      aet == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_Plugin);
  }
  // The return copies the text into a std::string; the pointer itself is not freed, unlike the
  // text GetJsonInternal() receives.
  return aet;
}

void DicomInstance::GetJsonInternal(Json::Value& target, _MorvanePluginService service) const
{
  _MorvanePluginContext_t* context = GetGlobalContext();

  char* text = nullptr;
  _MorvanePluginDicomInstanceAccess params = MakeAccess(instance_);
  params.resultStringToFree = &text;

  // A failed call leaves no text, which ToJson() reports.
  context->callService(context, service, &params);

  // Owns the text before parsing starts, so it is given back even when ToJson() throws.
  MorvaneString json;
  json.Assign(text);
  json.ToJson(target);
}

void DicomInstance::GetJson(Json::Value& target) const
{
  GetJsonInternal(target, _MorvanePluginService_GetJson);
}

void DicomInstance::GetSimplifiedJson(Json::Value& target) const
{
  GetJsonInternal(target, _MorvanePluginService_GetSimplifiedJson);
}

}  // namespace MorvanePlugins
