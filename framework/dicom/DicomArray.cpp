/*
 * Copies the entries of a map into separately owned elements, so that tags and values can be read
 * by index or printed. The constructor does all the copying; the other methods only read.
 */
#include "framework/dicom/DicomArray.h"

#include "framework/core/MorvaneException.h"
#include "framework/dicom/DicomMap.h"

namespace Morvane
{
DicomArray::DicomArray(const DicomMap& map)
{
  elements_.reserve(map.GetSize());
  for (const auto& entry : map.content_)
  {
    // The space reserved above keeps this call from reallocating, so the raw pointer reaches its
    // unique_ptr without a step that could throw.
    elements_.emplace_back(new DicomElement(entry.first, *entry.second));
  }
}

const DicomElement& DicomArray::GetElement(size_t index) const
{
  if (index >= elements_.size())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  return *elements_[index];
}

void DicomArray::GetTags(std::set<DicomTag>& target) const
{
  target.clear();
  for (const auto& element : elements_)
  {
    target.insert(element->GetTag());
  }
}

void DicomArray::Print(FILE* output) const
{
  for (const auto& element : elements_)
  {
    const DicomValue& value = element->GetValue();
    const char* text;
    // Null and sequence values are sorted out first because GetContent throws for them.
    if (value.IsNull())
    {
      text = "(null)";
    }
    else if (value.IsSequence())
    {
      text = "(sequence)";
    }
    else
    {
      text = value.GetContent().c_str();
    }
    fprintf(output, "0x%04x 0x%04x [%s]\n", element->GetTagGroup(), element->GetTagElement(), text);
  }
}
}  // namespace Morvane
