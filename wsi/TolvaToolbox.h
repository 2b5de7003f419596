#pragma once

#include <string>

namespace MorvaneTolva
{
namespace TolvaToolbox
{
// Joins two URL pieces with exactly one slash: trailing slashes of "base"
// and leading slashes of "path" are dropped first.
std::string JoinUrl(const std::string& base, const std::string& path);
}  // namespace TolvaToolbox
}  // namespace MorvaneTolva
