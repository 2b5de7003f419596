#pragma once

#include "framework/core/Enumerations.h"
#include "framework/core/IMemoryBuffer.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <string>

namespace Morvane
{
// Keeps attachments by identifier and hands them back whole or as a byte
// range. An area stores the bytes it receives unchanged; the content type
// is passed along for the area's own use (log lines), attachments being
// identified by their identifier alone.
class IStorageArea : public boost::noncopyable
{
 public:
  virtual ~IStorageArea() {}

  // Stores a new attachment; an identifier already stored is refused.
  virtual void Create(const std::string& uuid, const void* content, size_t size,
                      FileContentType type) = 0;

  // The whole attachment, owned by the caller.
  virtual IMemoryBuffer* Read(const std::string& uuid, FileContentType type) = 0;

  // The bytes [start, end) of the attachment, owned by the caller.
  virtual IMemoryBuffer* ReadRange(const std::string& uuid, FileContentType type, uint64_t start,
                                   uint64_t end) = 0;

  virtual bool HasReadRange() const = 0;

  // An identifier that is not stored is no error.
  virtual void Remove(const std::string& uuid, FileContentType type) = 0;
};
}  // namespace Morvane
