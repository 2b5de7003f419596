#pragma once

#include "wsi/IDicomDataset.h"
#include "wsi/IMorvaneConnection.h"

#include <json/value.h>

namespace MorvaneTolva
{
// A dataset over the host's full tag JSON of one instance: an object keyed
// by "gggg,eeee", each entry {"Name", "Type", "Value"}, where sequences hold
// arrays of items of the same form. Only "String" and "Sequence" entries
// are readable; any other entry met on a read throws BadFileFormat.
class FullMorvaneDataset : public IDicomDataset
{
 public:
  // GETs the URI and parses the answer.
  FullMorvaneDataset(IMorvaneConnection& connection, const std::string& uri);

  explicit FullMorvaneDataset(const std::string& content);

  FullMorvaneDataset(const void* content, size_t size);

  explicit FullMorvaneDataset(const Json::Value& root);

  bool GetStringValue(std::string& result, const Morvane::DicomPath& path) const override;

  bool GetSequenceSize(size_t& size, const Morvane::DicomPath& path) const override;

 private:
  // Throws BadFileFormat unless the root is a JSON object.
  void CheckRoot() const;

  // The JSON entry of the path's final tag, or null when the path leads
  // nowhere.
  const Json::Value* LookupPath(const Morvane::DicomPath& path) const;

  Json::Value root_;
};
}  // namespace MorvaneTolva
