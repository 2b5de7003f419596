/*
 * Fills the record through which a plugin calls the host, and keeps the properties that the plugin
 * sets. The mutex guards those texts only; the name is set once, by the constructor.
 */
#include "standin/PluginContext.h"

#include "standin/ServiceDispatcher.h"

namespace MorvaneStandin
{

PluginContext::PluginContext(ServiceDispatcher& dispatcher, const std::string& name)
    : dispatcher_(dispatcher), name_(name)
{
  // FromRecord casts this pointer back, so the object must stay at its address while the record is
  // in use.
  record_.hostData = this;
  record_.hostVersion = ServiceDispatcher::HOST_VERSION;
  record_.freeMemory = ServiceDispatcher::FreeMemory;
  record_.callService = ServiceDispatcher::CallService;
}

bool PluginContext::SetProperty(MorvanePluginProperty property, const std::string& value)
{
  std::lock_guard<std::mutex> lock(mutex_);
  switch (property)
  {
    case MorvanePluginProperty_Description:
      description_ = value;
      return true;
    case MorvanePluginProperty_RootUri:
      rootUri_ = value;
      return true;
    case MorvanePluginProperty_MorvaneExplorer:
      explorerScript_ = value;
      return true;
    default:
      return false;
  }
}

std::string PluginContext::GetDescription() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Copied while the lock is held; a reference could be read during a later SetProperty.
  return description_;
}

std::string PluginContext::GetRootUri() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return rootUri_;
}

std::string PluginContext::GetExplorerScript() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return explorerScript_;
}

}  // namespace MorvaneStandin
