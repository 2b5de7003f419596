/*
 * Turns a route pattern into two parallel vectors with one slot per level, then matches split URIs
 * against them position by position. The constructor fills the vectors and later calls only read
 * them. The string overload of Match splits its text and, like the overload without outputs, hands
 * over to the one that compares components; the name getters go through IsWildcardLevel, which
 * checks the range.
 */
#include "framework/http/RestApiPath.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

namespace Morvane
{
RestApiPath::RestApiPath(const std::string& uri) : hasTrailing_(false)
{
  std::vector<std::string> levels;
  Toolbox::SplitUriComponents(levels, uri);

  // Only a final "*" is special; in an earlier position it stays a literal name. Removing it here
  // keeps it out of the level count.
  if (!levels.empty() && levels.back() == "*")
  {
    hasTrailing_ = true;
    levels.pop_back();
  }

  for (const std::string& level : levels)
  {
    if (level.size() >= 2 && level.front() == '{' && level.back() == '}')
    {
      uri_.push_back(std::string());
      components_.push_back(level.substr(1, level.size() - 2));
    }
    else
    {
      uri_.push_back(level);
      components_.push_back(std::string());
    }
  }
}

bool RestApiPath::Match(std::map<std::string, std::string>& components,
                        std::vector<std::string>& trailing, const std::string& uriRaw) const
{
  std::vector<std::string> uri;
  Toolbox::SplitUriComponents(uri, uriRaw);
  return Match(components, trailing, uri);
}

bool RestApiPath::Match(std::map<std::string, std::string>& components,
                        std::vector<std::string>& trailing,
                        const std::vector<std::string>& uri) const
{
  if (uri.size() < uri_.size() || (uri.size() > uri_.size() && !hasTrailing_))
  {
    return false;
  }

  components.clear();
  trailing.clear();

  for (size_t i = 0; i < uri_.size(); i++)
  {
    if (!components_[i].empty())
    {
      components[components_[i]] = uri[i];
    }
    else if (uri[i] != uri_[i])
    {
      return false;
    }
  }

  if (hasTrailing_)
  {
    trailing.assign(uri.begin() + uri_.size(), uri.end());
  }
  return true;
}

bool RestApiPath::Match(const std::vector<std::string>& uri) const
{
  std::map<std::string, std::string> components;
  std::vector<std::string> trailing;
  return Match(components, trailing, uri);
}

bool RestApiPath::IsWildcardLevel(size_t level) const
{
  if (level >= uri_.size())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  return uri_[level].empty();
}

const std::string& RestApiPath::GetWildcardName(size_t level) const
{
  if (!IsWildcardLevel(level))
  {
    throw MorvaneException(ErrorCode_BadParameterType);
  }
  return components_[level];
}

const std::string& RestApiPath::GetLevelName(size_t level) const
{
  if (IsWildcardLevel(level))
  {
    throw MorvaneException(ErrorCode_BadParameterType);
  }
  return uri_[level];
}
}  // namespace Morvane
