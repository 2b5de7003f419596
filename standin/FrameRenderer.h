#pragma once

#include "framework/images/Image.h"
#include "standin/StoredInstance.h"

#include <memory>
#include <string>

namespace MorvaneStandin
{

// Renders one frame of a stored instance for display, as 8 bits a sample:
// Grayscale8 for monochrome images (the first window of the dataset applied,
// or the frame's own range for more than 8 bits; MONOCHROME1 inverted) and
// RGB24 for colour images (palette and YBR models converted). Native, RLE,
// JPEG and JPEG-LS frames are decoded by DCMTK, JPEG 2000 frames by
// OpenJPEG.
class FrameRenderer
{
 public:
  // Registers the DCMTK decoders; called once per process, any number of
  // times.
  static void RegisterCodecs();

  // Throws UnknownResource for a frame beyond the instance's frames,
  // NotImplemented when the frames' transfer syntax cannot be decoded, and
  // BadFileFormat when the frame does not decode.
  static std::unique_ptr<Morvane::Image> Render(const StoredInstance& instance, unsigned int frame);

  // Encodes an 8-bit grey or RGB image as JPEG (quality 90) or PNG.
  static void Encode(std::string& target, const Morvane::ImageAccessor& image, bool jpeg);
};

}  // namespace MorvaneStandin
