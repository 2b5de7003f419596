/*
 * Checks the gzip and zlib compressors against Python's own modules, so that a fault shared by the
 * compressing and decompressing sides cannot hide. Samples go through
 * `IBufferCompressor::Compress` and on to a Python script, then Python's output comes back through
 * `Uncompress`. Other cases edit the size prefix, the trailer or the stream by hand and expect a
 * given error code. Outputs often start as "stale", which shows whether a call replaced, emptied
 * or left alone what the caller passed.
 */
#include <gtest/gtest.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/storage/GzipCompressor.h"
#include "framework/storage/ZlibCompressor.h"
#include "tests/framework/storage/StorageTestSupport.h"

using namespace Morvane;
using MorvaneTests::CodeOf;
using MorvaneTests::MakeNoise;
using MorvaneTests::MakeText;
using MorvaneTests::RunPython;
using MorvaneTests::ScratchDirectory;

namespace
{
// Python reads the file named by its second argument and writes what the
// expression gives of its bytes d.
std::string PythonTransform(const std::string& expression, const std::string& input)
{
  // Holds the input file until the script has run; the directory object must therefore outlive the
  // `RunPython` call.
  ScratchDirectory scratch;
  const std::string path = scratch.Join("input");
  SystemToolbox::WriteFile(input, path);
  return RunPython(
      "import sys, gzip, zlib\n"
      "d = open(sys.argv[2], 'rb').read()\n"
      "open(sys.argv[1], 'wb').write(" +
          expression + ")\n",
      {path});
}

// Lays the size out as eight bytes, lowest first, whatever the host's byte order: 1000 is 0x3E8
// and gives E8 03 and six zeros. Callers that need a four-byte gzip trailer keep the first four.
std::string Prefix(uint64_t size)
{
  std::string s(8, '\0');
  for (int i = 0; i < 8; i++)
  {
    s[i] = static_cast<char>(size >> (8 * i));
  }
  return s;
}

// Built once, on the first call, and shared by reference. The empty string matters most: gzip
// still writes a stream for it, while zlib with a prefix writes nothing.
const std::vector<std::string>& Samples()
{
  static const std::vector<std::string> samples = {"", "x", MakeText(1000, 1), MakeText(300000, 2),
                                                   MakeNoise(70000, 3)};
  return samples;
}
}  // namespace

TEST(GzipCompressor, OthersReadWhatItWritesAndItReadsWhatOthersWrite)
{
  for (const std::string& sample : Samples())
  {
    SCOPED_TRACE(sample.size());
    GzipCompressor gzip;
    EXPECT_FALSE(gzip.HasPrefixWithUncompressedSize());

    std::string compressed;
    IBufferCompressor::Compress(compressed, gzip, sample);
    EXPECT_EQ(sample, PythonTransform("gzip.decompress(d)", compressed));
    // A gzip stream ends with its uncompressed length modulo 2^32, hence the mask.
    EXPECT_EQ(sample.size() & 0xffffffffu,
              GzipCompressor::GuessUncompressedSize(compressed.data(), compressed.size()));

    for (int level : {1, 9})
    {
      const std::string theirs =
          PythonTransform("gzip.compress(d, compresslevel=" + std::to_string(level) + ")", sample);
      // A decoder that appended, or returned early on an empty result, would leave "stale" in the
      // output.
      std::string decoded = "stale";
      IBufferCompressor::Uncompress(decoded, gzip, theirs);
      EXPECT_EQ(sample, decoded);
    }
  }
}

// With the prefix on, eight size bytes come before an ordinary gzip stream, so Python has to skip
// them with `d[8:]`. The same setting must be on when decoding.
TEST(GzipCompressor, PrefixPrecedesAStandardStream)
{
  const std::string sample = MakeText(5000, 4);
  GzipCompressor gzip;
  gzip.SetPrefixWithUncompressedSize(true);

  std::string compressed;
  IBufferCompressor::Compress(compressed, gzip, sample);
  ASSERT_GT(compressed.size(), 8u);
  EXPECT_EQ(Prefix(5000), compressed.substr(0, 8));
  EXPECT_EQ(sample, PythonTransform("gzip.decompress(d[8:])", compressed));

  std::string decoded;
  IBufferCompressor::Uncompress(decoded, gzip, compressed);
  EXPECT_EQ(sample, decoded);

  // Without a prefix, there is nothing to decode.
  EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { gzip.Uncompress(decoded, nullptr, 0); }));
}

