/*
 * Holds what deflate-based compressors share: checking the level, coding the 8-byte size prefix
 * and sizing the output before inflating. The prefix is built byte by byte, so its form does not
 * depend on the byte order of the machine.
 */
#include "framework/storage/DeflateBaseCompressor.h"

#include "framework/core/MorvaneException.h"

#include <new>

namespace Morvane
{
// Each deflate length code gives at most 258 bytes and takes at least two
// bits with its distance.
static const uint64_t MAXIMUM_DEFLATE_RATIO = 1032;

void DeflateBaseCompressor::SetCompressionLevel(uint8_t level)
{
  if (level >= 10)
  {
    throw MorvaneException(
        ErrorCode_ParameterOutOfRange,
        "Zlib compression level must be between 0 (no compression) and 9 (highest compression)",
        true);
  }
  compressionLevel_ = level;
}

uint64_t DeflateBaseCompressor::ReadUncompressedSizePrefix(const void* compressed, size_t size)
{
  if (size == 0)
  {
    return 0;
  }
  if (size < sizeof(uint64_t))
  {
    throw MorvaneException(ErrorCode_CorruptedFile, "The compressed buffer is ill-formed", true);
  }

  const uint8_t* p = reinterpret_cast<const uint8_t*>(compressed);
  uint64_t value = 0;
  // Goes from byte 7 down to byte 0, so the first byte ends up lowest: 02 01 followed by six zeros
  // gives 258.
  for (size_t i = sizeof(uint64_t); i > 0; i--)
  {
    value = (value << 8) | p[i - 1];
  }
  return value;
}

void DeflateBaseCompressor::WriteUncompressedSizePrefix(void* target, uint64_t value)
{
  uint8_t* p = reinterpret_cast<uint8_t*>(target);
  for (size_t i = 0; i < sizeof(uint64_t); i++)
  {
    p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void DeflateBaseCompressor::ResizeToAnnouncedSize(std::string& target, uint64_t announcedSize,
                                                  size_t streamSize, ErrorCode refusal,
                                                  const char* details, uint64_t maximumSize)
{
  // Dividing avoids the overflow that multiplying streamSize could cause. The quotient rounds
  // down, so a 10-byte stream may announce up to 11351 bytes, and 11352 is refused.
  if (announcedSize / MAXIMUM_DEFLATE_RATIO > streamSize)
  {
    throw MorvaneException(refusal, details, true);
  }
  if (announcedSize > maximumSize)
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }

  try
  {
    target.resize(announcedSize);
  }
  catch (std::bad_alloc&)
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }
}
}  // namespace Morvane
