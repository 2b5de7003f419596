#pragma once

#include "framework/core/ElapsedTimer.h"
#include "framework/core/Enumerations.h"
#include "framework/core/LinesIterator.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Stateless helpers of the framework core: text, URIs, JSON, encodings and
// digests, identifiers, versions, variable substitution and quantities
// printed for people (with the timers of ElapsedTimer.h). Every function
// is reentrant and works on bytes: a string is a byte sequence, and the
// character classes are those of the C locale applied to single bytes.

namespace Morvane
{
namespace Toolbox
{
// ---------------------------------------------------------------------------
// Case, trimming and small tests

// Lower-cases (upper-cases) every ASCII letter of s in place; every other
// byte stays as it is.
void ToLowerCase(std::string& s);
void ToUpperCase(std::string& s);

// target becomes the lower-cased (upper-cased) copy of source.
void ToLowerCase(std::string& target, const std::string& source);
void ToUpperCase(std::string& target, const std::string& source);

// source without its leading and trailing white space (space and 0x09 to
// 0x0D); a text of white space only gives the empty string.
std::string StripSpaces(const std::string& source);

// Removes the first and last bytes of value when both are double quotes.
// A lone double quote becomes the empty string.
void RemoveSurroundingQuotes(std::string& value);

// Whether s begins with prefix, byte for byte. An empty prefix always
// matches.
bool StartsWith(const std::string& s, const std::string& prefix);

// Whether StripSpaces(s) is an optional minus sign followed by one or more
// decimal digits and nothing else.
bool IsInteger(const std::string& s);

// Whether every byte is a line feed or lies from 0x20 to 0x7E. An empty
// input is ASCII.
bool IsAsciiString(const void* data, size_t size);
bool IsAsciiString(const std::string& s);

// The bytes of source that IsAsciiString() accepts, in their order.
std::string ConvertToAscii(const std::string& source);

// ---------------------------------------------------------------------------
// Tokenizing and joining

// result becomes every piece of source between separators, empty pieces
// included: n separators give n + 1 pieces, the empty source one empty piece.
void TokenizeString(std::vector<std::string>& result, const std::string& source, char separator);

// As TokenizeString(), except that an empty last piece is dropped: the empty
// source gives nothing, a trailing separator adds nothing.
void SplitString(std::vector<std::string>& result, const std::string& source, char separator);

// The distinct pieces that the vector form gives.
void SplitString(std::set<std::string>& result, const std::string& source, char separator);

// result becomes the items in container order with separator between two
// neighbours; an empty container gives the empty string.
void JoinStrings(std::string& result, const std::set<std::string>& source, const char* separator);
void JoinStrings(std::string& result, const std::vector<std::string>& source,
                 const char* separator);

// ---------------------------------------------------------------------------
// URIs

// Cuts a path beginning with "/" at every "/". One trailing slash adds
// nothing, "/" alone gives no component. Throws UriSyntax for an empty path,
// a path without the leading slash, or an empty component ("//").
void SplitUriComponents(std::vector<std::string>& components, const std::string& uri);

// target becomes the components of source from fromLevel on (none when
// fromLevel is at or past the end).
void TruncateUri(std::vector<std::string>& target, const std::vector<std::string>& source,
                 size_t fromLevel);

// Whether every component of baseUri equals the tested component at the
// same position (baseUri having no more components). The empty base is the
// parent of every URI.
bool IsChildUri(const std::vector<std::string>& baseUri, const std::vector<std::string>& testedUri);

// "/" followed by the components from fromLevel on, joined by "/"; "/" when
// none is left.
std::string FlattenUri(const std::vector<std::string>& components, size_t fromLevel = 0);

// base and uri joined with exactly one slash at the seam. When either is
// empty, the other one is returned as it is.
std::string JoinUri(const std::string& base, const std::string& uri);

// target becomes source with every byte other than the letters, the digits
// and "-._~/" written as "%" and two upper-case hexadecimal digits.
void UriEncode(std::string& target, const std::string& source);

// Decodes s in place: "%" followed by two hexadecimal digits becomes that
// byte, "+" becomes a space, everything else stays. Decoded bytes are not
// decoded again.
void UrlDecode(std::string& s);

// ---------------------------------------------------------------------------
// Other text helpers

// A regular expression (not anchored) matching what the shell wildcard
// source matches: "?" is any one character, "*" any run.
std::string WildcardToRegularExpression(const std::string& source);

// dest becomes source without its ISO 2022 shift codes (SO, SI), single
// shifts and escape sequences.
void RemoveIso2022EscapeSequences(std::string& dest, const std::string& source);

// Decodes the UTF-8 character that begins at position of utf8: its code
// point and its length in bytes. Throws ParameterOutOfRange for a position
// at or past the end, and BadFileFormat (logged) for a malformed or
// truncated sequence.
void Utf8ToUnicodeCharacter(uint32_t& unicode, size_t& utf8Length, const std::string& utf8,
                            size_t position);

// The byte order of the machine, settled when the system is built.
Endianness DetectEndianness();

// ---------------------------------------------------------------------------
// JSON

// Parses the whole text into target, attaching the text's comments to the
// values. On failure, including an exception of the JSON library (nesting
// too deep, say), logs one ERROR line "Cannot parse JSON: " with the
// reader's message and returns false; target is then not to be used. An
// empty text is a failure. Never throws for bad text.
bool ReadJson(Json::Value& target, const std::string& source);
bool ReadJson(Json::Value& target, const void* buffer, size_t size);

// As ReadJson(), but comments are accepted and dropped.
bool ReadJsonWithoutComments(Json::Value& target, const std::string& source);
bool ReadJsonWithoutComments(Json::Value& target, const void* buffer, size_t size);

// target becomes the one-line text of source, as the JSON library's stream
// writer prints it with an empty indentation (members sorted by name).
void WriteFastJson(std::string& target, const Json::Value& source);

// target becomes the text of source indented by three spaces.
void WriteStyledJson(std::string& target, const Json::Value& source);

// target becomes a deep copy of source without any comment.
void CopyJsonWithoutComments(Json::Value& target, const Json::Value& source);

// The member key of json, or defaultValue when json is not an object or has
// no such member. A member of another JSON type throws BadParameterType
// (the integer getters accept the signed integer type only).
std::string GetJsonStringField(const Json::Value& json, const std::string& key,
                               const std::string& defaultValue);
bool GetJsonBooleanField(const Json::Value& json, const std::string& key, bool defaultValue);
int GetJsonIntegerField(const Json::Value& json, const std::string& key, int defaultValue);

// As GetJsonIntegerField(); the value taken, member or default, throws
// ParameterOutOfRange when it is negative as a signed 32-bit number.
unsigned int GetJsonUnsignedIntegerField(const Json::Value& json, const std::string& key,
                                         unsigned int defaultValue);

// target becomes the compact form of the full DICOM-as-JSON source: keyed
// by tag (Short) or by tag name (Simplify); strings kept, "TooLong", "Null"
// and "Binary" values null, sequences as arrays of simplified items. Throws
// BadFileFormat when source is not an object and ParameterOutOfRange for
// any other format (once a member is reached).
void SimplifyDicomAsJson(Json::Value& target, const Json::Value& source, DicomToJsonFormat format);

// ---------------------------------------------------------------------------
// Encodings and digests

// result becomes the Base64 text of data.
void EncodeBase64(std::string& result, const std::string& data);

// result becomes the bytes that the Base64 text data decodes to. A byte
// other than a letter, a digit, "+", "/" or "=" throws BadFileFormat and
// leaves result as it was. Decoding ends at the first "=".
void DecodeBase64(std::string& result, const std::string& data);

// result becomes "data:", mime, ";base64," and the Base64 text of content.
void EncodeDataUriScheme(std::string& result, const std::string& mime, const std::string& content);

// When source (up to its first NUL byte) is wholly a Base64 data URI
// ("data:<mime>;base64,<text>", words in any case), sets mime and content and
// returns true; otherwise returns false and leaves both untouched.
bool DecodeDataUriScheme(std::string& mime, std::string& content, const std::string& source);

// result becomes the MD5 digest of the bytes as 32 lower-case hexadecimal
// digits. The set form digests the concatenation of the strings in
// ascending order.
void ComputeMD5(std::string& result, const void* data, size_t size);
void ComputeMD5(std::string& result, const std::string& data);
void ComputeMD5(std::string& result, const std::set<std::string>& data);

// result becomes the SHA-1 digest of the bytes as five runs of eight
// lower-case hexadecimal digits joined by "-" (44 characters).
void ComputeSHA1(std::string& result, const void* data, size_t size);
void ComputeSHA1(std::string& result, const std::string& data);

// Whether the input, once NUL and white-space bytes are trimmed from both
// ends, has the text form of ComputeSHA1() (any letter or digit between the
// hyphens).
bool IsSHA1(const void* data, size_t size);
bool IsSHA1(const std::string& s);

// ---------------------------------------------------------------------------
// Identifiers, versions and variable substitution

// A new random (version 4) UUID in lower-case text form (36 characters).
std::string GenerateUuid();

// Whether s is 36 characters long with "-" at positions 8, 13, 18 and 23
// and an ASCII letter or digit everywhere else.
bool IsUuid(const std::string& s);

// Whether s is a UUID, or longer than 36 bytes with a UUID followed by a
// white-space byte.
bool StartsWithUuid(const std::string& s);

// A new DICOM UID: "2.25." and the decimal value of a random UUID.
std::string GenerateDicomPrivateUniqueIdentifier();

// The decimal text of the hexadecimal number hex, of any length ("0" for an
// empty text). A byte that is not a hexadecimal digit throws
// ParameterOutOfRange (logged).
std::string LargeHexadecimalToDecimal(const std::string& hex);

// Reads "major[.minor[.revision]]" (up to four characters a number, any
// suffix ignored). True and the outputs set on success; false with the
// outputs untouched for an unreadable or negative version. Throws
// NullPointer for a null version.
bool ParseVersion(unsigned int& major, unsigned int& minor, unsigned int& revision,
                  const char* version);

// Whether version is "mainline" or at least major.minor.revision. Throws
// NullPointer for a null version, ParameterOutOfRange (logged) for a version
// that ParseVersion() refuses.
bool IsVersionAbove(const char* version, unsigned int major, unsigned int minor,
                    unsigned int revision);

// source with each "${name}" replaced by the dictionary's value (nothing when
// absent), and each "${name:-default}" (default bare, or between double or
// single quotes) by the value or else the default. Inserted values are not
// searched again. A reference with an empty name throws InternalError.
std::string SubstituteVariables(const std::string& source,
                                const std::map<std::string, std::string>& dictionary);

// Secure sockets are not built in: logs "OpenSSL is disabled" at INFO.
void InitializeOpenSsl();

// Counterpart of InitializeOpenSsl(); does nothing.
void FinalizeOpenSsl();

// ---------------------------------------------------------------------------
// Quantities printed for people: above the smallest unit, two decimals
// directly followed by the unit, without a space.

// "512bytes" below 1024 bytes, then KB, MB, GB or TB in steps of 1024.
std::string GetHumanFileSize(uint64_t sizeInBytes);

// "1000ns" below 1024 nanoseconds, then us, ms or s in steps of 1000.
std::string GetHumanDuration(uint64_t durationInNanoseconds);

// The speed in bits per second: below 1000 in the stream's default form
// followed by "bps", then kbps, Mbps or Gbps in steps of 1000. With full set,
// "<size> in <duration> = <speed>". A zero duration counts as one
// nanosecond.
std::string GetHumanTransferSpeed(bool full, uint64_t sizeInBytes, uint64_t durationInNanoseconds);

}  // namespace Toolbox
}  // namespace Morvane
