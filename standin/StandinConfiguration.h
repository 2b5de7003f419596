#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace MorvaneStandin
{

// The host's JSON configuration: the whole file, which plugins read through
// the configuration service, and the keys the host itself reads at the top
// level:
//   "HttpPort"         unsigned, default 8042 (0: an ephemeral port)
//   "HttpBindAddress"  string, default "127.0.0.1"
//   "HttpThreads"      unsigned, default the hardware threads, at least 8
//   "Plugins"          array of library paths
//   "DicomFolder"      a folder, or an array of folders, imported at start
//   "JQuery"           path of the jQuery script the explorer page serves
class StandinConfiguration
{
 public:
  // Every key at its default.
  StandinConfiguration();

  // Throws BadJson when root is not a JSON object, BadFileFormat (with the
  // key in the details) for a key of the wrong type or range.
  explicit StandinConfiguration(const Json::Value& root);

  // Parses the text of a configuration file (comments allowed); the text is
  // what plugins receive. Throws BadJson when it is not a JSON object.
  static StandinConfiguration FromText(const std::string& text);

  // Reads and parses a configuration file; throws InexistentFile when it
  // cannot be read.
  static StandinConfiguration FromFile(const std::string& path);

  const Json::Value& GetRoot() const { return root_; }

  // The text handed to plugins: the file as it was written.
  const std::string& GetText() const { return text_; }

  uint16_t GetHttpPort() const { return httpPort_; }
  const std::string& GetHttpBindAddress() const { return bindAddress_; }
  unsigned int GetHttpThreads() const { return httpThreads_; }
  const std::vector<std::string>& GetPlugins() const { return plugins_; }
  const std::vector<std::string>& GetDicomFolders() const { return dicomFolders_; }
  const std::string& GetJQueryPath() const { return jqueryPath_; }

  // Command-line additions to the configured lists.
  void AddPlugin(const std::string& path) { plugins_.push_back(path); }
  void AddDicomFolder(const std::string& path) { dicomFolders_.push_back(path); }

  void SetHttpPort(uint16_t port) { httpPort_ = port; }

 private:
  void ReadKeys();

  Json::Value root_;
  std::string text_;
  uint16_t httpPort_;
  std::string bindAddress_;
  unsigned int httpThreads_;
  std::vector<std::string> plugins_;
  std::vector<std::string> dicomFolders_;
  std::string jqueryPath_;
};

}  // namespace MorvaneStandin
