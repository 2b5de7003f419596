#pragma once

#include "framework/core/IMemoryBuffer.h"

namespace Morvane
{

// A memory buffer over a string. Built only by the factories, each of which
// returns a new object owned by the caller.
class StringMemoryBuffer : public IMemoryBuffer
{
 public:
  // Takes the content of buffer without copying it; buffer is left empty.
  static IMemoryBuffer* CreateFromSwap(std::string& buffer);

  static IMemoryBuffer* CreateFromCopy(const std::string& buffer);

  // A copy of the bytes [start, end) of buffer. Throws ParameterOutOfRange
  // when start is above end or end is past the size of buffer.
  static IMemoryBuffer* CreateFromCopy(const std::string& buffer, size_t start, size_t end);

  void MoveToString(std::string& target) override;

  // Null when empty.
  const void* GetData() const override;

  size_t GetSize() const override { return buffer_.size(); }

 private:
  StringMemoryBuffer() {}

  std::string buffer_;
};

}  // namespace Morvane
