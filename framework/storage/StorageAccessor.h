#pragma once

#include "framework/core/MetricsRegistry.h"
#include "framework/storage/FileInfo.h"
#include "framework/storage/IStorageArea.h"
#include "framework/storage/StorageCache.h"

#include <boost/noncopyable.hpp>

#include <memory>
#include <string>

namespace Morvane
{
// The one road by which attachments are written to, read from and removed
// from a storage area: a fresh UUID per attachment, optional zlib
// compression and MD5 digests, and optionally a cache of recent contents
// and metrics ("morvane_storage_" followed by create_duration_ms,
// read_duration_ms, remove_duration_ms, read_bytes, written_bytes,
// cache_hit_count and cache_miss_count). A light handle: the area, the
// cache and the registry must outlive it. Failures of the area, the
// compressor and the cache pass on unchanged.
class StorageAccessor : public boost::noncopyable
{
 public:
  explicit StorageAccessor(IStorageArea& area);

  StorageAccessor(IStorageArea& area, StorageCache& cache);

  StorageAccessor(IStorageArea& area, MetricsRegistry& metrics);

  StorageAccessor(IStorageArea& area, StorageCache& cache, MetricsRegistry& metrics);

  // Stores a new attachment and returns its record. Compressions other than
  // None and ZlibWithSize throw NotImplemented before the area is touched;
  // a failed write caches and counts nothing.
  FileInfo Write(const void* data, size_t size, FileContentType type, CompressionType compression,
                 bool storeMd5);

  FileInfo Write(const std::string& data, FileContentType type, CompressionType compression,
                 bool storeMd5);

  // The uncompressed content.
  void Read(std::string& content, const FileInfo& info);

  // The bytes as stored, compressed or not.
  void ReadRaw(std::string& content, const FileInfo& info);

  // The first end bytes of the content: for a compressed attachment, of its
  // uncompressed content, which then is read whole (an end past its size
  // throws BadRange). A cached whole content shorter than end throws
  // CorruptedFile.
  void ReadStartRange(std::string& content, const FileInfo& info, uint64_t end);

  // Once it returns, the cache serves the attachment no more, not even to
  // reads that were in flight during the removal.
  void Remove(const std::string& uuid, FileContentType type);

  void Remove(const FileInfo& info);

 private:
  // The time spent in one call into the area, when there is a registry.
  class MetricsTimer : public boost::noncopyable
  {
   public:
    MetricsTimer(StorageAccessor& accessor, const std::string& name);

   private:
    std::unique_ptr<MetricsRegistry::Timer> timer_;
  };

  typedef void (StorageAccessor::*Loader)(std::string& content, const FileInfo& info);

  // Through the cache's whole-content entry, with loader on a miss.
  void ReadThroughCache(std::string& content, const FileInfo& info, Loader loader);

  void ReadWholeInternal(std::string& content, const FileInfo& info);

  void ReadRawInternal(std::string& content, const FileInfo& info);

  void ReadStartRangeInternal(std::string& content, const FileInfo& info, uint64_t end);

  void Increment(const std::string& metric, int64_t delta);

  IStorageArea& area_;
  StorageCache* cache_;
  MetricsRegistry* metrics_;
};
}  // namespace Morvane
