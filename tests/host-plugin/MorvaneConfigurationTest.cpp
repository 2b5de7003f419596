/*
 * Checks how MorvaneConfiguration loads JSON and reads typed options from it. The default
 * constructor asks the host for the text, passing false starts empty without asking, and a JSON
 * value with a path builds a section directly. GetSection extends that dotted path, and error
 * lines name an option by it. The tests keep two outcomes apart: an absent option yields false or
 * the caller's default, while a present one of the wrong type is logged and throws BadFileFormat.
 */
#include "host-plugin/MorvaneConfiguration.h"

#include "tests/host-plugin/HostTest.h"

#include <functional>

using namespace MorvanePlugins;
using namespace MorvanePluginsTests;
using Morvane::ErrorCode;

namespace
{
Json::Value Parse(const std::string& text)
{
  Json::Value value;
  // EXPECT is used since a fatal assertion cannot stand in a function that returns a value; bad
  // text marks the test as failed but the run goes on.
  EXPECT_TRUE(ReadJson(value, text)) << text;
  return value;
}

// Adds nothing to HostTest; TEST_F takes the suite name from the fixture class, so the type gives
// these tests their own.
class MorvaneConfigurationTest : public HostTest
{
};

TEST_F(MorvaneConfigurationTest, LoadsTheWholeConfigurationAndGivesTheTextBack)
{
  host_.Answer(_MorvanePluginService_LoadConfiguration, 0,
               "{ \"HttpPort\" : 8043, // a comment\n \"WholeSlideImaging\" : {} }");
  MorvaneConfiguration configuration;

  // 8043 differs from the default 8042, so this check passes only if the text, with its comment,
  // was really parsed.
  EXPECT_EQ(8043u, configuration.GetUnsignedIntegerValue("HttpPort", 8042));
  EXPECT_TRUE(configuration.IsSection("WholeSlideImaging"));
  EXPECT_FALSE(configuration.IsSection("HttpPort"));
  EXPECT_EQ("null", host_.GetCalls().back()["argument"]);
  // The configuration is still alive here, so the text is freed once it is parsed rather than
  // kept.
  EXPECT_EQ(0u, host_.GetOutstandingCount());
}

TEST_F(MorvaneConfigurationTest, NotLoadingAsksNothing)
{
  MorvaneConfiguration configuration(false);
  std::string s;
  EXPECT_FALSE(configuration.LookupStringValue(s, "HttpPort"));
  EXPECT_TRUE(host_.GetCalls().empty());
}

TEST_F(MorvaneConfigurationTest, LoadingFailuresAreLoggedAndTheTextIsAlwaysGivenBack)
{
  struct Case
  {
    MorvanePluginErrorCode code;
    const char* text;  // null: the host gives none
    ErrorCode expected;
    const char* lastLine;
  };
  // The third row fails yet hands out a text, which must still be freed. "[1, 2]" is valid JSON
  // but no object, and "{" does not parse, the only row raising BadFileFormat.
  const Case cases[] = {
      {0, nullptr, Morvane::ErrorCode_InternalError, "Cannot access the Morvane configuration"},
      {-1, nullptr, Morvane::ErrorCode_InternalError, "Cannot access the Morvane configuration"},
      {-1, "{}", Morvane::ErrorCode_InternalError, "Cannot access the Morvane configuration"},
      {0, "[1, 2]", Morvane::ErrorCode_InternalError, "Unable to read the Morvane configuration"},
      {0, "{", Morvane::ErrorCode_BadFileFormat, "Cannot convert some memory buffer to JSON"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
    host_.ClearCalls();
    if (c.text == nullptr)
    {
      host_.Answer(_MorvanePluginService_LoadConfiguration, c.code);
    }
    else
    {
      host_.Answer(_MorvanePluginService_LoadConfiguration, c.code, c.text);
    }

    EXPECT_EQ(c.expected, CodeOf([] { MorvaneConfiguration configuration; }));
    ASSERT_FALSE(host_.GetErrorLines().empty());
    // Only the last line is compared, so a row may log details before it.
    EXPECT_EQ(c.lastLine, host_.GetErrorLines().back());
    EXPECT_EQ(0u, host_.GetOutstandingCount());
  }
}

TEST_F(MorvaneConfigurationTest, SectionsAreNamedByTheirDottedPath)
{
  // The root has an empty path, which adds no leading dot: its option is "C", while the same name
  // below A and B is "A.B.C".
  const MorvaneConfiguration root(
      Parse("{ \"A\" : { \"B\" : { \"C\" : 1 }, \"N\" : 2 }, \"WholeSlideImaging\" : 3 }"), "");

  MorvaneConfiguration a(false), b(false), absent(false);
  root.GetSection(a, "A");
  a.GetSection(b, "B");
  EXPECT_EQ("A.B.C", b.GetPath("C"));
  EXPECT_EQ("C", root.GetPath("C"));

  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CodeOf([&] { root.GetSection(absent, "WholeSlideImaging"); }));
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, CodeOf([&] { a.GetSection(absent, "N"); }));
  EXPECT_EQ((std::vector<std::string>{
                "The configuration section \"WholeSlideImaging\" is not an associative array as "
                "expected",
                "The configuration section \"A.N\" is not an associative array as expected"}),
            host_.GetErrorLines());

