#pragma once

#include <string>

#include "framework/images/IImageWriter.h"

namespace MorvaneWSI
{
// Encodes Grayscale8 or RGB24 pixels as a raw JPEG 2000 codestream (no JP2
// boxes), lossless (reversible wavelet, one layer) or lossy (irreversible
// wavelet, five layers).
class Jpeg2000Writer : public Morvane::IImageWriter
{
 public:
  explicit Jpeg2000Writer(bool isLossless) : isLossless_(isLossless) {}

  // Throws ParameterOutOfRange for a format other than Grayscale8 or RGB24,
  // InternalError when the library fails, NotEnoughMemory when the samples
  // or the output cannot be held.
  void WriteToMemoryInternal(std::string& target, unsigned int width, unsigned int height,
                             unsigned int pitch, Morvane::PixelFormat format,
                             const void* buffer) override;

 private:
  bool isLossless_;
};
}  // namespace MorvaneWSI
