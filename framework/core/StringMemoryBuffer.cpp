/*
 * Builds memory buffers that own a string, filled by a swap, a full copy or a copied byte range,
 * and hands the content back by a swap that leaves the buffer empty.
 */
#include "framework/core/StringMemoryBuffer.h"

#include "framework/core/MorvaneException.h"

#include <memory>

namespace Morvane
{

IMemoryBuffer* StringMemoryBuffer::CreateFromSwap(std::string& buffer)
{
  std::unique_ptr<StringMemoryBuffer> result(new StringMemoryBuffer);
  result->buffer_.swap(buffer);
  return result.release();
}

IMemoryBuffer* StringMemoryBuffer::CreateFromCopy(const std::string& buffer)
{
  std::unique_ptr<StringMemoryBuffer> result(new StringMemoryBuffer);
  result->buffer_ = buffer;
  return result.release();
}

IMemoryBuffer* StringMemoryBuffer::CreateFromCopy(const std::string& buffer, size_t start,
                                                  size_t end)
{
  // Checked first so that end - start cannot wrap: start 4 and end 7 copy 3 bytes, and equal
  // bounds give an empty buffer.
  if (start > end || end > buffer.size())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  std::unique_ptr<StringMemoryBuffer> result(new StringMemoryBuffer);
  result->buffer_.assign(buffer, start, end - start);
  return result.release();
}

void StringMemoryBuffer::MoveToString(std::string& target)
{
  buffer_.swap(target);
  // After the swap buffer_ holds the old text of target, which is dropped here.
  buffer_.clear();
}

const void* StringMemoryBuffer::GetData() const
{
  return buffer_.empty() ? nullptr : buffer_.data();
}

}  // namespace Morvane
