/*
 * Turns JSON text into settings and compares the getters with what was written. A
 * default-constructed object shows the fallbacks, FromText shows explicit values, and a table of
 * bad texts shows the errors. Those separate text that cannot serve as a configuration at all
 * (BadJson) from a key with an unacceptable value (BadFileFormat).
 */
#include "standin/StandinConfiguration.h"

#include "framework/core/MorvaneException.h"

#include <gtest/gtest.h>

using MorvaneStandin::StandinConfiguration;

namespace
{
TEST(StandinConfiguration, KeysAndTheirDefaults)
{
  const StandinConfiguration defaults;
  EXPECT_EQ(8042, defaults.GetHttpPort());
  EXPECT_EQ("127.0.0.1", defaults.GetHttpBindAddress());
  EXPECT_GE(defaults.GetHttpThreads(), 8u);
  EXPECT_TRUE(defaults.GetPlugins().empty());
  EXPECT_TRUE(defaults.GetDicomFolders().empty());

  // Explicit values are kept as given: port 0 is accepted, and 3 threads stay 3 although the
  // default is at least 8. A DicomFolder written as a plain string reads back as a list of one.
  const StandinConfiguration single = StandinConfiguration::FromText(
      "{ \"HttpPort\" : 0, \"HttpBindAddress\" : \"0.0.0.0\", \"HttpThreads\" : 3,"
      "  \"Plugins\" : [ \"a.so\", \"b.so\" ], \"DicomFolder\" : \"/data\", \"JQuery\" : \"/j.js\" "
      "}");
  EXPECT_EQ(0, single.GetHttpPort());
  EXPECT_EQ("0.0.0.0", single.GetHttpBindAddress());
  EXPECT_EQ(3u, single.GetHttpThreads());
  EXPECT_EQ((std::vector<std::string>{"a.so", "b.so"}), single.GetPlugins());
  EXPECT_EQ(std::vector<std::string>{"/data"}, single.GetDicomFolders());
  EXPECT_EQ("/j.js", single.GetJQueryPath());

  const StandinConfiguration list =
      StandinConfiguration::FromText("{ \"DicomFolder\" : [ \"/a\", \"/b\" ] }");
  EXPECT_EQ((std::vector<std::string>{"/a", "/b"}), list.GetDicomFolders());
}

TEST(StandinConfiguration, KeysOfTheWrongTypeAreRefused)
{
  struct Case
  {
    const char* text;
    Morvane::ErrorCode code;
  };
  // Ports end at 65535, so -1 and 65536 sit just outside the range. An empty array parses as JSON
  // but is not an object, and gets the same code as truncated text.
  const Case cases[] = {{"{ \"HttpPort\" : \"8042\" }", Morvane::ErrorCode_BadFileFormat},
                        {"{ \"HttpPort\" : -1 }", Morvane::ErrorCode_BadFileFormat},
                        {"{ \"HttpPort\" : 65536 }", Morvane::ErrorCode_BadFileFormat},
                        {"{ \"HttpThreads\" : 0 }", Morvane::ErrorCode_BadFileFormat},
                        {"{ \"HttpBindAddress\" : 1 }", Morvane::ErrorCode_BadFileFormat},
                        {"{ \"Plugins\" : \"a.so\" }", Morvane::ErrorCode_BadFileFormat},
                        {"{ \"Plugins\" : [ 1 ] }", Morvane::ErrorCode_BadFileFormat},
                        {"{ \"DicomFolder\" : { } }", Morvane::ErrorCode_BadFileFormat},
                        {"[ ]", Morvane::ErrorCode_BadJson},
                        {"{ \"HttpPort\" : ", Morvane::ErrorCode_BadJson}};
  for (const Case& c : cases)
  {
    try
    {
      StandinConfiguration::FromText(c.text);
      ADD_FAILURE() << c.text;
    }
    catch (Morvane::MorvaneException& e)
    {
      EXPECT_EQ(c.code, e.GetErrorCode()) << c.text;
    }
  }
}
}  // namespace
