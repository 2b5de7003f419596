#pragma once

#include "framework/core/IDynamicObject.h"
#include "framework/core/LeastRecentlyUsedIndex.h"

#include <boost/noncopyable.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <list>
#include <map>
#include <string>

namespace Morvane
{

// Keeps owned objects under identifiers that it generates, so that threads
// can hand an object over and find it again; at most a given number of
// objects, the least recently used evicted first. Thread-safe: every
// operation and every accessor holds one recursive mutex.
class SharedArchive : public boost::noncopyable
{
 public:
  // A maxSize of 0 throws ParameterOutOfRange.
  explicit SharedArchive(size_t maxSize);

  // Destroys every archived object.
  ~SharedArchive();

  // Takes ownership of object in every case (a null object throws
  // NullPointer) and returns its new identifier, evicting the least recently
  // used object when the archive is full.
  std::string Add(IDynamicObject* object);

  // Destroys the object of id, if any.
  void Remove(const std::string& id);

  // items becomes every identifier, in increasing byte order; the recency
  // is not changed.
  void List(std::list<std::string>& items);

  // Locks the archive for its whole life and, when id is archived, makes it
  // the most recent. Its thread may call the archive meanwhile, but must not
  // remove or evict the object it holds.
  class Accessor : public boost::noncopyable
  {
   public:
    Accessor(SharedArchive& archive, const std::string& id);

    bool IsValid() const { return item_ != nullptr; }

    // Throws BadSequenceOfCalls when id was not archived.
    IDynamicObject& GetItem() const;

   private:
    boost::recursive_mutex::scoped_lock lock_;
    IDynamicObject* item_;
  };

 private:
  typedef std::map<std::string, IDynamicObject*> Archive;  // Owns the objects

  // Under the mutex.
  void RemoveInternal(const std::string& id);

  size_t maxSize_;
  boost::recursive_mutex mutex_;
  Archive archive_;
  LeastRecentlyUsedIndex<std::string> lru_;
};

}  // namespace Morvane
