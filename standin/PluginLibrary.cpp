/*
 * Opens a plugin library, resolves its entry points and runs its initialisation and finalisation
 * at most once each. Two flags hold the state: one records that initialisation was attempted, the
 * other that it succeeded and finalisation is still due.
 */
#include "standin/PluginLibrary.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

namespace MorvaneStandin
{

namespace
{

[[noreturn]] void Refuse(const std::string& path, const std::string& why)
{
  throw Morvane::MorvaneException(Morvane::ErrorCode_SharedLibrary,
                                  "Cannot load the plugin " + path + ": " + why, false);
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path)
    : initialize_(nullptr), finalize_(nullptr), initialized_(false), initializeCalled_(false)
{
  try
  {
    library_.reset(new Morvane::SharedLibrary(path));
  }
  catch (Morvane::MorvaneException&)
  {
    Refuse(path, "it is not a shared library that can be opened");
  }

  static const char* const ENTRY_POINTS[] = {"MorvanePluginInitialize", "MorvanePluginFinalize",
                                             "MorvanePluginGetName", "MorvanePluginGetVersion"};
  // All four names are checked before any is resolved, so the error can name the missing one.
  for (const char* name : ENTRY_POINTS)
  {
    if (!library_->HasFunction(name))
    {
      Refuse(path, std::string("it does not export ") + name + "()");
    }
  }

  initialize_ =
      reinterpret_cast<InitializeFunction>(library_->GetFunction("MorvanePluginInitialize"));
  finalize_ = reinterpret_cast<FinalizeFunction>(library_->GetFunction("MorvanePluginFinalize"));
  TextFunction getName =
      reinterpret_cast<TextFunction>(library_->GetFunction("MorvanePluginGetName"));
  TextFunction getVersion =
      reinterpret_cast<TextFunction>(library_->GetFunction("MorvanePluginGetVersion"));

  const char* name = getName();
  const char* version = getVersion();
  // A name is required, while a null version just becomes an empty text.
  if (name == nullptr || name[0] == '\0')
  {
    Refuse(path, "it gives no name");
  }
  name_ = name;
  version_ = (version != nullptr) ? version : "";
}

PluginLibrary::~PluginLibrary()
{
  // Runs before the members are destroyed, so the library is still open while its finaliser
  // executes.
  Finalize();
}

void PluginLibrary::Initialize(_MorvanePluginContext_t* context)
{
  if (initializeCalled_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }
  // Set before the call, so a failed initialisation cannot be retried.
  initializeCalled_ = true;

  int32_t result = initialize_(context);
  if (result != 0)
  {
    Refuse(GetPath(), "its initialisation returned " + std::to_string(result));
  }
  initialized_ = true;
}

void PluginLibrary::Finalize()
{
  if (initialized_)
  {
    // Cleared first, so a nested or later call, such as the destructor's, does not finalise twice.
    initialized_ = false;
    finalize_();
  }
}

}  // namespace MorvaneStandin
