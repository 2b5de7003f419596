/*
 * Moves attachments between callers, a storage area and an optional cache, compressing on the way
 * in and undoing it on the way out. The cache is given uncompressed content, whatever the area
 * stores. A read asks the cache first; on a miss it loads from the area while its cache accessor
 * is still alive, then offers the result through that same accessor. The cache and the metrics
 * registry are null when not in use, and are tested before each use.
 */
#include "framework/storage/StorageAccessor.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "framework/storage/ZlibCompressor.h"

namespace Morvane
{
static const std::string METRICS_CREATE_DURATION = "morvane_storage_create_duration_ms";
static const std::string METRICS_READ_DURATION = "morvane_storage_read_duration_ms";
static const std::string METRICS_REMOVE_DURATION = "morvane_storage_remove_duration_ms";
static const std::string METRICS_READ_BYTES = "morvane_storage_read_bytes";
static const std::string METRICS_WRITTEN_BYTES = "morvane_storage_written_bytes";
static const std::string METRICS_CACHE_HIT_COUNT = "morvane_storage_cache_hit_count";
static const std::string METRICS_CACHE_MISS_COUNT = "morvane_storage_cache_miss_count";

// Without a registry the timer stays empty and nothing is measured. Otherwise the measure lasts as
// long as this object, which is why the calls into the area sit in blocks of their own.
StorageAccessor::MetricsTimer::MetricsTimer(StorageAccessor& accessor, const std::string& name)
{
  if (accessor.metrics_ != nullptr)
  {
    timer_.reset(new MetricsRegistry::Timer(*accessor.metrics_, name));
  }
}

StorageAccessor::StorageAccessor(IStorageArea& area)
    : area_(area), cache_(nullptr), metrics_(nullptr)
{
}

StorageAccessor::StorageAccessor(IStorageArea& area, StorageCache& cache)
    : area_(area), cache_(&cache), metrics_(nullptr)
{
}

StorageAccessor::StorageAccessor(IStorageArea& area, MetricsRegistry& metrics)
    : area_(area), cache_(nullptr), metrics_(&metrics)
{
}

StorageAccessor::StorageAccessor(IStorageArea& area, StorageCache& cache, MetricsRegistry& metrics)
    : area_(area), cache_(&cache), metrics_(&metrics)
{
}

void StorageAccessor::Increment(const std::string& metric, int64_t delta)
{
  if (metrics_ != nullptr)
  {
    metrics_->IncrementIntegerValue(metric, delta);
  }
}

FileInfo StorageAccessor::Write(const void* data, size_t size, FileContentType type,
                                CompressionType compression, bool storeMd5)
{
  if (compression != CompressionType_None && compression != CompressionType_ZlibWithSize)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  const std::string uuid = Toolbox::GenerateUuid();

  std::string uncompressedMd5;
  // This digest covers the content as given; the one computed after compression covers the stored
  // bytes. Without storeMd5 both stay empty strings in the record.
  if (storeMd5)
  {
    Toolbox::ComputeMD5(uncompressedMd5, data, size);
  }

  std::string compressed;
  std::string compressedMd5;
  if (compression == CompressionType_ZlibWithSize)
  {
    ZlibCompressor compressor;
    compressor.Compress(compressed, data, size);
    if (storeMd5)
    {
      Toolbox::ComputeMD5(compressedMd5, compressed);
    }
  }

  // Uncompressed data goes to the area straight from the caller's memory, without a copy.
  const void* stored =
      (compression == CompressionType_None ? data
                                           : (compressed.empty() ? nullptr : compressed.data()));
  const size_t storedSize = (compression == CompressionType_None ? size : compressed.size());
  {
    MetricsTimer timer(*this, METRICS_CREATE_DURATION);
    area_.Create(uuid, stored, storedSize, type);
  }
  // Reached only if the area accepted the attachment. It counts stored bytes: 1000 bytes
  // compressed to 400 add 400.
  Increment(METRICS_WRITTEN_BYTES, storedSize);

  if (cache_ != nullptr)
  {
    StorageCache::Accessor cacheAccessor(*cache_);
    // The cache gets the original data, not the compressed form, because Read() returns cached
    // entries without decompressing them.
    cacheAccessor.Add(uuid, type, data, size);
  }

  if (compression == CompressionType_None)
  {
    return FileInfo(uuid, type, size, uncompressedMd5);
  }
  return FileInfo(uuid, type, size, uncompressedMd5, CompressionType_ZlibWithSize,
                  compressed.size(), compressedMd5);
}

FileInfo StorageAccessor::Write(const std::string& data, FileContentType type,
                                CompressionType compression, bool storeMd5)
{
  return Write(data.empty() ? nullptr : data.data(), data.size(), type, compression, storeMd5);
}

// Both whole-content loaders share this path, so whichever one is passed must yield the
// uncompressed content: the entry it fills also serves Read() and ReadStartRange().
void StorageAccessor::ReadThroughCache(std::string& content, const FileInfo& info, Loader loader)
{
  // The accessor gives the entry up if the loader throws, so that the
  // threads waiting for it load it themselves.
  StorageCache::Accessor cacheAccessor(*cache_);
  if (cacheAccessor.Fetch(content, info.GetUuid(), info.GetContentType()))
  {
    Increment(METRICS_CACHE_HIT_COUNT, 1);
    return;
  }

  Increment(METRICS_CACHE_MISS_COUNT, 1);
  (this->*loader)(content, info);
  // Offered only after the loader has returned; the cache declines it if the attachment was
  // invalidated in the meantime.
  cacheAccessor.Add(info.GetUuid(), info.GetContentType(), content);
}

void StorageAccessor::Read(std::string& content, const FileInfo& info)
{
  if (cache_ == nullptr)
  {
    ReadWholeInternal(content, info);
  }
  else
  {
    ReadThroughCache(content, info, &StorageAccessor::ReadWholeInternal);
  }
}

void StorageAccessor::ReadWholeInternal(std::string& content, const FileInfo& info)
{
  const CompressionType compression = info.GetCompressionType();
  // Checked before the area is called, so that a record with another compression costs no read.
  if (compression != CompressionType_None && compression != CompressionType_ZlibWithSize)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  std::unique_ptr<IMemoryBuffer> buffer;
  {
    MetricsTimer timer(*this, METRICS_READ_DURATION);
    buffer.reset(area_.Read(info.GetUuid(), info.GetContentType()));
  }
  // Counts the bytes as stored, before any decompression.
  Increment(METRICS_READ_BYTES, buffer->GetSize());

  if (compression == CompressionType_None)
  {
    buffer->MoveToString(content);
  }
  else
  {
    ZlibCompressor compressor;
    compressor.Uncompress(content, buffer->GetData(), buffer->GetSize());
  }
}

void StorageAccessor::ReadRaw(std::string& content, const FileInfo& info)
{
  // A compressed attachment bypasses the cache in both directions: the entry would give
  // uncompressed bytes here, and adding the raw bytes would make a later Read() return compressed
  // data as content.
  if (cache_ == nullptr || info.GetCompressionType() != CompressionType_None)
  {
    ReadRawInternal(content, info);
  }
  else
  {
    // The whole-content entry of an uncompressed attachment holds its stored bytes.
    ReadThroughCache(content, info, &StorageAccessor::ReadRawInternal);
  }
}

void StorageAccessor::ReadRawInternal(std::string& content, const FileInfo& info)
{
  std::unique_ptr<IMemoryBuffer> buffer;
  {
    MetricsTimer timer(*this, METRICS_READ_DURATION);
    buffer.reset(area_.Read(info.GetUuid(), info.GetContentType()));
  }
  Increment(METRICS_READ_BYTES, buffer->GetSize());
  buffer->MoveToString(content);
}

// Tries the cheapest source first: a cached start, then a cached whole content, then a partial
// read of the area. Compressed attachments take the first branch, as their start can only be had
// by decompressing.
void StorageAccessor::ReadStartRange(std::string& content, const FileInfo& info, uint64_t end)
{
  if (info.GetCompressionType() != CompressionType_None)
  {
    // The stored bytes of a compressed attachment are no start of its
    // content: the content is read whole, through the cache if any.
    Read(content, info);
    // Without this check, resize() would lengthen a short content with zero bytes: 10 bytes with
    // an end of 12 must throw, not gain 2 bytes.
    if (content.size() < end)
    {
      throw MorvaneException(ErrorCode_BadRange);
    }
    content.resize(end);
    return;
  }

  if (cache_ == nullptr)
  {
    ReadStartRangeInternal(content, info, end);
    return;
  }

  // One accessor serves both lookups and the final addition, because it carries the loading state
  // that AddStartRange() consults.
  StorageCache::Accessor cacheAccessor(*cache_);
  // Also fails when the cached start is too short, say 100 bytes with 200 wanted. The content may
  // then hold those 100 bytes, which the steps below replace.
  if (cacheAccessor.FetchStartRange(content, info.GetUuid(), info.GetContentType(), end))
  {
    Increment(METRICS_CACHE_HIT_COUNT, 1);
    return;
  }

  // A whole content of 1000 bytes answers an end of 200 by being cut, and counts as a hit like a
  // cached start.
  if (cacheAccessor.Fetch(content, info.GetUuid(), info.GetContentType()))
  {
    Increment(METRICS_CACHE_HIT_COUNT, 1);
    if (content.size() < end)
    {
      throw MorvaneException(ErrorCode_CorruptedFile);
    }
    content.resize(end);
    return;
  }

  // This accessor now loads the whole content too; it gives it up when it
  // ends, and the threads waiting for it load it themselves.
  Increment(METRICS_CACHE_MISS_COUNT, 1);
  ReadStartRangeInternal(content, info, end);
  cacheAccessor.AddStartRange(info.GetUuid(), info.GetContentType(), content);
}

void StorageAccessor::ReadStartRangeInternal(std::string& content, const FileInfo& info,
                                             uint64_t end)
{
  std::unique_ptr<IMemoryBuffer> buffer;
  {
    MetricsTimer timer(*this, METRICS_READ_DURATION);
    // Asks for [0, end) only, so the read metric grows by the size of the part and not of the
    // attachment.
    buffer.reset(area_.ReadRange(info.GetUuid(), info.GetContentType(), 0, end));
  }
  Increment(METRICS_READ_BYTES, buffer->GetSize());
  buffer->MoveToString(content);
}

void StorageAccessor::Remove(const std::string& uuid, FileContentType type)
{
  // Done before the area is called, so the entries are gone even if the removal there throws.
  if (cache_ != nullptr)
  {
    cache_->Invalidate(uuid, type);
  }

  {
    MetricsTimer timer(*this, METRICS_REMOVE_DURATION);
    area_.Remove(uuid, type);
  }

  // A read that started before the area let the attachment go may still be
  // loading it: invalidated again, its old content is not cached.
  if (cache_ != nullptr)
  {
    cache_->Invalidate(uuid, type);
  }
}

void StorageAccessor::Remove(const FileInfo& info)
{
  Remove(info.GetUuid(), info.GetContentType());
}
}  // namespace Morvane
