/*
 * Reads the meta information at the front of a DICOM file held in memory into a DicomMap.
 * IsDicomFile tests the preamble and the magic word, then ParseDicomMetaInformation walks the
 * explicit little endian elements with ReadNextTag, which moves a shared position forward. Bounds
 * are checked before bytes are read, and a refused element ends the parse with false.
 */
#include "framework/dicom/DicomMap.h"

#include "framework/dicom/DicomElementHeaders.h"

#include <cctype>
#include <cstring>

namespace Morvane
{
namespace
{
const size_t PREAMBLE_SIZE = 128;
const size_t META_START = PREAMBLE_SIZE + 4;

// True when at least "count" bytes remain from position.
bool HasBytes(size_t size, size_t position, uint64_t count)
{
  // The first test keeps the unsigned subtraction from wrapping, and comparing what is left avoids
  // position + count, which could overflow.
  return position <= size && static_cast<uint64_t>(size - position) >= count;
}

bool IsAgeString(const std::string& value)
{
  return (value.size() == 4 && isdigit(static_cast<unsigned char>(value[0])) &&
          isdigit(static_cast<unsigned char>(value[1])) &&
          isdigit(static_cast<unsigned char>(value[2])) &&
          (value[3] == 'D' || value[3] == 'W' || value[3] == 'M' || value[3] == 'Y'));
}

// The length and form rules of each VR, on the value as read.
bool IsValidValue(ValueRepresentation vr, const std::string& value)
{
  const uint64_t n = value.size();
  // An empty value passes the upper limits but not the fixed sizes, so a UL of 0 bytes is refused
  // while an LO of 0 bytes is accepted.
  switch (vr)
  {
    case ValueRepresentation_AE:
    case ValueRepresentation_CS:
    case ValueRepresentation_DS:
    case ValueRepresentation_SH:
      return n <= 16;
    case ValueRepresentation_AS:
      return IsAgeString(value);
    case ValueRepresentation_AT:
    case ValueRepresentation_FL:
    case ValueRepresentation_SL:
    case ValueRepresentation_UL:
      return n == 4;
    case ValueRepresentation_DA:
      return n <= 18;
    case ValueRepresentation_DT:
      return n <= 54;
    case ValueRepresentation_FD:
      return n == 8;
    case ValueRepresentation_IS:
      return n <= 12;
    case ValueRepresentation_LO:
    case ValueRepresentation_UI:
      return n <= 64;
    case ValueRepresentation_LT:
      return n <= 10240;
    case ValueRepresentation_OD:
      return n <= 4294967288ull;
    case ValueRepresentation_OF:
      return n <= 4294967292ull;
    case ValueRepresentation_SS:
    case ValueRepresentation_US:
      return n == 2;
    case ValueRepresentation_ST:
      return n <= 1024;
    case ValueRepresentation_TM:
      return n <= 28;
    case ValueRepresentation_UC:
    case ValueRepresentation_UR:
    case ValueRepresentation_UT:
      return n <= 4294967294ull;
    default:
      return true;
  }
}
}  // namespace

bool ReadNextTag(DicomTag& tag, ValueRepresentation& vr, std::string& value, const char* dicom,
                 size_t size, size_t& position)
{
  if (!HasBytes(size, position, 6))
  {
    return false;
  }

  const char* element = dicom + position;
  tag = DicomTag(DicomElementHeaders::ReadUnsigned16(element, true),
                 DicomElementHeaders::ReadUnsigned16(element + 2, true));
  vr = StringToValueRepresentation(std::string(element + 4, 2), true);

  size_t headerSize;
  uint32_t length;
  if (DicomElementHeaders::HasShortLength(vr))
  {
    if (!HasBytes(size, position, 8))
    {
      return false;
    }
    headerSize = 8;
    length = DicomElementHeaders::ReadUnsigned16(element + 6, true);
  }
  else
  {
    // The long form puts two bytes that must be zero before a 32-bit length: 4 + 2 + 2 + 4 = 12.
    if (!HasBytes(size, position, 12) || element[6] != 0 || element[7] != 0)
    {
      return false;
    }
    headerSize = 12;
    length = DicomElementHeaders::ReadUnsigned32(element + 8, true);
  }

  // The length is compared with what remains before anything is copied.
  if (!HasBytes(size, position, static_cast<uint64_t>(headerSize) + length))
  {
    return false;
  }

  value.assign(element + headerSize, length);
  // The position moves before the value is judged, so a value refused below leaves it past the
  // element; the earlier failures leave it unchanged.
  position += headerSize + length;

  if (!IsValidValue(vr, value))
  {
    return false;
  }

  // The pad is dropped only after the length rule has seen it: a UID of 19 characters stored as 20
  // bytes comes back as 19.
  if (vr == ValueRepresentation_UI && !value.empty() && value.back() == '\0')
  {
    value.pop_back();
  }
  return true;
}

bool DicomMap::IsDicomFile(const void* dicom, size_t size)
{
  // The size test comes first so that memcmp stays inside the buffer.
  return (size >= META_START &&
          memcmp(static_cast<const char*>(dicom) + PREAMBLE_SIZE, "DICM", 4) == 0);
}

bool DicomMap::ParseDicomMetaInformation(DicomMap& result, const void* dicom, size_t size)
{
  if (!IsDicomFile(dicom, size))
  {
    return false;
  }

  // Cleared only once the magic word is found, so a buffer without it leaves the map as it was; a
  // failure further on leaves it empty or partly filled.
  result.Clear();

  const char* bytes = static_cast<const char*>(dicom);
  size_t position = META_START;

  DicomTag tag(0, 0);
  ValueRepresentation vr;
  std::string value;
  if (!ReadNextTag(tag, vr, value, bytes, size, position) || tag != DicomTag(0x0002, 0x0000) ||
      vr != ValueRepresentation_UL || value.size() != 4)
  {
    return false;
  }

  const uint32_t groupLength = DicomElementHeaders::ReadUnsigned32(value.c_str(), true);
  if (!HasBytes(size, position, groupLength))
  {
    return false;
  }

  // Cannot overflow, as the group length was just checked against the bytes left. The group length
  // element itself is not stored in the map.
  const size_t end = position + groupLength;
  while (position < end)
  {
    if (!ReadNextTag(tag, vr, value, bytes, size, position))
    {
      return false;
    }
    result.SetValueInternal(tag.GetGroup(), tag.GetElement(),
                            new DicomValue(value, IsBinaryValueRepresentation(vr)));
  }
  return true;
}
}  // namespace Morvane
