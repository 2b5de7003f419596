/*
 * Builds explicit VR little-endian DICOM bytes by joining strings, from integers through single
 * elements to a whole file. A stated length is not compared with the value it describes.
 */
#include "tests/framework/dicom/DicomBytes.h"

namespace MorvaneTests
{
std::string Little16(uint16_t value)
{
  // Low byte first: 0x1234 gives the bytes 34 12.
  return std::string{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

std::string Little32(uint32_t value)
{
  return Little16(value & 0xffff) + Little16(value >> 16);
}

std::string ExplicitElement(uint16_t group, uint16_t element, const char* vr,
                            const std::string& value, uint32_t length)
{
  const std::string code(vr);
  // These codes take two reserved zero bytes and a 32-bit length; any other code gets a bare
  // 16-bit length.
  const bool isLong =
      (code == "OB" || code == "OD" || code == "OF" || code == "OL" || code == "OW" ||
       code == "SQ" || code == "UC" || code == "UN" || code == "UR" || code == "UT");
  std::string result = Little16(group) + Little16(element) + code;
  if (isLong)
  {
    result += std::string(2, '\0') + Little32(length);
  }
  else
  {
    result += Little16(static_cast<uint16_t>(length));
  }
  return result + value;
}

std::string ExplicitElement(uint16_t group, uint16_t element, const char* vr,
                            const std::string& value)
{
  return ExplicitElement(group, element, vr, value, static_cast<uint32_t>(value.size()));
}

std::string MetaHeader(const std::string& metaElements, int64_t declaredLength)
{
  // Zero counts as declared, so a header can claim an empty group while elements follow.
  const uint32_t length = static_cast<uint32_t>(
      declaredLength < 0 ? static_cast<int64_t>(metaElements.size()) : declaredLength);
  return std::string(128, '\0') + "DICM" + ExplicitElement(0x0002, 0x0000, "UL", Little32(length)) +
         metaElements;
}

std::string Part10File(const std::string& transferSyntaxUid, const std::string& dataset)
{
  std::string uid = transferSyntaxUid;
  // UIDs are padded with a null to an even length: the 17 characters of "1.2.840.10008.1.2" become
  // 18.
  if (uid.size() % 2 == 1)
  {
    uid.push_back('\0');
  }
  return MetaHeader(ExplicitElement(0x0002, 0x0010, "UI", uid)) + dataset;
}
}  // namespace MorvaneTests
