#pragma once

#include <bitset>
#include <regex>
#include <string>
#include <vector>

namespace MorvaneStandin
{

// The regular expression of a plugin's route, matched against whole request
// paths, with its groups captured in order. Most routes are literal text and
// groups of one repeated character class, such as
// "/wsi/tiles/([0-9a-f-]+)/([0-9-]+)"; when each such group is followed by the
// end or by a character the class does not hold, a plain scan gives exactly
// what the regular expression engine would, in a small part of its time (a
// tile request matches its route once). Any other pattern is left to the
// engine.
class RoutePattern
{
 public:
  // Throws ParameterOutOfRange when the pattern is not a regular expression.
  explicit RoutePattern(const std::string& pattern);

  // Whether the whole path matches; on success, captures holds the groups.
  bool Match(std::vector<std::string>& captures, const std::string& path) const;

  // Whether the plain scan serves this pattern.
  bool IsScanned() const { return scanned_; }

 private:
  struct Piece
  {
    enum Kind
    {
      Kind_Literal,  // one given character
      Kind_Any,      // one character of the set (".")
      Kind_Group     // one or more characters of the set, captured
    };

    Kind kind;
    char literal;
    std::bitset<256> characters;
  };

  // Fills pieces_ when the pattern has the plain form.
  bool ParsePlainForm(const std::string& pattern);

  // The plain scan; captures may hold some groups when it fails.
  bool Scan(std::vector<std::string>& captures, const std::string& path) const;

  bool scanned_;
  std::vector<Piece> pieces_;
  size_t groupCount_;
  std::regex regex_;
  std::string prefix_;  // literal text every path matched by the engine begins with
};

}  // namespace MorvaneStandin
