/*
 * Holds the settings for reaching a web service and converts them between fields and JSON.
 * Unserialize picks a reader by JSON type: an array goes to UnserializeSimple, an object to
 * UnserializeAdvanced, and both pass the URL and credentials through the public setters so the
 * same checks apply. Serialize goes the other way and uses the object when IsAdvancedFormatNeeded
 * finds a value the array cannot carry. FormatPublic builds a separate form for display.
 */
#include "framework/http/WebServiceParameters.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SerializationToolbox.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/Toolbox.h"

#include <algorithm>

namespace Morvane
{
namespace
{
// User properties sit in the same JSON object as the fixed members, so this list decides which is
// which, both in AddUserProperty and when reading. A new member of the object form must be added
// here, or reading would also treat it as a user property.
bool IsReservedKey(const std::string& key)
{
  static const std::set<std::string> reserved = {"CertificateFile",
                                                 "CertificateKeyFile",
                                                 "CertificateKeyPassword",
                                                 "HttpHeaders",
                                                 "Password",
                                                 "Pkcs11",
                                                 "Url",
                                                 "URL",
                                                 "Username",
                                                 "Timeout"};
  return reserved.count(key) != 0;
}

// The URL without the "user:password@" of its authority, so that what is
// shown or logged carries no credentials.
std::string RemoveUserInformation(const std::string& url)
{
  // For "u:p@host/x" there is no scheme, so the authority starts at 0 and ends at 8; the "@" found
  // at 3 makes the result "host/x".
  const size_t scheme = url.find("://");
  const size_t authorityStart = (scheme == std::string::npos) ? 0 : scheme + 3;
  // find_first_of gives npos when nothing follows the authority; the minimum turns that into the
  // end of the text. Stopping here keeps an "@" in a path or query from being taken for the
  // separator.
  const size_t authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());

  // The search runs from the right so that a password holding a raw "@" is removed whole. The
  // position is relative to the authority, hence the offset added back below.
  const size_t at = url.substr(authorityStart, authorityEnd - authorityStart).rfind('@');
  if (at == std::string::npos)
  {
    return url;
  }
  return url.substr(0, authorityStart) + url.substr(authorityStart + at + 1);
}

// A member that must be a JSON string when present.
std::string GetStringMember(const Json::Value& json, const std::string& key,
                            const std::string& defaultValue)
{
  // Absence gives the default, but a member present as null is refused like any other non-string.
  if (!json.isMember(key))
  {
    return defaultValue;
  }
  if (json[key].type() != Json::stringValue)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
  return json[key].asString();
}

// "Timeout" is written as an unsigned 32-bit number: its whole range reads
// back. Anything else fails as the unsigned reader says (not an integer,
// negative), or, beyond 32 bits, as a value that cannot be converted.
uint32_t ReadTimeout(const Json::Value& peer)
{
  if (!peer.isMember("Timeout"))
  {
    return 0;
  }
  const Json::Value& value = peer["Timeout"];
  // The type test is needed because isUInt() also accepts a real number with an integral value,
  // such as 5.0. With it, 4294967295 is returned here, while 4294967296, -1 and 5.0 go on to the
  // reader below.
  if ((value.type() == Json::intValue || value.type() == Json::uintValue) && value.isUInt())
  {
    return value.asUInt();
  }
  return SerializationToolbox::ReadUnsignedInteger(peer, "Timeout");
}

void ListKeys(std::set<std::string>& target, const std::map<std::string, std::string>& source)
{
  target.clear();
  for (const std::pair<const std::string, std::string>& item : source)
  {
    target.insert(item.first);
  }
}

bool LookupKey(std::string& value, const std::map<std::string, std::string>& source,
               const std::string& key)
{
  std::map<std::string, std::string>::const_iterator found = source.find(key);
  if (found == source.end())
  {
    return false;
  }
  value = found->second;
  return true;
}
}  // namespace

WebServiceParameters::WebServiceParameters() : pkcs11Enabled_(false), timeout_(0)
{
  SetUrl("http://localhost:8042/");
}

