#include "framework/core/TemporaryFile.h"
#include "framework/core/Toolbox.h"
#include "framework/http/WebServiceParameters.h"
#include "tests/common/TestSupport.h"
#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

#include <json/value.h>

using Morvane::WebServiceParameters;
using MorvaneTests::CatchMorvane;

namespace
{
Json::Value Parse(const std::string& text)
{
  Json::Value value;
  EXPECT_TRUE(Morvane::Toolbox::ReadJson(value, text)) << text;
  return value;
}

std::string Write(const Json::Value& value)
{
  std::string text;
  Morvane::Toolbox::WriteFastJson(text, value);
  return text;
}

// A fully set object, which needs the advanced form.
WebServiceParameters MakeFull()
{
  WebServiceParameters p;
  p.SetUrl("https://user:secret@pacs.example:8443/dicom-web");
  p.SetCredentials("alice", "s3cret");
  p.SetClientCertificate("/etc/cert.pem", "/etc/key.pem", "keypass");
  p.SetPkcs11Enabled(true);
  p.AddHttpHeader("Authorization-Token", "abc");
  p.AddUserProperty("Retries", "3");
  p.SetTimeout(30);
  return p;
}
}  // namespace

TEST(WebServiceParameters, DefaultsToTheLocalHost)
{
  WebServiceParameters p;
  EXPECT_EQ("http://localhost:8042/", p.GetUrl());
  EXPECT_FALSE(p.IsAdvancedFormatNeeded());
  EXPECT_FALSE(p.HasTimeout());
  Json::Value value;
  p.Serialize(value, false, true);
  EXPECT_EQ("[\"http://localhost:8042/\"]", Write(value));
}

TEST(WebServiceParameters, SetUrl)
{
  struct Case
  {
    const char* url;
    const char* stored;  // null: refused
    const char* details;
  };
  const Case cases[] = {
      {"https://host:8443/path", "https://host:8443/path/", nullptr},
      {"http://host/", "http://host/", nullptr},
      {"host:8042", "host:8042/", nullptr},
      {"HTTP://host/", nullptr, "Bad URL: HTTP://host/"},
      {"ftp://host/x", nullptr, "Bad URL: ftp://host/x"},
      // The user information never reaches the log.
      {"ftp://user:pw@host:21/x@y", nullptr, "Bad URL: ftp://host:21/x@y"},
      {"ftp://a@b@host", nullptr, "Bad URL: ftp://host"},
      {"", nullptr, "Empty URL"},
  };
  for (const Case& c : cases)
  {
    WebServiceParameters p;
    if (c.stored != nullptr)
    {
      p.SetUrl(c.url);
      EXPECT_EQ(c.stored, p.GetUrl());
      continue;
    }
    Morvane::LogCapture log;
    Morvane::MorvaneException e = CatchMorvane([&] { p.SetUrl(c.url); });
    EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, e.GetErrorCode()) << c.url;
    EXPECT_EQ(std::string(c.details), e.GetDetails());
    ASSERT_EQ(1u, log.GetErrorLines().size());
    EXPECT_EQ(std::string("Bad file format: ") + c.details, log.GetErrorLines()[0]);
    EXPECT_EQ("http://localhost:8042/", p.GetUrl());
  }
}

TEST(WebServiceParameters, SettersRefuseInconsistentValues)
{
  WebServiceParameters p;
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CatchMorvane([&] { p.SetCredentials("", "pw"); }).GetErrorCode());
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CatchMorvane([&] { p.SetClientCertificate("", "key", "pw"); }).GetErrorCode());
  {
    Morvane::LogCapture log;
    EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
              CatchMorvane([&] { p.AddUserProperty("URL", "x"); }).GetErrorCode());
    EXPECT_EQ(
        (std::vector<std::string>{"Parameter out of range: Cannot use this reserved key to name "
                                  "an user property: URL"}),
        log.GetErrorLines());
  }
  {
    Morvane::LogCapture log;
    p.SetClientCertificate("cert.pem", "key.pem", "");
    EXPECT_EQ((std::vector<std::string>{"No password specified for certificate key file: key.pem"}),
              log.GetWarningLines());
  }
  EXPECT_TRUE(p.IsAdvancedFormatNeeded());
  p.ClearClientCertificate();
  EXPECT_FALSE(p.IsAdvancedFormatNeeded());
  EXPECT_TRUE(p.GetCertificateFile().empty());
}

