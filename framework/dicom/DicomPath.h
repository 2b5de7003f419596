#pragma once

#include "framework/core/DicomTag.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Morvane
{
// Names one attribute of a dataset that may lie inside items of nested
// sequences: a chain of (sequence tag, item) levels, outermost first, then
// the final tag looked up in the innermost item. A level may stand for any
// item of its sequence ("[*]"), which makes the path a pattern.
class DicomPath
{
 public:
  // One level of the prefix.
  class PrefixItem
  {
   public:
    PrefixItem(DicomTag tag, bool isUniversal, size_t index);

    const DicomTag& GetTag() const { return tag_; }
    bool IsUniversal() const { return isUniversal_; }

    // Throws BadSequenceOfCalls on a universal level.
    size_t GetIndex() const;

    // Stores the index and makes the level non-universal.
    void SetIndex(size_t index);

   private:
    DicomTag tag_;
    bool isUniversal_;
    size_t index_;
  };

  // A top-level attribute.
  explicit DicomPath(const DicomTag& tag);

  // Paths of one, two and three indexed levels, outermost first.
  DicomPath(const DicomTag& sequence, size_t index, const DicomTag& tag);
  DicomPath(const DicomTag& sequence1, size_t index1, const DicomTag& sequence2, size_t index2,
            const DicomTag& tag);
  DicomPath(const DicomTag& sequence1, size_t index1, const DicomTag& sequence2, size_t index2,
            const DicomTag& sequence3, size_t index3, const DicomTag& tag);

  // One indexed level per element; lists of different lengths throw
  // ParameterOutOfRange.
  DicomPath(const std::vector<DicomTag>& prefixTags, const std::vector<size_t>& prefixIndexes,
            const DicomTag& finalTag);

  // Appends a level at the inner end of the prefix.
  void AddIndexedTagToPrefix(const DicomTag& tag, size_t index);
  void AddUniversalTagToPrefix(const DicomTag& tag);

  size_t GetPrefixLength() const { return prefix_.size(); }
  const DicomTag& GetFinalTag() const { return finalTag_; }

  // The accessors of one level throw ParameterOutOfRange for a level not
  // below the prefix length; GetPrefixIndex also throws BadSequenceOfCalls
  // on a universal level.
  const DicomTag& GetPrefixTag(size_t level) const;
  bool IsPrefixUniversal(size_t level) const;
  size_t GetPrefixIndex(size_t level) const;

  // True when at least one level stands for any item.
  bool HasUniversal() const;

  // Sets the index of a level and makes it non-universal.
  void SetPrefixIndex(size_t level, size_t index);

  // Text form, such as "(0040,a730)[*].(0040,a168)[2].(0008,0100)".
  std::string Format() const;

  // Reads the text form; throws UnknownDicomTag for a bad tag and
  // ParameterOutOfRange for a bad level, with logged details.
  static DicomPath Parse(const std::string& text);

  // True when "path" is selected by "pattern": equal tags level by level,
  // equal indexes except where the pattern is universal, and either the same
  // final tag or, for a deeper path, the pattern's final tag naming the
  // sequence the path goes on into. A path holding a universal level throws
  // BadParameterType.
  static bool IsMatch(const DicomPath& pattern, const DicomPath& path);

  // The same, with the concrete path given as lists; lists of different
  // lengths throw ParameterOutOfRange.
  static bool IsMatch(const DicomPath& pattern, const std::vector<DicomTag>& prefixTags,
                      const std::vector<size_t>& prefixIndexes, const DicomTag& finalTag);

 private:
  const PrefixItem& GetLevel(size_t level) const;

  static DicomTag ParseTag(const std::string& text);

  std::vector<PrefixItem> prefix_;
  DicomTag finalTag_;
};
}  // namespace Morvane
