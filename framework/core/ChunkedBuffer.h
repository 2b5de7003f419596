#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <list>
#include <string>

namespace Morvane
{

// Collects many small pieces of unknown total size and hands them over as
// one string, without reallocating a growing string at every append. Small
// pieces are packed into a pending area; full areas and large pieces become
// chunks. Not safe for concurrent use.
class ChunkedBuffer : public boost::noncopyable
{
 public:
  // Empty, with a pending area of 16384 bytes.
  ChunkedBuffer();

  // Appends size bytes; nothing when size is 0.
  void AddChunk(const void* data, size_t size);

  void AddChunk(const std::string& chunk);

  // Appends the bytes between two iterators of one string.
  void AddChunk(std::string::const_iterator begin, std::string::const_iterator end);

  // Every byte added since construction or the last Flatten() or Clear().
  size_t GetNumBytes() const { return static_cast<size_t>(numBytes_ + pendingPos_); }

  // Moves every byte, in order of addition, into result (replacing its
  // content) and empties the buffer. The pending capacity is unchanged.
  void Flatten(std::string& result);

  // Drops every byte. The pending capacity is unchanged.
  void Clear();

  // Stores the pending bytes as a chunk of their own, then sets the
  // capacity of the pending area. With 0, every later append is a chunk.
  void SetPendingBufferSize(size_t size);

  size_t GetPendingBufferSize() const { return pendingBuffer_.size(); }

 private:
  // Stores the pending bytes as a chunk (unless there are none) and empties
  // the pending area.
  void FlushPendingBuffer();

  void AddChunkInternal(const char* data, size_t size);

  uint64_t numBytes_;  // Total size of the chunks, pending bytes excluded
  std::list<std::string> chunks_;
  std::string pendingBuffer_;  // Its length is the pending capacity
  uint64_t pendingPos_;        // Bytes of pendingBuffer_ that hold data
};

}  // namespace Morvane
