#pragma once

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <memory>

namespace MorvaneStandin
{

// The buffers of stored frames that the host hands to plugins (the raw frames
// they read through the in-process REST API), known by their address, so that
// a plugin that answers a request with one of them, unchanged, as it does
// with a tile sent as stored, gets it sent without a copy: the answer shares
// the buffer, which outlives the plugin's freeMemory until the answer is
// sent. Any thread may call any function at once.
class SharedBuffers : public boost::noncopyable
{
 public:
  // A buffer of size bytes (not 0) that the plugin gives back through
  // Release(); null when memory is short.
  static void* Allocate(size_t size);

  // What freeMemory does with a buffer: false, nothing done, when it is none
  // of these.
  static bool Release(void* buffer);

  // A share of the buffer that begins at data and holds exactly size bytes;
  // null when data is no such buffer.
  static std::shared_ptr<const char> Share(const void* data, size_t size);
};

}  // namespace MorvaneStandin
