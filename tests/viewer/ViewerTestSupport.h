#pragma once

// Helpers of the plugin's tests: decoding the images it answers, parsing its JSON, reading the
// source files it carries.

#include <json/value.h>

#include <memory>
#include <string>

#include "framework/images/ImageAccessor.h"
#include "standin/HttpMessages.h"
#include "tests/fixtures/TileLabel.h"

namespace ViewerTests
{
// Decodes a body by its content type ("image/jpeg", "image/png" or "image/jp2"). Throws
// std::runtime_error for another type; the decoders' own errors pass through.
std::unique_ptr<Morvane::ImageAccessor> DecodeImage(const std::string& body,
                                                    const std::string& contentType);

// The label of a decoded tile (Grayscale8, RGB24 or RGBA32); false when none can be read.
bool ReadLabel(MorvaneFixtures::TileLabel& label, const Morvane::ImageAccessor& image);

// Mean absolute difference between the first width x height pixels of a decoded image and the
// pixels of a fixture tile (rows of tileWidth pixels of `channels` bytes each).
double CompareWithTile(const Morvane::ImageAccessor& image, const std::string& tilePixels,
                       unsigned tileWidth, unsigned channels, unsigned width, unsigned height);

// Parses a JSON text; throws std::runtime_error when it is not JSON.
Json::Value ParseJson(const std::string& text);

// The whole content of a file; throws std::runtime_error when it cannot be read.
std::string ReadFile(const std::string& path);
}  // namespace ViewerTests