WebServiceParameters::WebServiceParameters(const Json::Value& serialized)
    : pkcs11Enabled_(false), timeout_(0)
{
  Unserialize(serialized);
}

void WebServiceParameters::SetUrl(const std::string& url)
{
  // An empty URL holds no "://" and passes this test, to be refused by the next one. Both tests
  // come before the assignment, so a refused URL leaves the old one in place.
  if (url.find("://") != std::string::npos && !Toolbox::StartsWith(url, "http://") &&
      !Toolbox::StartsWith(url, "https://"))
  {
    throw MorvaneException(ErrorCode_BadFileFormat, "Bad URL: " + RemoveUserInformation(url), true);
  }
  if (url.empty())
  {
    throw MorvaneException(ErrorCode_BadFileFormat, "Empty URL", true);
  }

  url_ = url;
  // back() needs a non-empty string, which the check above ensures. "localhost:8042" is stored as
  // "localhost:8042/", and a URL that already ends with "/" stays as it is.
  if (url_.back() != '/')
  {
    url_ += '/';
  }
}

void WebServiceParameters::SetCredentials(const std::string& username, const std::string& password)
{
  // Two empty strings are accepted and amount to clearing the credentials, which
  // UnserializeAdvanced relies on when neither member is present. A username with an empty
  // password is accepted too.
  if (username.empty() && !password.empty())
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
  username_ = username;
  password_ = password;
}

void WebServiceParameters::ClearCredentials()
{
  username_.clear();
  password_.clear();
}

void WebServiceParameters::SetClientCertificate(const std::string& certificateFile,
                                                const std::string& certificateKeyFile,
                                                const std::string& certificateKeyPassword)
{
  if (certificateFile.empty())
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  if (certificateKeyPassword.empty())
  {
    LOG(WARNING) << "No password specified for certificate key file: " << certificateKeyFile;
  }
  certificateFile_ = certificateFile;
  certificateKeyFile_ = certificateKeyFile;
  certificateKeyPassword_ = certificateKeyPassword;
}

void WebServiceParameters::ClearClientCertificate()
{
  certificateFile_.clear();
  certificateKeyFile_.clear();
  certificateKeyPassword_.clear();
}

void WebServiceParameters::AddHttpHeader(const std::string& key, const std::string& value)
{
  headers_[key] = value;
}

void WebServiceParameters::ListHttpHeaders(std::set<std::string>& target) const
{
  ListKeys(target, headers_);
}

bool WebServiceParameters::LookupHttpHeader(std::string& value, const std::string& key) const
{
  return LookupKey(value, headers_, key);
}

void WebServiceParameters::AddUserProperty(const std::string& key, const std::string& value)
{
  if (IsReservedKey(key))
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange,
                           "Cannot use this reserved key to name an user property: " + key, true);
  }
  userProperties_[key] = value;
}

void WebServiceParameters::ListUserProperties(std::set<std::string>& target) const
{
  ListKeys(target, userProperties_);
}

bool WebServiceParameters::LookupUserProperty(std::string& value, const std::string& key) const
{
  return LookupKey(value, userProperties_, key);
}

bool WebServiceParameters::GetBooleanUserProperty(const std::string& key, bool defaultValue) const
{
  std::string text;
  if (!LookupUserProperty(text, key))
  {
    return defaultValue;
  }

  bool value;
  if (!SerializationToolbox::ParseBoolean(value, text))
  {
    throw MorvaneException(ErrorCode_BadFileFormat,
                           "Bad value for a Boolean user property in the parameters of a Web "
                           "service: Property \"" +
                               key + "\" equals: " + text,
                           true);
  }
  return value;
}

bool WebServiceParameters::IsAdvancedFormatNeeded() const
{
  // The array form has room for the URL, username and password only, so any other field away from
  // its default forces the object form. A new field must be tested here too, or Serialize could
  // drop it silently.
  return !certificateFile_.empty() || !certificateKeyFile_.empty() ||
         !certificateKeyPassword_.empty() || pkcs11Enabled_ || !headers_.empty() ||
         !userProperties_.empty() || timeout_ != 0;
}

