// morvane-standin [--config file.json] [plugin.so ...] [dicom-folder ...]
//
// Starts the stand-in host: imports the DICOM folders, loads the plugins, serves HTTP, and stops
// cleanly (finalising the plugins) on SIGINT or SIGTERM.

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "standin/LogWriter.h"
#include "standin/StandinHost.h"

#include <boost/filesystem.hpp>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <iostream>

namespace
{

void PrintUsage(const char* program)
{
  std::cout << "Usage: " << program << " [--config file.json] [plugin.so ...] [dicom-folder ...]\n"
            << "Serves the DICOM files of the folders and the plugins' routes over HTTP.\n"
            << "Arguments that are folders are imported; other arguments are plugin libraries.\n";
}

// Stored files stay open, so a large folder needs more descriptors than the default.
void RaiseFileLimit()
{
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
  {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int Run(int argc, char* argv[])
{
  std::string configurationPath;
  std::vector<std::string> plugins, folders;
  for (int i = 1; i < argc; i++)
  {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h")
    {
      PrintUsage(argv[0]);
      return 0;
    }
    else if (argument == "--config")
    {
      if (i + 1 >= argc)
      {
        PrintUsage(argv[0]);
        return 2;
      }
      configurationPath = argv[++i];
    }
    else if (boost::filesystem::is_directory(argument))
    {
      folders.push_back(argument);
    }
    else
    {
      plugins.push_back(argument);
    }
  }

  MorvaneStandin::StandinConfiguration configuration;
  if (!configurationPath.empty())
  {
    configuration = MorvaneStandin::StandinConfiguration::FromFile(configurationPath);
  }
  for (const std::string& plugin : plugins)
  {
    configuration.AddPlugin(plugin);
  }
  for (const std::string& folder : folders)
  {
    configuration.AddDicomFolder(folder);
  }

  // Every thread started from here on inherits the mask; the main thread waits for the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  RaiseFileLimit();

  MorvaneStandin::Host host(configuration);
  host.ImportConfiguredFolders();
  host.LoadConfiguredPlugins();
  host.StartHttp();

  const std::string base =
      "http://" + configuration.GetHttpBindAddress() + ":" + std::to_string(host.GetHttpPort());
  std::cout << "Serving " << host.GetStore().GetInstanceCount() << " instances on " << base << "/"
            << std::endl
            << "Explorer: " << base << "/app/explorer.html" << std::endl;
  for (const std::string& name : host.GetPluginNames())
  {
    std::cout << "Plugin: " << name << std::endl;
  }

  int received = 0;
  sigwait(&signals, &received);
  LOG(WARNING) << "Stopping on signal " << received;

  host.Stop();
  host.FinalizePlugins();
  return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
  // Every tile request logs a line: writing each one under the logging mutex would serialise
  // the requests. Information lines are written in batches; errors and warnings at once.
  MorvaneStandin::LogWriter log(STDERR_FILENO);
  Morvane::Logging::Initialize();
  Morvane::Logging::SetErrorWarnInfoLoggingStreams(log.GetUrgentStream(), log.GetUrgentStream(),
                                                   log.GetBufferedStream());
  Morvane::Logging::EnableInfoLevel(true);

  int status;
  try
  {
    status = Run(argc, argv);
  }
  catch (Morvane::MorvaneException& e)
  {
    std::cerr << "morvane-standin: " << e.What();
    if (e.HasDetails())
    {
      std::cerr << ": " << e.GetDetails();
    }
    std::cerr << std::endl;
    status = 1;
  }
  catch (std::exception& e)
  {
    std::cerr << "morvane-standin: " << e.what() << std::endl;
    status = 1;
  }

  Morvane::Logging::Finalize();
  return status;
}
