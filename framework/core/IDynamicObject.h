#pragma once

#include <boost/noncopyable.hpp>

namespace Morvane
{

// A heap object handed over by pointer: whoever holds the pointer owns the
// object and destroys it through this interface.
class IDynamicObject : public boost::noncopyable
{
 public:
  virtual ~IDynamicObject() {}
};

}  // namespace Morvane