TEST(GzipCompressor, LevelReachesTheStream)
{
  // The gzip header's extra flags tell the fastest (4) and the strongest (2) levels.
  const std::string sample = MakeText(20000, 5);
  for (const auto& levelAndFlags : {std::make_pair(1, 4), std::make_pair(9, 2)})
  {
    GzipCompressor gzip;
    gzip.SetCompressionLevel(static_cast<uint8_t>(levelAndFlags.first));
    EXPECT_EQ(levelAndFlags.first, gzip.GetCompressionLevel());
    std::string compressed;
    IBufferCompressor::Compress(compressed, gzip, sample);
    ASSERT_GT(compressed.size(), 10u);
    // Byte 8 is the flags byte only because no prefix is set here; with one, the gzip header would
    // start eight bytes later.
    EXPECT_EQ(levelAndFlags.second, static_cast<uint8_t>(compressed[8]));
  }

  // A refused level must leave the former one in place, here the default of 6.
  GzipCompressor gzip;
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { gzip.SetCompressionLevel(10); }));
  EXPECT_EQ(6, gzip.GetCompressionLevel());
}

TEST(GzipCompressor, RefusesInputThatDoesNotMatchItsTrailer)
{
  const std::string sample = MakeText(4000, 6);
  GzipCompressor gzip;
  std::string good;
  IBufferCompressor::Compress(good, gzip, sample);

  // Overwrites the last four bytes, the length in the gzip trailer, and leaves the rest intact.
  // For 3999, which is 0xF9F, they become 9F 0F 00 00.
  auto withTrailer = [&](uint32_t size)
  {
    std::string s = good;
    for (int i = 0; i < 4; i++)
    {
      s[s.size() - 4 + i] = static_cast<char>(size >> (8 * i));
    }
    return s;
  };

  struct Case
  {
    const char* what;
    std::string input;
    ErrorCode expected;
  };
  const Case cases[] = {
      {"three bytes", good.substr(0, 3), ErrorCode_BadFileFormat},
      {"truncated", good.substr(0, good.size() / 2), ErrorCode_BadFileFormat},
      {"announces fewer bytes", withTrailer(3999), ErrorCode_BadFileFormat},
      // zlib checks the trailer against what it inflated.
      {"announces more bytes", withTrailer(4001), ErrorCode_InternalError},
      // A few bytes cannot make the decoder allocate 4 GiB.
      {"announces an impossible size", good.substr(0, 12) + Prefix(0xffffffffu).substr(0, 4),
       ErrorCode_BadFileFormat},
      {"not gzip", MakeNoise(96, 7) + Prefix(10).substr(0, 4), ErrorCode_InternalError},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string decoded = "stale";
    EXPECT_EQ(c.expected, CodeOf([&] { IBufferCompressor::Uncompress(decoded, gzip, c.input); }));
    // A failure may empty the output or leave it untouched, but must not hand back partly decoded
    // bytes.
    EXPECT_TRUE(decoded.empty() || decoded == "stale");
  }
}

TEST(GzipCompressor, PrefixAnnouncingMoreThanTheStreamHoldsIsRefused)
{
  GzipCompressor gzip;
  gzip.SetPrefixWithUncompressedSize(true);
  std::string compressed;
  IBufferCompressor::Compress(compressed, gzip, MakeText(1000, 8));

  // Replacing eight bytes with eight keeps the stream itself valid: only the prefix is wrong, by
  // one byte over the 1000 really stored.
  compressed.replace(0, 8, Prefix(1001));
  std::string decoded;
  EXPECT_EQ(ErrorCode_NotImplemented,
            CodeOf([&] { IBufferCompressor::Uncompress(decoded, gzip, compressed); }));
  EXPECT_TRUE(decoded.empty());

  compressed.replace(0, 8, Prefix(uint64_t(1) << 40));
  EXPECT_EQ(ErrorCode_BadFileFormat,
            CodeOf([&] { IBufferCompressor::Uncompress(decoded, gzip, compressed); }));

  // A stream large enough for the announced size, which zlib cannot count
  // in one call: refused before the output is allocated, let alone filled.
  const std::string plausible = Prefix((uint64_t(1) << 32) + 1) + std::string(4 << 20, '\0');
  // Deflate expands at most about 1032 times, so 4 MiB could yield some 4328 million bytes, just
  // over the 4294967297 announced. The ratio alone cannot rule this size out. "stale" surviving
  // shows that the output was never touched.
  decoded = "stale";
  EXPECT_EQ(ErrorCode_NotEnoughMemory,
            CodeOf([&] { IBufferCompressor::Uncompress(decoded, gzip, plausible); }));
  EXPECT_EQ("stale", decoded);
}

TEST(ZlibCompressor, PrefixedStreamsMatchPythonsZlib)
{
  for (const std::string& sample : Samples())
  {
    SCOPED_TRACE(sample.size());
    ZlibCompressor zlib;
    EXPECT_TRUE(zlib.HasPrefixWithUncompressedSize());

    std::string compressed = "stale";
    IBufferCompressor::Compress(compressed, zlib, sample);
    // An empty input is stored as an empty buffer, with neither prefix nor stream.
    if (sample.empty())
    {
      EXPECT_TRUE(compressed.empty());
    }
    else
    {
      ASSERT_GT(compressed.size(), 8u);
      EXPECT_EQ(Prefix(sample.size()), compressed.substr(0, 8));
      EXPECT_EQ(sample, PythonTransform("zlib.decompress(d[8:])", compressed));
    }

    const std::string theirs = PythonTransform("zlib.compress(d, 9)", sample);
    std::string decoded = "stale";
    // Python's stream for empty data is not itself empty, so the stored form of an empty input is
    // passed in its place.
    IBufferCompressor::Uncompress(decoded, zlib,
                                  sample.empty() ? std::string() : Prefix(sample.size()) + theirs);
    EXPECT_EQ(sample, decoded);
  }
}

