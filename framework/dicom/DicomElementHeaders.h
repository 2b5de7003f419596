#pragma once

#include "framework/core/Enumerations.h"

#include <cstdint>

namespace Morvane
{
// What the readers of encoded data elements share: the split of explicit
// VRs between 16-bit and 32-bit lengths, and the decoding of the numbers of
// element headers.
namespace DicomElementHeaders
{
// True for the VRs whose explicit form carries a 16-bit length right after
// the VR code (AE, AS, AT, CS, DA, DS, DT, FL, FD, IS, LO, LT, PN, SH, SL,
// SS, ST, TM, UI, UL, US); the others have two reserved bytes and a 32-bit
// length.
bool HasShortLength(ValueRepresentation vr);

uint16_t ReadUnsigned16(const char* bytes, bool littleEndian);
uint32_t ReadUnsigned32(const char* bytes, bool littleEndian);
}  // namespace DicomElementHeaders
}  // namespace Morvane
