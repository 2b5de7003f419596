#include "tests/robustness/PluginHost.h"

#include "framework/core/Logging.h"

#include <dcmtk/oflog/oflog.h>
#include <json/value.h>

#include <stdexcept>

namespace RobustnessTests
{
namespace
{
// Bad input makes the plugin log an error line per request, and the host's DICOM library its
// complaints: all kept out of the test's output.
void SilenceLogs()
{
  static Morvane::Logging::NullStream null;
  static bool done = false;
  if (!done)
  {
    Morvane::Logging::Initialize();
    Morvane::Logging::SetErrorWarnInfoLoggingStreams(null, null, null);
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    done = true;
  }
}
}  // namespace

PluginHost::PluginHost(unsigned threads)
{
  SilenceLogs();

  Json::Value configuration(Json::objectValue);
  configuration["HttpPort"] = 0;
  configuration["HttpBindAddress"] = "127.0.0.1";
  configuration["HttpThreads"] = threads;
  configuration["Plugins"].append(MORVANE_WSI_PLUGIN);
  configuration["WholeSlideImaging"]["EnableIIIF"] = true;

  host_.reset(new MorvaneStandin::Host(configuration));
  host_->LoadConfiguredPlugins();
  host_->StartHttp();

  // The HTTP client library is not instrumented and builds function-local statics on first use,
  // whose guards the thread sanitizer does not see: built here, before any test starts a client
  // thread, they are seen as built before every such thread.
  std::unique_ptr<httplib::Client> client = Connect();
  client->Get("/instances");
  client->Post("/instances", "", "application/dicom");
}

PluginHost::~PluginHost()
{
  host_.reset();
}

StoredSeries PluginHost::Store(const MorvaneFixtures::GeneratedSeries& series)
{
  return StoreParts({series});
}

StoredSeries PluginHost::StoreParts(const std::vector<MorvaneFixtures::GeneratedSeries>& parts)
{
  StoredSeries stored;
  stored.generated = parts.front();
  for (const MorvaneFixtures::GeneratedSeries& part : parts)
  {
    for (const MorvaneFixtures::InstanceRecord& instance : part.instances)
    {
      const MorvaneStandin::StoreStatus status = host_->StoreInstance(instance.bytes);
      if (status.alreadyStored || (!stored.seriesId.empty() && stored.seriesId != status.series))
      {
        throw std::runtime_error("the parts of a series must be new instances of one series");
      }
      stored.seriesId = status.series;
      stored.instanceIds.push_back(status.instance);
    }
  }
  return stored;
}

std::unique_ptr<httplib::Client> PluginHost::Connect() const
{
  std::unique_ptr<httplib::Client> client(new httplib::Client("127.0.0.1", GetPort()));
  client->set_connection_timeout(30);
  client->set_read_timeout(120);
  client->set_write_timeout(120);
  client->set_keep_alive(true);
  return client;
}

Reply PluginHost::Get(const std::string& path, const httplib::Headers& headers) const
{
  std::unique_ptr<httplib::Client> client = Connect();
  return RobustnessTests::Get(*client, path, headers);
}

Reply Get(httplib::Client& client, const std::string& path, const httplib::Headers& headers)
{
  Reply reply;
  httplib::Result result = client.Get(path.c_str(), headers);
  if (result)
  {
    reply.status = result->status;
    reply.contentType = result->get_header_value("Content-Type");
    reply.body = result->body;
  }
  return reply;
}
}  // namespace RobustnessTests
