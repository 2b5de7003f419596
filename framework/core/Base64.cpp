/*
 * Converts between bytes and Base64 text by appending to the caller's string, so existing content
 * stays in front. The encoder packs three bytes into 24 bits and cuts them into four 6-bit indexes
 * of the alphabet. Both decoders look characters up in a table derived from that same alphabet at
 * compile time; one streams bits through an accumulator, the other collects groups of four.
 * Neither reports an error: they stop at the first foreign character and keep what was decoded.
 */
#include "framework/core/Base64.h"

#include <array>
#include <cstdint>

namespace
{
// Compile-time constants, so that code run during static initialisation
// may already encode and decode.
constexpr char base64Alphabet_[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "0123456789+/";

// The value of each alphabet byte, -1 for every other byte ("=" included).
constexpr std::array<int, 256> BuildDecodeTable()
{
  std::array<int, 256> table{};
  for (size_t i = 0; i < table.size(); i++)
  {
    table[i] = -1;
  }
  // Stops at 64 to leave out the terminating zero of the alphabet literal.
  for (size_t i = 0; i < 64; i++)
  {
    table[static_cast<unsigned char>(base64Alphabet_[i])] = static_cast<int>(i);
  }
  return table;
}

constexpr std::array<int, 256> base64DecodeTable_ = BuildDecodeTable();

// Accepts exactly the characters of the alphabet, so a table lookup after this test cannot give
// -1.
bool IsBase64Character(unsigned char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}
}  // namespace

void base64_encode(std::string& result, const std::string& data)
{
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  result.reserve(result.size() + (data.size() + 2) / 3 * 4);

  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3)
  {
    const uint32_t triple = (static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16) |
                            (static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8) |
                            static_cast<uint32_t>(static_cast<unsigned char>(data[i + 2]));
    result.push_back(base64Alphabet_[(triple >> 18) & 0x3f]);
    result.push_back(base64Alphabet_[(triple >> 12) & 0x3f]);
    result.push_back(base64Alphabet_[(triple >> 6) & 0x3f]);
    result.push_back(base64Alphabet_[triple & 0x3f]);
  }

  // One or two bytes may remain; the missing ones count as zero bits. "Ma" gives "TWE=", and "M"
  // gives "TQ==".
  const size_t rest = data.size() - i;
  if (rest > 0)
  {
    uint32_t triple = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (rest == 2)
    {
      triple |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    }
    result.push_back(base64Alphabet_[(triple >> 18) & 0x3f]);
    result.push_back(base64Alphabet_[(triple >> 12) & 0x3f]);
    result.push_back(rest == 2 ? base64Alphabet_[(triple >> 6) & 0x3f] : '=');
    result.push_back('=');
  }
}

void base64_decode(std::string& result, const std::string& text)
{
  // Unsigned, so that shifting old bits out of the top is well defined; only
  // the low bits that are still to be written matter.
  uint32_t accumulator = 0;
  // Holds the number of unwritten bits minus 8, so a byte is ready once it reaches 0. Over one
  // group it goes -2, 4, 2, 0 after each character, and the last three each write a byte, ending
  // at -8 again.
  int bits = -8;

  for (const char c : text)
  {
    const int value = base64DecodeTable_[static_cast<unsigned char>(c)];
    if (value == -1)
    {
      break;
    }

    accumulator = (accumulator << 6) + static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 0)
    {
      result.push_back(static_cast<char>((accumulator >> bits) & 0xff));
      bits -= 8;
    }
  }
}

void base64_decode_old(std::string& result, const std::string& text)
{
  unsigned char group[4];
  size_t count = 0;

  for (const char c : text)
  {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '=' || !IsBase64Character(byte))
    {
      break;
    }

    group[count++] = static_cast<unsigned char>(base64DecodeTable_[byte]);
    if (count == 4)
    {
      result.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
      result.push_back(static_cast<char>(((group[1] & 0x0f) << 4) | (group[2] >> 2)));
      result.push_back(static_cast<char>(((group[2] & 0x03) << 6) | group[3]));
      count = 0;
    }
  }

  // A single leftover character carries only 6 bits, too few for a byte, and is dropped.
  if (count >= 2)
  {
    result.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
  }
  if (count == 3)
  {
    result.push_back(static_cast<char>(((group[1] & 0x0f) << 4) | (group[2] >> 2)));
  }
}
