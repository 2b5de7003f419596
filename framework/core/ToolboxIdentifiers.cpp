/*
 * Makes and checks UUIDs, derives DICOM UIDs from them, compares version texts and replaces
 * "${...}" references. A DICOM UID is a fresh UUID without its hyphens, passed through
 * LargeHexadecimalToDecimal(), which calculates digit by digit because 128 bits exceed the
 * standard integer types. ParseVersion() and IsVersionAbove() both reject null and then rely on
 * ReadVersion(), but one reports an unreadable version by returning false and the other by
 * throwing.
 */
#include "framework/core/Toolbox.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <boost/regex.hpp>

#include <uuid/uuid.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Morvane
{
namespace
{
bool IsAlphaNumeric(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsSpace(char c)
{
  return c == ' ' || (c >= 0x09 && c <= 0x0d);
}

// Returns 0 to 15, or -1 for any other byte, which LargeHexadecimalToDecimal() uses as its
// validity test.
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

// Reads up to three numbers of at most four characters each; whatever
// follows the last number read is ignored.
bool ReadVersion(unsigned int& major, unsigned int& minor, unsigned int& revision,
                 const char* version)
{
  int a = 0;
  int b = 0;
  int c = 0;

  // A failed attempt may have assigned some numbers: reset those that the
  // next, shorter attempt does not read.
  if (std::sscanf(version, "%4d.%4d.%4d", &a, &b, &c) != 3)
  {
    c = 0;
    if (std::sscanf(version, "%4d.%4d", &a, &b) != 2)
    {
      b = 0;
      if (std::sscanf(version, "%4d", &a) != 1)
      {
        return false;
      }
    }
  }

  // "%4d" accepts a sign, so "1.-2" is read as 1 and -2 and refused here, before the outputs are
  // written.
  if (a < 0 || b < 0 || c < 0)
  {
    return false;
  }

  major = static_cast<unsigned int>(a);
  minor = static_cast<unsigned int>(b);
  revision = static_cast<unsigned int>(c);
  return true;
}
}  // namespace

namespace Toolbox
{
std::string GenerateUuid()
{
  uuid_t uuid;
  uuid_generate_random(uuid);

  char text[37];
  uuid_unparse_lower(uuid, text);
  return std::string(text, 36);
}

bool IsUuid(const std::string& s)
{
  if (s.size() != 36)
  {
    return false;
  }

  for (size_t i = 0; i < 36; i++)
  {
    const bool hyphenExpected = (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphenExpected ? s[i] != '-' : !IsAlphaNumeric(s[i]))
    {
      return false;
    }
  }
  return true;
}

bool StartsWithUuid(const std::string& s)
{
  if (s.size() < 36)
  {
    return false;
  }
  if (s.size() == 36)
  {
    return IsUuid(s);
  }
  // The size is above 36 at this point, so s[36] exists.
  return IsSpace(s[36]) && IsUuid(s.substr(0, 36));
}

std::string GenerateDicomPrivateUniqueIdentifier()
{
  std::string hexadecimal = GenerateUuid();
  // std::remove() only moves the kept characters forward; erase() then cuts the tail, leaving 32
  // digits.
  hexadecimal.erase(std::remove(hexadecimal.begin(), hexadecimal.end(), '-'), hexadecimal.end());
  // A 128-bit number has at most 39 decimal digits, so the UID has at most 44 characters, within
  // the 64 that DICOM allows.
  return "2.25." + LargeHexadecimalToDecimal(hexadecimal);
}

std::string LargeHexadecimalToDecimal(const std::string& hex)
{
  // Checking everything first means the conversion below never casts -1 to an unsigned carry.
  for (const char c : hex)
  {
    if (HexadecimalValue(c) < 0)
    {
      throw MorvaneException(ErrorCode_ParameterOutOfRange, "Not an hexadecimal number", true);
    }
  }

  // Decimal digits, least significant first.
  std::vector<unsigned int> digits(1, 0);

  // Each step multiplies the number so far by 16 and adds the new digit. For "1f", digits goes
  // from {0} to {1}; then 1 * 16 + 15 = 31 leaves 1 and carries 3, giving {1, 3}, which is read
  // backwards as "31".
  for (const char c : hex)
  {
    unsigned int carry = static_cast<unsigned int>(HexadecimalValue(c));
    for (unsigned int& digit : digits)
    {
      const unsigned int value = digit * 16 + carry;
      digit = value % 10;
      carry = value / 10;
    }

    // The carry is at most 15 (9 * 16 + 15 = 159), so it can add two digits. A zero carry adds
    // none, which is why "000a" gives "10" without leading zeros.
    while (carry != 0)
    {
      digits.push_back(carry % 10);
      carry /= 10;
    }
  }

  std::string result;
  result.reserve(digits.size());
  for (auto it = digits.rbegin(); it != digits.rend(); ++it)
  {
    result.push_back(static_cast<char>('0' + *it));
  }
  return result;
}

bool ParseVersion(unsigned int& major, unsigned int& minor, unsigned int& revision,
                  const char* version)
{
  if (version == nullptr)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }
  return ReadVersion(major, minor, revision, version);
}

bool IsVersionAbove(const char* version, unsigned int major, unsigned int minor,
                    unsigned int revision)
{
  if (version == nullptr)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }

  // Tested before ReadVersion(), which would refuse a text that does not start with a number. The
  // comparison is case-sensitive.
  if (std::strcmp(version, "mainline") == 0)
  {
    return true;
  }

  unsigned int a, b, c;
  if (!ReadVersion(a, b, c, version))
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange,
                           std::string("Not a valid version: ") + version, true);
  }

  // The first number that differs decides: 1.10.0 is above 1.9.5 because 10 > 9, whatever the
  // revisions are. Equal versions count as above.
  if (a != major)
  {
    return a > major;
  }
  if (b != minor)
  {
    return b > minor;
  }
  return c >= revision;
}

