#include "framework/core/MemoryStringCache.h"

#include "framework/core/MorvaneException.h"

#include <boost/thread/lock_guard.hpp>

#include <memory>

namespace Morvane
{
namespace
{
const size_t defaultMaximumSize_ = 100 * 1024 * 1024;
}

class MemoryStringCache::StringValue : public ICacheable
{
 public:
  explicit StringValue(const std::string& content) : content_(content) {}

  const std::string& GetContent() const { return content_; }

  size_t GetMemoryUsage() const override { return content_.size(); }

 private:
  std::string content_;
};

MemoryStringCache::Accessor::Accessor(MemoryStringCache& cache) : cache_(cache) {}

MemoryStringCache::Accessor::~Accessor()
{
  for (const std::string& key : keysBeingLoaded_)
  {
    try
    {
      cache_.RemoveFromItemsBeingLoaded(key);
    }
    catch (...)
    {
      // Only a failure to lock can land here; nothing may leave a destructor.
    }
  }
}

bool MemoryStringCache::Accessor::Fetch(std::string& value, const std::string& key)
{
  if (keysBeingLoaded_.count(key) != 0)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls,
                           "This accessor is already loading the key: " + key, false);
  }

  if (cache_.Fetch(value, key))
  {
    return true;
  }

  try
  {
    keysBeingLoaded_.insert(key);
  }
  catch (...)
  {
    cache_.RemoveFromItemsBeingLoaded(key);
    throw;
  }
  return false;
}

void MemoryStringCache::Accessor::Add(const std::string& key, const std::string& value)
{
  cache_.Add(key, value);
  keysBeingLoaded_.erase(key);
}

void MemoryStringCache::Accessor::Add(const std::string& key, const char* buffer, size_t size)
{
  cache_.Add(key, buffer, size);
  keysBeingLoaded_.erase(key);
}

MemoryStringCache::MemoryStringCache() : currentSize_(0), maximumSize_(defaultMaximumSize_) {}

MemoryStringCache::~MemoryStringCache()
{
  // Every value goes, the empty ones too.
  while (!content_.IsEmpty())
  {
    StringValue* value = nullptr;
    content_.RemoveOldest(value);
    delete value;
  }
}

void MemoryStringCache::Recycle(size_t targetSize)
{
  while (currentSize_ > targetSize)
  {
    StringValue* value = nullptr;
    content_.RemoveOldest(value);
    currentSize_ -= value->GetMemoryUsage();
    delete value;
  }
}

void MemoryStringCache::EndLoading(const std::string& key)
{
  itemsBeingLoaded_.erase(key);
  loadingEnded_.notify_all();
}

void MemoryStringCache::SetMaximumSize(size_t size)
{
  if (size == 0)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  boost::lock_guard<boost::mutex> lock(mutex_);
  Recycle(size);
  maximumSize_ = size;
}

size_t MemoryStringCache::GetMaximumSize() const
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  return maximumSize_;
}

size_t MemoryStringCache::GetCurrentSize() const
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  return currentSize_;
}

size_t MemoryStringCache::GetNumberOfItems() const
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  return content_.GetSize();
}

void MemoryStringCache::Invalidate(const std::string& key)
{
  boost::lock_guard<boost::mutex> lock(mutex_);

  if (content_.Contains(key))
  {
    std::unique_ptr<StringValue> value(content_.Invalidate(key));
    currentSize_ -= value->GetMemoryUsage();
  }

  EndLoading(key);
}

bool MemoryStringCache::Fetch(std::string& value, const std::string& key)
{
  boost::unique_lock<boost::mutex> lock(mutex_);

  while (itemsBeingLoaded_.count(key) != 0 && !content_.Contains(key))
  {
    loadingEnded_.wait(lock);
  }

  StringValue* cached = nullptr;
  if (content_.Contains(key, cached))
  {
    value = cached->GetContent();
    content_.MakeMostRecent(key);
    return true;
  }

  itemsBeingLoaded_.insert(key);
  return false;
}

void MemoryStringCache::Add(const std::string& key, const std::string& value)
{
  std::unique_ptr<StringValue> item(new StringValue(value));

  boost::lock_guard<boost::mutex> lock(mutex_);

  const size_t size = item->GetMemoryUsage();
  if (size <= maximumSize_)
  {
    if (content_.Contains(key))
    {
      content_.MakeMostRecent(key);
    }
    else
    {
      Recycle(maximumSize_ - size);
      content_.Add(key, item.get());
      item.release();
      currentSize_ += size;
    }
  }

  EndLoading(key);
}

void MemoryStringCache::Add(const std::string& key, const char* buffer, size_t size)
{
  Add(key, std::string(buffer, size));
}

void MemoryStringCache::RemoveFromItemsBeingLoaded(const std::string& key)
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  EndLoading(key);
}

}  // namespace Morvane
