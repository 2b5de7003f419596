/*
 * Forwards REST calls to the host and turns a false return into an UnknownResource exception.
 * Calls that bring an answer collect it in a local MemoryBuffer, and the caller's result is
 * touched only after the found flag has been checked. Text answers are then copied out, while the
 * bytes variant hands over the buffer itself; deletion has no answer and needs only the flag.
 */
#include "wsi/MorvanePluginConnection.h"

#include "framework/core/MorvaneException.h"
#include "host-plugin/MorvanePluginCppWrapper.h"

namespace MorvaneWSI
{
namespace
{
// The buffer gives its bytes back to the host when it leaves the scope,
// also when an exception does.
void CheckFound(bool found)
{
  if (!found)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }
}

// The calls below fill the buffer while computing "found": arguments are evaluated before this
// body runs, so ToString sees the finished answer.
void CopyOrThrow(std::string& result, MorvanePlugins::MemoryBuffer& buffer, bool found)
{
  CheckFound(found);
  buffer.ToString(result);
}
}  // namespace

void MorvanePluginConnection::RestApiGet(std::string& result, const std::string& uri)
{
  MorvanePlugins::MemoryBuffer buffer;
  CopyOrThrow(result, buffer, buffer.RestApiGet(uri, false));
}

void MorvanePluginConnection::RestApiGetBytes(MorvaneWSI::RawBytes& result, const std::string& uri)
{
  MorvanePlugins::MemoryBuffer buffer;
  CheckFound(buffer.RestApiGet(uri, false));
  result.Assign(buffer);
}

void MorvanePluginConnection::RestApiPost(std::string& result, const std::string& uri,
                                          const std::string& body)
{
  MorvanePlugins::MemoryBuffer buffer;
  CopyOrThrow(result, buffer, buffer.RestApiPost(uri, body.data(), body.size(), false));
}

void MorvanePluginConnection::RestApiPut(std::string& result, const std::string& uri,
                                         const std::string& body)
{
  MorvanePlugins::MemoryBuffer buffer;
  CopyOrThrow(result, buffer, buffer.RestApiPut(uri, body.data(), body.size(), false));
}

void MorvanePluginConnection::RestApiDelete(const std::string& uri)
{
  if (!MorvanePlugins::RestApiDelete(uri, false))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }
}
}  // namespace MorvaneWSI
