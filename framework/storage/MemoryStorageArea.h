#pragma once

#include "framework/storage/IStorageArea.h"

#include <boost/thread/mutex.hpp>

#include <map>

namespace Morvane
{
// A storage area in process memory, for tests and short-lived setups: a
// private copy of each attachment's bytes by identifier, which need not be
// a UUID. Safe for concurrent use; the buffers handed out are copies that
// outlive the entries.
class MemoryStorageArea : public IStorageArea
{
 public:
  MemoryStorageArea() {}

  // Throws NullPointer for null content of non-zero size, InternalError for
  // an identifier already stored.
  void Create(const std::string& uuid, const void* content, size_t size,
              FileContentType type) override;

  // Throws InexistentFile for an identifier not stored.
  IMemoryBuffer* Read(const std::string& uuid, FileContentType type) override;

  // An empty range is empty, stored or not. Throws BadRange when end is
  // below start or past the stored size, InexistentFile for an identifier
  // not stored.
  IMemoryBuffer* ReadRange(const std::string& uuid, FileContentType type, uint64_t start,
                           uint64_t end) override;

  bool HasReadRange() const override { return true; }

  void Remove(const std::string& uuid, FileContentType type) override;

 private:
  boost::mutex mutex_;
  std::map<std::string, std::string> content_;
};
}  // namespace Morvane
