/*
 * Loads the host's configuration text into a JSON tree and answers typed lookups from it. Lookups
 * go through Find(), which tells an absent option from a present one, then test the stored JSON
 * type strictly instead of letting JsonCpp convert, and leave a wrong type to Refuse(), which
 * throws. The getters with a default rest on these lookups, so the default covers absence while a
 * wrong type still throws. A section is a copy that carries its own dotted path, which lets log
 * messages name an option from the root.
 */
#include "host-plugin/MorvaneConfiguration.h"

#include "host-plugin/MorvanePluginCppWrapper.h"

namespace MorvanePlugins
{

MorvaneConfiguration::MorvaneConfiguration() : configuration_(Json::objectValue)
{
  LoadConfiguration();
}

MorvaneConfiguration::MorvaneConfiguration(bool load) : configuration_(Json::objectValue)
{
  if (load)
  {
    LoadConfiguration();
  }
}

// The type of configuration is not checked here. If it is not an object, Find() returns null for
// every key and the section behaves as an empty one.
MorvaneConfiguration::MorvaneConfiguration(const Json::Value& configuration,
                                           const std::string& path)
    : configuration_(configuration), path_(path)
{
}

void MorvaneConfiguration::LoadConfiguration()
{
  _MorvanePluginContext_t* context = GetGlobalContext();

  char* text = nullptr;
  _MorvanePluginLoadConfiguration params;
  params.result = &text;
  params.argument = nullptr;
  const MorvanePluginErrorCode code =
      context->callService(context, _MorvanePluginService_LoadConfiguration, &params);

  // Held at once, so that the text is given back on every path below.
  MorvaneString json;
  json.Assign(text);

  if (code != MorvanePluginErrorCode_Success || text == nullptr)
  {
    LogError("Cannot access the Morvane configuration");
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }

  // Parsed into a local value first, so a text that is refused leaves the previous configuration
  // in place.
  Json::Value configuration;
  json.ToJsonWithoutComments(configuration);
  // Valid JSON is not enough: a text such as [1, 2] parses but is refused here, because options
  // are looked up by name.
  if (configuration.type() != Json::objectValue)
  {
    LogError("Unable to read the Morvane configuration");
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }
  configuration_.swap(configuration);
}

// At the root, where path_ is empty, key "C" gives "C"; in the section "A.B" it gives "A.B.C".
std::string MorvaneConfiguration::GetPath(const std::string& key) const
{
  return path_.empty() ? key : path_ + "." + key;
}

const Json::Value* MorvaneConfiguration::Find(const std::string& key) const
{
  // JsonCpp's find() raises an error on a value such as an array or a string, so these are
  // answered as an absent key instead.
  if (configuration_.type() != Json::objectValue)
  {
    return nullptr;
  }
  // Points into configuration_, so the result is valid until that value is changed. An option
  // written as JSON null is found, not absent, and the typed lookups therefore refuse it.
  return configuration_.find(key.data(), key.data() + key.size());
}

// Does not return, which is why callers read the value right after their type tests without an
// else branch.
void MorvaneConfiguration::Refuse(const std::string& key, const char* words) const
{
  LogError("The configuration option \"" + GetPath(key) + "\" " + words);
  throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
}

bool MorvaneConfiguration::IsSection(const std::string& key) const
{
  const Json::Value* value = Find(key);
  return value != nullptr && value->type() == Json::objectValue;
}

void MorvaneConfiguration::GetSection(MorvaneConfiguration& target, const std::string& key) const
{
  // Set before the value is examined, because the error message below uses it. An absent section
  // gets its path as well.
  target.path_ = GetPath(key);

  const Json::Value* value = Find(key);
  if (value == nullptr)
  {
    target.configuration_ = Json::Value(Json::objectValue);
  }
  else if (value->type() == Json::objectValue)
  {
    target.configuration_ = *value;
  }
  else
  {
    LogError("The configuration section \"" + target.path_ +
             "\" is not an associative array as expected");
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
  }
}

bool MorvaneConfiguration::LookupStringValue(std::string& target, const std::string& key) const
{
  const Json::Value* value = Find(key);
  if (value == nullptr)
  {
    return false;
  }
  // The explicit test matters because asString() would also convert numbers and Booleans, turning
  // 12 into "12".
  if (value->type() != Json::stringValue)
  {
    Refuse(key, "is not a string as expected");
  }
  target = value->asString();
  return true;
}

// Both tests are needed: isInt() alone would accept the real number 3.0, and the type alone would
// accept 2147483648, which overflows an int.
bool MorvaneConfiguration::LookupIntegerValue(int& target, const std::string& key) const
{
  const Json::Value* value = Find(key);
  if (value == nullptr)
  {
    return false;
  }
  // isInt() also refuses an integer that an int cannot hold.
  if ((value->type() != Json::intValue && value->type() != Json::uintValue) || !value->isInt())
  {
    Refuse(key, "is not an integer as expected");
  }
  target = value->asInt();
  return true;
}

bool MorvaneConfiguration::LookupUnsignedIntegerValue(unsigned int& target,
                                                      const std::string& key) const
{
  const Json::Value* value = Find(key);
  if (value == nullptr)
  {
    return false;
  }
  if (value->type() != Json::intValue && value->type() != Json::uintValue)
  {
    Refuse(key, "is not an integer as expected");
  }
  // Tested ahead of the range so that the log is precise: -1 is reported as not positive, while
  // 4294967296 passes here and is refused by isUInt() below. Zero is accepted.
  if (value->type() == Json::intValue && value->asInt64() < 0)
  {
    Refuse(key, "is not a positive integer as expected");
  }
  if (!value->isUInt())
  {
    Refuse(key, "is not an integer as expected");
  }
  target = value->asUInt();
  return true;
}

bool MorvaneConfiguration::LookupBooleanValue(bool& target, const std::string& key) const
{
  const Json::Value* value = Find(key);
  if (value == nullptr)
  {
    return false;
  }
  // There is no conversion from other types: 0, 1 and the string "true" are refused.
  if (value->type() != Json::booleanValue)
  {
    Refuse(key, "is not a Boolean as expected");
  }
  target = value->asBool();
  return true;
}

bool MorvaneConfiguration::LookupFloatValue(float& target, const std::string& key) const
{
  const Json::Value* value = Find(key);
  if (value == nullptr)
  {
    return false;
  }
  if (value->type() != Json::intValue && value->type() != Json::uintValue &&
      value->type() != Json::realValue)
  {
    Refuse(key, "is not an integer as expected");
  }
  // Narrows to float precision, so a large integer may be rounded: 16777217 becomes 16777216.
  target = value->asFloat();
  return true;
}

bool MorvaneConfiguration::LookupListOfStrings(std::list<std::string>& target,
                                               const std::string& key, bool allowSingleString) const
{
  target.clear();

  const Json::Value* value = Find(key);
  if (value == nullptr)
  {
    return false;
  }

  // With allowSingleString, "a" gives a list of one item; without it, the same value falls through
  // to the array test and is refused.
  if (value->type() == Json::stringValue && allowSingleString)
  {
    target.push_back(value->asString());
    return true;
  }
  if (value->type() != Json::arrayValue)
  {
    Refuse(key, "is not a list of strings as expected");
  }
  // An empty array skips the loop and still returns true, which lets a caller tell it from an
  // absent option.
  for (Json::Value::ArrayIndex i = 0; i < value->size(); i++)
  {
    const Json::Value& item = (*value)[i];
    if (item.type() != Json::stringValue)
    {
      Refuse(key, "is not a list of strings as expected");
    }
    target.push_back(item.asString());
  }
  return true;
}

bool MorvaneConfiguration::LookupSetOfStrings(std::set<std::string>& target, const std::string& key,
                                              bool allowSingleString) const
{
  // Reading into a local list leaves target untouched if the option is absent or refused.
  // Duplicates merge on insertion: ["a", "b", "a"] gives two items.
  std::list<std::string> items;
  if (!LookupListOfStrings(items, key, allowSingleString))
  {
    return false;
  }
  target.clear();
  target.insert(items.begin(), items.end());
  return true;
}

std::string MorvaneConfiguration::GetStringValue(const std::string& key,
                                                 const std::string& defaultValue) const
{
  std::string value;
  return LookupStringValue(value, key) ? value : defaultValue;
}

int MorvaneConfiguration::GetIntegerValue(const std::string& key, int defaultValue) const
{
  // Left unset on purpose: it is read only when the lookup returns true, and the lookup has then
  // assigned it. The unsigned, Boolean and float getters rely on the same rule.
  int value;
  return LookupIntegerValue(value, key) ? value : defaultValue;
}

unsigned int MorvaneConfiguration::GetUnsignedIntegerValue(const std::string& key,
                                                           unsigned int defaultValue) const
{
  unsigned int value;
  return LookupUnsignedIntegerValue(value, key) ? value : defaultValue;
}

bool MorvaneConfiguration::GetBooleanValue(const std::string& key, bool defaultValue) const
{
  bool value;
  return LookupBooleanValue(value, key) ? value : defaultValue;
}

float MorvaneConfiguration::GetFloatValue(const std::string& key, float defaultValue) const
{
  float value;
  return LookupFloatValue(value, key) ? value : defaultValue;
}

void MorvaneConfiguration::GetDictionary(std::map<std::string, std::string>& target,
                                         const std::string& key) const
{
  target.clear();

  const Json::Value* value = Find(key);
  if (value == nullptr)
  {
    return;
  }
  if (value->type() != Json::objectValue)
  {
    Refuse(key, "is not an object as expected");
  }

  for (const std::string& name : value->getMemberNames())
  {
    const Json::Value& item = (*value)[name];
    // Members are not converted: {"a": 80} is refused, {"a": "80"} is accepted. The log names the
    // dictionary's key, not the member at fault.
    if (item.type() != Json::stringValue)
    {
      Refuse(key, "is not a dictionary mapping strings to strings");
    }
    target[name] = item.asString();
  }
}

}  // namespace MorvanePlugins
