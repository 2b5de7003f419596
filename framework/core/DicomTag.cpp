#include "framework/core/DicomTag.h"

#include <cstdio>
#include <cstring>
#include <iomanip>

namespace Morvane
{

namespace
{
// Value of one hexadecimal digit, or -1. Classifies by ASCII only, so bytes
// of 0x80 and above are never digits.
int HexadecimalDigit(char c)
{
  if (c >= '0' && c <= '9')
  {
    return c - '0';
  }
  else if (c >= 'a' && c <= 'f')
  {
    return c - 'a' + 10;
  }
  else if (c >= 'A' && c <= 'F')
  {
    return c - 'A' + 10;
  }
  else
  {
    return -1;
  }
}

// Reads four hexadecimal digits, most significant first.
bool ParseFourDigits(uint16_t& target, const char* digits)
{
  uint16_t value = 0;
  for (size_t i = 0; i < 4; i++)
  {
    int digit = HexadecimalDigit(digits[i]);
    if (digit < 0)
    {
      return false;
    }
    value = static_cast<uint16_t>((value << 4) | digit);
  }
  target = value;
  return true;
}
}  // namespace

std::string DicomTag::Format() const
{
  char buffer[16];
  snprintf(buffer, sizeof(buffer), "%04x,%04x", group_, element_);
  return std::string(buffer);
}

std::ostream& DicomTag::FormatStream(std::ostream& o) const
{
  std::ios_base::fmtflags flags = o.flags();
  char fill = o.fill();
  // The caller's upper case or base prefix would change the tag's text.
  o << "(" << std::hex << std::nouppercase << std::noshowbase << std::right << std::setfill('0')
    << std::setw(4) << group_ << "," << std::setw(4) << element_ << ")";
  o.flags(flags);
  o.fill(fill);
  return o;
}

bool DicomTag::ParseHexadecimal(DicomTag& tag, const char* value)
{
  if (value == nullptr)
  {
    return false;
  }

  const size_t length = strlen(value);

  uint16_t group;
  uint16_t element;

  if (length == 8)
  {
    if (!ParseFourDigits(group, value) || !ParseFourDigits(element, value + 4))
    {
      return false;
    }
  }
  else if (length == 9)
  {
    if ((value[4] != ',' && value[4] != '-') || !ParseFourDigits(group, value) ||
        !ParseFourDigits(element, value + 5))
    {
      return false;
    }
  }
  else
  {
    return false;
  }

  tag = DicomTag(group, element);
  return true;
}

}  // namespace Morvane
