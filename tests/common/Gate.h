#pragma once

// A latch that one thread opens once and others wait for. Every wait is bounded, so that a fault
// fails its test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace MorvaneTests
{
class Gate
{
 public:
  explicit Gate(std::chrono::milliseconds bound = std::chrono::seconds(30)) : bound_(bound) {}

  void Open()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  // Whether the gate was opened within the bound.
  bool Wait() const
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound_, [this] { return open_; });
  }

 private:
  const std::chrono::milliseconds bound_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool open_ = false;
};
}  // namespace MorvaneTests
