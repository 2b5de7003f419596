#pragma once

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <string>

namespace Morvane
{

// An owned block of bytes handed from a producer to a consumer, who may look
// at the bytes or take them over without knowing how they were allocated.
class IMemoryBuffer : public boost::noncopyable
{
 public:
  virtual ~IMemoryBuffer() {}

  // Gives the bytes to target (whose former content is lost) and leaves the
  // buffer empty.
  virtual void MoveToString(std::string& target) = 0;

  // The first byte; may be null when the buffer is empty.
  virtual const void* GetData() const = 0;

  virtual size_t GetSize() const = 0;
};

}  // namespace Morvane
