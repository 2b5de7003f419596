/*
 * Drives a host in two ways: by direct calls to Handle, ImportFolder and LoadPlugin, and through
 * its HTTP server on the loopback address. Uploads go into the host's store, raise changes for
 * registered handlers and can be read back through the same REST routes. Plugins are loaded before
 * the server starts, answer requests under their own routes and lose those routes once finalised.
 * Tests that start a server ask for port 0 and then read the real port from the host, except where
 * a port clash is wanted. The change list at the top is shared by the whole program and guarded by
 * a mutex.
 */
#include "standin/StandinHost.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "tests/standin/StandinTestData.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

using MorvaneStandin::Host;
using MorvaneStandin::HttpAnswer;
using StandinTests::GetSeries;
using StandinTests::ParseJson;

namespace
{
// One notification, with the id copied into a string so that it stays readable after the callback
// has returned.
struct Change
{
  int type;
  int resource;
  std::string id;
};

// The callback is a plain function without a user pointer, so its results have to go to a global.
// Hold this mutex for each access to changes_.
std::mutex changesMutex_;
std::vector<Change> changes_;

// Returns 0, the value that counts as success in this interface. The id must not be null, because
// a std::string is built from it.
MorvanePluginErrorCode RecordChange(MorvanePluginChangeType type,
                                    MorvanePluginResourceType resource, const char* id)
{
  std::lock_guard<std::mutex> lock(changesMutex_);
  changes_.push_back(Change{type, resource, id});
  return 0;
}

Json::Value EmptyConfiguration()
{
  return Json::Value(Json::objectValue);
}

TEST(StandinHost, UploadsAreStoredOnceAndNotifyTheChangeHandlers)
{
  Host host(EmptyConfiguration());
  _MorvanePluginContext_t* context = host.CreateContext("recorder");
  _MorvanePluginRegisterChangeHandler record = {RecordChange};
  ASSERT_EQ(0, context->callService(context, _MorvanePluginService_RegisterChangeHandler, &record));
  {
    // The list outlives the test body, so it is emptied first; the count of three below then
    // depends on this upload alone.
    std::lock_guard<std::mutex> lock(changesMutex_);
    changes_.clear();
  }

  const MorvaneFixtures::InstanceRecord& instance = GetSeries("raw-rgb").instances[0];
  HttpAnswer first = host.Handle(Morvane::HttpMethod_Post, "/instances", {}, instance.bytes);
  ASSERT_EQ(200, first.status) << first.body;
  const Json::Value answer = ParseJson(first.body);
  // The expected identifiers are computed from the fixture's UIDs with the store's own functions.
  // The test therefore checks that the answer, the paths and the changes agree with them, not how
  // an identifier is computed.
  const std::string instanceId = StandinTests::GetInstanceId(instance);
  const std::string seriesId = StandinTests::GetSeriesId(GetSeries("raw-rgb"));
  const std::string studyId =
      MorvaneStandin::StoredInstance::ComputeStudyId(instance.studyInstanceUid);
  const std::string patientId =
      MorvaneStandin::StoredInstance::ComputePatientId(GetSeries("raw-rgb").description.patientId);
  EXPECT_EQ(instanceId, answer["ID"].asString());
  EXPECT_EQ("Success", answer["Status"].asString());
  EXPECT_EQ("/instances/" + instanceId, answer["Path"].asString());
  EXPECT_EQ(seriesId, answer["ParentSeries"].asString());
  EXPECT_EQ(studyId, answer["ParentStudy"].asString());
  EXPECT_EQ(patientId, answer["ParentPatient"].asString());

  {
    std::lock_guard<std::mutex> lock(changesMutex_);
    // One new instance gives three changes, one for each parent level, in the order series, study,
    // patient. The size is asserted before the loop, since indexing a shorter list would be out of
    // range.
    ASSERT_EQ(3u, changes_.size());
    const std::string ids[] = {seriesId, studyId, patientId};
    const int resources[] = {MorvanePluginResourceType_Series, MorvanePluginResourceType_Study,
                             MorvanePluginResourceType_Patient};
    for (size_t i = 0; i < 3; i++)
    {
      EXPECT_EQ(MorvanePluginChangeType_NewChildInstance, changes_[i].type);
      EXPECT_EQ(resources[i], changes_[i].resource);
      EXPECT_EQ(ids[i], changes_[i].id);
    }
    // Emptied again so that the last check sees just what the repeated and the refused uploads
    // cause.
    changes_.clear();
  }

  // The same file again changes nothing and notifies no one; bytes that are not DICOM are
  // refused and leave the store as it was.
  HttpAnswer second = host.Handle(Morvane::HttpMethod_Post, "/instances", {}, instance.bytes);
  EXPECT_EQ("AlreadyStored", ParseJson(second.body)["Status"].asString());
  // The three inputs fail at different depths: nothing at all, plain text, and the start of a real
  // file. In a DICOM file the preamble and the DICM mark take 132 bytes, so a cut at 200 keeps the
  // mark and loses most of what follows; the mark alone must not be enough.
  for (const std::string& junk :
       {std::string(), std::string("not a DICOM file"), instance.bytes.substr(0, 200)})
  {
    HttpAnswer refused = host.Handle(Morvane::HttpMethod_Post, "/instances", {}, junk);
    EXPECT_EQ(400, refused.status);
    EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, refused.errorCode);
  }
  EXPECT_EQ(1u, host.GetStore().GetInstanceCount());
  // The file comes back byte for byte as it was uploaded. Comparing inside EXPECT_TRUE keeps a
  // mismatch from printing the whole binary.
  EXPECT_TRUE(host.Handle(Morvane::HttpMethod_Get, "/instances/" + instanceId + "/file").body ==
              instance.bytes);
  std::lock_guard<std::mutex> lock(changesMutex_);
  EXPECT_TRUE(changes_.empty());
}

