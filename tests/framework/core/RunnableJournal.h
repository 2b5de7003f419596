#pragma once

// Runnable objects that record what a pool did with them, and a gate that
// their steps wait for, all waits bounded.

#include "framework/core/IRunnableBySteps.h"
#include "tests/common/Gate.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace MorvaneTests
{
// Generous bound on a wait that only ends if the code under test wakes it;
// reaching it means a lost wake-up or a deadlock.
const std::chrono::seconds runnableDeadlockGuard_(20);

// What the runnables of one test did: their steps in order and their
// destructions, with a bounded wait for a number of destructions.
class Journal
{
 public:
  void Record(const std::string& event)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }

  void Destroyed(const std::string& name)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back("~" + name);
    destroyed_++;
    changed_.notify_all();
  }

  bool WaitDestroyed(unsigned int count)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, runnableDeadlockGuard_, [&] { return destroyed_ >= count; });
  }

  bool WaitRecorded(const std::string& event)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(
        lock, runnableDeadlockGuard_,
        [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }

  std::vector<std::string> GetEvents()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  unsigned int destroyed_ = 0;
};

// Runs steps more steps after the first, recording each; the first step may
// wait for a gate, and the last may throw.
class Steps : public Morvane::IRunnableBySteps
{
 public:
  Steps(Journal& journal, const std::string& name, unsigned int steps,
        std::function<void()> first = nullptr, std::function<void()> last = nullptr)
      : journal_(journal), name_(name), remaining_(steps), first_(first), last_(last)
  {
  }

  ~Steps() override { journal_.Destroyed(name_); }

  bool RunOneStep() override
  {
    journal_.Record(name_);
    if (first_)
    {
      std::function<void()> first;
      first.swap(first_);
      first();
    }
    if (remaining_ == 0)
    {
      if (last_)
      {
        last_();
      }
      return false;
    }
    remaining_--;
    return true;
  }

 private:
  Journal& journal_;
  std::string name_;
  unsigned int remaining_;
  std::function<void()> first_;
  std::function<void()> last_;
};
}  // namespace MorvaneTests