void WebServiceParameters::UnserializeSimple(const Json::Value& peer)
{
  pkcs11Enabled_ = false;
  timeout_ = 0;
  ClearClientCertificate();

  // Two elements mean a URL and a username with no password, so this case gets its own message
  // ahead of the general refusal.
  if (peer.size() == 2)
  {
    throw MorvaneException(ErrorCode_BadFileFormat, "The HTTP password is not provided", true);
  }
  if (peer.size() != 1 && peer.size() != 3)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  // asString() also converts numbers and Booleans, so this form is less strict than
  // GetStringMember; a nested array or object makes it throw a JSON exception, which Unserialize
  // translates.
  SetUrl(peer[0].asString());
  if (peer.size() == 1)
  {
    ClearCredentials();
  }
  else
  {
    SetCredentials(peer[1].asString(), peer[2].asString());
  }
}

void WebServiceParameters::UnserializeAdvanced(const Json::Value& peer)
{
  std::string url = GetStringMember(peer, "Url", "");
  // "URL" is an accepted second spelling, read when "Url" is missing or empty. With neither,
  // SetUrl receives an empty text and throws.
  if (url.empty())
  {
    url = GetStringMember(peer, "URL", "");
  }
  SetUrl(url);

  SetCredentials(GetStringMember(peer, "Username", ""), GetStringMember(peer, "Password", ""));

  const std::string certificateFile = GetStringMember(peer, "CertificateFile", "");
  // SetClientCertificate refuses an empty file name with ParameterOutOfRange, so that case is
  // turned into a clear. A key file or key password given without a certificate is then ignored.
  if (certificateFile.empty())
  {
    ClearClientCertificate();
  }
  else
  {
    SetClientCertificate(certificateFile, GetStringMember(peer, "CertificateKeyFile", ""),
                         GetStringMember(peer, "CertificateKeyPassword", ""));
  }

  pkcs11Enabled_ = false;
  if (peer.isMember("Pkcs11"))
  {
    if (peer["Pkcs11"].type() != Json::booleanValue)
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
    pkcs11Enabled_ = peer["Pkcs11"].asBool();
  }

  headers_.clear();
  if (peer.isMember("HttpHeaders"))
  {
    const Json::Value& headers = peer["HttpHeaders"];
    if (headers.type() != Json::objectValue)
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
    for (const std::string& name : headers.getMemberNames())
    {
      if (headers[name].type() != Json::stringValue)
      {
        throw MorvaneException(ErrorCode_BadFileFormat);
      }
      headers_[name] = headers[name].asString();
    }
  }

  userProperties_.clear();
  for (const std::string& name : peer.getMemberNames())
  {
    if (IsReservedKey(name))
    {
      continue;
    }

    const Json::Value& value = peer[name];
    switch (value.type())
    {
      case Json::stringValue:
        userProperties_[name] = value.asString();
        break;
      // The number is kept as text: 42 becomes "42", and Serialize later writes it as a JSON
      // string.
      case Json::intValue:
        // The JSON library refuses a value outside 32 bits here.
        userProperties_[name] = std::to_string(value.asInt());
        break;
      case Json::booleanValue:
        userProperties_[name] = value.asBool() ? "1" : "0";
        break;
      default:
        throw MorvaneException(
            ErrorCode_BadFileFormat,
            "User-defined properties associated with a Web service must be strings: " + name, true);
    }
  }

  timeout_ = ReadTimeout(peer);
}

