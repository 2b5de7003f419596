#pragma once

#include "framework/core/IDynamicObject.h"

#include <string>

namespace Morvane
{
namespace Deprecated
{

// Produces the content of a page missing from a MemoryCache.
class ICachePageProvider
{
 public:
  virtual ~ICachePageProvider() {}

  // A new object, owned by the caller. May throw: nothing is cached then.
  virtual IDynamicObject* LoadPageContent(const std::string& id) = 0;
};

}  // namespace Deprecated
}  // namespace Morvane
