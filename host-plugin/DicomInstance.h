#pragma once

#include "host-plugin/MorvanePluginInterface.h"

#include <json/value.h>
#include <boost/noncopyable.hpp>
#include <string>

namespace MorvanePlugins
{

// A DICOM instance that the host passes to the plugin. The host keeps it:
// nothing is released here. Every operation needs a host context (else
// BadSequenceOfCalls).
class DicomInstance : public boost::noncopyable
{
 public:
  explicit DicomInstance(const _MorvanePluginDicomInstance_t* instance) : instance_(instance) {}

  // The application entity title of the sender (4000). A failed service or
  // no text throws Plugin.
  std::string GetRemoteAet() const;

  // The instance as JSON (4003). When the host gives no text, logs "Cannot
  // convert an empty memory buffer to JSON" and throws InternalError.
  void GetJson(Json::Value& target) const;

  // The instance as simplified JSON (4004); as GetJson().
  void GetSimplifiedJson(Json::Value& target) const;

 private:
  void GetJsonInternal(Json::Value& target, _MorvanePluginService service) const;

  const _MorvanePluginDicomInstance_t* instance_;
};

}  // namespace MorvanePlugins
