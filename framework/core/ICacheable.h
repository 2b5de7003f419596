#pragma once

#include <boost/noncopyable.hpp>

#include <cstddef>

namespace Morvane
{

// A value of a memory cache, which reports how many bytes it counts for.
// The usage is measured when the value enters the cache and again when it
// leaves, so it must not change meanwhile.
class ICacheable : public boost::noncopyable
{
 public:
  virtual ~ICacheable() {}

  virtual size_t GetMemoryUsage() const = 0;
};

}  // namespace Morvane
