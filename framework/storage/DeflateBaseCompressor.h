#pragma once

#include "framework/core/Enumerations.h"
#include "framework/storage/IBufferCompressor.h"

#include <cstdint>

namespace Morvane
{
// The settings shared by the deflate-based compressors: the level, and
// whether the compressed bytes start with the uncompressed size as 8 bytes
// of little-endian unsigned integer, so that the decoder can size its output
// before inflating.
class DeflateBaseCompressor : public IBufferCompressor
{
 public:
  DeflateBaseCompressor() : compressionLevel_(6), prefixWithUncompressedSize_(false) {}

  // 10 or more throws ParameterOutOfRange.
  void SetCompressionLevel(uint8_t level);

  uint8_t GetCompressionLevel() const { return compressionLevel_; }

  void SetPrefixWithUncompressedSize(bool prefix) { prefixWithUncompressedSize_ = prefix; }

  bool HasPrefixWithUncompressedSize() const { return prefixWithUncompressedSize_; }

  // 0 for an empty buffer; CorruptedFile for 1 to 7 bytes; otherwise the
  // little-endian value of the first 8 bytes.
  static uint64_t ReadUncompressedSizePrefix(const void* compressed, size_t size);

 protected:
  // Writes value into the first 8 bytes of target, least significant first.
  static void WriteUncompressedSizePrefix(void* target, uint64_t value);

  // Resizes target to the announced size of a deflate stream of streamSize
  // bytes. Deflate cannot expand data more than 1032 times, so a larger
  // announced size is a lie that must not size an allocation: it throws
  // refusal with its logged details. A size above maximumSize, which the
  // decoder cannot produce, and a failed allocation throw NotEnoughMemory;
  // target is left untouched on every failure.
  static void ResizeToAnnouncedSize(std::string& target, uint64_t announcedSize, size_t streamSize,
                                    ErrorCode refusal, const char* details,
                                    uint64_t maximumSize = UINT64_MAX);

 private:
  uint8_t compressionLevel_;
  bool prefixWithUncompressedSize_;
};
}  // namespace Morvane
