/*
 * Multiplies declared image dimensions in 64 bits and refuses results above the 32-bit maximum
 * before narrowing them into the outputs.
 */
#include "framework/images/DecodedImageSize.h"

#include <stdint.h>

#include <limits>

#include "framework/core/MorvaneException.h"

namespace Morvane
{
namespace Internals
{
void ComputeDecodedImageSize(unsigned int& pitch, size_t& size, unsigned int width,
                             unsigned int height, unsigned int bytesPerPixel)
{
  const uint64_t limit = std::numeric_limits<uint32_t>::max();
  const uint64_t p = static_cast<uint64_t>(width) * static_cast<uint64_t>(bytesPerPixel);

  // Both factors are below 2^32 once p is, so the product cannot wrap.
  if (p > limit || p * static_cast<uint64_t>(height) > limit)
  {
    // At one byte per pixel, 65535x65535 gives 4294836225 and passes, while 65536x65536 gives
    // 4294967296, one above the limit, and lands here.
    throw MorvaneException(ErrorCode_BadFileFormat,
                           "The image declared by the stream is too large: " +
                               std::to_string(width) + "x" + std::to_string(height),
                           false);
  }

  // Reached only after the check, so a throw leaves both outputs untouched.
  pitch = static_cast<unsigned int>(p);
  size = static_cast<size_t>(p * static_cast<uint64_t>(height));
}
}  // namespace Internals
}  // namespace Morvane
