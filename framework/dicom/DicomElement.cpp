/*
 * Both constructors clone the given value, so an element never shares it with the caller.
 */
#include "framework/dicom/DicomElement.h"

namespace Morvane
{
DicomElement::DicomElement(uint16_t group, uint16_t element, const DicomValue& value)
    : tag_(group, element), value_(value.Clone())
{
}

DicomElement::DicomElement(const DicomTag& tag, const DicomValue& value)
    : tag_(tag), value_(value.Clone())
{
}
}  // namespace Morvane
