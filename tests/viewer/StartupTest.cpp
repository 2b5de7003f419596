/*
 * Starts the plugin under many configurations and host versions and compares what it asks of the
 * host, and what it then serves, with the expected result. The Startup tests go through
 * PluginHarness, which records the calls, while the EntryPoints tests look at the library file
 * itself and at a host that loads it without the harness. A harness refuses to start while the
 * library is open, so each one is local to a test or to one pass of a loop and is gone before the
 * next is made. The route lists and the expected explorer script are shared between the tests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

#include "framework/core/SystemToolbox.h"
#include "tests/viewer/PluginHarness.h"
#include "tests/viewer/ViewerTestSupport.h"

namespace ViewerTests
{
namespace
{
// The lists are compared as whole vectors with the patterns the plugin registers, so both the
// order and the exact spelling count.
const std::vector<std::string> BASE_ROUTES = {
    "/wsi/app/(ol.css)",          "/wsi/app/(ol.js)",
    "/wsi/app/(viewer.html)",     "/wsi/app/(viewer.js)",
    "/wsi/pyramids/([0-9a-f-]+)", "/wsi/tiles/([0-9a-f-]+)/([0-9-]+)/([0-9-]+)/([0-9-]+)",
};

// Registered after the base routes, and only while IIIF is enabled. The doubled backslashes are
// C++ escapes: the pattern itself holds one before each dot.
const std::vector<std::string> IIIF_ROUTES = {
    "/wsi/iiif/tiles/([0-9a-f-]+)/info.json",
    "/wsi/iiif/tiles/([0-9a-f-]+)/([0-9a-z,:]+)/([0-9a-z,!:]+)/([0-9,!]+)/([a-z]+)\\.([a-z]+)",
    "/wsi/iiif/series/([0-9a-f-]+)/manifest.json",
    "/wsi/iiif/frames/([0-9a-f-]+)/([0-9]+)/info.json",
    "/wsi/iiif/frames/([0-9a-f-]+)/([0-9]+)/full/max/0/default.jpg",
};

// Each of these two pages needs its own option and IIIF as well: with EnableIIIF false, neither is
// registered even when its option is true.
const char* const MIRADOR_ROUTE = "/wsi/app/(mirador.html)";
const char* const OPENSEADRAGON_ROUTE = "/wsi/app/(openseadragon.html)";

// The explorer script as the host should receive it.
std::string GetExpectedExplorerScript(bool iiif, bool mirador, bool openSeadragon)
{
  std::string script = ReadFile(MORVANE_VIEWER_RESOURCES "/explorer.js");
  const std::pair<std::string, bool> variables[] = {{"${ENABLE_IIIF}", iiif},
                                                    {"${SERVE_MIRADOR}", mirador},
                                                    {"${SERVE_OPEN_SEADRAGON}", openSeadragon}};
  for (const auto& variable : variables)
  {
    // A placeholder missing from the resource is an error here, because the replacement would
    // otherwise do nothing and the expectation would no longer depend on the option.
    const size_t found = script.find(variable.first);
    if (found == std::string::npos)
    {
      throw std::runtime_error("the explorer script lacks " + variable.first);
    }
    // Replaces each occurrence. The search resumes at the place just replaced, which is enough to
    // move on because neither "true" nor "false" can begin a placeholder.
    for (size_t at = found; at != std::string::npos; at = script.find(variable.first, at))
    {
      script.replace(at, variable.first.size(), variable.second ? "true" : "false");
    }
  }
  return script;
}

// The calls in the form "service[/property]: text".
std::vector<std::string> DescribeCalls(const std::vector<ServiceCall>& calls)
{
  std::vector<std::string> result;
  for (const ServiceCall& call : calls)
  {
    std::string text = std::to_string(call.service);
    if (call.service == _MorvanePluginService_SetPluginInfo)
    {
      text += "/" + std::to_string(call.property);
    }
    // The explorer property holds a whole script, so only its number is shown, as in "7/3"; tests
    // compare the script separately through GetProperty. A call without text likewise ends after
    // its number.
    if (!call.text.empty() && call.property != MorvanePluginProperty_MorvaneExplorer)
    {
      text += ": " + call.text;
    }
    result.push_back(text);
  }
  return result;
}

TEST(Startup, CallsTheHostInTheOrderOfTheStartUp)
{
  // Both viewers are switched on so that the optional routes appear in the sequence too.
  PluginHarness plugin(
      ParseJson(R"({"WholeSlideImaging": {"ServeMirador": true, "ServeOpenSeadragon": true}})"));
  ASSERT_EQ(0, plugin.GetInitializeResult());

  // The full sequence is compared, so an added, missing or moved call fails the test. The thread
  // count is taken from the machine that runs the test, since the message names it.
  std::vector<std::string> expected = {
      "2: The whole-slide imaging plugin will use at most " +
          std::to_string(Morvane::SystemToolbox::GetHardwareConcurrency()) +
          " threads to transcode the tiles",
      "7/1: Provides a Web viewer of whole-slide microscopic images within Morvane.",
      "1003",
  };
  for (const std::string& route : BASE_ROUTES)
  {
    expected.push_back("1004: " + route);
  }
  // This call separates the base routes from the IIIF ones, so it is missing from neither list but
  // has its own place in the order.
  expected.push_back("13");
  for (const std::string& route : IIIF_ROUTES)
  {
    expected.push_back("1004: " + route);
  }
  expected.push_back("2: Support of IIIF is enabled in the whole-slide imaging plugin");
  expected.push_back(std::string("1004: ") + MIRADOR_ROUTE);
  expected.push_back(std::string("1004: ") + OPENSEADRAGON_ROUTE);
  expected.push_back("7/3");
  EXPECT_EQ(expected, DescribeCalls(plugin.GetCalls()));

  EXPECT_EQ(GetExpectedExplorerScript(true, true, true),
            plugin.GetProperty(MorvanePluginProperty_MorvaneExplorer));
  EXPECT_EQ("wsi", plugin.CallTextEntryPoint("MorvanePluginGetName"));
  EXPECT_EQ("mainline", plugin.CallTextEntryPoint("MorvanePluginGetVersion"));
}

// One host version and how the plugin should take it: result is the return value of
// MorvanePluginInitialize, 0 when it starts and -1 when it refuses.
struct VersionCase
{
  std::string version;
  int32_t result;
  bool logged;  // refused with the logged message
};

TEST(Startup, ChecksTheVersionOfTheHost)
{
  // Three outcomes are covered. Version 1.1.0 and the later ones start, as does the exact word
  // "mainline", whose case matters. The 1.0.x versions are refused without a log line. Version
  // 0.9.9 and texts that are not three plain numbers, such as "1.12" or "1.-1.0", are refused with
  // one. The last entry, over 600 characters long, checks that the message carries the version
  // uncut.
  const VersionCase cases[] = {
      {"mainline", 0, false},
      {"1.12.4", 0, false},
      {"1.1.0", 0, false},
      {"2.0.0", 0, false},
      {"1.0.5", -1, false},
      {"1.0.0", -1, false},
      {"0.9.9", -1, true},
      {"1.12", -1, true},
      {"2.0", -1, true},
      {"1.-1.0", -1, true},
      {"", -1, true},
      {"Mainline", -1, true},
      {"0.9.9-" + std::string(600, 'x'), -1, true},
  };

  for (const VersionCase& c : cases)
  {
    SCOPED_TRACE("host version \"" + c.version + "\"");
    PluginHarness plugin(Json::Value(Json::objectValue), c.version);
    EXPECT_EQ(c.result, plugin.GetInitializeResult());
    if (c.result == 0)
    {
      EXPECT_TRUE(plugin.GetTexts(_MorvanePluginService_LogError).empty());
      // The default configuration enables IIIF but neither viewer page, which makes 6 + 5 = 11
      // routes.
      EXPECT_EQ(BASE_ROUTES.size() + IIIF_ROUTES.size(),
                plugin.GetTexts(_MorvanePluginService_RegisterRestHandler).size());
      continue;
    }

    // A refused plugin has asked nothing of the host but the one error line.
    std::vector<std::string> expected;
    // For a silent refusal the list stays empty, so the comparison below then fails on any
    // recorded call at all.
    if (c.logged)
    {
      expected.push_back("3: Your version of Morvane (" + c.version +
                         ") must be above 1.0.0 to run this plugin");
    }
    EXPECT_EQ(expected, DescribeCalls(plugin.GetCalls()));
    // Finalising must also work on a plugin that never started. The harness's destructor does not
    // repeat the call.
    EXPECT_NO_THROW(plugin.Finalize());
  }
}

// One configuration with the effects expected of it. The two flags tell whether a page is really
// served, which can differ from what the configuration asks for when IIIF is disabled.
struct ConfigurationCase
{
  const char* configuration;
  const char* iiifBase;  // null: IIIF disabled
  bool mirador;
  bool openSeadragon;
  std::vector<int> scaleFactors;  // of "levels-1-2-3-4-x"
};

TEST(Startup, ReadsTheConfiguration)
{
  // The public URL wins over the port, and gives the same base with or without a final slash; an
  // empty one leaves a base that starts at the root. Serving either viewer limits the scale
  // factors to powers of two by default, which drops 3 from 1, 2, 3, 4. An explicit
  // ForcePowersOfTwoScaleFactors wins over that default in both directions.
  const ConfigurationCase cases[] = {
      {"{}", "http://localhost:8042/wsi/iiif/", false, false, {1, 2, 3, 4}},
      {R"({"WholeSlideImaging": {}})",
       "http://localhost:8042/wsi/iiif/",
       false,
       false,
       {1, 2, 3, 4}},
      {R"({"HttpPort": 9000})", "http://localhost:9000/wsi/iiif/", false, false, {1, 2, 3, 4}},
      {R"({"HttpPort": 9000, "WholeSlideImaging": {"MorvanePublicURL": "https://pacs.example/slides"}})",
       "https://pacs.example/slides/wsi/iiif/",
       false,
       false,
       {1, 2, 3, 4}},
      {R"({"WholeSlideImaging": {"MorvanePublicURL": "https://pacs.example/slides/"}})",
       "https://pacs.example/slides/wsi/iiif/",
       false,
       false,
       {1, 2, 3, 4}},
      {R"({"WholeSlideImaging": {"MorvanePublicURL": ""}})",
       "/wsi/iiif/",
       false,
       false,
       {1, 2, 3, 4}},
      // Disabled, none of the other keys is read: their wrong types pass unnoticed.
      {R"({"WholeSlideImaging": {"EnableIIIF": false, "ServeMirador": true, "ServeOpenSeadragon": true,
           "MorvanePublicURL": 5, "ForcePowersOfTwoScaleFactors": "yes"}})",
       nullptr,
       false,
       false,
       {}},
      {R"({"WholeSlideImaging": {"ServeOpenSeadragon": true}})",
       "http://localhost:8042/wsi/iiif/",
       false,
       true,
       {1, 2, 4}},
      {R"({"WholeSlideImaging": {"ServeOpenSeadragon": true, "ForcePowersOfTwoScaleFactors": false}})",
       "http://localhost:8042/wsi/iiif/",
       false,
       true,
       {1, 2, 3, 4}},
      {R"({"WholeSlideImaging": {"ServeMirador": true}})",
       "http://localhost:8042/wsi/iiif/",
       true,
       false,
       {1, 2, 4}},
      {R"({"WholeSlideImaging": {"ForcePowersOfTwoScaleFactors": true, "ServeMirador": false}})",
       "http://localhost:8042/wsi/iiif/",
       false,
       false,
       {1, 2, 4}},
  };

  for (const ConfigurationCase& c : cases)
  {
    SCOPED_TRACE(c.configuration);
    PluginHarness plugin(ParseJson(c.configuration));
    ASSERT_EQ(0, plugin.GetInitializeResult());
    const bool iiif = (c.iiifBase != nullptr);

    // Built in the order of registration: base, IIIF, Mirador, then OpenSeadragon.
    std::vector<std::string> routes = BASE_ROUTES;
    if (iiif)
    {
      routes.insert(routes.end(), IIIF_ROUTES.begin(), IIIF_ROUTES.end());
    }
    if (c.mirador)
    {
      routes.push_back(MIRADOR_ROUTE);
    }
    if (c.openSeadragon)
    {
      routes.push_back(OPENSEADRAGON_ROUTE);
    }
    EXPECT_EQ(routes, plugin.GetTexts(_MorvanePluginService_RegisterRestHandler));
    // The last warning is the one about IIIF; the one about the number of threads comes earlier in
    // the start-up.
    EXPECT_EQ(std::string("Support of IIIF is ") + (iiif ? "enabled" : "disabled") +
                  " in the whole-slide imaging plugin",
              plugin.GetTexts(_MorvanePluginService_LogWarning).back());
    EXPECT_EQ(GetExpectedExplorerScript(iiif, c.mirador, c.openSeadragon),
              plugin.GetProperty(MorvanePluginProperty_MorvaneExplorer));
    EXPECT_EQ(c.mirador ? 200 : 404, plugin.Get("/wsi/app/mirador.html").status);
    EXPECT_EQ(c.openSeadragon ? 200 : 404, plugin.Get("/wsi/app/openseadragon.html").status);

    const std::string series = plugin.AddSlide("levels-1-2-3-4-x");
    const MorvaneStandin::HttpAnswer answer =
        plugin.Get("/wsi/iiif/tiles/" + series + "/info.json");
    // Without IIIF no route takes this request. Leaving here also keeps the null iiifBase out of
    // the concatenation below.
    if (!iiif)
    {
      EXPECT_EQ(404, answer.status);
      continue;
    }
    ASSERT_EQ(200, answer.status);
    const Json::Value info = ParseJson(answer.body);
    // The parentheses build a std::string first; without them two character pointers would be
    // added, which does not compile.
    EXPECT_EQ(c.iiifBase + ("tiles/" + series), info["id"].asString());
    std::vector<int> factors;
    for (const Json::Value& factor : info["tiles"][0]["scaleFactors"])
    {
      factors.push_back(factor.asInt());
    }
    EXPECT_EQ(c.scaleFactors, factors);
  }
}

// A start-up that stops on a configuration it cannot read reports it by its result, and a
// shutdown after it throws nothing.
TEST(Startup, ReportsAConfigurationItCannotRead)
{
  // The first case has a section that is no object; the others give one key a wrong type. IIIF
  // stays enabled by default in the last four, as their keys are not read otherwise.
  const char* const cases[] = {
      R"({"WholeSlideImaging": 3})",
      R"({"WholeSlideImaging": {"EnableIIIF": "yes"}})",
      R"({"WholeSlideImaging": {"MorvanePublicURL": 5}})",
      R"({"WholeSlideImaging": {"ServeMirador": "no"}})",
      R"({"WholeSlideImaging": {"ServeOpenSeadragon": 1}})",
      R"({"WholeSlideImaging": {"ForcePowersOfTwoScaleFactors": 1}})",
  };

  for (const char* configuration : cases)
  {
    SCOPED_TRACE(configuration);
    PluginHarness plugin(ParseJson(configuration));
    EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, plugin.GetInitializeResult());
    // The explorer script is set last in a start-up, so an empty value shows that it stopped
    // before that point.
    EXPECT_EQ("", plugin.GetProperty(MorvanePluginProperty_MorvaneExplorer));
    EXPECT_NO_THROW(plugin.Finalize());
  }
}

// Lists the dynamic symbols that the library defines by running nm and keeping the third field of
// each output line; lines with fewer than three fields are skipped. The smart pointer closes the
// pipe on every way out, exceptions included. A null pipe means that no process could be started;
// if nm itself is missing or fails, the result is merely empty or short.
std::set<std::string> ReadExportedSymbols(const std::string& library)
{
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen(("nm -D --defined-only '" + library + "'").c_str(), "r"), pclose);
  if (!pipe)
  {
    throw std::runtime_error("cannot run nm");
  }
  std::set<std::string> symbols;
  char line[4096];
  while (fgets(line, sizeof(line), pipe.get()) != nullptr)
  {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name)
    {
      symbols.insert(name);
    }
  }
  return symbols;
}

TEST(EntryPoints, AreTheOnlySymbolsTheLibraryExports)
{
  // Comparing whole sets catches both a missing entry point and a symbol that leaks out of the
  // library.
  EXPECT_EQ((std::set<std::string>{"MorvanePluginFinalize", "MorvanePluginGetName",
                                   "MorvanePluginGetVersion", "MorvanePluginInitialize"}),
            ReadExportedSymbols(MORVANE_WSI_PLUGIN));
}

// Loaded by the host itself: the host closes the library when it goes, and a new host can load
// it afresh.
TEST(EntryPoints, LoadIntoTheHostAndUnloadWithIt)
{
  // The second round shows that the unloading in the first left nothing that prevents another
  // load.
  for (int round = 0; round < 2; round++)
  {
    SCOPED_TRACE("round " + std::to_string(round));
    // Without this check, a library left open earlier would make the later checks on loading
    // meaningless.
    ASSERT_FALSE(IsPluginLibraryLoaded());
    {
      MorvaneStandin::Host host(ParseJson(R"({"WholeSlideImaging": {"ServeMirador": true}})"));
      EXPECT_EQ("wsi", host.LoadPlugin(MORVANE_WSI_PLUGIN));
      EXPECT_TRUE(IsPluginLibraryLoaded());

      std::string description;
      EXPECT_TRUE(host.LookupPluginDescription(description, "wsi"));
      EXPECT_EQ("Provides a Web viewer of whole-slide microscopic images within Morvane.",
                description);
      // Searched for rather than compared, since the host's text may hold more than this script.
      // Only Mirador was asked for, hence the last false.
      EXPECT_NE(std::string::npos,
                host.GetExplorerScripts().find(GetExpectedExplorerScript(true, true, false)));
      EXPECT_EQ(200, host.Handle(Morvane::HttpMethod_Get, "/wsi/app/mirador.html").status);
    }
    EXPECT_FALSE(IsPluginLibraryLoaded());
  }
}
}  // namespace
}  // namespace ViewerTests