  // An absent section is empty: lookups fail, getters give their defaults.
  root.GetSection(absent, "Missing");
  // The absent section still receives its path, so later messages can name it.
  EXPECT_EQ("Missing.x", absent.GetPath("x"));
  // Starts as true to show that a failed lookup leaves the output untouched.
  bool flag = true;
  EXPECT_FALSE(absent.LookupBooleanValue(flag, "EnableIIIF"));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(absent.GetBooleanValue("EnableIIIF", true));
  EXPECT_EQ("d", absent.GetStringValue("MorvanePublicURL", "d"));
  EXPECT_EQ(8042u, absent.GetUnsignedIntegerValue("HttpPort", 8042));
  EXPECT_EQ(-3, absent.GetIntegerValue("x", -3));
  EXPECT_EQ(0.5f, absent.GetFloatValue("x", 0.5f));
}

TEST_F(MorvaneConfigurationTest, LookupsAcceptTheirTypesAndNameTheOptionOfTheWrongOnes)
{
  struct Case
  {
    const char* value;  // JSON text of A.B.K
    // Returns text for whichever type is read, so that one table can cover five lookups;
    // exceptions pass through to CodeOf.
    std::function<std::string(const MorvaneConfiguration&)> lookup;
    const char* expected;  // the value read, or the message words
  };
  const auto str = [](const MorvaneConfiguration& c)
  {
    std::string v;
    return c.LookupStringValue(v, "K") ? v : "absent";
  };
  const auto integer = [](const MorvaneConfiguration& c)
  {
    // Has no initial value, so it may be read only after the lookup returned true.
    int v;
    return c.LookupIntegerValue(v, "K") ? std::to_string(v) : "absent";
  };
  const auto unsignedInteger = [](const MorvaneConfiguration& c)
  {
    unsigned int v;
    return c.LookupUnsignedIntegerValue(v, "K") ? std::to_string(v) : "absent";
  };
  const auto boolean = [](const MorvaneConfiguration& c)
  {
    bool v;
    return c.LookupBooleanValue(v, "K") ? (v ? "true" : "false") : "absent";
  };
  const auto real = [](const MorvaneConfiguration& c)
  {
    float v;
    return c.LookupFloatValue(v, "K") ? std::to_string(v) : "absent";
  };
  // The limits follow 32-bit types: 3000000000 is above the int maximum 2147483647, 4294967295 is
  // the largest unsigned value and 4294967296 one too many. A negative number gets its own message
  // from the unsigned lookup. Numbers do not pass as Booleans, but an integer passes as a float,
  // printed with six decimals by std::to_string.
  const Case cases[] = {
      {"\"text\"", str, "text"},
      {"1", str, "is not a string as expected"},
      {"null", str, "is not a string as expected"},
      {"8042", integer, "8042"},
      {"-12", integer, "-12"},
      {"\"8042\"", integer, "is not an integer as expected"},
      {"1.5", integer, "is not an integer as expected"},
      {"3000000000", integer, "is not an integer as expected"},
      {"7", unsignedInteger, "7"},
      {"4294967295", unsignedInteger, "4294967295"},
      {"-1", unsignedInteger, "is not a positive integer as expected"},
      {"true", unsignedInteger, "is not an integer as expected"},
      {"4294967296", unsignedInteger, "is not an integer as expected"},
      {"false", boolean, "false"},
      {"\"true\"", boolean, "is not a Boolean as expected"},
      {"1", boolean, "is not a Boolean as expected"},
      {"2", real, "2.000000"},
      {"-2.5", real, "-2.500000"},
      {"\"2.5\"", real, "is not an integer as expected"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.value);
    host_.ClearCalls();
    const MorvaneConfiguration section(Parse(std::string("{ \"K\" : ") + c.value + "}"), "A.B");
    const MorvaneConfiguration empty(Json::Value(Json::objectValue), "A.B");
    EXPECT_EQ("absent", c.lookup(empty));

    std::string got;
    const ErrorCode code = CodeOf([&] { got = c.lookup(section); });
    // The expected column holds a value or a message, so a row that succeeds or throws against its
    // intent fails on the text comparison.
    if (code == Morvane::ErrorCode_Success)
    {
      EXPECT_EQ(c.expected, got);
      EXPECT_TRUE(host_.GetErrorLines().empty());
    }
    else
    {
      EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, code);
      EXPECT_EQ(
          std::vector<std::string>{std::string("The configuration option \"A.B.K\" ") + c.expected},
          host_.GetErrorLines());
    }
  }
}