TEST(StandinHost, ImportSkipsWhatIsNotDicomAndKeepsWhatWasStored)
{
  const std::string folder = StandinTests::MakeFolder("import");
  const MorvaneFixtures::GeneratedSeries& series = GetSeries("not-wsi");
  Morvane::SystemToolbox::WriteFile(series.instances[0].bytes.data(),
                                    series.instances[0].bytes.size(), folder + "/a.dcm", false);
  // The second instance lies two levels down, beside a text file. An import count of 2 therefore
  // shows both that subfolders are searched and that the text file is passed over without ending
  // the import.
  Morvane::SystemToolbox::MakeDirectory(folder + "/nested/deeper");
  Morvane::SystemToolbox::WriteFile(series.instances[1].bytes.data(),
                                    series.instances[1].bytes.size(),
                                    folder + "/nested/deeper/b.dcm", false);
  Morvane::SystemToolbox::WriteFile("hello", 5, folder + "/nested/readme.txt", false);

  Host host(EmptyConfiguration());
  EXPECT_EQ(2u, host.ImportFolder(folder));
  // The result counts newly stored instances, not files found, so a second pass over the same
  // folder gives 0 while the store still holds 2.
  EXPECT_EQ(0u, host.ImportFolder(folder));  // already stored
  EXPECT_EQ(2u, host.GetStore().GetInstanceCount());

  try
  {
    // A folder that does not exist raises an error instead of counting as an empty one.
    host.ImportFolder(folder + "/missing");
    FAIL();
  }
  catch (Morvane::MorvaneException& e)
  {
    EXPECT_EQ(Morvane::ErrorCode_InexistentFile, e.GetErrorCode());
  }
}

