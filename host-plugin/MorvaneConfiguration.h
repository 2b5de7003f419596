#pragma once

#include <json/value.h>
#include <boost/noncopyable.hpp>
#include <list>
#include <map>
#include <set>
#include <string>

namespace MorvanePlugins
{

// A read-only view of one section of the host's JSON configuration, with
// typed lookups. A missing option is a false result (or the default); an
// option of the wrong JSON type is logged to the host's error log, naming
// the option by its dotted path from the root, and thrown as BadFileFormat.
class MorvaneConfiguration : public boost::noncopyable
{
 public:
  // The whole configuration of the host, as the root section.
  MorvaneConfiguration();

  // As above when load is true; otherwise an empty section, without asking
  // the host.
  explicit MorvaneConfiguration(bool load);

  // A copy of configuration, seen as the section at path.
  MorvaneConfiguration(const Json::Value& configuration, const std::string& path);

  // Replaces the content by the host's whole configuration (13). A failed
  // service or no text logs "Cannot access the Morvane configuration" and
  // throws InternalError; a text that is not a JSON object logs "Unable to
  // read the Morvane configuration" and throws InternalError. No context
  // throws BadSequenceOfCalls.
  void LoadConfiguration();

  // The dotted path of an option of this section.
  std::string GetPath(const std::string& key) const;

  // True when key holds a JSON object.
  bool IsSection(const std::string& key) const;

  // Makes target the section key of this one: empty when key is absent.
  // A value that is not an object throws BadFileFormat.
  void GetSection(MorvaneConfiguration& target, const std::string& key) const;

  // The lookups return true and set target when key holds an accepted
  // value, return false and leave target as it was when key is absent, and
  // throw BadFileFormat for any other value.
  bool LookupStringValue(std::string& target, const std::string& key) const;
  bool LookupIntegerValue(int& target, const std::string& key) const;

  // A negative value is refused.
  bool LookupUnsignedIntegerValue(unsigned int& target, const std::string& key) const;
  bool LookupBooleanValue(bool& target, const std::string& key) const;

  // Integers and reals.
  bool LookupFloatValue(float& target, const std::string& key) const;

  // An array of strings, or a single string when allowSingleString holds.
  // Target is emptied first, even when key is absent; on a refused value
  // it may keep the strings read before the fault.
  bool LookupListOfStrings(std::list<std::string>& target, const std::string& key,
                           bool allowSingleString) const;

  // As LookupListOfStrings(), but target is changed only on success.
  bool LookupSetOfStrings(std::set<std::string>& target, const std::string& key,
                          bool allowSingleString) const;

  // The looked-up value, or defaultValue when key is absent.
  std::string GetStringValue(const std::string& key, const std::string& defaultValue) const;
  int GetIntegerValue(const std::string& key, int defaultValue) const;
  unsigned int GetUnsignedIntegerValue(const std::string& key, unsigned int defaultValue) const;
  bool GetBooleanValue(const std::string& key, bool defaultValue) const;
  float GetFloatValue(const std::string& key, float defaultValue) const;

  // Empties target, then fills it from the object held by key (nothing
  // when absent). A value that is not an object, or a member that is not a
  // string, throws BadFileFormat; the members before the fault are kept.
  void GetDictionary(std::map<std::string, std::string>& target, const std::string& key) const;

 private:
  // The member key of the section, or null when absent.
  const Json::Value* Find(const std::string& key) const;

  // Logs the refusal of option key and throws BadFileFormat.
  [[noreturn]] void Refuse(const std::string& key, const char* words) const;

  Json::Value configuration_;
  std::string path_;
};

}  // namespace MorvanePlugins
