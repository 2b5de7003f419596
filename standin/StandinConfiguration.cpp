/*
 * Turns a JSON object into the host's settings, and refuses it with an exception when a key the
 * host reads has the wrong type or range. FromFile hands its text to FromText, which parses it and
 * goes through the constructor; both constructors end in ReadKeys, which fills the fields from
 * root_. Keys that ReadKeys does not look up stay in root_ unchecked.
 */
#include "standin/StandinConfiguration.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <memory>

namespace MorvaneStandin
{

namespace
{

// The text in expected completes the sentence, as in: "HttpPort" is not an integer from 0 to
// 65535. This must not return, since the callers go on to use the value as if its type were right.
[[noreturn]] void ThrowBadKey(const std::string& key, const std::string& expected)
{
  throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat,
                                  "The configuration option \"" + key + "\" is not " + expected,
                                  false);
}

// A missing key gives an empty list. With allowSingle, a "DicomFolder" of "/data" gives the one
// entry "/data"; "Plugins" is read without it and must be an array.
void ReadStrings(std::vector<std::string>& target, const Json::Value& root, const char* key,
                 bool allowSingle)
{
  target.clear();
  if (!root.isMember(key))
  {
    return;
  }
  const Json::Value& value = root[key];
  if (allowSingle && value.isString())
  {
    target.push_back(value.asString());
    return;
  }
  if (!value.isArray())
  {
    ThrowBadKey(key, "a list of strings");
  }
  for (Json::Value::ArrayIndex i = 0; i < value.size(); i++)
  {
    if (!value[i].isString())
    {
      ThrowBadKey(key, "a list of strings");
    }
    target.push_back(value[i].asString());
  }
}

unsigned int ReadUnsigned(const Json::Value& root, const char* key, unsigned int defaultValue,
                          unsigned int maximum)
{
  if (!root.isMember(key))
  {
    return defaultValue;
  }
  const Json::Value& value = root[key];
  // The order of the tests matters: asUInt64() throws an exception of JsonCpp's own on a negative
  // number, so -1 has to be stopped before it. With a maximum of 65535, 65535 passes and 65536 is
  // refused.
  if (!value.isIntegral() || (value.isInt64() && value.asInt64() < 0) || value.asUInt64() > maximum)
  {
    ThrowBadKey(key, "an integer from 0 to " + std::to_string(maximum));
  }
  return static_cast<unsigned int>(value.asUInt64());
}

}  // namespace

StandinConfiguration::StandinConfiguration() : root_(Json::objectValue)
{
  ReadKeys();
}

StandinConfiguration::StandinConfiguration(const Json::Value& root) : root_(root)
{
  if (!root_.isObject())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadJson,
                                    "The configuration must be a JSON object", false);
  }
  ReadKeys();
}

StandinConfiguration StandinConfiguration::FromText(const std::string& text)
{
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadJson,
                                    "Cannot parse the configuration: " + errors, false);
  }
  StandinConfiguration configuration(root);
  // Must follow the constructor, whose ReadKeys fills text_ with JSON written anew from root_,
  // without the comments and layout of the source.
  configuration.text_ = text;
  return configuration;
}

StandinConfiguration StandinConfiguration::FromFile(const std::string& path)
{
  std::string text;
  Morvane::SystemToolbox::ReadFile(text, path);
  return FromText(text);
}

void StandinConfiguration::ReadKeys()
{
  // The maximum of 65535 keeps the cast to uint16_t from losing bits.
  httpPort_ = static_cast<uint16_t>(ReadUnsigned(root_, "HttpPort", 8042, 65535));

  bindAddress_ = "127.0.0.1";
  if (root_.isMember("HttpBindAddress"))
  {
    if (!root_["HttpBindAddress"].isString())
    {
      ThrowBadKey("HttpBindAddress", "a string");
    }
    bindAddress_ = root_["HttpBindAddress"].asString();
  }

  // A machine with 4 hardware threads gets 8, one with 32 gets 32.
  const unsigned int defaultThreads =
      std::max(8u, Morvane::SystemToolbox::GetHardwareConcurrency());
  httpThreads_ = ReadUnsigned(root_, "HttpThreads", defaultThreads, 1024);
  // ReadUnsigned lets 0 through, as the port needs, so it is refused separately here.
  if (httpThreads_ == 0)
  {
    ThrowBadKey("HttpThreads", "a positive integer");
  }

  ReadStrings(plugins_, root_, "Plugins", false);
  ReadStrings(dicomFolders_, root_, "DicomFolder", true);

  jqueryPath_.clear();
  if (root_.isMember("JQuery"))
  {
    if (!root_["JQuery"].isString())
    {
      ThrowBadKey("JQuery", "a string");
    }
    jqueryPath_ = root_["JQuery"].asString();
  }

  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  text_ = Json::writeString(writer, root_);
}

}  // namespace MorvaneStandin