TEST(StandinHost, PluginLibrariesWithoutTheEntryPointsOrThatFailAreRefused)
{
  Host host(EmptyConfiguration());
  const std::string notALibrary = StandinTests::MakeFolder("plugins") + "/not-a-library.so";
  Morvane::SystemToolbox::WriteFile("text", 4, notALibrary, false);

  struct Case
  {
    std::string path;
    const char* reason;
  };
  // Each case stops at a later stage of loading: the file cannot be opened as a library, a
  // required entry point is absent, or the plugin's own initialisation reports failure. The reason
  // is a fragment to be found in the error details.
  const Case cases[] = {{notALibrary, "not a shared library"},
                        {STANDIN_TEST_PLUGIN_NO_VERSION, "MorvanePluginGetVersion"},
                        {STANDIN_TEST_PLUGIN_REFUSE, "initialisation returned -1"}};
  for (const Case& c : cases)
  {
    try
    {
      host.LoadPlugin(c.path);
      // Reached when no exception came. It records the failure without leaving the test, so the
      // remaining cases still run.
      ADD_FAILURE() << c.path;
    }
    catch (Morvane::MorvaneException& e)
    {
      EXPECT_EQ(Morvane::ErrorCode_SharedLibrary, e.GetErrorCode());
      EXPECT_NE(std::string::npos, std::string(e.GetDetails()).find(c.path)) << e.GetDetails();
      EXPECT_NE(std::string::npos, std::string(e.GetDetails()).find(c.reason)) << e.GetDetails();
    }
  }

  // The failing plugin registered its echo route before failing: nothing of it stays.
  EXPECT_TRUE(host.GetPluginNames().empty());
  EXPECT_EQ(404, host.Handle(Morvane::HttpMethod_Get, "/test/echo/a/1").status);

  // The same host accepts a good plugin after three refusals. LoadPlugin returns the name the
  // plugin gives itself, not its path, and a second load of it is refused while the first stays
  // listed.
  EXPECT_EQ("standin-test", host.LoadPlugin(STANDIN_TEST_PLUGIN));
  try
  {
    host.LoadPlugin(STANDIN_TEST_PLUGIN);
    ADD_FAILURE() << "the same plugin was loaded twice";
  }
  catch (Morvane::MorvaneException& e)
  {
    EXPECT_EQ(Morvane::ErrorCode_SharedLibrary, e.GetErrorCode());
  }
  EXPECT_EQ(std::vector<std::string>{"standin-test"}, host.GetPluginNames());
}

