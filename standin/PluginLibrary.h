#pragma once

#include "framework/core/SharedLibrary.h"
#include "host-plugin/MorvanePluginInterface.h"

#include <boost/noncopyable.hpp>

#include <memory>
#include <string>

namespace MorvaneStandin
{

// One plugin library, opened with dlopen, and its four entry points. The
// library stays open as long as the object lives, after finalisation too:
// the plugin's code must outlive every handler the host may still hold.
class PluginLibrary : public boost::noncopyable
{
 public:
  // Opens the library and reads its name and version. Throws SharedLibrary,
  // with details naming the library and the reason, when it cannot be
  // opened or lacks one of MorvanePluginInitialize, MorvanePluginFinalize,
  // MorvanePluginGetName and MorvanePluginGetVersion.
  explicit PluginLibrary(const std::string& path);

  ~PluginLibrary();

  const std::string& GetPath() const { return library_->GetPath(); }
  const std::string& GetName() const { return name_; }
  const std::string& GetVersion() const { return version_; }

  // Calls MorvanePluginInitialize. Throws SharedLibrary, with the result in
  // the details, when it does not return 0; a second call throws
  // BadSequenceOfCalls.
  void Initialize(_MorvanePluginContext_t* context);

  // Calls MorvanePluginFinalize once after a successful Initialize(); does
  // nothing otherwise.
  void Finalize();

  bool IsInitialized() const { return initialized_; }

 private:
  typedef int32_t (*InitializeFunction)(_MorvanePluginContext_t*);
  typedef void (*FinalizeFunction)();
  typedef const char* (*TextFunction)();

  std::unique_ptr<Morvane::SharedLibrary> library_;
  InitializeFunction initialize_;
  FinalizeFunction finalize_;
  std::string name_;
  std::string version_;
  bool initialized_;
  bool initializeCalled_;
};

}  // namespace MorvaneStandin
