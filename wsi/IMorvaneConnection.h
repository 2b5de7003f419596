#pragma once

#include "wsi/RawBytes.h"

#include <json/value.h>
#include <boost/noncopyable.hpp>

#include <string>

namespace MorvaneTolva
{
// REST access to the host as the pyramid model sees it. Every operation
// returns the answer body as bytes and reports failures by throwing
// MorvaneException.
class IMorvaneConnection : public boost::noncopyable
{
 public:
  virtual ~IMorvaneConnection() {}

  virtual void RestApiGet(std::string& result, const std::string& uri) = 0;

  // The same, the answer kept where the connection received it, which
  // spares a copy of large answers. By default, read as a string.
  virtual void RestApiGetBytes(MorvaneWSI::RawBytes& result, const std::string& uri);

  virtual void RestApiPost(std::string& result, const std::string& uri,
                           const std::string& body) = 0;

  virtual void RestApiPut(std::string& result, const std::string& uri, const std::string& body) = 0;

  virtual void RestApiDelete(const std::string& uri) = 0;

  // Parse a JSON text into "target"; a text that is not JSON throws
  // BadFileFormat (after the JSON reader has logged why).
  static void ParseJson(Json::Value& target, const std::string& source);
  static void ParseJson(Json::Value& target, const void* data, size_t size);

  // Call the connection, then parse its answer as JSON. Errors of the
  // connection pass through unchanged.
  static void RestApiGet(Json::Value& target, IMorvaneConnection& connection,
                         const std::string& uri);

  static void RestApiPost(Json::Value& target, IMorvaneConnection& connection,
                          const std::string& uri, const std::string& body);

  static void RestApiPut(Json::Value& target, IMorvaneConnection& connection,
                         const std::string& uri, const std::string& body);
};
}  // namespace MorvaneTolva
