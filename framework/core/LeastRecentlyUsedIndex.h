#pragma once

#include "framework/core/MorvaneException.h"

#include <boost/noncopyable.hpp>

#include <list>
#include <map>
#include <utility>

namespace Morvane
{

// The payload of an index whose users only need the order of the keys.
struct NullType
{
};

// Orders distinct keys from the most recently used to the least recently
// used, each with a payload. It owns nothing the payloads point to and has no
// lock: every user guards it with its own mutex. A failing operation leaves
// the index unchanged.
template <typename Key, typename Payload = NullType>
class LeastRecentlyUsedIndex : public boost::noncopyable
{
 public:
  // Inserts key as the most recent entry. A present key throws
  // BadSequenceOfCalls.
  void Add(const Key& key, const Payload& payload = Payload());

  // Makes key the most recent entry. An absent key throws InexistentItem.
  void MakeMostRecent(const Key& key);

  // Removes key and returns its payload. An absent key throws
  // InexistentItem.
  Payload Invalidate(const Key& key);

  // Removes the least recent entry, stores its payload into payload and
  // returns its key. An empty index throws BadSequenceOfCalls.
  Key RemoveOldest(Payload& payload);

  // As above, for users that do not need the payload.
  Key RemoveOldest()
  {
    Payload ignored;
    return RemoveOldest(ignored);
  }

  // The queries below never change the order.

  bool Contains(const Key& key) const { return index_.find(key) != index_.end(); }

  // When key is present, copies its payload into payload and returns true.
  bool Contains(const Key& key, Payload& payload) const
  {
    typename Index::const_iterator it = index_.find(key);
    if (it == index_.end())
    {
      return false;
    }
    payload = it->second->second;
    return true;
  }

  size_t GetSize() const { return index_.size(); }

  bool IsEmpty() const { return index_.empty(); }

  // The key of the least recent entry. An empty index throws
  // BadSequenceOfCalls.
  const Key& GetOldest() const
  {
    if (queue_.empty())
    {
      throw MorvaneException(ErrorCode_BadSequenceOfCalls);
    }
    return queue_.back().first;
  }

 private:
  typedef std::list<std::pair<Key, Payload> > Queue;  // Most recent at the front
  typedef std::map<Key, typename Queue::iterator> Index;

  Index index_;
  Queue queue_;
};

template <typename Key, typename Payload>
void LeastRecentlyUsedIndex<Key, Payload>::Add(const Key& key, const Payload& payload)
{
  if (index_.find(key) != index_.end())
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }

  queue_.push_front(std::make_pair(key, payload));
  try
  {
    index_[key] = queue_.begin();
  }
  catch (...)
  {
    queue_.pop_front();
    throw;
  }
}

template <typename Key, typename Payload>
void LeastRecentlyUsedIndex<Key, Payload>::MakeMostRecent(const Key& key)
{
  typename Index::iterator it = index_.find(key);
  if (it == index_.end())
  {
    throw MorvaneException(ErrorCode_InexistentItem);
  }

  // Splicing keeps the entry's position valid, so the map needs no update.
  queue_.splice(queue_.begin(), queue_, it->second);
}

template <typename Key, typename Payload>
Payload LeastRecentlyUsedIndex<Key, Payload>::Invalidate(const Key& key)
{
  typename Index::iterator it = index_.find(key);
  if (it == index_.end())
  {
    throw MorvaneException(ErrorCode_InexistentItem);
  }

  Payload payload = it->second->second;
  queue_.erase(it->second);
  index_.erase(it);
  return payload;
}

template <typename Key, typename Payload>
Key LeastRecentlyUsedIndex<Key, Payload>::RemoveOldest(Payload& payload)
{
  if (queue_.empty())
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }

  Key key = queue_.back().first;
  payload = queue_.back().second;
  queue_.pop_back();
  index_.erase(key);
  return key;
}

}  // namespace Morvane
