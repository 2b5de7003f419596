#pragma once

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "framework/images/Font.h"

namespace Morvane
{
// Owns fonts in the order in which they were added. Filling it is not
// synchronised; a filled registry may be read by several threads.
class FontRegistry : public boost::noncopyable
{
 public:
  FontRegistry() {}

  // Loads a font and appends it; a font that fails to load is dropped and
  // its error passes on, the registry unchanged.
  void AddFromMemory(const std::string& document);

  void AddFromFile(const std::string& path);

  size_t GetSize() const { return fonts_.size(); }

  // Throws ParameterOutOfRange for an index not below GetSize().
  const Font& GetFont(size_t index) const;

  // The first font added whose name is exactly "name", or null.
  const Font* FindFont(const std::string& name) const;

 private:
  std::vector<std::unique_ptr<Font>> fonts_;
};
}  // namespace Morvane
