#pragma once

#include "framework/dicom/DicomPath.h"

#include <boost/noncopyable.hpp>

#include <string>

namespace MorvaneTolva
{
// Read access to one DICOM dataset, addressed by paths through sequences.
class IDicomDataset : public boost::noncopyable
{
 public:
  virtual ~IDicomDataset() {}

  // True and the value when the path leads to a tag, false when it leads
  // nowhere.
  virtual bool GetStringValue(std::string& result, const Morvane::DicomPath& path) const = 0;

  // True and the number of items when the path leads to a sequence, false
  // when it leads nowhere.
  virtual bool GetSequenceSize(size_t& size, const Morvane::DicomPath& path) const = 0;
};
}  // namespace MorvaneTolva
