#pragma once

#include "framework/dicom/DicomElement.h"

#include <cstdio>
#include <memory>
#include <set>
#include <vector>

namespace Morvane
{
class DicomMap;

// A read-only snapshot of a map as elements in tag order. The array owns
// copies of the values: the source map may change or go away afterwards.
class DicomArray
{
 public:
  explicit DicomArray(const DicomMap& map);

  DicomArray(const DicomArray&) = delete;
  DicomArray& operator=(const DicomArray&) = delete;

  size_t GetSize() const { return elements_.size(); }

  // An index not below the size throws ParameterOutOfRange.
  const DicomElement& GetElement(size_t index) const;

  // Replaces the content of target by the tags of the elements.
  void GetTags(std::set<DicomTag>& target) const;

  // One line "0x%04x 0x%04x [value]" per element: "(null)", "(sequence)",
  // or the content up to its first NUL byte.
  void Print(FILE* output) const;

 private:
  std::vector<std::unique_ptr<DicomElement>> elements_;
};
}  // namespace Morvane
