/*
 * Byte-level text helpers: letter case, trimming, splitting and joining, URI handling, wildcard
 * conversion, ISO 2022 stripping and UTF-8 decoding. Public functions lean on the small helpers of
 * the anonymous namespace, so the splitting variants share one tokenizer and the joining variants
 * one loop. Character classes are plain ASCII ranges and do not depend on the locale. No state is
 * kept between calls, but several functions clear their output before reading their input, so the
 * two must then be distinct objects.
 */
#include "framework/core/Toolbox.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <algorithm>

namespace Morvane
{
namespace
{
// The C locale's classes, applied to single bytes so that bytes of 0x80 and
// above belong to none of them whatever the platform's char signedness.
bool IsSpace(char c)
{
  // The range covers tab, line feed, vertical tab, form feed and carriage return. A byte such as
  // 0xA0 is negative or above 0x0d, and fails either way.
  return c == ' ' || (c >= 0x09 && c <= 0x0d);
}

bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}

bool IsAlphaNumeric(char c)
{
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAsciiByte(unsigned char c)
{
  // Line feed is the one control character accepted; tab and carriage return are refused.
  return c == 0x0a || (c >= 0x20 && c <= 0x7e);
}

// The value of a hexadecimal digit, or -1.
int HexadecimalValue(char c)
{
  if (c >= '0' && c <= '9')
  {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f')
  {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F')
  {
    return c - 'A' + 10;
  }
  return -1;
}

// Needs a non-empty "from": an empty one is found at every position and the loop would not end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to)
{
  size_t position = 0;
  while ((position = s.find(from, position)) != std::string::npos)
  {
    s.replace(position, from.size(), to);
    // Resumes after the inserted text. Doubling a backslash would otherwise find its own output
    // again and never finish.
    position += to.size();
  }
}

template <typename Container>
void JoinContainer(std::string& result, const Container& source, const char* separator)
{
  result.clear();
  // A flag rather than a test for an empty result, so that a leading empty item keeps its
  // separator: "" and "a" joined with "," give ",a".
  bool first = true;
  for (const std::string& item : source)
  {
    if (!first)
    {
      result += separator;
    }
    result += item;
    first = false;
  }
}

// The pieces of source between separators; keepLastEmpty tells whether an
// empty last piece is kept.
void Tokenize(std::vector<std::string>& result, const std::string& source, char separator,
              bool keepLastEmpty)
{
  result.clear();
  // There is at most one piece more than there are separators, so the vector does not grow again
  // below.
  result.reserve(static_cast<size_t>(std::count(source.begin(), source.end(), separator)) + 1);

  // Whole pieces at once: tokenizing runs on every tile request (its Accept header, its region).
  size_t start = 0;
  for (size_t end = source.find(separator); end != std::string::npos;
       end = source.find(separator, start))
  {
    result.emplace_back(source, start, end - start);
    start = end + 1;
  }

  // For "a,b," the loop leaves start at 4, the size, so the empty third piece is added only on
  // request. An empty source likewise gives one empty piece or none.
  if (keepLastEmpty || start < source.size())
  {
    result.emplace_back(source, start, std::string::npos);
  }
}

[[noreturn]] void ThrowInvalidUtf8()
{
  throw MorvaneException(ErrorCode_BadFileFormat, "Invalid UTF-8 string", true);
}
}  // namespace

namespace Toolbox
{
void ToLowerCase(std::string& s)
{
  for (char& c : s)
  {
    // Bytes of multi-byte UTF-8 characters fall outside the range and stay as they are, so the
    // length never changes.
    if (c >= 'A' && c <= 'Z')
    {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
}

void ToUpperCase(std::string& s)
{
  for (char& c : s)
  {
    if (c >= 'a' && c <= 'z')
    {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
}

void ToLowerCase(std::string& target, const std::string& source)
{
  target = source;
  ToLowerCase(target);
}

void ToUpperCase(std::string& target, const std::string& source)
{
  target = source;
  ToUpperCase(target);
}

std::string StripSpaces(const std::string& source)
{
  size_t first = 0;
  while (first < source.size() && IsSpace(source[first]))
  {
    first++;
  }

  size_t last = source.size();
  // Stopping at first keeps the length below from wrapping around when the text is all spaces.
  while (last > first && IsSpace(source[last - 1]))
  {
    last--;
  }

  return source.substr(first, last - first);
}

void RemoveSurroundingQuotes(std::string& value)
{
  // Takes off one pair at most; a text quoted at one end only is left alone.
  if (!value.empty() && value.front() == '"' && value.back() == '"')
  {
    // A lone quote is both the first and the last byte.
    value = (value.size() <= 2) ? std::string() : value.substr(1, value.size() - 2);
  }
}

bool StartsWith(const std::string& s, const std::string& prefix)
{
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool IsInteger(const std::string& s)
{
  const std::string text = StripSpaces(s);
  // A lone "-" puts position at the size and is refused like an empty text. " -12 " passes, "+5"
  // does not, and the magnitude is not checked, so the number may still overflow an integer type.
  size_t position = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (position == text.size())
  {
    return false;
  }

  for (; position < text.size(); position++)
  {
    if (!IsDigit(text[position]))
    {
      return false;
    }
  }
  return true;
}

bool IsAsciiString(const void* data, size_t size)
{
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; i++)
  {
    if (!IsAsciiByte(bytes[i]))
    {
      return false;
    }
  }
  return true;
}

bool IsAsciiString(const std::string& s)
{
  return IsAsciiString(s.data(), s.size());
}

std::string ConvertToAscii(const std::string& source)
{
  std::string result;
  result.reserve(source.size());
  for (const char c : source)
  {
    // Other bytes are dropped, not replaced: "café" in UTF-8 becomes "caf", losing both bytes of
    // the last letter.
    if (IsAsciiByte(static_cast<unsigned char>(c)))
    {
      result.push_back(c);
    }
  }
  return result;
}

void TokenizeString(std::vector<std::string>& result, const std::string& source, char separator)
{
  Tokenize(result, source, separator, true);
}

void SplitString(std::vector<std::string>& result, const std::string& source, char separator)
{
  Tokenize(result, source, separator, false);
}

void SplitString(std::set<std::string>& result, const std::string& source, char separator)
{
  std::vector<std::string> pieces;
  // The pieces are taken before result is cleared; the set then merges duplicates and sorts them.
  Tokenize(pieces, source, separator, false);
  result.clear();
  result.insert(pieces.begin(), pieces.end());
}

void JoinStrings(std::string& result, const std::set<std::string>& source, const char* separator)
{
  JoinContainer(result, source, separator);
}

void JoinStrings(std::string& result, const std::vector<std::string>& source, const char* separator)
{
  JoinContainer(result, source, separator);
}

void SplitUriComponents(std::vector<std::string>& components, const std::string& uri)
{
  components.clear();

  if (uri.empty() || uri[0] != '/')
  {
    throw MorvaneException(ErrorCode_UriSyntax);
  }

  size_t start = 1;
  for (size_t i = 1; i < uri.size(); i++)
  {
    if (uri[i] == '/')
    {
      components.push_back(uri.substr(start, i - start));
      start = i + 1;
    }
  }

  // A trailing slash adds no component: "/a/b/" gives the same two as "/a/b", and "/" gives none.
  if (start < uri.size())
  {
    components.push_back(uri.substr(start));
  }

  // Doubled slashes are caught here: "/a//b" was split into "a", "" and "b". The components are
  // still filled in when this throws.
  for (const std::string& component : components)
  {
    if (component.empty())
    {
      throw MorvaneException(ErrorCode_UriSyntax);
    }
  }
}

void TruncateUri(std::vector<std::string>& target, const std::vector<std::string>& source,
                 size_t fromLevel)
{
  target.clear();
  // Without this test, a level beyond the end would form an invalid iterator; such a level gives
  // an empty target.
  if (fromLevel < source.size())
  {
    target.assign(source.begin() + static_cast<std::ptrdiff_t>(fromLevel), source.end());
  }
}

bool IsChildUri(const std::vector<std::string>& baseUri, const std::vector<std::string>& testedUri)
{
  if (testedUri.size() < baseUri.size())
  {
    return false;
  }
  // Reads as many elements of testedUri as baseUri has, hence the size test above. A URI counts as
  // its own child, and an empty base matches everything.
  return std::equal(baseUri.begin(), baseUri.end(), testedUri.begin());
}

std::string FlattenUri(const std::vector<std::string>& components, size_t fromLevel)
{
  std::string result;
  for (size_t i = fromLevel; i < components.size(); i++)
  {
    result += "/" + components[i];
  }
  // No components left means the root; otherwise "a", "b", "c" from level 1 give "/b/c".
  return result.empty() ? "/" : result;
}

std::string JoinUri(const std::string& base, const std::string& uri)
{
  // Besides adding no slash to an empty side, this protects back() and front(), which need a
  // non-empty string.
  if (base.empty() || uri.empty())
  {
    return base + uri;
  }

  const bool baseSlash = (base.back() == '/');
  const bool uriSlash = (uri.front() == '/');
  if (baseSlash && uriSlash)
  {
    return base + uri.substr(1);
  }
  else if (baseSlash || uriSlash)
  {
    return base + uri;
  }
  else
  {
    return base + "/" + uri;
  }
}

void UriEncode(std::string& target, const std::string& source)
{
  static const char kHexadecimal[] = "0123456789ABCDEF";

  target.clear();
  target.reserve(source.size());
  for (const char c : source)
  {
    // The slash stays, so a whole path can be passed; one that belongs inside a component is
    // therefore not escaped.
    if (IsAlphaNumeric(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
    {
      target.push_back(c);
    }
    else
    {
      // As a signed char, a byte of 0x80 or more would give a negative table index. 0xE9 becomes
      // "%E9".
      const unsigned char byte = static_cast<unsigned char>(c);
      target.push_back('%');
      target.push_back(kHexadecimal[byte >> 4]);
      target.push_back(kHexadecimal[byte & 0x0f]);
    }
  }
}

void UrlDecode(std::string& s)
{
  std::string result;
  result.reserve(s.size());

  for (size_t i = 0; i < s.size(); i++)
  {
    // An incomplete or malformed escape, such as a final "%4" or "%zz", is copied literally. "%41"
    // gives 4 * 16 + 1 = 65, "A". Output is not decoded again, so "%2541" ends as "%41".
    if (s[i] == '%' && i + 2 < s.size() && HexadecimalValue(s[i + 1]) >= 0 &&
        HexadecimalValue(s[i + 2]) >= 0)
    {
      result.push_back(
          static_cast<char>(HexadecimalValue(s[i + 1]) * 16 + HexadecimalValue(s[i + 2])));
      i += 2;
    }
    else if (s[i] == '+')
    {
      // A real plus sign has to arrive as "%2B", which is how UriEncode() writes it.
      result.push_back(' ');
    }
    else
    {
      result.push_back(s[i]);
    }
  }

  s.swap(result);
}

std::string WildcardToRegularExpression(const std::string& source)
{
  std::string result = source;
  // Must come first: the next steps insert backslashes that this one would double.
  ReplaceAll(result, "\\", "\\\\");

  static const char* const kSpecial[] = {"^", ".", "$", "|", "(", ")",
                                         "[", "]", "+", "/", "{", "}"};
  for (const char* special : kSpecial)
  {
    ReplaceAll(result, special, std::string("\\") + special);
  }

  // The wildcards are translated last, since their "." would otherwise be escaped as a literal
  // dot. "a?.d*" becomes "a.\.d.*", with no anchors added.
  ReplaceAll(result, "?", ".");
  ReplaceAll(result, "*", ".*");
  return result;
}

void RemoveIso2022EscapeSequences(std::string& dest, const std::string& source)
{
  static const unsigned char kEscape = 0x1b;

  dest.clear();
  dest.reserve(source.size());

  size_t i = 0;
  // Each test either skips a complete sequence and starts over, or falls through to the next; a
  // byte that no test claims is copied at the end.
  while (i < source.size())
  {
    const unsigned char byte = static_cast<unsigned char>(source[i]);
    const size_t left = source.size() - i - 1;  // Bytes after this one

    // Shift out, shift in.
    if (byte == 0x0e || byte == 0x0f)
    {
      i += 1;
      continue;
    }

    // Locking shifts and single shifts written as ESC and one byte.
    if (byte == kEscape && left >= 1)
    {
      const unsigned char next = static_cast<unsigned char>(source[i + 1]);
      if (next == 0x4e || next == 0x4f || next == 0x6e || next == 0x6f || next == 0x7c ||
          next == 0x7d || next == 0x7e)
      {
        i += 2;
        continue;
      }
    }

    // Single shifts SS2 and SS3 followed by their escape form.
    if (left >= 2 && static_cast<unsigned char>(source[i + 1]) == kEscape)
    {
      const unsigned char third = static_cast<unsigned char>(source[i + 2]);
      if ((byte == 0x8e && third == 0x4e) || (byte == 0x8f && third == 0x4f))
      {
        i += 3;
        continue;
      }
    }

    // ESC, one or more intermediate bytes, one final byte.
    if (byte == kEscape)
    {
      size_t j = i + 1;
      while (j < source.size() && static_cast<unsigned char>(source[j]) >= 0x20 &&
             static_cast<unsigned char>(source[j]) <= 0x2f)
      {
        j++;
      }

      // Requires at least one intermediate byte and a final byte. ESC $ ) C is removed as four
      // bytes, whereas a sequence cut off by the end of the text stays in the output.
      if (j > i + 1 && j < source.size() && static_cast<unsigned char>(source[j]) >= 0x30 &&
          static_cast<unsigned char>(source[j]) <= 0x7f)
      {
        i = j + 1;
        continue;
      }
    }

    dest.push_back(source[i]);
    i += 1;
  }
}

void Utf8ToUnicodeCharacter(uint32_t& unicode, size_t& utf8Length, const std::string& utf8,
                            size_t position)
{
  // Also guarantees that left is at least 1, so b[0] can be read.
  if (position >= utf8.size())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  const size_t left = utf8.size() - position;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(utf8.data()) + position;

  // The bound is tested before the byte is read, so a character cut off by the end of the string
  // ends in the error branch.
  auto isContinuation = [&](size_t index) { return index < left && (b[index] & 0xc0) == 0x80; };

  if (b[0] < 0x80)
  {
    unicode = b[0];
    utf8Length = 1;
  }
  else if ((b[0] & 0xe0) == 0xc0 && isContinuation(1))
  {
    // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    unicode = (static_cast<uint32_t>(b[0] & 0x1f) << 6) | (b[1] & 0x3f);
    utf8Length = 2;
  }
  else if ((b[0] & 0xf0) == 0xe0 && isContinuation(1) && isContinuation(2))
  {
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
    unicode = (static_cast<uint32_t>(b[0] & 0x0f) << 12) |
              (static_cast<uint32_t>(b[1] & 0x3f) << 6) | (b[2] & 0x3f);
    utf8Length = 3;
  }
  else if ((b[0] & 0xf8) == 0xf0 && isContinuation(1) && isContinuation(2) && isContinuation(3))
  {
    unicode = (static_cast<uint32_t>(b[0] & 0x07) << 18) |
              (static_cast<uint32_t>(b[1] & 0x3f) << 12) |
              (static_cast<uint32_t>(b[2] & 0x3f) << 6) | (b[3] & 0x3f);
    utf8Length = 4;
  }
  else
  {
    ThrowInvalidUtf8();
  }

  // An overlong form would let a character pass a check made on the encoded bytes (C0 AF is
  // "/"); surrogates and code points beyond U+10FFFF are no characters.
  static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // The table is indexed by the length: C0 AF decodes to 0x2F in two bytes, below the 0x80 that
  // needs them. Both outputs are already assigned when this throws, so they mean nothing after an
  // exception.
  if (unicode < smallest[utf8Length] || (unicode >= 0xd800 && unicode <= 0xdfff) ||
      unicode > 0x10ffff)
  {
    ThrowInvalidUtf8();
  }
}

Endianness DetectEndianness()
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Settled by the preprocessor; a byte order that is neither of the two stops the build.
  return Endianness_Little;
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return Endianness_Big;
#else
#error "Unsupported byte order"
#endif
}

}  // namespace Toolbox
}  // namespace Morvane
