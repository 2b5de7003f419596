/*
 * Stateless helpers for parsing element headers: one picks the width of the length field from the
 * VR, the others assemble integers from bytes in a given order, whatever the byte order of the
 * host.
 */
#include "framework/dicom/DicomElementHeaders.h"

namespace Morvane
{
namespace DicomElementHeaders
{
bool HasShortLength(ValueRepresentation vr)
{
  switch (vr)
  {
    case ValueRepresentation_AE:
    case ValueRepresentation_AS:
    case ValueRepresentation_AT:
    case ValueRepresentation_CS:
    case ValueRepresentation_DA:
    case ValueRepresentation_DS:
    case ValueRepresentation_DT:
    case ValueRepresentation_FL:
    case ValueRepresentation_FD:
    case ValueRepresentation_IS:
    case ValueRepresentation_LO:
    case ValueRepresentation_LT:
    case ValueRepresentation_PN:
    case ValueRepresentation_SH:
    case ValueRepresentation_SL:
    case ValueRepresentation_SS:
    case ValueRepresentation_ST:
    case ValueRepresentation_TM:
    case ValueRepresentation_UI:
    case ValueRepresentation_UL:
    case ValueRepresentation_US:
      return true;
    // VRs not listed, such as OB or OW, take the 32-bit length.
    default:
      return false;
  }
}

uint16_t ReadUnsigned16(const char* bytes, bool littleEndian)
{
  // Plain char may be signed, and a byte such as 0x80 would then spread ones over the upper bits.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes);
  // Bytes 0x10 0x00 give 16 in little-endian order and 4096 in big-endian order.
  return littleEndian ? static_cast<uint16_t>(b[0] | (b[1] << 8))
                      : static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t ReadUnsigned32(const char* bytes, bool littleEndian)
{
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes);
  if (littleEndian)
  {
    // Widened before the shift: 0x80 or more moved by 24 would overflow a signed int.
    return (static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
            (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
  }
  return ((static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
          (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]));
}
}  // namespace DicomElementHeaders
}  // namespace Morvane
