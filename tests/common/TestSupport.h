#pragma once

// Helpers shared by the test programs.

#include "framework/core/MorvaneException.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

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

// The standard output and error of a shell command, or "failed: " followed by
// them when the command fails, so that a missing tool fails the comparison
// that uses its output.
inline std::string RunCommand(const std::string& command)
{
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  if (!pipe)
  {
    return "failed: popen";
  }

  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe.get())) > 0)
  {
    output.append(buffer, n);
  }

  const int status = pclose(pipe.release());
  return status == 0 ? output : "failed: " + output;
}
}  // namespace MorvaneTests
