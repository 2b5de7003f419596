#pragma once

#include "host-plugin/MorvanePluginInterface.h"

#include <boost/noncopyable.hpp>

#include <mutex>
#include <string>

namespace MorvaneStandin
{

class ServiceDispatcher;

// The context record handed to one plugin (or to an in-process caller that
// acts as one), and what the host keeps of that plugin: its name and the
// properties it sets. The record's hostData leads back to this object, so
// the dispatcher knows which plugin calls.
class PluginContext : public boost::noncopyable
{
 public:
  PluginContext(ServiceDispatcher& dispatcher, const std::string& name);

  _MorvanePluginContext_t* GetRecord() { return &record_; }

  // The context of a record made by this host.
  static PluginContext& FromRecord(_MorvanePluginContext_t* record)
  {
    return *static_cast<PluginContext*>(record->hostData);
  }

  ServiceDispatcher& GetDispatcher() const { return dispatcher_; }

  const std::string& GetName() const { return name_; }

  // False for an unknown property.
  bool SetProperty(MorvanePluginProperty property, const std::string& value);

  std::string GetDescription() const;
  std::string GetRootUri() const;
  std::string GetExplorerScript() const;

 private:
  _MorvanePluginContext_t record_;
  ServiceDispatcher& dispatcher_;
  std::string name_;

  mutable std::mutex mutex_;
  std::string description_;
  std::string rootUri_;
  std::string explorerScript_;
};

}  // namespace MorvaneStandin
