#pragma once

#include "framework/core/LeastRecentlyUsedIndex.h"
#include "wsi/AdaptiveMutex.h"
#include "wsi/DicomPyramid.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace MorvaneWSI
{
// Keeps the pyramids of the most recently used series, at most a fixed
// number of them, and is the only way to reach a pyramid. One mutex guards
// the index and every cached pyramid; a Locker holds it for its whole life,
// so what is read from a pyramid is copied out before the locker ends. A
// missing pyramid is built outside the mutex, so that other series keep
// being served meanwhile.
class DicomPyramidCache : public boost::noncopyable
{
 public:
  // Takes ownership of the connection, also when it throws: a null
  // connection throws NullPointer, a size of 0 ParameterOutOfRange.
  DicomPyramidCache(MorvaneTolva::IMorvaneConnection* connection, size_t maxSize);

  // Deletes every pyramid, then the connection. Never throws.
  ~DicomPyramidCache();

  // The process-wide cache, on the host's REST API. Not locked: called at
  // plugin start-up and shutdown only. A second InitializeInstance, or a
  // FinalizeInstance or GetInstance without a cache, throws
  // BadSequenceOfCalls.
  static void InitializeInstance(size_t maxSize);
  static void FinalizeInstance();
  static DicomPyramidCache& GetInstance();

  // Drops and deletes the series' pyramid, if cached. A build of the same
  // series running at that moment read the series as it was: it serves the
  // request that made it and is not cached.
  void Invalidate(const std::string& seriesId);

  // Holds the cache's mutex and the series' pyramid, built on a miss. A
  // failed build throws out of the constructor and is not remembered.
  class Locker : public boost::noncopyable
  {
   public:
    // On the process-wide cache; BadSequenceOfCalls when there is none.
    explicit Locker(const std::string& seriesId);

    // On a given cache.
    Locker(DicomPyramidCache& cache, const std::string& seriesId);

    // Valid while the locker lives.
    DicomPyramid& GetPyramid() const { return pyramid_; }

   private:
    DicomPyramidCache& cache_;
    std::unique_lock<AdaptiveMutex> lock_;
    std::unique_ptr<DicomPyramid> uncached_;  // a build that an invalidation overtook
    DicomPyramid& pyramid_;
  };

 private:
  // Mutex held: the cached pyramid, made the most recently used, or null.
  DicomPyramid* GetCachedPyramid(const std::string& seriesId);

  // Mutex held on entry and on return; released while a missing pyramid
  // is built. A build overtaken by an invalidation of its series is handed
  // to `uncached` instead of the cache.
  DicomPyramid& GetPyramid(const std::string& seriesId, std::unique_lock<AdaptiveMutex>& lock,
                           std::unique_ptr<DicomPyramid>& uncached);

  // Mutex held: one build of the series ends; true when an invalidation of
  // the series came after the given count.
  bool EndBuild(const std::string& seriesId, uint64_t invalidations);

  // The builds running outside the mutex, by series, and the invalidations
  // of the series since the first of them began.
  struct Builds
  {
    unsigned running = 0;
    uint64_t invalidations = 0;
  };

  std::unique_ptr<MorvaneTolva::IMorvaneConnection> connection_;
  AdaptiveMutex mutex_;  // held briefly by many threads: spins before it sleeps
  size_t maxSize_;
  Morvane::LeastRecentlyUsedIndex<std::string, DicomPyramid*> cache_;
  std::map<std::string, Builds> builds_;
};
}  // namespace MorvaneWSI