// The test plugin, loaded by the host and driven over real HTTP on an ephemeral port: its
// routes get their captures, query, headers and body; it reads the REST API back; it sees the
// changes of an upload; its failures get their HTTP statuses; and it is finalised.
TEST(StandinHost, TestPluginOverHttp)
{
  const std::string marker = StandinTests::MakeFolder("marker") + "/finalized";
  // The plugin learns the marker's path from the environment, so the variable is set before the
  // library is loaded. The file is read after finalisation at the end of the test.
  setenv("STANDIN_TEST_PLUGIN_MARKER", marker.c_str(), 1);
  const std::string jquery = StandinTests::MakeFolder("jquery") + "/jquery.min.js";
  Morvane::SystemToolbox::WriteFile("/* jquery */", 12, jquery, false);

  Json::Value configuration(Json::objectValue);
  // Port 0 lets the system choose a free port, so parallel runs do not collide. The number is
  // known once StartHttp has returned.
  configuration["HttpPort"] = 0;
  configuration["HttpThreads"] = 4;
  configuration["Plugins"].append(STANDIN_TEST_PLUGIN);
  configuration["JQuery"] = jquery;

  std::unique_ptr<Host> host(new Host(configuration));
  // Plugins come before the server, so that their routes exist when the first request arrives.
  host->LoadConfiguredPlugins();
  host->StartHttp();
  ASSERT_NE(0, host->GetHttpPort());

  std::string description;
  ASSERT_TRUE(host->LookupPluginDescription(description, "standin-test"));
  EXPECT_EQ("Test plugin of the stand-in host", description);

  httplib::Client client("127.0.0.1", host->GetHttpPort());

  // The path yields two captures, "abc" and "42". The query reaches the plugin decoded, with
  // "two%20words" as "two words", and the header name arrives in lower case.
  auto echo = client.Get("/test/echo/abc/42?x=1&name=two%20words", {{"X-Custom", "value"}});
  // An httplib result is empty when no response was received, so it has to be tested before it is
  // dereferenced.
  ASSERT_TRUE(echo);
  ASSERT_EQ(200, echo->status);
  Json::Value request = ParseJson(echo->body);
  EXPECT_EQ("/test/echo/abc/42", request["url"].asString());
  EXPECT_EQ(MorvanePluginHttpMethod_Get, request["method"].asInt());
  ASSERT_EQ(2u, request["captures"].size());
  EXPECT_EQ("abc", request["captures"][0].asString());
  EXPECT_EQ("42", request["captures"][1].asString());
  EXPECT_EQ("1", request["query"]["x"].asString());
  EXPECT_EQ("two words", request["query"]["name"].asString());
  EXPECT_EQ("value", request["headers"]["x-custom"].asString());

  auto posted = client.Post("/test/echo/post/7", "the body", "text/plain");
  ASSERT_TRUE(posted);
  request = ParseJson(posted->body);
  EXPECT_EQ(MorvanePluginHttpMethod_Post, request["method"].asInt());
  EXPECT_EQ("the body", request["body"].asString());

  // A path that only partly matches a route is not the plugin's.
  EXPECT_EQ(404, client.Get("/test/echo/abc/42/more")->status);

  // An upload: the plugin sees the changes and reads the new series through the REST API.
  const MorvaneFixtures::GeneratedSeries& series = GetSeries("jpeg-sparse");
  for (const MorvaneFixtures::InstanceRecord& instance : series.instances)
  {
    auto stored = client.Post("/instances", instance.bytes, "application/dicom");
    ASSERT_TRUE(stored);
    ASSERT_EQ(200, stored->status);
  }
  const std::string seriesId = StandinTests::GetSeriesId(series);
  auto count = client.Get(("/test/series/" + seriesId + "/count").c_str());
  EXPECT_EQ(series.instances.size(), ParseJson(count->body)["instances"].asUInt());
  // The plugin looks the series up in the REST API; an unknown identifier comes back to the client
  // as 404.
  EXPECT_EQ(404, client.Get("/test/series/0123/count")->status);

  const Json::Value changes = ParseJson(client.Get("/test/changes")->body);
  // Each stored instance brings three changes, so a series of 2 instances would give 6. Nothing
  // was uploaded to this host earlier, which makes the first entry the series change of the first
  // upload.
  ASSERT_EQ(3 * series.instances.size(), changes.size());
  EXPECT_EQ(seriesId, changes[0]["id"].asString());
  EXPECT_EQ(MorvanePluginResourceType_Series, changes[0]["resource"].asInt());

  // Raw frames read by the plugin through the REST API, by several clients at once.
  std::atomic<int> mismatches(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
  {
    // Thread t takes tiles t, t + 4, t + 8 and so on, so the four threads read each tile once
    // between them. t is captured by copy because the loop goes on changing it; the rest is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back(
        [&, t]()
        {
          httplib::Client own("127.0.0.1", host->GetHttpPort());
          for (size_t i = t; i < series.tiles.size(); i += 4)
          {
            const MorvaneFixtures::TileRecord& tile = series.tiles[i];
            auto frame = own.Get(("/test/frames/" +
                                  StandinTests::GetInstanceId(series.instances[tile.instance]) +
                                  "/" + std::to_string(tile.frame))
                                     .c_str());
            // The empty result is ruled out first, since the later conditions dereference it. A
            // mismatch only raises the atomic counter, and the main thread checks the total after
            // the joins.
            if (!frame || frame->status != 200 || frame->body != tile.stored)
            {
              mismatches++;
            }
          }
        });
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }
  EXPECT_EQ(0, mismatches.load());

  const std::string instanceId = StandinTests::GetInstanceId(series.instances[0]);
  // The value is written through the plugin's route and then read through the host's own metadata
  // route, which shows that it reached the store and was not merely echoed.
  auto metadata = client.Put(("/test/metadata/" + instanceId).c_str(), "{\"a\":1}", "text/plain");
  ASSERT_TRUE(metadata);
  EXPECT_EQ("{\"a\":1}", metadata->body);
  EXPECT_EQ("{\"a\":1}", client.Get(("/instances/" + instanceId + "/metadata/9999").c_str())->body);

  // An error code returned by the plugin decides the HTTP status and is also repeated in the JSON
  // body.
  auto failure = client.Get("/test/fail");
  EXPECT_EQ(400, failure->status);
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, ParseJson(failure->body)["ErrorCode"].asInt());

  // The explorer runs the plugin's script, with jQuery beside it.
  auto page = client.Get("/app/explorer.html");
  EXPECT_EQ(200, page->status);
  EXPECT_NE(std::string::npos, page->body.find("id=\"series-access\""));
  EXPECT_NE(std::string::npos, client.Get("/app/explorer.js")->body.find("function GetResource"));
  EXPECT_NE(std::string::npos,
            client.Get("/app/plugins.js")->body.find("window.standinTestPlugin = true;"));
  EXPECT_EQ("/* jquery */", client.Get("/app/libs/jquery.min.js")->body);

  // A method the host does not serve.
  EXPECT_EQ(405, client.Patch("/series", "", "text/plain")->status);

  // The server is still running here, so the 404 below means that the plugin's route has gone, not
  // that the connection failed.
  host->FinalizePlugins();
  std::string finalized;
  Morvane::SystemToolbox::ReadFile(finalized, marker);
  EXPECT_EQ("finalized", finalized);
  EXPECT_EQ(404, client.Get("/test/changes")->status);
  // The host is destroyed before the variable is removed, so its teardown still runs with the same
  // environment.
  host.reset();
  unsetenv("STANDIN_TEST_PLUGIN_MARKER");
}

