/*
 * Computes an MD5 digest piece by piece in a state record owned by the caller: md5_init() comes
 * first, then the md5_append() calls, then one md5_finish(). Appending counts the message bits and
 * hands each full 64-byte block to md5_process(), while the remainder waits in buf. The fill of
 * buf is not stored but derived from the bit count, so the two must change together. Finishing
 * pads through md5_append() itself, then writes out the chaining words.
 */
#include "framework/core/Md5.h"

#include <cstring>

namespace
{
// floor(abs(sin(i + 1)) * 2^32) for i in 0..63.
const md5_word_t kSineTable_[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left rotations of each round, four per round.
const unsigned int kShifts_[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline md5_word_t RotateLeft(md5_word_t x, unsigned int n)
{
  return (x << n) | (x >> (32 - n));
}

inline md5_word_t ReadLittleEndian(const md5_byte_t* p)
{
  // Widened before shifting, since a byte of 0x80 or more shifted left by 24 would overflow a
  // signed int. Bytes 01 02 03 04 give 0x04030201 on a host of either byte order.
  return static_cast<md5_word_t>(p[0]) | (static_cast<md5_word_t>(p[1]) << 8) |
         (static_cast<md5_word_t>(p[2]) << 16) | (static_cast<md5_word_t>(p[3]) << 24);
}

inline void WriteLittleEndian(md5_byte_t* p, md5_word_t x)
{
  p[0] = static_cast<md5_byte_t>(x);
  p[1] = static_cast<md5_byte_t>(x >> 8);
  p[2] = static_cast<md5_byte_t>(x >> 16);
  p[3] = static_cast<md5_byte_t>(x >> 24);
}
}  // namespace

void md5_init(md5_state_t* state)
{
  state->count[0] = 0;
  state->count[1] = 0;
  state->abcd[0] = 0x67452301;
  state->abcd[1] = 0xefcdab89;
  state->abcd[2] = 0x98badcfe;
  state->abcd[3] = 0x10325476;
  std::memset(state->buf, 0, sizeof(state->buf));
}

void md5_process(md5_state_t* state, const md5_byte_t* block)
{
  md5_word_t x[16];
  for (unsigned int i = 0; i < 16; i++)
  {
    x[i] = ReadLittleEndian(block + 4 * i);
  }

  md5_word_t a = state->abcd[0];
  md5_word_t b = state->abcd[1];
  md5_word_t c = state->abcd[2];
  md5_word_t d = state->abcd[3];

  for (unsigned int i = 0; i < 64; i++)
  {
    const unsigned int round = i / 16;
    md5_word_t f;
    unsigned int k;
    switch (round)
    {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // The odd multiplier makes the round visit all 16 words once: i = 16, 17, 18 read words 1,
        // 6, 11.
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }

    const md5_word_t rotated = RotateLeft(a + f + x[k] + kSineTable_[i], kShifts_[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }

  state->abcd[0] += a;
  state->abcd[1] += b;
  state->abcd[2] += c;
  state->abcd[3] += d;
}

void md5_append(md5_state_t* state, const md5_byte_t* data, int nbytes)
{
  if (nbytes <= 0)
  {
    return;
  }

  const md5_byte_t* p = data;
  size_t left = static_cast<size_t>(nbytes);
  // Taken before the count moves: a count of 800 bits, or 100 bytes, means 36 bytes in buf.
  size_t offset = (state->count[0] >> 3) & 63;
  const md5_word_t bits = static_cast<md5_word_t>(nbytes) << 3;

  // The shift by 3 drops the top three bits of nbytes, which go to the high word: 2^29 bytes give
  // bits = 0 and add 1 here.
  state->count[1] += static_cast<md5_word_t>(nbytes) >> 29;
  state->count[0] += bits;
  if (state->count[0] < bits)
  {
    state->count[1]++;
  }

  // Complete the buffered partial block first.
  if (offset != 0)
  {
    const size_t copy = (offset + left > 64) ? 64 - offset : left;
    std::memcpy(state->buf + offset, p, copy);
    if (offset + copy < 64)
    {
      return;
    }
    p += copy;
    left -= copy;
    md5_process(state, state->buf);
  }

  for (; left >= 64; p += 64, left -= 64)
  {
    md5_process(state, p);
  }

  if (left != 0)
  {
    std::memcpy(state->buf, p, left);
  }
}

void md5_finish(md5_state_t* state, md5_byte_t digest[16])
{
  // Saved before padding, because md5_append() also advances the count.
  md5_byte_t length[8];
  WriteLittleEndian(length, state->count[0]);
  WriteLittleEndian(length + 4, state->count[1]);

  // 0x80 then zeros, so that the length becomes 56 modulo 64.
  static const md5_byte_t kPadding[64] = {0x80};
  const size_t used = (state->count[0] >> 3) & 63;
  // Between 1 and 64 bytes: 55 used gives 1, while 56 used gives 64, since the length no longer
  // fits in that block.
  const size_t padding = (used < 56) ? 56 - used : 120 - used;
  md5_append(state, kPadding, static_cast<int>(padding));
  md5_append(state, length, 8);

  for (unsigned int i = 0; i < 4; i++)
  {
    WriteLittleEndian(digest + 4 * i, state->abcd[i]);
  }
}
