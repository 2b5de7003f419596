/*
 * Keeps owned objects in a map by generated identifier, beside a least-recently-used index that
 * picks what to evict. Additions and removals update both structures under one mutex, so that they
 * name the same identifiers. An accessor looks an object up, marks it as recent and holds that
 * mutex until it is destroyed, which keeps other threads from deleting the object meanwhile.
 */
#include "framework/core/SharedArchive.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

#include <memory>

namespace Morvane
{

SharedArchive::SharedArchive(size_t maxSize) : maxSize_(maxSize)
{
  if (maxSize == 0)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

SharedArchive::~SharedArchive()
{
  for (Archive::value_type& item : archive_)
  {
    delete item.second;
  }
}

void SharedArchive::RemoveInternal(const std::string& id)
{
  Archive::iterator found = archive_.find(id);
  if (found != archive_.end())
  {
    delete found->second;
    archive_.erase(found);
    lru_.Invalidate(id);
  }
}

std::string SharedArchive::Add(IDynamicObject* object)
{
  // Owned before the check and the lock, so that the object is destroyed if anything below throws,
  // up to release().
  std::unique_ptr<IDynamicObject> owned(object);
  if (object == nullptr)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }

  boost::recursive_mutex::scoped_lock lock(mutex_);

  if (archive_.size() == maxSize_)
  {
    RemoveInternal(lru_.GetOldest());
  }

  const std::string id = Toolbox::GenerateUuid();
  RemoveInternal(id);  // A repeated identifier replaces its older object

  lru_.Add(id);
  try
  {
    archive_[id] = owned.get();
  }
  catch (...)
  {
    // Otherwise the index would keep an identifier that the map lacks, and evicting it later would
    // free no room.
    lru_.Invalidate(id);
    throw;
  }
  owned.release();
  return id;
}

void SharedArchive::Remove(const std::string& id)
{
  boost::recursive_mutex::scoped_lock lock(mutex_);
  RemoveInternal(id);
}

void SharedArchive::List(std::list<std::string>& items)
{
  items.clear();

  boost::recursive_mutex::scoped_lock lock(mutex_);
  for (const Archive::value_type& item : archive_)
  {
    items.push_back(item.first);
  }
}

SharedArchive::Accessor::Accessor(SharedArchive& archive, const std::string& id)
    : lock_(archive.mutex_), item_(nullptr)
{
  Archive::iterator found = archive.archive_.find(id);
  if (found != archive.archive_.end())
  {
    archive.lru_.MakeMostRecent(id);
    item_ = found->second;
  }
}

IDynamicObject& SharedArchive::Accessor::GetItem() const
{
  if (item_ == nullptr)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  return *item_;
}

}  // namespace Morvane
