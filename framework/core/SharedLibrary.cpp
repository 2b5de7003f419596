/*
 * Wraps dlopen, dlsym and dlclose. The constructor either stores an open handle or throws, so the
 * other methods use the handle without testing it. Both public lookups rely on
 * GetFunctionInternal, where null means no such symbol; GetFunction turns that null into an
 * exception.
 */
#include "framework/core/SharedLibrary.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <dlfcn.h>

namespace Morvane
{
SharedLibrary::SharedLibrary(const std::string& path) : path_(path), handle_(nullptr)
{
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr)
  {
    std::string explanation;
    // Reading the message also clears it, so it is fetched once and kept.
    const char* error = dlerror();
    if (error != nullptr)
    {
      explanation = std::string(": Error ") + error;
    }

    LOG(ERROR) << "dlopen(" << path_ << ") failed" << explanation;
    throw MorvaneException(ErrorCode_SharedLibrary);
  }
}

SharedLibrary::~SharedLibrary()
{
  dlclose(handle_);
}

bool SharedLibrary::HasFunction(const std::string& name)
{
  return GetFunctionInternal(name) != nullptr;
}

void* SharedLibrary::GetFunction(const std::string& name)
{
  void* result = GetFunctionInternal(name);
  if (result == nullptr)
  {
    throw MorvaneException(ErrorCode_SharedLibrary,
                           "Shared library does not expose function \"" + name + "\"", true);
  }
  return result;
}

void* SharedLibrary::GetFunctionInternal(const std::string& name)
{
  return dlsym(handle_, name.c_str());
}
}  // namespace Morvane
