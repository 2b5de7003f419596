#pragma once

// Helpers shared by the test programs.

#include "framework/core/MorvaneException.h"

namespace MorvaneTests
{
// The error code that f throws as a MorvaneException, or Success when it returns.
template <typename F>
Morvane::ErrorCode CodeOf(F&& f)
{
  try
  {
    f();
  }
  catch (const Morvane::MorvaneException& e)
  {
    return e.GetErrorCode();
  }
  return Morvane::ErrorCode_Success;
}
}  // namespace MorvaneTests
