#pragma once

// Helpers shared by the test programs.

#include "framework/core/MorvaneException.h"

#include <gtest/gtest.h>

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

// Runs f, which must throw a MorvaneException, and returns it.
template <typename F>
Morvane::MorvaneException CatchMorvane(F f)
{
  try
  {
    f();
  }
  catch (Morvane::MorvaneException& e)
  {
    return e;
  }
  ADD_FAILURE() << "no exception";
  return Morvane::MorvaneException(Morvane::ErrorCode_Success);
}
}  // namespace MorvaneTests
