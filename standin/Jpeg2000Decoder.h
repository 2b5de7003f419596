#pragma once

#include "framework/images/Image.h"

#include <memory>
#include <string>

namespace MorvaneStandin
{

// Decodes one JPEG 2000 frame (a bare codestream or a JP2 file) into an
// 8-bit image for display: one component gives Grayscale8, three or more
// give RGB24 (the codestream's own colour transform already undone).
// Samples of more than 8 bits are scaled down, signed samples shifted, and
// subsampled components stretched to the image's size.
class Jpeg2000Decoder
{
 public:
  // Throws BadFileFormat when the bytes do not decode.
  static std::unique_ptr<Morvane::Image> Decode(const std::string& encoded);
};

}  // namespace MorvaneStandin
