#pragma once

#include "framework/core/IDynamicObject.h"

namespace Morvane
{

// Work done in steps by a RunnableWorkersPool, which owns the object from
// the moment it is added.
class IRunnableBySteps : public IDynamicObject
{
 public:
  ~IRunnableBySteps() override {}

  // Runs one step; true when more steps remain.
  virtual bool RunOneStep() = 0;
};

}  // namespace Morvane