TEST(WebServiceParameters, HeadersAndUserProperties)
{
  WebServiceParameters p;
  p.AddHttpHeader("X-A", "1");
  p.AddHttpHeader("X-A", "2");
  p.AddHttpHeader("x-a", "3");  // names are case-sensitive
  std::set<std::string> names = {"stale"};
  p.ListHttpHeaders(names);
  EXPECT_EQ((std::set<std::string>{"X-A", "x-a"}), names);
  std::string value;
  EXPECT_TRUE(p.LookupHttpHeader(value, "X-A"));
  EXPECT_EQ("2", value);
  EXPECT_FALSE(p.LookupHttpHeader(value, "X-B"));

  p.AddUserProperty("Flag", "true");
  p.AddUserProperty("Zero", "0");
  p.AddUserProperty("Word", "yes");
  EXPECT_TRUE(p.GetBooleanUserProperty("Flag", false));
  EXPECT_FALSE(p.GetBooleanUserProperty("Zero", true));
  EXPECT_TRUE(p.GetBooleanUserProperty("Missing", true));
  Morvane::LogCapture log;
  Morvane::MorvaneException e = CatchMorvane([&] { p.GetBooleanUserProperty("Word", false); });
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, e.GetErrorCode());
  EXPECT_EQ(std::string("Bad value for a Boolean user property in the parameters of a Web "
                        "service: Property \"Word\" equals: yes"),
            e.GetDetails());

  p.ListUserProperties(names);
  EXPECT_EQ((std::set<std::string>{"Flag", "Word", "Zero"}), names);
  p.ClearHttpHeaders();
  p.ClearUserProperties();
  EXPECT_TRUE(p.GetHttpHeaders().empty());
  EXPECT_TRUE(p.GetUserProperties().empty());
}

TEST(WebServiceParameters, UnserializesTheArrayForm)
{
  WebServiceParameters p = MakeFull();
  p.Unserialize(Parse("[\"http://a/\", \"bob\", \"pw\"]"));
  EXPECT_EQ("http://a/", p.GetUrl());
  EXPECT_EQ("bob", p.GetUsername());
  EXPECT_EQ("pw", p.GetPassword());
  // The array resets certificate, PKCS#11 and timeout, not headers or
  // properties.
  EXPECT_TRUE(p.GetCertificateFile().empty());
  EXPECT_FALSE(p.IsPkcs11Enabled());
  EXPECT_EQ(0u, p.GetTimeout());
  EXPECT_EQ(1u, p.GetHttpHeaders().size());
  EXPECT_EQ(1u, p.GetUserProperties().size());

  p.Unserialize(Parse("[\"http://b\"]"));
  EXPECT_EQ("http://b/", p.GetUrl());
  EXPECT_TRUE(p.GetUsername().empty());
  EXPECT_TRUE(p.GetPassword().empty());

  p.Unserialize(Parse("[\"http://c\", 12, true]"));  // items converted to text
  EXPECT_EQ("12", p.GetUsername());
  EXPECT_EQ("true", p.GetPassword());
}

