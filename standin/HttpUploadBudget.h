#pragma once

#include <boost/noncopyable.hpp>

#include <atomic>
#include <cstdint>

namespace MorvaneStandin
{

// The memory that the bodies of requests may hold at once, across every
// connection of a server: a body takes its share before its bytes are
// stored, and gives it back once its request is answered.
class HttpUploadBudget : public boost::noncopyable
{
 public:
  // What one body holds of the budget; given back when destroyed. A share
  // made without a budget takes nothing and grows without bound.
  class Share
  {
   public:
    Share() : budget_(nullptr), size_(0) {}
    explicit Share(HttpUploadBudget& budget) : budget_(&budget), size_(0) {}
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { Release(); }

    // Makes the share hold at least size bytes; false, the share unchanged,
    // when the budget cannot give the difference now.
    bool Reserve(uint64_t size);

    uint64_t GetSize() const { return size_; }

    void Release();

   private:
    HttpUploadBudget* budget_;
    uint64_t size_;
  };

  explicit HttpUploadBudget(uint64_t limit) : limit_(limit), used_(0) {}

  uint64_t GetLimit() const { return limit_; }

  // What the shares hold now.
  uint64_t GetUsed() const { return used_.load(); }

 private:
  bool Take(uint64_t size);
  void Give(uint64_t size);

  const uint64_t limit_;
  std::atomic<uint64_t> used_;
};

}  // namespace MorvaneStandin