TEST(ZlibCompressor, ThousandBytesStartWithTheirLittleEndianSize)
{
  ZlibCompressor zlib;
  std::string compressed;
  IBufferCompressor::Compress(compressed, zlib, std::string(1000, 'a'));
  // The explicit length is needed: without it the string would end at the first zero byte, after
  // two characters.
  const std::string expected("\xE8\x03\x00\x00\x00\x00\x00\x00", 8);
  EXPECT_EQ(expected, compressed.substr(0, 8));
  EXPECT_EQ(1000u, DeflateBaseCompressor::ReadUncompressedSizePrefix(compressed.data(), 8));
}

TEST(ZlibCompressor, LevelReachesTheStream)
{
  // FLEVEL, the two high bits of the zlib header's second byte.
  const std::string sample = MakeText(20000, 9);
  for (const auto& levelAndFlag :
       {std::make_pair(0, 0), std::make_pair(6, 2), std::make_pair(9, 3)})
  {
    ZlibCompressor zlib;
    zlib.SetCompressionLevel(static_cast<uint8_t>(levelAndFlag.first));
    std::string compressed;
    IBufferCompressor::Compress(compressed, zlib, sample);
    // Index 9 is the second stream byte, after the eight of the prefix. At level 6 zlib writes
    // 0x9C there, and 0x9C >> 6 is 2. The unsigned cast keeps the shift from extending a sign bit.
    EXPECT_EQ(levelAndFlag.second, static_cast<uint8_t>(compressed[9]) >> 6);
  }

  ZlibCompressor zlib;
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { zlib.SetCompressionLevel(255); }));
}

TEST(ZlibCompressor, WithoutPrefixWritesBareStreamsAndCannotDecode)
{
  const std::string sample = MakeText(3000, 10);
  ZlibCompressor zlib;
  zlib.SetPrefixWithUncompressedSize(false);

  std::string compressed;
  IBufferCompressor::Compress(compressed, zlib, sample);
  EXPECT_EQ(sample, PythonTransform("zlib.decompress(d)", compressed));

  std::string decoded;
  // Decoding relies on the prefix for the output size, so a bare stream is an error, though an
  // empty buffer still decodes to nothing.
  EXPECT_EQ(ErrorCode_InternalError,
            CodeOf([&] { IBufferCompressor::Uncompress(decoded, zlib, compressed); }));
  IBufferCompressor::Uncompress(decoded, zlib, "");
  EXPECT_TRUE(decoded.empty());
}

TEST(ZlibCompressor, RefusesIllFormedAndLyingBuffers)
{
  const std::string sample = MakeText(4000, 11);
  ZlibCompressor zlib;
  std::string good;
  IBufferCompressor::Compress(good, zlib, sample);
  const std::string stream = good.substr(8);

  std::string corrupt = good;
  // Offset 20 lies twelve bytes into the stream, beyond its two-byte header. XOR with a nonzero
  // mask is sure to change the byte, whatever it held.
  corrupt[20] = static_cast<char>(corrupt[20] ^ 0x55);
  corrupt[21] = static_cast<char>(corrupt[21] ^ 0xaa);

  struct Case
  {
    const char* what;
    std::string input;
    ErrorCode expected;
  };
  // Anything from one to eight bytes is refused, while zero bytes would be valid. The two prefixes
  // that are off by one fail with different codes, depending on which side of the real 4000 they
  // fall.
  const Case cases[] = {
      {"one byte", good.substr(0, 1), ErrorCode_CorruptedFile},
      {"seven bytes", good.substr(0, 7), ErrorCode_CorruptedFile},
      {"prefix alone", good.substr(0, 8), ErrorCode_CorruptedFile},
      {"truncated stream", good.substr(0, good.size() - 10), ErrorCode_CorruptedFile},
      {"corrupt stream", corrupt, ErrorCode_CorruptedFile},
      // Zeros after the stream's end would be bytes that were never stored.
      {"prefix announces more", Prefix(4001) + stream, ErrorCode_CorruptedFile},
      {"prefix announces fewer", Prefix(3999) + stream, ErrorCode_InternalError},
      // Twelve bytes cannot make the decoder allocate a terabyte.
      {"impossible size", Prefix(uint64_t(1) << 40) + stream.substr(0, 4), ErrorCode_CorruptedFile},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string decoded = "stale";
    EXPECT_EQ(c.expected, CodeOf([&] { IBufferCompressor::Uncompress(decoded, zlib, c.input); }));
    EXPECT_TRUE(decoded.empty() || decoded == "stale");
  }
}