std::string SubstituteVariables(const std::string& source,
                                const std::map<std::string, std::string>& dictionary)
{
  // ${name}, then ${name:-default} with a bare, a double-quoted or a
  // single-quoted default; names never hold a colon.
  static const boost::regex kReference(
      "\\$\\{([^:]*?)\\}|\\$\\{([^:]*?):-([^'\"]*?)\\}|\\$\\{([^:]*?):-\"([^\"]*?)\"\\}|"
      "\\$\\{([^:]*?):-'([^']*?)'\\}",
      boost::regex::perl);

  std::string result;
  result.reserve(source.size());

  // last marks the end of the source text already handled; the text between two references is
  // copied from there unchanged.
  std::string::const_iterator last = source.begin();
  boost::sregex_iterator it(source.begin(), source.end(), kReference);
  const boost::sregex_iterator end;

  for (; it != end; ++it)
  {
    const boost::smatch& match = *it;
    result.append(last, match[0].first);
    last = match[0].second;

    std::string name;
    std::string defaultValue;
    bool hasDefault = false;

    // "${}" matches the first form with an empty name, finds no other group below and so ends in
    // the exception.
    if (match[1].matched && match[1].length() > 0)
    {
      name = match[1];
    }
    else
    {
      // The three forms with a default: (name group, default group).
      static const int kGroups[3][2] = {{2, 3}, {4, 5}, {6, 7}};
      for (const auto& group : kGroups)
      {
        if (match[group[0]].matched && match[group[0]].length() > 0)
        {
          name = match[group[0]];
          // The default may be empty: "${A:-}" is valid and gives nothing when A is absent.
          defaultValue = match[group[1]];
          hasDefault = true;
          break;
        }
      }

      if (name.empty())
      {
        throw MorvaneException(ErrorCode_InternalError);
      }
    }

    const auto found = dictionary.find(name);
    // Presence decides, not content: a name mapped to an empty string still takes precedence over
    // the default.
    if (found != dictionary.end())
    {
      result += found->second;
    }
    else if (hasDefault)
    {
      result += defaultValue;
    }
  }

  // Copies what follows the last reference, or the whole source when there was none.
  result.append(last, source.end());
  return result;
}

void InitializeOpenSsl()
{
  LOG(INFO) << "OpenSSL is disabled";
}

void FinalizeOpenSsl() {}

}  // namespace Toolbox
}  // namespace Morvane
