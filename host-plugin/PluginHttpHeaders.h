#pragma once

#include <stdint.h>
#include <boost/noncopyable.hpp>
#include <map>
#include <string>
#include <vector>

namespace MorvanePlugins
{

// The names and values of a map of HTTP headers as the two arrays of C
// texts the host expects. Element i of both comes from the map's i-th entry
// in key order. The texts point into the map, which must outlive this object.
class PluginHttpHeaders : public boost::noncopyable
{
 public:
  explicit PluginHttpHeaders(const std::map<std::string, std::string>& headers);

  uint32_t GetCount() const { return static_cast<uint32_t>(keys_.size()); }

  // The array of names; null when there are no headers.
  const char* const* GetKeys() const { return keys_.empty() ? nullptr : keys_.data(); }

  // The array of values; null when there are no headers.
  const char* const* GetValues() const { return values_.empty() ? nullptr : values_.data(); }

 private:
  std::vector<const char*> keys_;
  std::vector<const char*> values_;
};

}  // namespace MorvanePlugins
