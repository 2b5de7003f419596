#pragma once

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

namespace MorvaneTests
{
// The JSON document of a text, which the test expects to parse.
inline Json::Value ParseJson(const std::string& text)
{
  Json::Value json;
  EXPECT_TRUE(Morvane::Toolbox::ReadJson(json, text)) << text;
  return json;
}

// A JSON document that a reader refuses, with the code it throws.
struct JsonRefusal
{
  const char* json;
  Morvane::ErrorCode code;
};
}  // namespace MorvaneTests
