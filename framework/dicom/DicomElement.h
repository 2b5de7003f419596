#pragma once

#include "framework/core/DicomTag.h"
#include "framework/dicom/DicomValue.h"

#include <cstdint>
#include <memory>

namespace Morvane
{
// A tag with a private copy of its value.
class DicomElement
{
 public:
  DicomElement(uint16_t group, uint16_t element, const DicomValue& value);
  DicomElement(const DicomTag& tag, const DicomValue& value);

  DicomElement(const DicomElement&) = delete;
  DicomElement& operator=(const DicomElement&) = delete;

  const DicomTag& GetTag() const { return tag_; }
  uint16_t GetTagGroup() const { return tag_.GetGroup(); }
  uint16_t GetTagElement() const { return tag_.GetElement(); }

  const DicomValue& GetValue() const { return *value_; }

  // Orders elements by their tags.
  bool operator<(const DicomElement& other) const { return tag_ < other.tag_; }

 private:
  DicomTag tag_;
  std::unique_ptr<DicomValue> value_;
};
}  // namespace Morvane
