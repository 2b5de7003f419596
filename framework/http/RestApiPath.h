#pragma once

#include <map>
#include <string>
#include <vector>

namespace Morvane
{
// The compiled form of a route pattern such as "/patients/{id}/*": each
// level is a literal name or a named wildcard ("{name}"), and a last level
// "*" accepts any further components. Immutable: any number of threads may
// match against one path at once.
class RestApiPath
{
 public:
  // Throws UriSyntax for a text that is empty, does not begin with "/" or
  // holds an empty component.
  explicit RestApiPath(const std::string& uri);

  // Splits uriRaw (UriSyntax as above) and matches its components.
  bool Match(std::map<std::string, std::string>& components, std::vector<std::string>& trailing,
             const std::string& uriRaw) const;

  // Whether uri matches; fills the wildcard values and the components taken
  // by a trailing "*". When the number of components cannot match, both
  // outputs are left as they were; a literal that differs returns false
  // with the earlier wildcards already set.
  bool Match(std::map<std::string, std::string>& components, std::vector<std::string>& trailing,
             const std::vector<std::string>& uri) const;

  bool Match(const std::vector<std::string>& uri) const;

  // The number of levels, a trailing "*" not counted.
  size_t GetLevelCount() const { return uri_.size(); }

  // Level accessors throw ParameterOutOfRange for a level not below
  // GetLevelCount(); the name getters throw BadParameterType for a level of
  // the other kind.
  bool IsWildcardLevel(size_t level) const;
  const std::string& GetWildcardName(size_t level) const;
  const std::string& GetLevelName(size_t level) const;

  bool IsUniversalTrailing() const { return hasTrailing_; }

 private:
  std::vector<std::string> uri_;         // The literal name, empty for a wildcard
  std::vector<std::string> components_;  // The wildcard's name, empty for a literal
  bool hasTrailing_;
};
}  // namespace Morvane
