/*
 * Checks the Base64, data URI, MD5 and SHA-1 functions against known answers, then against
 * properties such as round trips and hashing in pieces. The cases sit in tables that a loop feeds
 * to each variant of a function, so a new case is one more row. Output variables often start with
 * a marker text, which shows whether a call replaces them, appends to them or leaves them alone.
 * Strings that hold null bytes are built with an explicit length, since a literal alone would be
 * cut at the first one.
 */
#include "framework/core/Toolbox.h"

#include "framework/core/Base64.h"
#include "framework/core/Md5.h"
#include "framework/core/MorvaneException.h"

#include <gtest/gtest.h>

#include <string>

namespace Morvane
{
namespace
{
std::string AllBytes()
{
  std::string s;
  // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
  // not end.
  for (int i = 0; i < 256; i++)
  {
    s.push_back(static_cast<char>(i));
  }
  return s;
}

// 256 bytes are 85 groups of three and one byte left over, so the text has 86 * 4 = 344 characters
// and ends with two padding signs.
const char allBytesBase64_[] =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
    "P0BBQkNERUZH"
    "SElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
    "AgYKDhIWGh4iJiouMjY6P"
    "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
    "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX"
    "2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";

std::string MD5(const std::string& data)
{
  std::string result;
  Toolbox::ComputeMD5(result, data);
  return result;
}

std::string SHA1(const std::string& data)
{
  std::string result;
  Toolbox::ComputeSHA1(result, data);
  return result;
}
}  // namespace

TEST(ToolboxEncodings, Base64KnownAnswers)
{
  // RFC 4648, section 10, and every byte value.
  const struct
  {
    std::string data;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\0", 3), "//4A"},
      {AllBytes(), allBytesBase64_},
  };
  for (const auto& c : cases)
  {
    // The marker must vanish: the Toolbox functions replace their output, while the raw codecs
    // further down add to it.
    std::string encoded = "stale";
    Toolbox::EncodeBase64(encoded, c.data);
    EXPECT_EQ(c.text, encoded);

    std::string decoded = "stale";
    Toolbox::DecodeBase64(decoded, c.text);
    EXPECT_EQ(c.data, decoded) << c.text;

    // Emptied instead of marked, because replacing old content is not expected of this decoder.
    decoded.clear();
    base64_decode_old(decoded, c.text);
    EXPECT_EQ(c.data, decoded) << c.text;
  }

  // The raw codecs append.
  std::string appended = ">";
  // "fo" adds "Zm8=" after the ">", then decoding "Zg" adds "f" to the same string.
  base64_encode(appended, "fo");
  base64_decode(appended, "Zg");
  EXPECT_EQ(">Zm8=f", appended);
}

TEST(ToolboxEncodings, Base64DecodingIsLenient)
{
  // Both raw decoders stop at the first character they cannot use and keep the whole bytes
  // gathered so far. "Z" carries only 6 bits, too few for a byte, so it yields nothing.
  const struct
  {
    std::string text;
    std::string data;
  } cases[] = {
      {"Zg", "f"},  // Unpadded last groups
      {"Zm8", "fo"},
      {"Z", ""},                       // A single character carries no whole byte
      {"Zg==Zm8=", "f"},               // Only the first padded block
      {"Zm9v=Zm9v", "foo"},            // "=" in the middle ends the decoding
      {"Zm9vYmFy\x80Zm9v", "foobar"},  // So does a byte of 0x80 or above
      {"Zm9v Zm9v", "foo"},
  };
  for (const auto& c : cases)
  {
    std::string data;
    base64_decode(data, c.text);
    EXPECT_EQ(c.data, data) << c.text;

    data.clear();
    base64_decode_old(data, c.text);
    EXPECT_EQ(c.data, data) << c.text;
  }

  // The checked decoder accepts the alphabet and "=" only.
  std::string data;
  // The check looks at which characters occur, not at where they stand, so padding in the middle
  // passes and simply ends the decoding.
  Toolbox::DecodeBase64(data, "Zg==Zm8=");
  EXPECT_EQ("f", data);
  Toolbox::DecodeBase64(data, "Zm8");
  EXPECT_EQ("fo", data);

  // Blanks, line breaks, high bytes, null bytes and the "-" and "_" of the URL-safe alphabet are
  // each refused, even where the raw decoders would return the part before them.
  const std::string refused[] = {"Zm9v Zm9v", "Zm9v\n", "Zm9v\x80",
                                 "Zm-9",      "Zm_9",   std::string("Zg\0=", 4)};
  for (const std::string& text : refused)
  {
    std::string result = "untouched";
    try
    {
      Toolbox::DecodeBase64(result, text);
      ADD_FAILURE() << "accepted: " << text;
    }
    catch (const MorvaneException& e)
    {
      EXPECT_EQ(ErrorCode_BadFileFormat, e.GetErrorCode());
      EXPECT_FALSE(e.HasDetails());
    }
    // A refusal must leave the caller's string as it was, with no partly decoded data in it.
    EXPECT_EQ("untouched", result);
  }
}

TEST(ToolboxEncodings, Base64RoundTripOfLongData)
{
  // Long enough for the decoder's accumulator to shift many bits out.
  std::string data;
  for (int i = 0; i < 100000; i++)
  {
    // 7919 is odd, so the low byte runs through all 256 values before it repeats. The largest
    // product, about 792 million, still fits in an int.
    data.push_back(static_cast<char>((i * 7919) & 0xff));
  }

  std::string encoded;
  Toolbox::EncodeBase64(encoded, data);
  // Rounds up to whole groups: 100002 / 3 = 33334 groups, hence 133336 characters. With the next
  // check it rules out wrapped lines.
  EXPECT_EQ((data.size() + 2) / 3 * 4, encoded.size());
  EXPECT_EQ(std::string::npos, encoded.find('\n'));

  std::string decoded;
  Toolbox::DecodeBase64(decoded, encoded);
  EXPECT_EQ(data, decoded);
}

TEST(ToolboxEncodings, DataUriScheme)
{
  std::string uri;
  Toolbox::EncodeDataUriScheme(uri, "image/png", "foobar");
  EXPECT_EQ("data:image/png;base64,Zm9vYmFy", uri);

  const struct
  {
    // Upper or lower case does not matter in "data" and "base64", and the content may be empty. A
    // media type is required, and parameters such as a charset, a missing base64 marker or a
    // leading blank lead to refusal. In the row of 28 bytes the null byte ends the content, so the
    // garbage after it is not even checked against the alphabet.
    std::string source;
    bool accepted;
    const char* mime;
    const char* content;
  } cases[] = {
      {"data:image/png;base64,Zm9vYmFy", true, "image/png", "foobar"},
      {"DATA:text/plain;BASE64,Zm8=", true, "text/plain", "fo"},
      {"data:a/b;base64,", true, "a/b", ""},
      {std::string("data:a/b;base64,Zm8=\0garbage", 28), true, "a/b", "fo"},
      {"data:image/png,Zm9v", false, "", ""},
      {"data:text/plain;charset=utf-8;base64,Zm9v", false, "", ""},
      {"data:image/png;base64,Zm9v Zm9v", false, "", ""},
      {"data:image/png;base64,Zm9v\n", false, "", ""},
      {" data:image/png;base64,Zm9v", false, "", ""},
      {"data:;base64,Zm9v", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases)
  {
    std::string mime = "mime untouched";
    std::string content = "content untouched";
    EXPECT_EQ(c.accepted, Toolbox::DecodeDataUriScheme(mime, content, c.source)) << c.source;
    // On refusal neither output may change, so a caller can set defaults beforehand.
    EXPECT_EQ(c.accepted ? c.mime : "mime untouched", mime) << c.source;
    EXPECT_EQ(c.accepted ? c.content : "content untouched", content) << c.source;
  }

  // Round trip of binary content.
  Toolbox::EncodeDataUriScheme(uri, "application/octet-stream", AllBytes());
  std::string mime, content;
  ASSERT_TRUE(Toolbox::DecodeDataUriScheme(mime, content, uri));
  EXPECT_EQ("application/octet-stream", mime);
  EXPECT_EQ(AllBytes(), content);
}

TEST(ToolboxEncodings, MD5KnownAnswers)
{
  // RFC 1321, appendix A.5, then lengths around the padding boundaries.
  const struct
  {
    // Padding takes at least 9 bytes, one marker and an 8-byte length, in blocks of 64. So 55
    // bytes still fit in one block and 56 need a second; 119 and 120 are the same edge one block
    // later.
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.digest, MD5(c.data)) << c.data.size() << " bytes";

    std::string result;
    // The form with pointer and size must agree with the string form.
    Toolbox::ComputeMD5(result, c.data.data(), c.data.size());
    EXPECT_EQ(c.digest, result);
  }

  std::string result;
  // A null pointer is allowed when the size is zero, and gives the digest of empty input.
  Toolbox::ComputeMD5(result, nullptr, 0);
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", result);

  // A set digests its strings in ascending order, with nothing between them.
  Toolbox::ComputeMD5(result, std::set<std::string>{"c", "ab"});
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", result);
  // An empty set counts as empty input as well.
  Toolbox::ComputeMD5(result, std::set<std::string>{});
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", result);
}

TEST(ToolboxEncodings, MD5InPiecesEqualsMD5AtOnce)
{
  std::string data;
  for (int i = 0; i < 300; i++)
  {
    // The values only need to vary from byte to byte, so that a piece hashed twice, skipped or
    // misplaced changes the digest.
    data.push_back(static_cast<char>(i * 31));
  }
  const std::string expected = MD5(data);

  // Pieces that start, fill and straddle the partial block in every way.
  const int splits[][4] = {
      {1, 63, 64, 172}, {60, 10, 100, 130}, {64, 64, 64, 108}, {0, 299, 1, 0}, {3, 5, 7, 285}};
  // Each row adds up to the 300 bytes of data. In the first, 1 byte opens a block and 63 complete
  // it; in the second, 60 + 10 crosses the edge at 64; the fourth has empty pieces at both ends.
  for (const auto& split : splits)
  {
    md5_state_t state;
    // The state carries the unfinished block from one append to the next, so every row needs a
    // fresh one, initialized before the first append.
    md5_init(&state);
    const md5_byte_t* p = reinterpret_cast<const md5_byte_t*>(data.data());
    for (int size : split)
    {
      md5_append(&state, p, size);
      p += size;
    }
    md5_append(&state, p, -5);  // Ignored

    md5_byte_t digest[16];
    md5_finish(&state, digest);

    std::string hex;
    for (md5_byte_t b : digest)
    {
      const char* digits = "0123456789abcdef";
      // The high half of the byte comes first, so 0x0c becomes "0c" with its leading zero.
      hex.push_back(digits[b >> 4]);
      hex.push_back(digits[b & 0x0f]);
    }
    EXPECT_EQ(expected, hex) << split[0] << "," << split[1] << "," << split[2];
  }
}

TEST(ToolboxEncodings, SHA1KnownAnswers)
{
  // FIPS 180 examples, in five hyphen-separated runs.
  const struct
  {
    // The digest has 40 digits in groups of 8, so with 4 hyphens it is 44 characters long, the
    // length that IsSHA1 looks for.
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee-5e6b4b0d-3255bfef-95601890-afd80709"},
      {"abc", "a9993e36-4706816a-ba3e2571-7850c26c-9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e44-1c3bd26e-baae4aa1-f95129e5-e54670f1"},
      {std::string(1000000, 'a'), "34aa973c-d4c4daa4-f61eeb2b-dbad2731-6534016f"},
      {AllBytes(), "4916d6bd-b7f78e68-03698cab-32d1586e-a457dfc8"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.digest, SHA1(c.data));

    std::string result;
    Toolbox::ComputeSHA1(result, c.data.data(), c.data.size());
    EXPECT_EQ(c.digest, result);
    EXPECT_TRUE(Toolbox::IsSHA1(result));
  }
}

TEST(ToolboxEncodings, IsSHA1)
{
  const std::string digest = "da39a3ee-5e6b4b0d-3255bfef-95601890-afd80709";
  const struct
  {
    // Blanks, line breaks and null bytes around the digest are ignored; what remains must be 44
    // characters with hyphens at fixed places. The row of 44 blanks has the right length only
    // before trimming, so it is refused.
    std::string text;
    bool expected;
  } cases[] = {
      {digest, true},
      {"  " + digest + "\n", true},
      {std::string("\0 ", 2) + digest + std::string(" \0\0", 3), true},
      {"zzzzzzzz-ZZZZZZZZ-gggggggg-hhhhhhhh-12345678", true},  // Any letter
      {"da39a3ee5e6b4b0d3255bfef95601890afd80709", false},     // No hyphens
      {"", false},
      {std::string(44, ' '), false},
      {digest.substr(1), false},
      {digest + "0", false},
      {"da39a3ee-5e6b4b0d-3255bfef-95601890_afd80709", false},
      {"da39a3e-e5e6b4b0d-3255bfef-95601890-afd80709", false},  // Hyphen misplaced
      {"da39a3ee-5e6b4b0d-3255 fef-95601890-afd80709", false},
      {"da39a3ee-5e6b4b0d-3255bfef-95601890-afd8070" + std::string("\xe9"), false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, Toolbox::IsSHA1(c.text)) << "[" << c.text << "]";
    EXPECT_EQ(c.expected, Toolbox::IsSHA1(c.text.data(), c.text.size()));
  }

  EXPECT_TRUE(Toolbox::IsSHA1(digest.data(), digest.size()));
  // The size must be obeyed: with 43 characters the text is refused, although the missing digit
  // follows in memory.
  EXPECT_FALSE(Toolbox::IsSHA1(digest.data(), digest.size() - 1));
}

}  // namespace Morvane
