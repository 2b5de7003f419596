/*
 * Keeps bytes in one of two holders; the host buffer wins whenever it is non-empty.
 */
#include "wsi/RawBytes.h"

namespace MorvaneWSI
{
const char* RawBytes::GetData() const
{
  return host_.GetSize() > 0 ? static_cast<const char*>(host_.GetData()) : own_.data();
}

size_t RawBytes::GetSize() const
{
  return host_.GetSize() > 0 ? host_.GetSize() : own_.size();
}

void RawBytes::Assign(MorvanePlugins::MemoryBuffer& source)
{
  Clear();
  host_.Swap(source);
}

void RawBytes::Assign(std::string& source)
{
  // Emptying host_ first is essential: leftover host bytes would hide the string swapped in here.
  Clear();
  own_.swap(source);
}

void RawBytes::Clear()
{
  host_.Clear();
  own_.clear();
}

void RawBytes::ToString(std::string& target) const
{
  target.assign(GetData(), GetSize());
}
}  // namespace MorvaneWSI
