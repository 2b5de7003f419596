/*
 * A text taken over from the host stays in place while ToString and the JSON readers copy from it,
 * so it can be read repeatedly until Clear, Assign or the destructor frees it.
 */
#include "host-plugin/MorvaneString.h"

#include "host-plugin/MorvanePluginCppWrapper.h"

#include <cstring>

namespace MorvanePlugins
{

MorvaneString::~MorvaneString()
{
  if (str_ != nullptr && HasGlobalContext())
  {
    GetGlobalContext()->freeMemory(str_);
  }
}

void MorvaneString::Assign(char* text)
{
  // Clear runs first: if it throws, str_ still holds the old text and the new one stays with the
  // caller.
  Clear();
  str_ = text;
}

void MorvaneString::Clear()
{
  if (str_ != nullptr)
  {
    GetGlobalContext()->freeMemory(str_);
    // Without this reset, the destructor or a second Clear would free the same text twice.
    str_ = nullptr;
  }
}

void MorvaneString::ToString(std::string& target) const
{
  if (str_ == nullptr)
  {
    target.clear();
  }
  else
  {
    target.assign(str_);
  }
}

void MorvaneString::ToJsonInternal(Json::Value& target, bool collectComments) const
{
  if (str_ == nullptr)
  {
    LogError("Cannot convert an empty memory buffer to JSON");
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }

  const size_t size = strlen(str_);
  const bool ok = (collectComments ? ReadJson(target, str_, size)
                                   : ReadJsonWithoutComments(target, str_, size));
  if (!ok)
  {
    LogError("Cannot convert some memory buffer to JSON");
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
  }
}

void MorvaneString::ToJson(Json::Value& target) const
{
  ToJsonInternal(target, true);
}

void MorvaneString::ToJsonWithoutComments(Json::Value& target) const
{
  ToJsonInternal(target, false);
}

}  // namespace MorvanePlugins
