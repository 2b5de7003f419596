/*
 * Runs a shared Boyer-Moore search over a byte range and keeps the outcome, which the getters hand
 * out only while the last recorded search was a success.
 */
#include "framework/http/CStringMatcher.h"

#include "framework/core/MorvaneException.h"

namespace Morvane
{
CStringMatcher::CStringMatcher(const std::string& pattern)
    : search_(std::make_shared<Search>(pattern)),
      pattern_(pattern),
      valid_(false),
      matchBegin_(nullptr),
      matchEnd_(nullptr)
{
}

bool CStringMatcher::Apply(const char* start, const char* end)
{
  if (start > end)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  // A failed search still overwrites matchBegin_ with end and leaves matchEnd_ as it was, so
  // valid_ alone tells whether the two bounds belong together.
  valid_ = search_->Find(matchBegin_, matchEnd_, start, end);
  return valid_;
}

bool CStringMatcher::Apply(const std::string& corpus)
{
  if (corpus.empty())
  {
    return false;
  }
  return Apply(corpus.data(), corpus.data() + corpus.size());
}

const char* CStringMatcher::GetMatchBegin() const
{
  if (!valid_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  return matchBegin_;
}

const char* CStringMatcher::GetMatchEnd() const
{
  if (!valid_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  return matchEnd_;
}
}  // namespace Morvane
