#pragma once

#include "framework/core/Enumerations.h"
#include "standin/StoredInstance.h"

#include <boost/noncopyable.hpp>

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace MorvaneStandin
{

// The index of the stored instances: patients, studies, series and
// instances by identifier, each with its children in order of arrival.
// Lookups take a shared lock only for the time of the map access and hand
// out the instance itself, so reading an instance's frames holds no lock of
// the store.
class DicomStore : public boost::noncopyable
{
 public:
  // Adds a parsed instance and its missing parents. Returns false, storing
  // nothing, when an instance with the same identifier is already stored.
  // A study already stored under another patient keeps its first patient.
  bool Add(const std::shared_ptr<StoredInstance>& instance);

  // The instance, or null when none has that identifier.
  std::shared_ptr<StoredInstance> LookupInstance(const std::string& id) const;

  // The first instance stored under a patient, study or series (or the
  // instance itself), from which the resource's tags are read; null when the
  // resource does not exist.
  std::shared_ptr<StoredInstance> LookupRepresentative(Morvane::ResourceType level,
                                                       const std::string& id) const;

  // The identifiers of every resource of a level, in order of arrival.
  std::vector<std::string> ListResources(Morvane::ResourceType level) const;

  // The children of a patient, study or series in order of arrival; false
  // when the resource does not exist.
  bool LookupChildren(std::vector<std::string>& target, Morvane::ResourceType level,
                      const std::string& id) const;

  // The identifier of the parent of a study, series or instance; false when
  // the resource does not exist.
  bool LookupParent(std::string& target, Morvane::ResourceType level, const std::string& id) const;

  size_t GetInstanceCount() const;

 private:
  struct Resource
  {
    std::string parent;
    std::vector<std::string> children;
    std::shared_ptr<StoredInstance> representative;
  };

  typedef std::unordered_map<std::string, Resource> Resources;

  // Patients, studies, series and instances by identifier.
  const Resources& GetLevel(Morvane::ResourceType level) const;

  mutable std::shared_mutex mutex_;
  Resources levels_[4];
  std::vector<std::string> arrival_[4];
};

}  // namespace MorvaneStandin