TEST(WebServiceParameters, RefusesMalformedJson)
{
  struct Case
  {
    const char* json;
    const char* details;  // null: none
  };
  const Case cases[] = {
      {"[\"http://a\", \"user\"]", "The HTTP password is not provided"},
      {"[\"http://a\", \"\", \"pw\"]", nullptr},
      {"[]", nullptr},
      {"[\"http://a\", \"u\", \"p\", \"x\"]", nullptr},
      {"[[\"http://a\"]]", nullptr},
      {"[\"http://a\", {}, \"p\"]", nullptr},
      {"\"http://a\"", nullptr},
      {"{}", "Empty URL"},
      {"{\"Url\": 3}", nullptr},
      {"{\"Url\": \"http://a\", \"Username\": 7}", nullptr},
      {"{\"Url\": \"http://a\", \"Pkcs11\": \"true\"}", nullptr},
      {"{\"Url\": \"http://a\", \"HttpHeaders\": []}", nullptr},
      {"{\"Url\": \"http://a\", \"HttpHeaders\": {\"A\": 1}}", nullptr},
      {"{\"Url\": \"http://a\", \"Rate\": 2.5}",
       "User-defined properties associated with a Web service must be strings: Rate"},
      {"{\"Url\": \"http://a\", \"Nothing\": null}",
       "User-defined properties associated with a Web service must be strings: Nothing"},
      {"{\"Url\": \"http://a\", \"Big\": -3000000000}", nullptr},
      {"{\"Url\": \"http://a\", \"Timeout\": -1}",
       "Unsigned integer value expected in field: Timeout"},
      {"{\"Url\": \"http://a\", \"Timeout\": 4294967296}", nullptr},
      {"{\"Url\": \"http://a\", \"Timeout\": 30.0}", "Integer value expected in field: Timeout"},
      {"{\"Url\": \"http://a\", \"Timeout\": \"30\"}", "Integer value expected in field: Timeout"},
  };
  for (const Case& c : cases)
  {
    Morvane::LogCapture log;
    const Json::Value json = Parse(c.json);
    Morvane::MorvaneException e = CatchMorvane([&] { WebServiceParameters p(json); });
    EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, e.GetErrorCode()) << c.json;
    EXPECT_EQ(std::string(c.details == nullptr ? "" : c.details), e.GetDetails()) << c.json;
  }
}

TEST(WebServiceParameters, UnserializesTheObjectForm)
{
  WebServiceParameters p(Parse(
      "{\"Url\": \"\", \"URL\": \"http://fallback\", \"Username\": \"u\", \"Password\": \"p\","
      " \"CertificateFile\": \"c.pem\", \"CertificateKeyFile\": \"k.pem\","
      " \"CertificateKeyPassword\": \"kp\", \"Pkcs11\": true, \"Timeout\": 10,"
      " \"HttpHeaders\": {\"X-A\": \"1\"}, \"Count\": 3, \"On\": true, \"Off\": false,"
      " \"Name\": \"text\"}"));
  EXPECT_EQ("http://fallback/", p.GetUrl());
  EXPECT_EQ("u", p.GetUsername());
  EXPECT_EQ("p", p.GetPassword());
  EXPECT_EQ("c.pem", p.GetCertificateFile());
  EXPECT_EQ("k.pem", p.GetCertificateKeyFile());
  EXPECT_EQ("kp", p.GetCertificateKeyPassword());
  EXPECT_TRUE(p.IsPkcs11Enabled());
  EXPECT_EQ(10u, p.GetTimeout());
  EXPECT_EQ((std::map<std::string, std::string>{{"X-A", "1"}}), p.GetHttpHeaders());
  EXPECT_EQ((std::map<std::string, std::string>{
                {"Count", "3"}, {"Name", "text"}, {"Off", "0"}, {"On", "1"}}),
            p.GetUserProperties());

  // An object replaces what the previous one set.
  p.Unserialize(Parse("{\"Url\": \"http://b\"}"));
  EXPECT_TRUE(p.GetUsername().empty());
  EXPECT_TRUE(p.GetCertificateFile().empty());
  EXPECT_FALSE(p.IsPkcs11Enabled());
  EXPECT_EQ(0u, p.GetTimeout());
  EXPECT_TRUE(p.GetHttpHeaders().empty());
  EXPECT_TRUE(p.GetUserProperties().empty());
  EXPECT_FALSE(p.IsAdvancedFormatNeeded());
}

