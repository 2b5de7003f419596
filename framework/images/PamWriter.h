#pragma once

#include <string>

#include "framework/images/IImageWriter.h"

namespace Morvane
{
// Writes "P7" files: the header lines "P7", "WIDTH w", "HEIGHT h",
// "DEPTH d", "MAXVAL m", "TUPLTYPE t" and "ENDHDR", each ended by "\n", then
// the rows from the top without gaps, samples of 16 bits most significant
// byte first.
//   Grayscale8                      GRAYSCALE  depth 1  maxval 255
//   Grayscale16, SignedGrayscale16  GRAYSCALE  depth 1  maxval 65535
//   RGB24                           RGB        depth 3  maxval 255
//   RGB48                           RGB        depth 3  maxval 65535
// A signed image is read back as Grayscale16 with the same bit patterns.
class PamWriter : public IImageWriter
{
 public:
  PamWriter() {}

  // Throws NotImplemented for a format outside the table, before the target
  // is touched; NotEnoughMemory when the file cannot be held in memory.
  void WriteToMemoryInternal(std::string& target, unsigned int width, unsigned int height,
                             unsigned int pitch, PixelFormat format, const void* buffer) override;
};
}  // namespace Morvane
