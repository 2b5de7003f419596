/*
 * Implements the JSON side of the REST calls, and the default byte read, on top of the
 * connection's virtual string calls. The static request helpers first let the connection fill a
 * local string, then hand it to ParseJson, which turns a text that the reader refuses into an
 * exception.
 */
#include "wsi/IMorvaneConnection.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

namespace MorvaneTolva
{
void IMorvaneConnection::ParseJson(Json::Value& target, const std::string& source)
{
  if (!Morvane::Toolbox::ReadJson(target, source))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
  }
}

void IMorvaneConnection::ParseJson(Json::Value& target, const void* data, size_t size)
{
  if (!Morvane::Toolbox::ReadJson(target, data, size))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
  }
}

// The answer goes through a temporary string, so a request that throws leaves "result" as it was.
void IMorvaneConnection::RestApiGetBytes(MorvaneWSI::RawBytes& result, const std::string& uri)
{
  std::string content;
  RestApiGet(content, uri);
  result.Assign(content);
}

void IMorvaneConnection::RestApiGet(Json::Value& target, IMorvaneConnection& connection,
                                    const std::string& uri)
{
  std::string content;
  connection.RestApiGet(content, uri);
  ParseJson(target, content);
}

void IMorvaneConnection::RestApiPost(Json::Value& target, IMorvaneConnection& connection,
                                     const std::string& uri, const std::string& body)
{
  // A failed request throws here, before ParseJson has touched "target".
  std::string content;
  connection.RestApiPost(content, uri, body);
  ParseJson(target, content);
}

void IMorvaneConnection::RestApiPut(Json::Value& target, IMorvaneConnection& connection,
                                    const std::string& uri, const std::string& body)
{
  std::string content;
  connection.RestApiPut(content, uri, body);
  ParseJson(target, content);
}
}  // namespace MorvaneTolva