TEST(WebServiceParameters, SerializesInTheShortestFormAndReadsBack)
{
  WebServiceParameters simple;
  simple.SetUrl("http://a");
  simple.SetCredentials("bob", "pw");
  Json::Value value;
  simple.Serialize(value, false, true);
  EXPECT_EQ("[\"http://a/\",\"bob\",\"pw\"]", Write(value));
  simple.Serialize(value, false, false);
  EXPECT_EQ("[\"http://a/\",\"bob\",\"\"]", Write(value));
  simple.Serialize(value, true, true);
  EXPECT_EQ(
      "{\"HttpHeaders\":{},\"Password\":\"pw\",\"Pkcs11\":false,\"Timeout\":0,\"Url\":\"http://"
      "a/\",\"Username\":\"bob\"}",
      Write(value));

  const WebServiceParameters full = MakeFull();
  ASSERT_TRUE(full.IsAdvancedFormatNeeded());
  full.Serialize(value, false, true);
  WebServiceParameters back(value);
  EXPECT_EQ(full.GetUrl(), back.GetUrl());
  EXPECT_EQ("s3cret", back.GetPassword());
  EXPECT_EQ("keypass", back.GetCertificateKeyPassword());
  EXPECT_EQ(full.GetCertificateKeyFile(), back.GetCertificateKeyFile());
  EXPECT_EQ(full.GetHttpHeaders(), back.GetHttpHeaders());
  EXPECT_EQ(full.GetUserProperties(), back.GetUserProperties());
  EXPECT_EQ(30u, back.GetTimeout());
  EXPECT_TRUE(back.IsPkcs11Enabled());
}

// Every timeout that Serialize writes, stored as JSON text, reads back.
TEST(WebServiceParameters, TimeoutsOfTheWholeRangeReadBack)
{
  for (uint32_t timeout : {1u, 2147483647u, 2147483648u, 3000000000u, 4294967295u})
  {
    WebServiceParameters p;
    p.SetTimeout(timeout);
    Json::Value value;
    p.Serialize(value, false, true);
    const std::string stored = Write(value);
    const WebServiceParameters back(Parse(stored));
    EXPECT_EQ(timeout, back.GetTimeout()) << stored;
  }
}

TEST(WebServiceParameters, NoPasswordOutsideThePersistedForm)
{
  const WebServiceParameters full = MakeFull();

  Json::Value value;
  full.Serialize(value, false, false);
  EXPECT_FALSE(value.isMember("Password"));
  EXPECT_FALSE(value.isMember("CertificateKeyPassword"));
  EXPECT_EQ("https://pacs.example:8443/dicom-web/", value["Url"].asString());
  EXPECT_EQ("alice", value["Username"].asString());

  Json::Value pub;
  full.FormatPublic(pub);
  EXPECT_EQ(
      "{\"CertificateFile\":\"/etc/cert.pem\",\"CertificateKeyFile\":null,"
      "\"CertificateKeyPassword\":null,\"HttpHeaders\":[\"Authorization-Token\"],"
      "\"Password\":null,\"Pkcs11\":true,\"Retries\":\"3\",\"Timeout\":30,"
      "\"Url\":\"https://pacs.example:8443/dicom-web/\",\"Username\":null}",
      Write(pub));

  for (const Json::Value* form : {&value, &pub})
  {
    const std::string text = Write(*form);
    for (const char* secret : {"s3cret", "keypass", "secret@"})
    {
      EXPECT_EQ(std::string::npos, text.find(secret)) << text;
    }
  }

  WebServiceParameters bare;
  bare.FormatPublic(pub);
  EXPECT_EQ(
      "{\"HttpHeaders\":[],\"Pkcs11\":false,\"Timeout\":0,\"Url\":\"http://localhost:8042/\"}",
      Write(pub));
}

TEST(WebServiceParameters, CheckClientCertificate)
{
  WebServiceParameters p;
  p.CheckClientCertificate();  // nothing to check

  Morvane::TemporaryFile certificate;
  certificate.Write("cert");
  p.SetClientCertificate(certificate.GetPath(), "", "pw");
  p.CheckClientCertificate();

  Morvane::LogCapture log;
  p.SetClientCertificate(certificate.GetPath(), "/nonexistent/key.pem", "pw");
  Morvane::MorvaneException e = CatchMorvane([&] { p.CheckClientCertificate(); });
  EXPECT_EQ(Morvane::ErrorCode_InexistentFile, e.GetErrorCode());
  EXPECT_EQ(std::string("Cannot open key file: /nonexistent/key.pem"), e.GetDetails());

  p.SetClientCertificate("/nonexistent/cert.pem", "/nonexistent/key.pem", "pw");
  e = CatchMorvane([&] { p.CheckClientCertificate(); });
  EXPECT_EQ(std::string("Cannot open certificate file: /nonexistent/cert.pem"), e.GetDetails());
}