TEST_F(MorvaneConfigurationTest, GettersThrowAsTheirLookups)
{
  const MorvaneConfiguration section(Parse("{ \"Port\" : -1, \"Flag\" : 1 }"), "");
  // The default covers only absence: Port is present as -1, so the getter throws instead of giving
  // 8042.
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CodeOf([&] { section.GetUnsignedIntegerValue("Port", 8042); }));
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CodeOf([&] { section.GetBooleanValue("Flag", false); }));
  EXPECT_EQ(-1, section.GetIntegerValue("Port", 0));
}

TEST_F(MorvaneConfigurationTest, ListsAndSetsOfStrings)
{
  const MorvaneConfiguration section(
      Parse("{ \"One\" : \"a\", \"Empty\" : [], \"Many\" : [\"b\", \"a\", \"b\"], "
            "\"Mixed\" : [\"x\", 1, \"y\"], \"Number\" : 5 }"),
      "S");

  std::list<std::string> list = {"stale"};
  EXPECT_FALSE(section.LookupListOfStrings(list, "Absent", true));
  EXPECT_TRUE(list.empty()) << "emptied even when absent";

  // With true a lone string counts as a list of one; with false the same option throws.
  EXPECT_TRUE(section.LookupListOfStrings(list, "One", true));
  EXPECT_EQ(std::list<std::string>{"a"}, list);
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CodeOf([&] { section.LookupListOfStrings(list, "One", false); }));

  EXPECT_TRUE(section.LookupListOfStrings(list, "Empty", false));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(section.LookupListOfStrings(list, "Many", false));
  EXPECT_EQ((std::list<std::string>{"b", "a", "b"}), list);

  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CodeOf([&] { section.LookupListOfStrings(list, "Mixed", false); }));
  // Elements are appended as they are checked: "x" is in before the number 1 throws, and "y" is
  // never reached.
  EXPECT_EQ(std::list<std::string>{"x"}, list);

  std::set<std::string> set = {"kept"};
  EXPECT_FALSE(section.LookupSetOfStrings(set, "Absent", false));
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CodeOf([&] { section.LookupSetOfStrings(set, "Mixed", false); }));
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CodeOf([&] { section.LookupSetOfStrings(set, "Number", true); }));
  // Unlike the list, the set is written only on success, so it survives an absent option and two
  // failures.
  EXPECT_EQ(std::set<std::string>{"kept"}, set);
  EXPECT_TRUE(section.LookupSetOfStrings(set, "Many", false));
  EXPECT_EQ((std::set<std::string>{"a", "b"}), set);

  const std::vector<std::string> lines = host_.GetErrorLines();
  // The four lines are One, Mixed twice and Number; absent options log nothing.
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("The configuration option \"S.One\" is not a list of strings as expected", lines[0]);
  EXPECT_EQ("The configuration option \"S.Number\" is not a list of strings as expected", lines[3]);
}

TEST_F(MorvaneConfigurationTest, Dictionaries)
{
  const MorvaneConfiguration section(
      Parse("{ \"Good\" : { \"b\" : \"2\", \"a\" : \"1\" }, \"List\" : [], "
            "\"Bad\" : { \"a\" : \"1\", \"b\" : 2, \"c\" : \"3\" } }"),
      "S");

  std::map<std::string, std::string> dictionary = {{"stale", "x"}};
  section.GetDictionary(dictionary, "Absent");
  EXPECT_TRUE(dictionary.empty());

  section.GetDictionary(dictionary, "Good");
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}), dictionary);

  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CodeOf([&] { section.GetDictionary(dictionary, "List"); }));
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CodeOf([&] { section.GetDictionary(dictionary, "Bad"); }));
  // Members are visited in key order, so "a" is stored before "b" throws, and "c" is not reached.
  // A caller that catches the exception holds a partial dictionary.
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}}), dictionary);

  EXPECT_EQ(
      (std::vector<std::string>{
          "The configuration option \"S.List\" is not an object as expected",
          "The configuration option \"S.Bad\" is not a dictionary mapping strings to strings"}),
      host_.GetErrorLines());
}
}  // namespace
