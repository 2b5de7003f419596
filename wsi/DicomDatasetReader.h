#pragma once

#include "wsi/IDicomDataset.h"

#include <string>

namespace MorvaneTolva
{
// Typed reads over a dataset. Numbers are read from the whole string value,
// stripped of surrounding white space; a text that does not convert throws
// BadFileFormat. The dataset must outlive the reader.
class DicomDatasetReader : public boost::noncopyable
{
 public:
  explicit DicomDatasetReader(const IDicomDataset& dataset) : dataset_(dataset) {}

  const IDicomDataset& GetDataset() const { return dataset_; }

  // The value as stored, or "defaultValue" when absent.
  std::string GetStringValue(const Morvane::DicomPath& path, const std::string& defaultValue) const;

  // The value as stored; absent throws InexistentTag.
  std::string GetMandatoryStringValue(const Morvane::DicomPath& path) const;

  // False, target untouched, when the tag is absent.
  bool GetIntegerValue(int& target, const Morvane::DicomPath& path) const;

  // Read as a signed integer first; a negative value throws
  // ParameterOutOfRange.
  bool GetUnsignedIntegerValue(unsigned int& target, const Morvane::DicomPath& path) const;

  bool GetFloatValue(float& target, const Morvane::DicomPath& path) const;

  bool GetDoubleValue(double& target, const Morvane::DicomPath& path) const;

 private:
  const IDicomDataset& dataset_;
};
}  // namespace MorvaneTolva
