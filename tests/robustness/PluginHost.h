#pragma once

// The whole-slide plugin as a browser meets it: loaded by the stand-in host, which serves HTTP on
// an ephemeral loopback port. Series are stored in process; requests go over real HTTP.

#include "standin/StandinHost.h"
#include "tests/fixtures/SlideFixtures.h"

#include <httplib.h>
#include <boost/noncopyable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace RobustnessTests
{
// A series as generated and the identifiers the host gave it.
struct StoredSeries
{
  MorvaneFixtures::GeneratedSeries generated;
  std::string seriesId;
  std::vector<std::string> instanceIds;  // in the order of generated.instances
};

// One answer; status -1 when no HTTP answer came back at all.
struct Reply
{
  int status = -1;
  std::string contentType;
  std::string body;
};

class PluginHost : public boost::noncopyable
{
 public:
  // Silences the host's log, loads the plugin (IIIF enabled) and starts HTTP with `threads`
  // threads.
  explicit PluginHost(unsigned threads = 8);

  // Stops HTTP, finalises the plugin.
  ~PluginHost();

  MorvaneStandin::Host& GetHost() { return *host_; }

  uint16_t GetPort() const { return host_->GetHttpPort(); }

  // Stores every instance of the series in process; the store must take them all as new.
  StoredSeries Store(const MorvaneFixtures::GeneratedSeries& series);

  // Stores the instances of several generated parts as one series (they share its UIDs).
  StoredSeries StoreParts(const std::vector<MorvaneFixtures::GeneratedSeries>& parts);

  // A client of the host's HTTP port, with generous time-outs (sanitizer builds are slow).
  std::unique_ptr<httplib::Client> Connect() const;

  // One GET through a new connection.
  Reply Get(const std::string& path, const httplib::Headers& headers = httplib::Headers()) const;

 private:
  std::unique_ptr<MorvaneStandin::Host> host_;
};

// One GET through a given client.
Reply Get(httplib::Client& client, const std::string& path,
          const httplib::Headers& headers = httplib::Headers());
}  // namespace RobustnessTests
