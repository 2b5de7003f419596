#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace Morvane
{
// Everything needed to reach a remote web service: base URL, credentials of
// basic authentication, client certificate, PKCS#11 flag, extra HTTP
// headers, user-defined properties and a timeout. Plain data, read from and
// written to JSON; passwords are written only into the form that persists
// them, never into the public form or a log line.
class WebServiceParameters
{
 public:
  // The loopback HTTP URL on port 8042, nothing else set.
  WebServiceParameters();

  // Unserialize() on empty fields.
  explicit WebServiceParameters(const Json::Value& serialized);

  // A URL holding "://" must begin with "http://" or "https://"; a bare
  // "host:port" is kept as it is. A "/" is appended when missing. A bad or
  // empty URL throws BadFileFormat (logged, without user information).
  void SetUrl(const std::string& url);
  const std::string& GetUrl() const { return url_; }

  // A password without a username throws BadFileFormat.
  void SetCredentials(const std::string& username, const std::string& password);
  void ClearCredentials();
  const std::string& GetUsername() const { return username_; }
  const std::string& GetPassword() const { return password_; }

  // An empty certificate file throws ParameterOutOfRange; an empty key
  // password is allowed with a warning.
  void SetClientCertificate(const std::string& certificateFile,
                            const std::string& certificateKeyFile,
                            const std::string& certificateKeyPassword);
  void ClearClientCertificate();
  const std::string& GetCertificateFile() const { return certificateFile_; }
  const std::string& GetCertificateKeyFile() const { return certificateKeyFile_; }
  const std::string& GetCertificateKeyPassword() const { return certificateKeyPassword_; }

  void SetPkcs11Enabled(bool enabled) { pkcs11Enabled_ = enabled; }
  bool IsPkcs11Enabled() const { return pkcs11Enabled_; }

  // Sets a header, replacing one of the same (case-sensitive) name.
  void AddHttpHeader(const std::string& key, const std::string& value);
  void ClearHttpHeaders() { headers_.clear(); }
  const std::map<std::string, std::string>& GetHttpHeaders() const { return headers_; }
  void ListHttpHeaders(std::set<std::string>& target) const;
  bool LookupHttpHeader(std::string& value, const std::string& key) const;

  // A reserved key (the names of the advanced JSON form) throws
  // ParameterOutOfRange (logged).
  void AddUserProperty(const std::string& key, const std::string& value);
  void ClearUserProperties() { userProperties_.clear(); }
  const std::map<std::string, std::string>& GetUserProperties() const { return userProperties_; }
  void ListUserProperties(std::set<std::string>& target) const;
  bool LookupUserProperty(std::string& value, const std::string& key) const;

  // defaultValue without the property; otherwise its text must be "0",
  // "false", "1" or "true" (else BadFileFormat, logged).
  bool GetBooleanUserProperty(const std::string& key, bool defaultValue) const;

  // 0 means that no timeout is set.
  void SetTimeout(uint32_t timeout) { timeout_ = timeout; }
  uint32_t GetTimeout() const { return timeout_; }
  bool HasTimeout() const { return timeout_ != 0; }

  // Whether only the object form can hold these values.
  bool IsAdvancedFormatNeeded() const;

  // Reads the array form ([url] or [url, username, password]) or the object
  // form. Malformed input throws BadFileFormat; the fields reached before
  // the failure stay changed. Whatever Serialize writes reads back.
  void Unserialize(const Json::Value& peer);

  // Writes the array form when it holds everything and forceAdvancedFormat
  // is false, the object form otherwise. Without includePasswords, the
  // passwords are left out, and so is the user information of the URL.
  void Serialize(Json::Value& value, bool forceAdvancedFormat, bool includePasswords) const;

  // An object that shows no secret: passwords null, the URL without its
  // user information, header names without their values.
  void FormatPublic(Json::Value& target) const;

  // Throws InexistentFile (logged) when the certificate file, or a key file
  // that is set, is not a regular file.
  void CheckClientCertificate() const;

 private:
  void UnserializeSimple(const Json::Value& peer);
  void UnserializeAdvanced(const Json::Value& peer);

  std::string url_;
  std::string username_;
  std::string password_;
  std::string certificateFile_;
  std::string certificateKeyFile_;
  std::string certificateKeyPassword_;
  bool pkcs11Enabled_;
  std::map<std::string, std::string> headers_;
  std::map<std::string, std::string> userProperties_;
  uint32_t timeout_;
};
}  // namespace Morvane
