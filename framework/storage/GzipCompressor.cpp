/*
 * Compresses and expands whole gzip buffers in memory, each with a single zlib call. That works
 * only if the output buffer is large enough from the start: compression takes an upper bound and
 * trims the result, while decompression takes the size from the optional prefix or, without one,
 * from the last four bytes of the stream. The announced size is then checked against what inflate
 * really produced.
 */
#include "framework/storage/GzipCompressor.h"

#include "framework/core/MorvaneException.h"

#include <zlib.h>

#include <cstring>
#include <limits>

namespace Morvane
{
// Window of 32 KiB (15) with the gzip wrapper (+16).
static const int GZIP_WINDOW_BITS = 31;

// The bytes that zlib reserves beyond compressBound() for the gzip wrapper,
// with room to spare.
static const size_t COMPRESSION_MARGIN = 1024;

static bool FitsIn32Bits(uint64_t value)
{
  return value <= std::numeric_limits<uInt>::max();
}

uint64_t GzipCompressor::GuessUncompressedSize(const void* compressed, size_t size)
{
  if (size <= 3)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(compressed) + size - 4;
  // A gzip stream ends with its uncompressed size modulo 2^32, lowest byte first: 00 01 00 00
  // gives 256. The bytes are widened before the shift because a last byte of 0x80 or more, shifted
  // by 24 as an int, would reach the sign bit.
  return static_cast<uint64_t>(p[0]) | (static_cast<uint64_t>(p[1]) << 8) |
         (static_cast<uint64_t>(p[2]) << 16) | (static_cast<uint64_t>(p[3]) << 24);
}

void GzipCompressor::Compress(std::string& compressed, const void* uncompressed,
                              size_t uncompressedSize)
{
  const uint64_t capacity = compressBound(uncompressedSize) + COMPRESSION_MARGIN;
  // Both values go into 32-bit zlib counters. An input of 4294967000 bytes fits, but its capacity
  // does not, so it is refused.
  if (!FitsIn32Bits(uncompressedSize) || !FitsIn32Bits(capacity))
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }

  const size_t prefix = HasPrefixWithUncompressedSize() ? sizeof(uint64_t) : 0;
  compressed.resize(capacity + prefix);

  z_stream stream;
  memset(&stream, 0, sizeof(stream));
  stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(uncompressed));
  stream.avail_in = static_cast<uInt>(uncompressedSize);
  // Leaves the first 8 bytes free for the prefix, if there is one.
  stream.next_out = reinterpret_cast<Bytef*>(&compressed[prefix]);
  stream.avail_out = static_cast<uInt>(capacity);

  if (deflateInit2(&stream, GetCompressionLevel(), Z_DEFLATED, GZIP_WINDOW_BITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
  {
    compressed.clear();
    throw MorvaneException(ErrorCode_InternalError);
  }

  const int result = deflate(&stream, Z_FINISH);
  if (result != Z_STREAM_END)
  {
    deflateEnd(&stream);
    compressed.clear();
    throw MorvaneException(result == Z_MEM_ERROR ? ErrorCode_NotEnoughMemory
                                                 : ErrorCode_InternalError);
  }

  const size_t produced = stream.total_out;
  if (deflateEnd(&stream) != Z_OK)
  {
    throw MorvaneException(ErrorCode_InternalError);
  }

  if (prefix != 0)
  {
    WriteUncompressedSizePrefix(&compressed[0], uncompressedSize);
  }
  // total_out leaves out the prefix, so it is added back: a stream of 30 bytes with a prefix gives
  // 38.
  compressed.resize(produced + prefix);
}

void GzipCompressor::Uncompress(std::string& uncompressed, const void* compressed,
                                size_t compressedSize)
{
  const uint8_t* stream = reinterpret_cast<const uint8_t*>(compressed);
  size_t streamSize = compressedSize;
  uint64_t expected;

  if (HasPrefixWithUncompressedSize())
  {
    // The prefix reader returns 0 for an empty buffer instead of throwing, and the subtraction
    // below would then wrap.
    if (compressedSize == 0)
    {
      // No prefix and no stream: nothing that a gzip decoder could accept.
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
    // Throws for 1 to 7 bytes, so at least 8 remain to subtract.
    expected = ReadUncompressedSizePrefix(compressed, compressedSize);
    stream += sizeof(uint64_t);
    streamSize -= sizeof(uint64_t);
  }
  else
  {
    expected = GuessUncompressedSize(compressed, compressedSize);
  }

  // One inflate call counts in 32 bits: the bounds are checked before the
  // output is allocated, which would zero-fill gigabytes for nothing.
  if (!FitsIn32Bits(streamSize))
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }
  ResizeToAnnouncedSize(uncompressed, expected, streamSize, ErrorCode_BadFileFormat,
                        "The uncompressed size announced by a gzip-encoded buffer exceeds "
                        "what its stream can hold",
                        std::numeric_limits<uInt>::max());

  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  if (inflateInit2(&zs, GZIP_WINDOW_BITS) != Z_OK)
  {
    uncompressed.clear();
    throw MorvaneException(ErrorCode_InternalError);
  }

  Bytef scratch;  // zlib wants somewhere to write even when nothing is expected
  zs.next_in = const_cast<Bytef*>(stream);
  zs.avail_in = static_cast<uInt>(streamSize);
  zs.next_out = expected == 0 ? &scratch : reinterpret_cast<Bytef*>(&uncompressed[0]);
  // With one spare byte, a stream that holds a single byte although 0 was announced still ends
  // normally, and the size comparison below refuses it.
  zs.avail_out = expected == 0 ? 1 : static_cast<uInt>(expected);

  const int result = inflate(&zs, Z_FINISH);
  if (result != Z_STREAM_END)
  {
    inflateEnd(&zs);
    uncompressed.clear();
    switch (result)
    {
      // With Z_FINISH, this means that the stream is cut short or holds more than the announced
      // size.
      case Z_BUF_ERROR:
      case Z_NEED_DICT:
        throw MorvaneException(ErrorCode_BadFileFormat);
      case Z_MEM_ERROR:
        throw MorvaneException(ErrorCode_NotEnoughMemory);
      default:
        throw MorvaneException(ErrorCode_InternalError);
    }
  }

  const uint64_t produced = zs.total_out;
  if (inflateEnd(&zs) != Z_OK)
  {
    uncompressed.clear();
    throw MorvaneException(ErrorCode_InternalError);
  }

  // Catches a stream shorter than announced: a prefix of 100 over 90 bytes of data inflates
  // without error, but would leave 10 zero bytes at the end.
  if (produced != expected)
  {
    uncompressed.clear();
    throw MorvaneException(
        ErrorCode_NotImplemented,
        "The uncompressed size of a gzip-encoded buffer was not properly guessed", true);
  }
}
}  // namespace Morvane
