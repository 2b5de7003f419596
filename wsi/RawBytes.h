#pragma once

#include "host-plugin/MemoryBuffer.h"

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <string>

namespace MorvaneWSI
{
// Bytes read from the host, kept where they arrived: in the buffer the host
// filled (given back to the host when this is refilled or ends) or in a
// string of ours. A tile passed through goes from here to the host's answer
// without being copied on the way. Belongs to one thread at a time.
class RawBytes : public boost::noncopyable
{
 public:
  RawBytes() {}

  // The held bytes; never null, also when there are none.
  const char* GetData() const;
  size_t GetSize() const;

  // Gives the held bytes back, then takes over those of source, which is
  // left empty.
  void Assign(MorvanePlugins::MemoryBuffer& source);
  void Assign(std::string& source);

  // Gives the held bytes back and becomes empty.
  void Clear();

  // Copies the bytes into target.
  void ToString(std::string& target) const;

 private:
  MorvanePlugins::MemoryBuffer host_;
  std::string own_;  // used when host_ is empty
};
}  // namespace MorvaneWSI
