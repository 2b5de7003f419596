#pragma once

#include "framework/core/MorvaneException.h"

#include <gtest/gtest.h>

namespace MorvaneHttpTests
{
// Runs f, which must throw a MorvaneException, and returns it.
template <typename F>
Morvane::MorvaneException Catch(F f)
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
}  // namespace MorvaneHttpTests
