/*
 * Answers tag queries from a JSON tree held in memory. Each constructor fills the tree and checks
 * that its root is an object; afterwards it is only read. Both queries go through LookupPath,
 * which descends one sequence item per path prefix and returns a pointer into the tree. Absent
 * data gives false, while malformed data throws.
 */
#include "wsi/FullMorvaneDataset.h"

#include "framework/core/MorvaneException.h"

namespace MorvaneTolva
{
namespace
{
const char* const KEY_NAME = "Name";
const char* const KEY_TYPE = "Type";
const char* const KEY_VALUE = "Value";

void ThrowBadFileFormat()
{
  throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
}

// The entry of "tag" in an object node, or null when the node has none.
const Json::Value* AccessTag(const Json::Value& node, const Morvane::DicomTag& tag)
{
  if (node.type() != Json::objectValue)
  {
    ThrowBadFileFormat();
  }

  const std::string key = tag.Format();  // lower-case, as the host writes its keys
  const Json::Value* entry = node.find(key.data(), key.data() + key.size());
  if (entry == nullptr)
  {
    return nullptr;
  }

  // Checked here once, so callers can read the type and value directly. The JSON type of the value
  // is left to them, since it depends on the declared type.
  if (entry->type() != Json::objectValue || !entry->isMember(KEY_NAME) ||
      !entry->isMember(KEY_TYPE) || !entry->isMember(KEY_VALUE) ||
      (*entry)[KEY_NAME].type() != Json::stringValue ||
      (*entry)[KEY_TYPE].type() != Json::stringValue)
  {
    ThrowBadFileFormat();
  }

  return entry;
}

// Expects an entry that AccessTag has returned. The declared type and the actual array must agree,
// otherwise the call throws.
const Json::Value& GetSequenceContent(const Json::Value& entry)
{
  const Json::Value& value = entry[KEY_VALUE];
  if (entry[KEY_TYPE].asString() != "Sequence" || value.type() != Json::arrayValue)
  {
    ThrowBadFileFormat();
  }
  return value;
}
}  // namespace

FullMorvaneDataset::FullMorvaneDataset(IMorvaneConnection& connection, const std::string& uri)
{
  IMorvaneConnection::RestApiGet(root_, connection, uri);
  CheckRoot();
}

FullMorvaneDataset::FullMorvaneDataset(const std::string& content)
{
  IMorvaneConnection::ParseJson(root_, content);
  CheckRoot();
}

FullMorvaneDataset::FullMorvaneDataset(const void* content, size_t size)
{
  IMorvaneConnection::ParseJson(root_, content, size);
  CheckRoot();
}

FullMorvaneDataset::FullMorvaneDataset(const Json::Value& root) : root_(root)
{
  CheckRoot();
}

void FullMorvaneDataset::CheckRoot() const
{
  if (root_.type() != Json::objectValue)
  {
    ThrowBadFileFormat();
  }
}

// For a path with one prefix, finds the sequence in the root, steps into the chosen item, then
// looks up the final tag there. With no prefix the loop is skipped and the root is searched
// directly.
const Json::Value* FullMorvaneDataset::LookupPath(const Morvane::DicomPath& path) const
{
  const Json::Value* node = &root_;

  for (size_t i = 0; i < path.GetPrefixLength(); i++)
  {
    const Json::Value* entry = AccessTag(*node, path.GetPrefixTag(i));
    if (entry == nullptr)
    {
      return nullptr;
    }

    const Json::Value& items = GetSequenceContent(*entry);

    const size_t index = path.GetPrefixIndex(i);  // a "[*]" level throws here
    // Indexes start at 0, so index 2 in a sequence of 2 items leads nowhere, as a missing tag
    // does.
    if (index >= items.size())
    {
      return nullptr;
    }

    // Points into root_ without copying, so the result is valid only as long as this dataset.
    node = &items[static_cast<Json::ArrayIndex>(index)];
  }

  return AccessTag(*node, path.GetFinalTag());
}

bool FullMorvaneDataset::GetStringValue(std::string& result, const Morvane::DicomPath& path) const
{
  const Json::Value* entry = LookupPath(path);
  if (entry == nullptr)
  {
    return false;
  }

  const Json::Value& value = (*entry)[KEY_VALUE];
  // A tag that is present but not a string throws; false is kept for absence, and then the result
  // is left untouched.
  if ((*entry)[KEY_TYPE].asString() != "String" || value.type() != Json::stringValue)
  {
    ThrowBadFileFormat();
  }

  result = value.asString();
  return true;
}

bool FullMorvaneDataset::GetSequenceSize(size_t& size, const Morvane::DicomPath& path) const
{
  const Json::Value* entry = LookupPath(path);
  if (entry == nullptr)
  {
    return false;
  }

  // An empty sequence gives true with size 0, which sets it apart from an absent one.
  size = GetSequenceContent(*entry).size();
  return true;
}
}  // namespace MorvaneTolva
