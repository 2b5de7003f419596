/*
 * Serves shared pyramids by series from a bounded, least recently used index, and builds a missing
 * one from the host. Lookup and insertion each take the mutex, while the build between them runs
 * without it. builds_ bridges that gap: a build notes the invalidation count it started from, and
 * EndBuild() compares it with the count at the end to tell whether the result may be cached.
 * Invalidate() therefore acts on both the index and the count.
 */
#include "wsi/DicomPyramidCache.h"

#include "framework/core/MorvaneException.h"
#include "wsi/MorvanePluginConnection.h"

namespace MorvaneWSI
{
namespace
{
std::unique_ptr<DicomPyramidCache> singleton_;
}

DicomPyramidCache::DicomPyramidCache(MorvaneTolva::IMorvaneConnection* connection, size_t maxSize)
    : connection_(connection), maxSize_(maxSize)
{
  // connection_ already owns the pointer here, so a throw from this body deletes the connection
  // along with the other members.
  if (connection == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }

  if (maxSize == 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
}

DicomPyramidCache::~DicomPyramidCache()
{
  // The body runs before any member is destroyed, so the connection is still alive while the
  // cached pyramids are released.
  while (!cache_.IsEmpty())
  {
    SharedPyramid pyramid;
    cache_.RemoveOldest(pyramid);
  }
}

void DicomPyramidCache::InitializeInstance(size_t maxSize)
{
  if (singleton_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }

  singleton_ = std::make_unique<DicomPyramidCache>(new MorvanePluginConnection, maxSize);
}

void DicomPyramidCache::FinalizeInstance()
{
  if (!singleton_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }

  // The global pointer is emptied first, so a GetInstance() call made while the cache is being
  // destroyed throws instead of returning a dying object.
  std::unique_ptr<DicomPyramidCache> cache = std::move(singleton_);
  cache.reset();
}

DicomPyramidCache& DicomPyramidCache::GetInstance()
{
  if (!singleton_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }

  return *singleton_;
}

DicomPyramidCache::SharedPyramid DicomPyramidCache::GetCachedPyramid(const std::string& seriesId)
{
  SharedPyramid pyramid;
  if (!cache_.Contains(seriesId, pyramid))
  {
    return nullptr;
  }

  // Null is the answer for a miss, so a null entry in the index must not be passed on as one.
  if (pyramid == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }

  cache_.MakeMostRecent(seriesId);
  return pyramid;
}

bool DicomPyramidCache::EndBuild(const std::string& seriesId, uint64_t invalidations)
{
  // The entry is there without a test: the caller registered its build, and the entry stays until
  // the last running build ends. With two builds of a series, the first to end lowers the count to
  // 1 and leaves the entry for the other.
  std::map<std::string, Builds>::iterator builds = builds_.find(seriesId);
  const bool overtaken = (builds->second.invalidations != invalidations);
  if (--builds->second.running == 0)
  {
    builds_.erase(builds);
  }
  return overtaken;
}

DicomPyramidCache::SharedPyramid DicomPyramidCache::GetPyramid(const std::string& seriesId)
{
  uint64_t invalidations;
  {
    std::lock_guard<AdaptiveMutex> lock(mutex_);
    SharedPyramid cached = GetCachedPyramid(seriesId);
    if (cached != nullptr)
    {
      return cached;
    }

    // Registered under the same lock as the miss, so no invalidation can slip between them. If the
    // count is 0 here and Invalidate() raises it to 1 during the build, EndBuild() finds 1 against
    // 0 and reports the build as overtaken.
    Builds& builds = builds_[seriesId];
    builds.running++;
    invalidations = builds.invalidations;
  }

  SharedPyramid built;
  try
  {
    built = std::make_shared<DicomPyramid>(*connection_, seriesId, true);
  }
  catch (...)
  {
    // A failed build must sign off too, or its entry would stay in builds_ with a count that never
    // returns to 0.
    std::lock_guard<AdaptiveMutex> lock(mutex_);
    EndBuild(seriesId, invalidations);
    throw;
  }

  // Deleted after the mutex is released: a pyramid no request holds any more.
  SharedPyramid evicted;
  std::lock_guard<AdaptiveMutex> lock(mutex_);

  // An instance arrived while the series was read: what was built misses it,
  // and no later change would replace it in the cache.
  const bool overtaken = EndBuild(seriesId, invalidations);

  // Looked up again because the mutex was free during the build. Whatever is found was added after
  // the latest invalidation, by a build that was not overtaken, so it is preferred even when ours
  // was.
  SharedPyramid cached = GetCachedPyramid(seriesId);
  if (cached != nullptr)
  {
    return cached;  // another thread finished first; ours is deleted
  }

  if (overtaken)
  {
    return built;
  }

  // maxSize_ is at least 1, so a full index has an entry to remove; one removal is enough because
  // one pyramid is added at a time.
  if (cache_.GetSize() >= maxSize_)
  {
    cache_.RemoveOldest(evicted);
    if (evicted == nullptr)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
    }
  }

  cache_.Add(seriesId, built);
  return built;
}

void DicomPyramidCache::Invalidate(const std::string& seriesId)
{
  SharedPyramid dropped;  // deleted once the mutex is released, unless a request holds it
  std::lock_guard<AdaptiveMutex> lock(mutex_);

  // Running builds are not stopped, only outdated through the count. Without a running build there
  // is no entry and nothing to mark.
  std::map<std::string, Builds>::iterator builds = builds_.find(seriesId);
  if (builds != builds_.end())
  {
    builds->second.invalidations++;
  }

  if (cache_.Contains(seriesId))
  {
    dropped = cache_.Invalidate(seriesId);
    if (dropped == nullptr)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
    }
  }
}

DicomPyramidCache::Locker::Locker(const std::string& seriesId)
    : Locker(DicomPyramidCache::GetInstance(), seriesId)
{
}

// The share is taken once: a later eviction or invalidation does not change the pyramid this
// locker refers to.
DicomPyramidCache::Locker::Locker(DicomPyramidCache& cache, const std::string& seriesId)
    : pyramid_(cache.GetPyramid(seriesId))
{
}
}  // namespace MorvaneWSI
