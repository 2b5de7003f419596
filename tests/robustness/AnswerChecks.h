#pragma once

// What a well-formed answer of the plugin is: an image that decodes to the size it should have,
// a JSON document that parses, or an error whose HTTP status is the one its code maps to.

#include "framework/core/Enumerations.h"
#include "tests/fixtures/TileLabel.h"
#include "tests/robustness/PluginHost.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <optional>
#include <string>

namespace RobustnessTests
{
// An answer decoded with the codec its content type names.
struct DecodedAnswer
{
  unsigned width = 0;
  unsigned height = 0;
  unsigned channels = 0;
  std::optional<MorvaneFixtures::TileLabel> label;  // when the pixels carry a readable label
  bool transparent = false;                         // every pixel has alpha 0
};

// Decodes an "image/jpeg", "image/png" or "image/jp2" answer; false, with the reason in `error`,
// when the content type is another or the body does not decode.
bool DecodeAnswer(DecodedAnswer& decoded, std::string& error, const Reply& reply);

// A 200 answer of that content type whose body decodes to width x height.
::testing::AssertionResult IsImage(const Reply& reply, const std::string& contentType,
                                   unsigned width, unsigned height);

// A 200 "application/json" answer whose body parses; the document goes to `document`.
::testing::AssertionResult IsJson(const Reply& reply, Json::Value& document);

// The host's error answer of that code: the status the code maps to, and a JSON body naming it.
::testing::AssertionResult IsError(const Reply& reply, Morvane::ErrorCode code);

// An error answer whose status is the one its own code maps to, whatever the code.
::testing::AssertionResult IsConsistentError(const Reply& reply);
}  // namespace RobustnessTests
