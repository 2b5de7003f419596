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
// number of them, and is the only way to reach a pyramid. The mutex guards
// the index only: a Locker takes it to find (or, after a build outside the
// mutex, insert) the series' pyramid and leaves with a share of it, so that
// frame downloads and decodings of any number of requests run side by side
// and a slow read stalls only its own request. A pyramid that is evicted or
// invalidated while requests hold it lives until the last of them ends, and
// is never handed out again.
class DicomPyramidCache : public boost::noncopyable
{
 public:
  // Takes ownership of the connection, also when it throws: a null
  // connection throws NullPointer, a size of 0 ParameterOutOfRange.
  DicomPyramidCache(MorvaneTolva::IMorvaneConnection* connection, size_t maxSize);

  // Drops every pyramid, then deletes the connection, which the pyramids
  // read through: every Locker must have ended. Never throws.
  ~DicomPyramidCache();

  // The process-wide cache, on the host's REST API. Not locked: called at
  // plugin start-up and shutdown only. A second InitializeInstance, or a
  // FinalizeInstance or GetInstance without a cache, throws
  // BadSequenceOfCalls.
  static void InitializeInstance(size_t maxSize);
  static void FinalizeInstance();
  static DicomPyramidCache& GetInstance();

  // Drops the series' pyramid, if cached; the requests that hold it finish
  // with it, and it is deleted when the last ends. A build of the same
  // series running at that moment read the series as it was: it serves the
  // request that made it and is not cached.
  void Invalidate(const std::string& seriesId);

  // Shares the series' pyramid, built on a miss, for as long as it lives;
  // holds no lock. A failed build throws out of the constructor and is not
  // remembered.
  class Locker : public boost::noncopyable
  {
   public:
    // On the process-wide cache; BadSequenceOfCalls when there is none.
    explicit Locker(const std::string& seriesId);

    // On a given cache.
    Locker(DicomPyramidCache& cache, const std::string& seriesId);

    // Valid while the locker lives. Any number of threads may read the
    // same pyramid at once.
    DicomPyramid& GetPyramid() const { return *pyramid_; }

   private:
    std::shared_ptr<DicomPyramid> pyramid_;
  };

 private:
  typedef std::shared_ptr<DicomPyramid> SharedPyramid;

  // Mutex held: the cached pyramid, made the most recently used, or null.
  SharedPyramid GetCachedPyramid(const std::string& seriesId);

  // Takes the mutex, releases it while a missing pyramid is built, and
  // returns without it. A build overtaken by an invalidation of its series
  // is returned without being cached.
  SharedPyramid GetPyramid(const std::string& seriesId);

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
  Morvane::LeastRecentlyUsedIndex<std::string, SharedPyramid> cache_;
  std::map<std::string, Builds> builds_;
};
}  // namespace MorvaneWSI
