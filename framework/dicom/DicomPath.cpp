/*
 * Builds, prints, parses and compares paths to attributes nested in DICOM sequences. The
 * constructors and Parse fill the prefix through the same two append methods, outermost level
 * first, and the accessors of a level go through GetLevel, which holds the range check. Parse
 * turns text in the form written by Format into levels, and both forms of IsMatch hand their
 * concrete path to MatchLevels.
 */
#include "framework/dicom/DicomPath.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

#include <cstdint>
#include <limits>

namespace Morvane
{
namespace
{
// Accepts exactly an optional sign followed by decimal digits, within the
// signed 32-bit range.
bool ParseSignedIndex(int32_t& target, const std::string& text)
{
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
  {
    negative = (text[pos] == '-');
    pos++;
  }

  if (pos == text.size())
  {
    return false;
  }

  // The negative limit is one larger, 2147483648 against 2147483647, and the minimum is widened
  // before negation because its opposite does not fit in 32 bits.
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : static_cast<int64_t>(std::numeric_limits<int32_t>::max());
  int64_t value = 0;
  for (; pos < text.size(); pos++)
  {
    if (text[pos] < '0' || text[pos] > '9')
    {
      return false;
    }
    value = value * 10 + (text[pos] - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // "-2147483648" ends exactly at its limit and is accepted; with "+" the last digit makes it
    // fail.
    if (value > limit)
    {
      return false;
    }
  }

  target = static_cast<int32_t>(negative ? -value : value);
  return true;
}
}  // namespace

DicomPath::PrefixItem::PrefixItem(DicomTag tag, bool isUniversal, size_t index)
    : tag_(tag), isUniversal_(isUniversal), index_(index)
{
}

size_t DicomPath::PrefixItem::GetIndex() const
{
  if (isUniversal_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  return index_;
}

void DicomPath::PrefixItem::SetIndex(size_t index)
{
  // The item may have been universal, so the flag is cleared with the index; otherwise GetIndex
  // would go on throwing.
  isUniversal_ = false;
  index_ = index;
}

DicomPath::DicomPath(const DicomTag& tag) : finalTag_(tag) {}

DicomPath::DicomPath(const DicomTag& sequence, size_t index, const DicomTag& tag) : finalTag_(tag)
{
  AddIndexedTagToPrefix(sequence, index);
}

DicomPath::DicomPath(const DicomTag& sequence1, size_t index1, const DicomTag& sequence2,
                     size_t index2, const DicomTag& tag)
    : finalTag_(tag)
{
  AddIndexedTagToPrefix(sequence1, index1);
  AddIndexedTagToPrefix(sequence2, index2);
}

DicomPath::DicomPath(const DicomTag& sequence1, size_t index1, const DicomTag& sequence2,
                     size_t index2, const DicomTag& sequence3, size_t index3, const DicomTag& tag)
    : finalTag_(tag)
{
  AddIndexedTagToPrefix(sequence1, index1);
  AddIndexedTagToPrefix(sequence2, index2);
  AddIndexedTagToPrefix(sequence3, index3);
}

DicomPath::DicomPath(const std::vector<DicomTag>& prefixTags,
                     const std::vector<size_t>& prefixIndexes, const DicomTag& finalTag)
    : finalTag_(finalTag)
{
  if (prefixTags.size() != prefixIndexes.size())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  prefix_.reserve(prefixTags.size());
  for (size_t i = 0; i < prefixTags.size(); i++)
  {
    AddIndexedTagToPrefix(prefixTags[i], prefixIndexes[i]);
  }
}

void DicomPath::AddIndexedTagToPrefix(const DicomTag& tag, size_t index)
{
  prefix_.push_back(PrefixItem(tag, false, index));
}

void DicomPath::AddUniversalTagToPrefix(const DicomTag& tag)
{
  // The 0 is a filler: GetIndex throws on a universal level instead of returning it.
  prefix_.push_back(PrefixItem(tag, true, 0));
}

// The reference points into the prefix vector, so appending a level can invalidate it.
const DicomPath::PrefixItem& DicomPath::GetLevel(size_t level) const
{
  if (level >= prefix_.size())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  return prefix_[level];
}

const DicomTag& DicomPath::GetPrefixTag(size_t level) const
{
  return GetLevel(level).GetTag();
}

bool DicomPath::IsPrefixUniversal(size_t level) const
{
  return GetLevel(level).IsUniversal();
}

size_t DicomPath::GetPrefixIndex(size_t level) const
{
  return GetLevel(level).GetIndex();
}

bool DicomPath::HasUniversal() const
{
  for (const PrefixItem& item : prefix_)
  {
    if (item.IsUniversal())
    {
      return true;
    }
  }
  return false;
}

void DicomPath::SetPrefixIndex(size_t level, size_t index)
{
  GetLevel(level);  // range check
  prefix_[level].SetIndex(index);
}

std::string DicomPath::Format() const
{
  std::string s;
  for (const PrefixItem& item : prefix_)
  {
    s += "(" + item.GetTag().Format() + ")";
    if (item.IsUniversal())
    {
      s += "[*].";
    }
    else
    {
      s += "[" + std::to_string(item.GetIndex()) + "].";
    }
  }
  return s + "(" + finalTag_.Format() + ")";
}

DicomTag DicomPath::ParseTag(const std::string& text)
{
  DicomTag tag(0, 0);

  // The parentheses are optional. The size test keeps front and back from being called on an empty
  // text, and a text with only one parenthesis goes whole to the second branch.
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
  {
    const std::string inner = text.substr(1, text.size() - 2);
    if (!DicomTag::ParseHexadecimal(tag, inner.c_str()))
    {
      throw MorvaneException(ErrorCode_UnknownDicomTag, "Cannot parse tag: " + text, true);
    }
  }
  else if (!DicomTag::ParseHexadecimal(tag, text.c_str()))
  {
    throw MorvaneException(ErrorCode_UnknownDicomTag, "Cannot parse tag without DCMTK: " + text,
                           true);
  }

  return tag;
}

// Splits at the dots, so "(0040,a730)[*].(0008,0100)" gives two tokens: the last is the final tag
// and those before it become levels in the order written.
DicomPath DicomPath::Parse(const std::string& text)
{
  std::vector<std::string> tokens;
  Toolbox::TokenizeString(tokens, text, '.');

  // The final tag is read first, so that a bad one is the error reported.
  DicomPath path(ParseTag(Toolbox::StripSpaces(tokens.back())));

  // Leaves out the last token, already used as the final tag, without subtracting from an unsigned
  // size.
  for (size_t i = 0; i + 1 < tokens.size(); i++)
  {
    const std::string& token = tokens[i];

    const size_t bracket = token.find('[');
    if (bracket == std::string::npos)
    {
      throw MorvaneException(ErrorCode_ParameterOutOfRange, "Parent path doesn't contain an index",
                             true);
    }

    // For "(0040,a168)[2]" the tag text is "(0040,a168)" and the index text is "2]", whose closing
    // bracket is checked and removed below.
    const std::string tagText = Toolbox::StripSpaces(token.substr(0, bracket));
    const std::string indexText = Toolbox::StripSpaces(token.substr(bracket + 1));

    if (tagText.empty())
    {
      throw MorvaneException(ErrorCode_ParameterOutOfRange, "Parent path doesn't contain a tag",
                             true);
    }

    if (indexText.empty() || indexText.back() != ']')
    {
      throw MorvaneException(ErrorCode_ParameterOutOfRange,
                             "Parent path doesn't contain the end of the index", true);
    }

    const DicomTag tag = ParseTag(tagText);

    const std::string index = Toolbox::StripSpaces(indexText.substr(0, indexText.size() - 1));
    // Tested before the number parser, which would refuse the star.
    if (index == "*")
    {
      path.AddUniversalTagToPrefix(tag);
      continue;
    }

    int32_t value = 0;
    if (!ParseSignedIndex(value, index))
    {
      throw MorvaneException(ErrorCode_ParameterOutOfRange,
                             "Not a valid index in parent path: [" + indexText, true);
    }

    // The parser accepts "-1", so this test is what keeps a negative number from being cast to a
    // huge size_t.
    if (value < 0)
    {
      throw MorvaneException(ErrorCode_ParameterOutOfRange,
                             "Negative index in parent path: " + std::to_string(value), true);
    }

    path.AddIndexedTagToPrefix(tag, static_cast<size_t>(value));
  }

  return path;
}

namespace
{
// The matching rule, with the concrete path's levels reached through
// "tagAt" and "indexAt" so that both forms of IsMatch share it.
template <typename TagAt, typename IndexAt>
bool MatchLevels(const DicomPath& pattern, size_t pathLength, TagAt tagAt, IndexAt indexAt,
                 const DicomTag& pathFinalTag)
{
  // A shorter path stops above the attribute the pattern names; returning here also keeps tagAt
  // and indexAt in range in the loop.
  if (pathLength < pattern.GetPrefixLength())
  {
    return false;
  }

  for (size_t j = 0; j < pattern.GetPrefixLength(); j++)
  {
    // A universal level is recognised before its index is asked for, since GetPrefixIndex would
    // throw on it.
    if (pattern.GetPrefixTag(j) != tagAt(j) ||
        (!pattern.IsPrefixUniversal(j) && pattern.GetPrefixIndex(j) != indexAt(j)))
    {
      return false;
    }
  }

  if (pathLength == pattern.GetPrefixLength())
  {
    return pattern.GetFinalTag() == pathFinalTag;
  }
  else
  {
    // The path goes deeper, so its next sequence is compared. Pattern "(0040,a730)[*].(0040,a168)"
    // has one level and path "(0040,a730)[3].(0040,a168)[0].(0008,0100)" has two: level 0 agrees,
    // its index 3 being ignored, and level 1 is (0040,a168), so they match.
    return tagAt(pattern.GetPrefixLength()) == pattern.GetFinalTag();
  }
}
}  // namespace

bool DicomPath::IsMatch(const DicomPath& pattern, const DicomPath& path)
{
  // Refused at the start, so the error does not depend on how far the comparison would get.
  if (path.HasUniversal())
  {
    throw MorvaneException(ErrorCode_BadParameterType);
  }

  return MatchLevels(
      pattern, path.GetPrefixLength(), [&](size_t j) { return path.GetPrefixTag(j); },
      [&](size_t j) { return path.GetPrefixIndex(j); }, path.GetFinalTag());
}

bool DicomPath::IsMatch(const DicomPath& pattern, const std::vector<DicomTag>& prefixTags,
                        const std::vector<size_t>& prefixIndexes, const DicomTag& finalTag)
{
  // Equal lengths let MatchLevels use one level number for both lists with no check of its own.
  if (prefixTags.size() != prefixIndexes.size())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  return MatchLevels(
      pattern, prefixTags.size(), [&](size_t j) { return prefixTags[j]; },
      [&](size_t j) { return prefixIndexes[j]; }, finalTag);
}
}  // namespace Morvane
