/*
 * Keeps one atomic count of reserved bytes: a Share takes only the difference it lacks through
 * Take() and returns its total through Give() when released, destroyed or overwritten by a move.
 */
#include "standin/HttpUploadBudget.h"

#include <utility>

namespace MorvaneStandin
{

bool HttpUploadBudget::Take(uint64_t size)
{
  uint64_t used = used_.load();
  do
  {
    // Subtracting avoids an overflowing sum: with limit 100 and 70 used, 30 passes and 31 fails.
    if (size > limit_ - used)
    {
      return false;
    }
  } while (!used_.compare_exchange_weak(used, used + size));
  return true;
}

void HttpUploadBudget::Give(uint64_t size)
{
  used_.fetch_sub(size);
}

HttpUploadBudget::Share::Share(Share&& other) noexcept : budget_(other.budget_), size_(other.size_)
{
  other.size_ = 0;
}

HttpUploadBudget::Share& HttpUploadBudget::Share::operator=(Share&& other) noexcept
{
  if (this != &other)
  {
    Release();
    budget_ = other.budget_;
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

bool HttpUploadBudget::Share::Reserve(uint64_t size)
{
  if (size <= size_)
  {
    return true;
  }
  if (budget_ != nullptr && !budget_->Take(size - size_))
  {
    return false;
  }
  size_ = size;
  return true;
}

void HttpUploadBudget::Share::Release()
{
  if (budget_ != nullptr && size_ > 0)
  {
    budget_->Give(size_);
  }
  size_ = 0;
}

}  // namespace MorvaneStandin
