#pragma once

#include "framework/core/IMemoryBuffer.h"

#include <cstdint>

namespace Morvane
{

// A memory buffer over a raw block that must be given back to the allocator
// that produced it, through the release function handed over with it.
// Whenever the size is not zero, the block is not null and there is a
// release function.
class MallocMemoryBuffer : public IMemoryBuffer
{
 public:
  typedef void (*FreeFunction)(void* buffer);

  // An empty buffer.
  MallocMemoryBuffer();

  // Releases the block.
  ~MallocMemoryBuffer() override;

  // Releases the block, if any, and empties the buffer.
  void Clear();

  // Releases the current block, then takes buffer with its size and release
  // function. A null buffer with a non-zero size throws NullPointer; a
  // non-zero size without a release function throws ParameterOutOfRange. On
  // failure the buffer stays empty and the caller keeps the block.
  void Assign(void* buffer, uint64_t size, FreeFunction freeFunction);

  // Copies the bytes into target, then releases the block.
  void MoveToString(std::string& target) override;

  const void* GetData() const override { return buffer_; }

  size_t GetSize() const override { return static_cast<size_t>(size_); }

 private:
  void* buffer_;
  uint64_t size_;
  FreeFunction free_;
};

}  // namespace Morvane