TEST(StandinHost, HttpPortInUseIsReported)
{
  Json::Value configuration(Json::objectValue);
  configuration["HttpPort"] = 0;
  Host first(configuration);
  first.StartHttp();

  // The first host has taken a real port and stays alive to the end of the test, so the second one
  // is bound to clash with it.
  configuration["HttpPort"] = first.GetHttpPort();
  Host second(configuration);
  try
  {
    second.StartHttp();
    FAIL();
  }
  catch (Morvane::MorvaneException& e)
  {
    EXPECT_EQ(Morvane::ErrorCode_HttpPortInUse, e.GetErrorCode());
  }
}

// Malformed requests get a client error and leave the server serving.
TEST(StandinHost, MalformedHttpGetsAClientError)
{
  Json::Value configuration(Json::objectValue);
  configuration["HttpPort"] = 0;
  Host host(configuration);
  host.StartHttp();

  httplib::Client client("127.0.0.1", host.GetHttpPort());
  // "%zz" is not a valid percent escape, so the answer is 400 rather than a 404 for an unknown
  // series.
  auto bad = client.Get("/series/%zz");
  ASSERT_TRUE(bad);
  EXPECT_EQ(400, bad->status);
  // Bytes that are no HTTP request at all.
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(host.GetHttpPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  const char garbage[] = "\x01\x02 not http at all\r\n\r\n";
  // The size less one leaves out the terminating zero of the literal.
  ASSERT_EQ(static_cast<ssize_t>(sizeof(garbage) - 1), write(socket, garbage, sizeof(garbage) - 1));
  char reply[64] = {0};
  // The buffer starts zeroed and one byte is held back from the read, so the reply is terminated
  // whatever its length. The comparison covers "HTTP/1.1 400", which is 12 characters.
  ASSERT_GT(read(socket, reply, sizeof(reply) - 1), 0);
  close(socket);
  EXPECT_EQ(0, strncmp(reply, "HTTP/1.1 400", 12)) << reply;

  // An ordinary request must still succeed after both bad ones; the list is empty because nothing
  // was stored.
  auto good = client.Get("/series");
  ASSERT_TRUE(good);
  EXPECT_EQ(200, good->status);
  EXPECT_EQ("[]", good->body);
}
}  // namespace
