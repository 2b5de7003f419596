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
  while (!cache_.IsEmpty())
  {
    DicomPyramid* pyramid = nullptr;
    cache_.RemoveOldest(pyramid);
    delete pyramid;  // a null payload is skipped by delete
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

DicomPyramid* DicomPyramidCache::GetCachedPyramid(const std::string& seriesId)
{
  DicomPyramid* pyramid = nullptr;
  if (!cache_.Contains(seriesId, pyramid))
  {
    return nullptr;
  }

  if (pyramid == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }

  cache_.MakeMostRecent(seriesId);
  return pyramid;
}

bool DicomPyramidCache::EndBuild(const std::string& seriesId, uint64_t invalidations)
{
  std::map<std::string, Builds>::iterator builds = builds_.find(seriesId);
  const bool overtaken = (builds->second.invalidations != invalidations);
  if (--builds->second.running == 0)
  {
    builds_.erase(builds);
  }
  return overtaken;
}

DicomPyramid& DicomPyramidCache::GetPyramid(const std::string& seriesId,
                                            std::unique_lock<AdaptiveMutex>& lock,
                                            std::unique_ptr<DicomPyramid>& uncached)
{
  DicomPyramid* cached = GetCachedPyramid(seriesId);
  if (cached != nullptr)
  {
    return *cached;
  }

  Builds& builds = builds_[seriesId];
  builds.running++;
  const uint64_t invalidations = builds.invalidations;

  // A failed build leaves with the mutex released, and nothing cached.
  lock.unlock();
  std::unique_ptr<DicomPyramid> built;
  try
  {
    built = std::make_unique<DicomPyramid>(*connection_, seriesId, true);
  }
  catch (...)
  {
    lock.lock();
    EndBuild(seriesId, invalidations);
    lock.unlock();
    throw;
  }
  lock.lock();

  // An instance arrived while the series was read: what was built misses it,
  // and no later change would replace it in the cache.
  const bool overtaken = EndBuild(seriesId, invalidations);

  cached = GetCachedPyramid(seriesId);
  if (cached != nullptr)
  {
    return *cached;  // another thread finished first; ours is deleted
  }

  if (overtaken)
  {
    uncached = std::move(built);
    return *uncached;
  }

  if (cache_.GetSize() >= maxSize_)
  {
    DicomPyramid* oldest = nullptr;
    cache_.RemoveOldest(oldest);
    if (oldest == nullptr)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
    }
    delete oldest;
  }

  cache_.Add(seriesId, built.get());
  return *built.release();
}

void DicomPyramidCache::Invalidate(const std::string& seriesId)
{
  std::lock_guard<AdaptiveMutex> lock(mutex_);

  std::map<std::string, Builds>::iterator builds = builds_.find(seriesId);
  if (builds != builds_.end())
  {
    builds->second.invalidations++;
  }

  if (cache_.Contains(seriesId))
  {
    DicomPyramid* pyramid = cache_.Invalidate(seriesId);
    if (pyramid == nullptr)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
    }
    delete pyramid;
  }
}

DicomPyramidCache::Locker::Locker(const std::string& seriesId)
    : Locker(DicomPyramidCache::GetInstance(), seriesId)
{
}

DicomPyramidCache::Locker::Locker(DicomPyramidCache& cache, const std::string& seriesId)
    : cache_(cache), lock_(cache_.mutex_), pyramid_(cache_.GetPyramid(seriesId, lock_, uncached_))
{
}
}  // namespace MorvaneWSI
