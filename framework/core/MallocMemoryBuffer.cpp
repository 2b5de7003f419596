/*
 * Owns one memory block together with the function that releases it: Assign() takes a block over,
 * and Clear() releases it, also on behalf of the other methods.
 */
#include "framework/core/MallocMemoryBuffer.h"

#include "framework/core/MorvaneException.h"

#include <cstring>

namespace Morvane
{

MallocMemoryBuffer::MallocMemoryBuffer() : buffer_(nullptr), size_(0), free_(nullptr) {}

MallocMemoryBuffer::~MallocMemoryBuffer()
{
  try
  {
    Clear();
  }
  catch (MorvaneException&)
  {
    // Unreachable: Assign() never stores a block without a release function.
  }
}

void MallocMemoryBuffer::Clear()
{
  // A non-zero size_ marks a held block, so a repeated call does nothing.
  if (size_ != 0)
  {
    if (free_ == nullptr)
    {
      throw MorvaneException(ErrorCode_InternalError);
    }

    free_(buffer_);
    buffer_ = nullptr;
    size_ = 0;
    free_ = nullptr;
  }
}

void MallocMemoryBuffer::Assign(void* buffer, uint64_t size, FreeFunction freeFunction)
{
  // Comes before the checks: a refused call leaves this object empty, and the new block stays with
  // the caller.
  Clear();

  if (size != 0)
  {
    if (buffer == nullptr)
    {
      throw MorvaneException(ErrorCode_NullPointer);
    }
    else if (freeFunction == nullptr)
    {
      throw MorvaneException(ErrorCode_ParameterOutOfRange, "No valid free() function provided",
                             true);
    }
  }

  buffer_ = buffer;
  size_ = size;
  free_ = freeFunction;
}

void MallocMemoryBuffer::MoveToString(std::string& target)
{
  // If this allocation throws, the block is still held.
  target.resize(static_cast<size_t>(size_));
  if (size_ != 0)
  {
    memcpy(&target[0], buffer_, static_cast<size_t>(size_));
  }
  Clear();
}

}  // namespace Morvane
