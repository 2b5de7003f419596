/*
 * Flattens a header map into two parallel arrays without copying the texts.
 */
#include "host-plugin/PluginHttpHeaders.h"

namespace MorvanePlugins
{

PluginHttpHeaders::PluginHttpHeaders(const std::map<std::string, std::string>& headers)
{
  keys_.reserve(headers.size());
  values_.reserve(headers.size());
  // By reference, so c_str() points into the map itself.
  for (const auto& header : headers)
  {
    keys_.push_back(header.first.c_str());
    values_.push_back(header.second.c_str());
  }
}

}  // namespace MorvanePlugins
