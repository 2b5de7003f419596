#pragma once

#include "framework/http/BoyerMooreSearch.h"

#include <memory>
#include <string>

namespace Morvane
{
// Finds the first occurrence of a fixed byte pattern in byte ranges, with
// Boyer-Moore tables built once in the constructor, and remembers where the
// last search found it. Copies share the tables. One object serves one
// thread at a time, since every search writes the match state.
class CStringMatcher
{
 public:
  // Shared by the copies of a matcher.
  typedef BoyerMooreSearch Search;

  explicit CStringMatcher(const std::string& pattern);

  const std::string& GetPattern() const { return pattern_; }

  // Whether the last search found the pattern.
  bool IsValid() const { return valid_; }

  // Searches [start, end) and records the match or its absence. Throws
  // ParameterOutOfRange, state unchanged, when start lies after end.
  bool Apply(const char* start, const char* end);

  // False at once for an empty corpus, the previous match state kept;
  // otherwise searches the whole string.
  bool Apply(const std::string& corpus);

  // Bounds of the last match, pointing into the text of the last successful
  // search; throw BadSequenceOfCalls when the last search found nothing.
  const char* GetMatchBegin() const;
  const char* GetMatchEnd() const;

 private:
  std::shared_ptr<const Search> search_;
  std::string pattern_;
  bool valid_;
  const char* matchBegin_;
  const char* matchEnd_;
};
}  // namespace Morvane
