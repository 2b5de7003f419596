#pragma once

#include "framework/core/MorvaneException.h"
#include "host-plugin/MorvanePluginCppWrapper.h"
#include "tests/host-plugin/FakeHost.h"

#include <gtest/gtest.h>

namespace MorvanePluginsTests
{

// A fake host whose context is stored for the layer during each test.
class HostTest : public ::testing::Test
{
 protected:
  void SetUp() override { MorvanePlugins::SetGlobalContext(host_.GetContext()); }

  void TearDown() override { MorvanePlugins::ResetGlobalContext(); }

  FakeHost host_;
};

// The code of the MorvaneException that f throws, or Success when it
// returns. Any other exception fails the test.
template <typename F>
Morvane::ErrorCode CodeOf(F f)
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

}  // namespace MorvanePluginsTests
