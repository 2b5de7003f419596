#pragma once

#include "framework/http/BoyerMooreSearch.h"

#include <memory>
#include <string>

namespace Morvane
{
// The counterpart of CStringMatcher for ranges of std::string iterators.
class StringMatcher
{
 public:
  // Shared by the copies of a matcher.
  typedef BoyerMooreSearch Search;

  explicit StringMatcher(const std::string& pattern);

  const std::string& GetPattern() const { return pattern_; }

  bool IsValid() const { return valid_; }

  // Searches [start, end), which the caller must give in order, and
  // records the match or its absence.
  bool Apply(std::string::const_iterator start, std::string::const_iterator end);

  // Searches the whole string; an empty one records a failed match.
  bool Apply(const std::string& corpus);

  // Bounds of the last match; every getter throws BadSequenceOfCalls when
  // the last search found nothing.
  std::string::const_iterator GetMatchBegin() const;
  std::string::const_iterator GetMatchEnd() const;
  const char* GetPointerBegin() const;
  const char* GetPointerEnd() const;

 private:
  void CheckValid() const;

  std::shared_ptr<const Search> search_;
  std::string pattern_;
  bool valid_;
  std::string::const_iterator matchBegin_;
  std::string::const_iterator matchEnd_;
};
}  // namespace Morvane
