#pragma once

// Hand-made encoded elements, for the malformed and corner cases that no toolkit writes.

#include <cstdint>
#include <string>

namespace MorvaneTests
{
std::string Little16(uint16_t value);
std::string Little32(uint32_t value);

// One explicit VR little-endian element; the length field may differ from the value's size.
std::string ExplicitElement(uint16_t group, uint16_t element, const char* vr,
                            const std::string& value, uint32_t length);
std::string ExplicitElement(uint16_t group, uint16_t element, const char* vr,
                            const std::string& value);

// The preamble, "DICM", the group-length element (the true length of the elements, or the
// declared one when not negative) and the meta elements.
std::string MetaHeader(const std::string& metaElements, int64_t declaredLength = -1);

// A whole file: a meta-information naming the transfer syntax, then the dataset bytes.
std::string Part10File(const std::string& transferSyntaxUid, const std::string& dataset);
}  // namespace MorvaneTests
