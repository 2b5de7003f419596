/*
 * Keeps the tree of patients, studies, series and instances in memory, each level as a hash map
 * plus a vector that records the order of arrival. Add is the only writer and links an instance in
 * from the top down under the exclusive lock. The queries take the shared lock and return copies
 * or shared pointers, so their results outlive it. No method removes an entry, so a stored parent
 * identifier keeps leading to an existing resource.
 */
#include "standin/DicomStore.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <mutex>

namespace MorvaneStandin
{

namespace
{

// Maps Patient to 0 and Instance to 3, and throws for other levels before an array is touched. Add
// uses the literal indices 0 to 3, which must stay in step with this order.
size_t GetIndex(Morvane::ResourceType level)
{
  if (level < Morvane::ResourceType_Patient || level > Morvane::ResourceType_Instance)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
  return static_cast<size_t>(level - Morvane::ResourceType_Patient);
}

}  // namespace

// Takes no lock because it only picks an array slot; the caller must hold the mutex before looking
// into the returned map.
const DicomStore::Resources& DicomStore::GetLevel(Morvane::ResourceType level) const
{
  return levels_[GetIndex(level)];
}

bool DicomStore::Add(const std::shared_ptr<StoredInstance>& instance)
{
  const std::string& patientId = instance->GetId(Morvane::ResourceType_Patient);
  const std::string& studyId = instance->GetId(Morvane::ResourceType_Study);
  const std::string& seriesId = instance->GetId(Morvane::ResourceType_Series);
  const std::string& instanceId = instance->GetId(Morvane::ResourceType_Instance);

  // One exclusive lock spans the duplicate check and the insertions, so two threads adding the
  // same instance cannot both pass the check.
  std::unique_lock<std::shared_mutex> lock(mutex_);

  Resources& instances = levels_[3];
  if (instances.find(instanceId) != instances.end())
  {
    return false;
  }

  // Walk down from the first level that already exists; the levels below it
  // are created with the instance as their representative.
  Resources& patients = levels_[0];
  Resources& studies = levels_[1];
  Resources& seriesLevel = levels_[2];

  // The study is looked up before the patient. If study S is stored under patient A and an
  // instance of S names B, the instance goes into S and no resource is made for B.
  auto study = studies.find(studyId);
  if (study == studies.end())
  {
    auto patient = patients.find(patientId);
    if (patient == patients.end())
    {
      patients[patientId] = Resource{"", {}, instance};
      arrival_[0].push_back(patientId);
      patient = patients.find(patientId);
    }
    // The parent's list grows only when the child is new, so an identifier is listed there once.
    patient->second.children.push_back(studyId);
    studies[studyId] = Resource{patientId, {}, instance};
    arrival_[1].push_back(studyId);
    study = studies.find(studyId);
  }
  else if (study->second.parent != patientId)
  {
    LOG(WARNING) << "Instance " << instanceId << " names another patient than its study " << studyId
                 << ", which keeps its first patient";
  }

  auto series = seriesLevel.find(seriesId);
  if (series == seriesLevel.end())
  {
    study->second.children.push_back(seriesId);
    seriesLevel[seriesId] = Resource{studyId, {}, instance};
    arrival_[2].push_back(seriesId);
    series = seriesLevel.find(seriesId);
  }

  series->second.children.push_back(instanceId);
  instances[instanceId] = Resource{seriesId, {}, instance};
  arrival_[3].push_back(instanceId);
  return true;
}

std::shared_ptr<StoredInstance> DicomStore::LookupInstance(const std::string& id) const
{
  return LookupRepresentative(Morvane::ResourceType_Instance, id);
}

std::shared_ptr<StoredInstance> DicomStore::LookupRepresentative(Morvane::ResourceType level,
                                                                 const std::string& id) const
{
  const Resources& resources = GetLevel(level);
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto found = resources.find(id);
  return found == resources.end() ? nullptr : found->second.representative;
}

std::vector<std::string> DicomStore::ListResources(Morvane::ResourceType level) const
{
  size_t index = GetIndex(level);
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return arrival_[index];
}

// For an instance this returns true with an empty list; the target is left untouched on false.
bool DicomStore::LookupChildren(std::vector<std::string>& target, Morvane::ResourceType level,
                                const std::string& id) const
{
  const Resources& resources = GetLevel(level);
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto found = resources.find(id);
  if (found == resources.end())
  {
    return false;
  }
  target = found->second.children;
  return true;
}

bool DicomStore::LookupParent(std::string& target, Morvane::ResourceType level,
                              const std::string& id) const
{
  const Resources& resources = GetLevel(level);
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto found = resources.find(id);
  // Patients are stored with an empty parent, so the level is tested to return false and not an
  // empty identifier.
  if (found == resources.end() || level == Morvane::ResourceType_Patient)
  {
    return false;
  }
  target = found->second.parent;
  return true;
}

size_t DicomStore::GetInstanceCount() const
{
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return levels_[3].size();
}

}  // namespace MorvaneStandin