void WebServiceParameters::Unserialize(const Json::Value& peer)
{
  try
  {
    if (peer.type() == Json::arrayValue)
    {
      UnserializeSimple(peer);
    }
    else if (peer.type() == Json::objectValue)
    {
      UnserializeAdvanced(peer);
    }
    else
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
  }
  catch (MorvaneException&)
  {
    throw;
  }
  catch (Json::Exception&)
  {
    // A value that the JSON library cannot convert (an array given as a
    // text, an integer beyond its target).
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
}

void WebServiceParameters::Serialize(Json::Value& value, bool forceAdvancedFormat,
                                     bool includePasswords) const
{
  const std::string url = includePasswords ? url_ : RemoveUserInformation(url_);
  const bool hasCredentials = !username_.empty() || !password_.empty();

  if (!forceAdvancedFormat && !IsAdvancedFormatNeeded())
  {
    value = Json::arrayValue;
    value.append(url);
    if (hasCredentials)
    {
      value.append(username_);
      // An empty text holds the password's place: UnserializeSimple refuses an array of two
      // elements.
      value.append(includePasswords ? password_ : "");
    }
    return;
  }

  value = Json::objectValue;
  value["Url"] = url;

  if (hasCredentials)
  {
    value["Username"] = username_;
    if (includePasswords)
    {
      value["Password"] = password_;
    }
  }

  if (!certificateFile_.empty())
  {
    value["CertificateFile"] = certificateFile_;
  }
  if (!certificateKeyFile_.empty())
  {
    value["CertificateKeyFile"] = certificateKeyFile_;
  }
  if (!certificateKeyPassword_.empty() && includePasswords)
  {
    value["CertificateKeyPassword"] = certificateKeyPassword_;
  }

  value["Pkcs11"] = pkcs11Enabled_;
  value["Timeout"] = timeout_;

  // Starting from an empty object matters when there are no headers: a default Json::Value would
  // be null, which UnserializeAdvanced refuses.
  Json::Value headers = Json::objectValue;
  for (const std::pair<const std::string, std::string>& header : headers_)
  {
    headers[header.first] = header.second;
  }
  value["HttpHeaders"] = headers;

  // These cannot overwrite the members above: AddUserProperty and UnserializeAdvanced both keep
  // reserved keys out of the map.
  for (const std::pair<const std::string, std::string>& property : userProperties_)
  {
    value[property.first] = property.second;
  }
}

// This form cannot be read back: UnserializeAdvanced requires an object for "HttpHeaders" and
// refuses the null passwords.
void WebServiceParameters::FormatPublic(Json::Value& target) const
{
  target = Json::objectValue;
  target["Url"] = RemoveUserInformation(url_);

  if (!username_.empty())
  {
    target["Username"] = Json::nullValue;
    target["Password"] = Json::nullValue;
  }

  // Both key members appear as null whenever a certificate is set, even if no key file or key
  // password was given.
  if (!certificateFile_.empty())
  {
    target["CertificateFile"] = certificateFile_;
    target["CertificateKeyFile"] = Json::nullValue;
    target["CertificateKeyPassword"] = Json::nullValue;
  }

  target["Pkcs11"] = pkcs11Enabled_;
  target["Timeout"] = timeout_;

  Json::Value headers = Json::arrayValue;
  for (const std::pair<const std::string, std::string>& header : headers_)
  {
    headers.append(header.first);
  }
  target["HttpHeaders"] = headers;

  for (const std::pair<const std::string, std::string>& property : userProperties_)
  {
    target[property.first] = property.second;
  }
}

// Nothing else in this class calls this check: the setters and Unserialize accept paths without
// looking at the disk, so a caller wanting an early error must call it.
void WebServiceParameters::CheckClientCertificate() const
{
  if (certificateFile_.empty())
  {
    return;
  }
  if (!SystemToolbox::IsRegularFile(certificateFile_))
  {
    throw MorvaneException(ErrorCode_InexistentFile,
                           "Cannot open certificate file: " + certificateFile_, true);
  }
  if (!certificateKeyFile_.empty() && !SystemToolbox::IsRegularFile(certificateKeyFile_))
  {
    throw MorvaneException(ErrorCode_InexistentFile, "Cannot open key file: " + certificateKeyFile_,
                           true);
  }
}
}  // namespace Morvane
