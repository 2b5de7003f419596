#pragma once

#include "host-plugin/MorvanePluginInterface.h"
#include "standin/DicomStore.h"
#include "standin/HttpMessages.h"
#include "standin/PluginRoutes.h"
#include "standin/StandinConfiguration.h"

#include <boost/noncopyable.hpp>

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace MorvaneStandin
{

class PluginContext;

// Serves the services that plugins ask of the host through their context
// record: logging, plugin properties, the configuration, registration of
// REST and change handlers, answers, the in-process REST API, images, DICOM
// files, files of the machine and outgoing HTTP requests. A code it does not
// serve returns UnknownPluginService (26) and is logged once.
//
// Everything handed to a plugin is allocated with malloc() and given back
// through the record's freeMemory, which is free(); the raw frames are
// SharedBuffers, which an answer may share.
class ServiceDispatcher : public boost::noncopyable
{
 public:
  // The version every context record announces.
  static const char* const HOST_VERSION;

  // Runs one request on the host's REST API; applyPlugins also tries the
  // plugins' routes first, as requests over HTTP do.
  typedef std::function<void(HttpAnswer& answer, const HttpRequest& request, bool applyPlugins)>
      RestApi;

  ServiceDispatcher(const StandinConfiguration& configuration, PluginRoutes& routes,
                    DicomStore& store, RestApi restApi);

  // The callService of every record: finds the caller's context and
  // dispatches. Never throws: a failure becomes its error code.
  static MorvanePluginErrorCode CallService(_MorvanePluginContext_t* context,
                                            _MorvanePluginService service, const void* params);

  // The freeMemory of every record.
  static void FreeMemory(void* buffer);

  // Copies bytes into a buffer handed to a plugin (data null when empty).
  // Throws NotEnoughMemory when they cannot be held or described in 32 bits.
  static void FillBuffer(MorvanePluginMemoryBuffer& target, const void* data, size_t size);

  // A NUL-terminated copy handed to a plugin.
  static char* CopyText(const std::string& text);

  // Serves one service for a plugin; throws MorvaneException on failure.
  void Dispatch(PluginContext& context, _MorvanePluginService service, const void* params);

 private:
  void RunRestCall(MorvanePluginMemoryBuffer* target, Morvane::HttpMethod method, const char* uri,
                   const void* body, uint32_t bodySize, const HttpHeaders& headers,
                   bool applyPlugins);

  // The stored bytes of a raw frame, read straight into the plugin's buffer.
  bool ReadRawFrame(MorvanePluginMemoryBuffer& target, const char* uri);

  void ReportUnknownService(const PluginContext& context, int32_t service);

  const StandinConfiguration& configuration_;
  PluginRoutes& routes_;
  DicomStore& store_;
  RestApi restApi_;

  std::mutex unknownMutex_;
  std::set<int32_t> unknownServices_;  // reported already
};

}  // namespace MorvaneStandin
