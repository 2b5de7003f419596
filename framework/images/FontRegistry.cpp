/*
 * Keeps loaded fonts in a growing list and finds them again by position or by a linear search on
 * the name.
 */
#include "framework/images/FontRegistry.h"

#include "framework/core/MorvaneException.h"

namespace Morvane
{
void FontRegistry::AddFromMemory(const std::string& document)
{
  std::unique_ptr<Font> font(new Font);
  font->LoadFromMemory(document);
  fonts_.push_back(std::move(font));
}

void FontRegistry::AddFromFile(const std::string& path)
{
  std::unique_ptr<Font> font(new Font);
  font->LoadFromFile(path);
  fonts_.push_back(std::move(font));
}

// The reference stays valid when fonts are added later: growing the vector moves the pointers, not
// the fonts.
const Font& FontRegistry::GetFont(size_t index) const
{
  if (index >= fonts_.size())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  return *fonts_[index];
}

const Font* FontRegistry::FindFont(const std::string& name) const
{
  for (const std::unique_ptr<Font>& font : fonts_)
  {
    if (font->GetName() == name)
    {
      return font.get();
    }
  }
  return nullptr;
}
}  // namespace Morvane
