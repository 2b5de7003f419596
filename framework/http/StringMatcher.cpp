/*
 * Runs a shared search object over a character range and keeps the outcome of the last Apply for
 * the getters, which go through CheckValid first. The stored iterators point into the caller's
 * text, so it must outlive their use and stay unmodified.
 */
#include "framework/http/StringMatcher.h"

#include "framework/core/MorvaneException.h"

namespace Morvane
{
StringMatcher::StringMatcher(const std::string& pattern)
    : search_(std::make_shared<Search>(pattern)), pattern_(pattern), valid_(false)
{
}

bool StringMatcher::Apply(std::string::const_iterator start, std::string::const_iterator end)
{
  valid_ = search_->Find(matchBegin_, matchEnd_, start, end);
  return valid_;
}

bool StringMatcher::Apply(const std::string& corpus)
{
  return Apply(corpus.begin(), corpus.end());
}

void StringMatcher::CheckValid() const
{
  if (!valid_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
}

std::string::const_iterator StringMatcher::GetMatchBegin() const
{
  CheckValid();
  return matchBegin_;
}

std::string::const_iterator StringMatcher::GetMatchEnd() const
{
  CheckValid();
  return matchEnd_;
}

const char* StringMatcher::GetPointerBegin() const
{
  CheckValid();
  return &*matchBegin_;
}

const char* StringMatcher::GetPointerEnd() const
{
  // Adds the length instead of dereferencing matchEnd_, which may be the end of the text.
  return GetPointerBegin() + pattern_.size();
}
}  // namespace Morvane
