#pragma once

#include <boost/algorithm/searching/boyer_moore.hpp>
#include <boost/noncopyable.hpp>

#include <string>

namespace Morvane
{
// A Boyer-Moore searcher together with the pattern it reads: the searcher
// keeps pointers into its pattern, so the pattern lives beside it and stays
// put for as long as the searcher is shared. Searching only reads it.
class BoyerMooreSearch : public boost::noncopyable
{
 public:
  explicit BoyerMooreSearch(const std::string& pattern)
      : pattern_(pattern), searcher_(pattern_.data(), pattern_.data() + pattern_.size())
  {
  }

  // Looks for the first occurrence in [start, end). matchBegin becomes its
  // position, or end when there is none; on success matchEnd becomes the
  // position past it. An empty pattern is found at the start of a non-empty
  // range.
  template <typename Iterator>
  bool Find(Iterator& matchBegin, Iterator& matchEnd, Iterator start, Iterator end) const
  {
    matchBegin = searcher_(start, end).first;
    if (matchBegin == end)
    {
      return false;
    }
    matchEnd = matchBegin + pattern_.size();
    return true;
  }

 private:
  const std::string pattern_;
  const boost::algorithm::boyer_moore<const char*> searcher_;
};
}  // namespace Morvane
