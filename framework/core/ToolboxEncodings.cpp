/*
 * Turns bytes into Base64 text and data URIs and back, and computes or recognises MD5 and SHA-1
 * digests in text form. DecodeDataUriScheme() matches the URI with a regular expression and hands
 * the captured text to DecodeBase64(), which checks the alphabet before decoding. The MD5 forms
 * share one sequence: initialise, append, finish, then FormatMD5(). Apart from constants built
 * once, nothing is kept between calls.
 */
#include "framework/core/Toolbox.h"

#include "framework/core/Base64.h"
#include "framework/core/Md5.h"
#include "framework/core/MorvaneException.h"

#include <boost/regex.hpp>
#include <boost/uuid/detail/sha1.hpp>

#include <cstdio>
#include <cstring>
#include <limits>

namespace Morvane
{
namespace
{
bool IsSpaceOrNul(char c)
{
  return c == '\0' || c == ' ' || (c >= 0x09 && c <= 0x0d);
}

bool IsAlphaNumeric(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void FormatMD5(std::string& result, const md5_byte_t digest[16])
{
  static const char kHexadecimal[] = "0123456789abcdef";
  result.resize(32);
  for (unsigned int i = 0; i < 16; i++)
  {
    // The high half of the byte comes first: 0x3a gives "3a".
    result[2 * i] = kHexadecimal[digest[i] >> 4];
    result[2 * i + 1] = kHexadecimal[digest[i] & 0x0f];
  }
}

// md5_append() counts bytes with an int: larger buffers go in pieces.
void AppendMD5(md5_state_t& state, const void* data, size_t size)
{
  const size_t kMaximumPiece = static_cast<size_t>(std::numeric_limits<int>::max());
  const md5_byte_t* p = reinterpret_cast<const md5_byte_t*>(data);
  // An empty buffer skips the loop, so data may then be null.
  while (size > 0)
  {
    const size_t piece = (size < kMaximumPiece) ? size : kMaximumPiece;
    md5_append(&state, p, static_cast<int>(piece));
    p += piece;
    size -= piece;
  }
}
}  // namespace

namespace Toolbox
{
void EncodeBase64(std::string& result, const std::string& data)
{
  // base64_encode() adds to what result holds, as EncodeDataUriScheme() relies on, so old text has
  // to go first. result and data must therefore be different objects.
  result.clear();
  base64_encode(result, data);
}

void DecodeBase64(std::string& result, const std::string& data)
{
  // The whole text is checked before result is cleared; this order is what keeps result intact
  // when the exception is thrown.
  for (const char c : data)
  {
    if (!IsAlphaNumeric(c) && c != '+' && c != '/' && c != '=')
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
  }

  result.clear();
  base64_decode(result, data);
}

void EncodeDataUriScheme(std::string& result, const std::string& mime, const std::string& content)
{
  result = "data:" + mime + ";base64,";
  base64_encode(result, content);
}

bool DecodeDataUriScheme(std::string& mime, std::string& content, const std::string& source)
{
  // The MIME part ends at the first semicolon, so "data:text/plain;charset=utf-8;base64,AAAA" does
  // not match. The Base64 part may be empty.
  static const boost::regex kPattern("data:([^;]+);base64,([a-zA-Z0-9=+/]*)",
                                     boost::regex::perl | boost::regex::icase);

  // What follows a NUL byte is no part of the URI.
  const std::string text(source.c_str());

  // The captures point into text, which must live until they have been copied.
  boost::cmatch what;
  if (!boost::regex_match(text.c_str(), what, kPattern))
  {
    return false;
  }

  // Decoding goes to a local string, so an exception leaves both outputs unchanged.
  std::string decoded;
  DecodeBase64(decoded, what[2]);
  mime = what[1];
  content.swap(decoded);
  return true;
}

void ComputeMD5(std::string& result, const void* data, size_t size)
{
  md5_state_t state;
  md5_init(&state);
  AppendMD5(state, data, size);

  md5_byte_t digest[16];
  md5_finish(&state, digest);
  FormatMD5(result, digest);
}

void ComputeMD5(std::string& result, const std::string& data)
{
  ComputeMD5(result, data.data(), data.size());
}

void ComputeMD5(std::string& result, const std::set<std::string>& data)
{
  md5_state_t state;
  md5_init(&state);
  // Nothing marks the limit between two items: {"a", "bc"} and {"ab", "c"} both give the digest of
  // "abc".
  for (const std::string& item : data)
  {
    AppendMD5(state, item.data(), item.size());
  }

  md5_byte_t digest[16];
  md5_finish(&state, digest);
  FormatMD5(result, digest);
}

void ComputeSHA1(std::string& result, const void* data, size_t size)
{
  boost::uuids::detail::sha1 sha1;
  if (size > 0)
  {
    sha1.process_bytes(data, size);
  }

  unsigned int digest[5];
  sha1.get_digest(digest);

  // Five runs of 8 digits, 4 hyphens and the final NUL make 45; "%08x" keeps leading zeros, so the
  // length is fixed.
  char text[45];
  std::snprintf(text, sizeof(text), "%08x-%08x-%08x-%08x-%08x", digest[0], digest[1], digest[2],
                digest[3], digest[4]);
  result.assign(text, 44);
}

void ComputeSHA1(std::string& result, const std::string& data)
{
  ComputeSHA1(result, data.data(), data.size());
}

bool IsSHA1(const void* data, size_t size)
{
  if (size == 0)
  {
    return false;
  }

  const char* begin = reinterpret_cast<const char*>(data);
  const char* end = begin + size;
  while (begin < end && IsSpaceOrNul(*begin))
  {
    begin++;
  }
  // An input of blanks only leaves begin equal to end and fails the length test below.
  while (end > begin && IsSpaceOrNul(*(end - 1)))
  {
    end--;
  }

  if (end - begin != 44)
  {
    return false;
  }

  for (size_t i = 0; i < 44; i++)
  {
    // Each run of 8 digits and its hyphen take 9 characters, hence 8, 17, 26 and 35.
    const bool hyphenExpected = (i == 8 || i == 17 || i == 26 || i == 35);
    if (hyphenExpected ? begin[i] != '-' : !IsAlphaNumeric(begin[i]))
    {
      return false;
    }
  }
  return true;
}

bool IsSHA1(const std::string& s)
{
  return IsSHA1(s.data(), s.size());
}

}  // namespace Toolbox
}  // namespace Morvane
