/*
 * Trims the slashes where two URL pieces meet: "a//" and "/b" give "a/b", while "a" and "" give
 * "a/".
 */
#include "wsi/TolvaToolbox.h"

namespace MorvaneTolva
{
namespace TolvaToolbox
{
std::string JoinUrl(const std::string& base, const std::string& path)
{
  size_t end = base.size();
  while (end > 0 && base[end - 1] == '/')
  {
    end--;
  }

  size_t start = 0;
  while (start < path.size() && path[start] == '/')
  {
    start++;
  }

  return base.substr(0, end) + "/" + path.substr(start);
}
}  // namespace TolvaToolbox
}  // namespace MorvaneTolva
