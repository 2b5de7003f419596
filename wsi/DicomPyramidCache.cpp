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

DicomPyramid& DicomPyramidCache::GetPyramid(const std::string& seriesId,
                                            std::unique_lock<AdaptiveMutex>& lock)
{
  DicomPyramid* cached = GetCachedPyramid(seriesId);
  if (cached != nullptr)
  {
    return *cached;
  }

  // A failed build leaves with the mutex released, and nothing cached.
  lock.unlock();
  std::unique_ptr<DicomPyramid> built =
      std::make_unique<DicomPyramid>(*connection_, seriesId, true);
  lock.lock();

  cached = GetCachedPyramid(seriesId);
  if (cached != nullptr)
  {
    return *cached;  // another thread finished first; ours is deleted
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
    : cache_(cache), lock_(cache_.mutex_), pyramid_(cache_.GetPyramid(seriesId, lock_))
{
}
}  // namespace MorvaneWSI
