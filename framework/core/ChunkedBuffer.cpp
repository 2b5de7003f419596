/*
 * Appends go to a fixed pending area first and spill into a list of chunks when they no longer
 * fit, so bytes in the list are always older than pending ones. Every path that adds a chunk
 * flushes the pending area beforehand to keep that order, and Flatten() relies on it when joining
 * the list.
 */
#include "framework/core/ChunkedBuffer.h"

#include <cstring>

namespace Morvane
{

static const size_t DEFAULT_PENDING_BUFFER_SIZE_ = 16 * 1024;

ChunkedBuffer::ChunkedBuffer()
    : numBytes_(0), pendingBuffer_(DEFAULT_PENDING_BUFFER_SIZE_, '\0'), pendingPos_(0)
{
}

void ChunkedBuffer::AddChunkInternal(const char* data, size_t size)
{
  if (size != 0)
  {
    chunks_.push_back(std::string(data, size));
    numBytes_ += size;
  }
}

void ChunkedBuffer::FlushPendingBuffer()
{
  AddChunkInternal(pendingBuffer_.data(), static_cast<size_t>(pendingPos_));
  pendingPos_ = 0;
}

void ChunkedBuffer::AddChunk(const void* data, size_t size)
{
  if (size == 0)
  {
    return;
  }

  const size_t capacity = pendingBuffer_.size();

  // An exact fit stays pending; the area is flushed only by the next append or by Flatten().
  if (pendingPos_ + size <= capacity)
  {
    memcpy(&pendingBuffer_[static_cast<size_t>(pendingPos_)], data, size);
    pendingPos_ += size;
    return;
  }

  if (capacity != 0)
  {
    FlushPendingBuffer();
  }

  // With a capacity of 16384, a piece of 16384 bytes or more skips the pending area, while a
  // smaller one starts it afresh.
  if (capacity == 0 || size >= capacity)
  {
    AddChunkInternal(reinterpret_cast<const char*>(data), size);
  }
  else
  {
    memcpy(&pendingBuffer_[0], data, size);
    pendingPos_ = size;
  }
}

void ChunkedBuffer::AddChunk(const std::string& chunk)
{
  if (!chunk.empty())
  {
    AddChunk(chunk.data(), chunk.size());
  }
}

void ChunkedBuffer::AddChunk(std::string::const_iterator begin, std::string::const_iterator end)
{
  if (begin < end)
  {
    AddChunk(&(*begin), static_cast<size_t>(end - begin));
  }
}

void ChunkedBuffer::Flatten(std::string& result)
{
  FlushPendingBuffer();

  result.resize(static_cast<size_t>(numBytes_));

  size_t offset = 0;
  while (!chunks_.empty())
  {
    const std::string& chunk = chunks_.front();
    if (!chunk.empty())
    {
      memcpy(&result[offset], chunk.data(), chunk.size());
      offset += chunk.size();
    }
    // Frees each chunk once copied, so memory shrinks as the result fills.
    chunks_.pop_front();
  }

  numBytes_ = 0;
}

void ChunkedBuffer::Clear()
{
  chunks_.clear();
  numBytes_ = 0;
  pendingPos_ = 0;
}

void ChunkedBuffer::SetPendingBufferSize(size_t size)
{
  // Has to come first, as assign() overwrites the pending bytes.
  FlushPendingBuffer();
  pendingBuffer_.assign(size, '\0');
}

}  // namespace Morvane
