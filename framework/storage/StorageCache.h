#pragma once

#include "framework/core/Enumerations.h"
#include "framework/core/MemoryStringCache.h"

#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace Morvane
{
// Keeps recently used attachments in memory under one budget in bytes
// (100 MiB by default), least recently used first out: the whole content
// of an attachment, the first bytes of one, and DICOM instances transcoded
// to a transfer syntax. Many threads may use accessors on it at once; a
// value missing from the cache is loaded by one of them while the others
// asking for it wait.
class StorageCache : public boost::noncopyable
{
 public:
  // The handle of one task. A lookup that misses makes it the loader of
  // that entry until it adds the entry or is destroyed, whichever comes
  // first, so that the waiting threads are never left waiting.
  class Accessor : public boost::noncopyable
  {
   public:
    explicit Accessor(StorageCache& cache);

    // Each add ends the loading of its entry; a value larger than the
    // cache's maximum is not stored, nor one that this accessor read after
    // a missed lookup when the attachment was invalidated meanwhile.
    void Add(const std::string& uuid, FileContentType type, const std::string& value);

    void Add(const std::string& uuid, FileContentType type, const void* data, size_t size);

    // Stores the first bytes of an attachment, replacing the start cached
    // before.
    void AddStartRange(const std::string& uuid, FileContentType type, const std::string& value);

    // The whole content.
    bool Fetch(std::string& value, const std::string& uuid, FileContentType type);

    // Exactly the first end bytes, when the cached start holds that many. A
    // shorter cached start gives false without making this accessor its
    // loader (value then holds that start).
    bool FetchStartRange(std::string& value, const std::string& uuid, FileContentType type,
                         uint64_t end);

    void AddTranscodedInstance(const std::string& instanceId, DicomTransferSyntax syntax,
                               const void* data, size_t size);

    bool FetchTranscodedInstance(std::string& value, const std::string& instanceId,
                                 DicomTransferSyntax syntax);

   private:
    StorageCache& cache_;
    MemoryStringCache::Accessor accessor_;
  };

  StorageCache() {}

  // 0 throws ParameterOutOfRange; entries are evicted until the content
  // fits.
  void SetMaximumSize(size_t size);

  // Drops the whole content and the start of the attachment, and its
  // transcoded copies whatever their content type.
  void Invalidate(const std::string& uuid, FileContentType type);

  size_t GetCurrentSize() const;

  size_t GetNumberOfItems() const;

 private:
  MemoryStringCache cache_;
  boost::mutex mutex_;                                // Guards transcodedSyntaxes_ only
  std::set<DicomTransferSyntax> transcodedSyntaxes_;  // Never shrinks
};

// "<uuid>:<type>:1", the key of a whole content.
std::string GetCacheKeyFullFile(const std::string& uuid, FileContentType type);

// "<uuid>:<type>:0", the key of the start of a content.
std::string GetCacheKeyStartRange(const std::string& uuid, FileContentType type);
}  // namespace Morvane
