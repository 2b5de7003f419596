#pragma once

// Test doubles for the whole-slide tests: a host connection that answers
// from a table and records every call, builders of the host's tag JSON for
// whole-slide instances, and a capture of the ERROR log lines.

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "wsi/IMorvaneConnection.h"

#include <json/value.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace WsiTests
{
const char* const WHOLE_SLIDE_CLASS = "1.2.840.10008.5.1.4.1.1.77.1.6";
const char* const JPEG_BASELINE = "1.2.840.10008.1.2.4.50";

struct RestCall
{
  std::string method;  // "GET", "PUT", "POST" or "DELETE"
  std::string uri;
  std::string body;

  bool operator==(const RestCall& other) const
  {
    return method == other.method && uri == other.uri && body == other.body;
  }
};

inline std::ostream& operator<<(std::ostream& s, const RestCall& call)
{
  return s << call.method << " " << call.uri << (call.body.empty() ? "" : " " + call.body);
}

// Answers GET from a table of resources (absent: UnknownResource, as the
// host connection reports it), stores the body of every PUT as the resource
// it names, and records every call. Thread-safe.
class FakeMorvaneConnection : public MorvaneTolva::IMorvaneConnection
{
 public:
  void SetResource(const std::string& uri, const std::string& content)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    resources_[uri] = content;
    failures_.erase(uri);
  }

  void RemoveResource(const std::string& uri)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    resources_.erase(uri);
  }

  // GET of that URI throws this code.
  void SetFailure(const std::string& uri, Morvane::ErrorCode code)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[uri] = code;
  }

  bool LookupResource(std::string& content, const std::string& uri) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = resources_.find(uri);
    if (found == resources_.end())
    {
      return false;
    }
    content = found->second;
    return true;
  }

  // Called, without the fake's lock, before each GET is answered.
  void SetGetHook(std::function<void(const std::string& uri)> hook) { hook_ = std::move(hook); }

  std::vector<RestCall> GetCalls() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  void ClearCalls()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

  size_t CountCalls(const std::string& method, const std::string& uri) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const RestCall& call : calls_)
    {
      if (call.method == method && call.uri == uri)
      {
        count++;
      }
    }
    return count;
  }

  void RestApiGet(std::string& result, const std::string& uri) override
  {
    if (hook_)
    {
      hook_(uri);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"GET", uri, ""});

    auto failure = failures_.find(uri);
    if (failure != failures_.end())
    {
      throw Morvane::MorvaneException(failure->second);
    }

    auto found = resources_.find(uri);
    if (found == resources_.end())
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
    }
    result = found->second;
  }

  void RestApiPost(std::string& result, const std::string& uri, const std::string& body) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"POST", uri, body});
    result = "{}";
  }

  void RestApiPut(std::string& result, const std::string& uri, const std::string& body) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"PUT", uri, body});
    resources_[uri] = body;
    result = "{}";
  }

  void RestApiDelete(const std::string& uri) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"DELETE", uri, ""});
    resources_.erase(uri);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> resources_;
  std::map<std::string, Morvane::ErrorCode> failures_;
  std::vector<RestCall> calls_;
  std::function<void(const std::string&)> hook_;
};

// One entry of the host's tag JSON.
inline Json::Value StringEntry(const std::string& value)
{
  Json::Value entry;
  entry["Name"] = "Tag";
  entry["Type"] = "String";
  entry["Value"] = value;
  return entry;
}

inline Json::Value SequenceEntry(const Json::Value& items)
{
  Json::Value entry;
  entry["Name"] = "Sequence";
  entry["Type"] = "Sequence";
  entry["Value"] = items;
  return entry;
}

// The tags of one whole-slide instance, as the host publishes them. By
// default an RGB instance in TILED_FULL layout.
struct InstanceTags
{
  std::string sopClass = WHOLE_SLIDE_CLASS;
  std::string modality = "SM";
  std::string photometric = "RGB";
  unsigned int bitsStored = 8;
  unsigned int samplesPerPixel = 3;
  unsigned int pixelRepresentation = 0;
  unsigned int tileWidth = 256;
  unsigned int tileHeight = 256;
  unsigned int totalWidth = 400;
  unsigned int totalHeight = 200;
  std::optional<unsigned int> frameCount;  // default: the tiles of the grid, or the positions
  std::string imageType = "ORIGINAL\\PRIMARY\\VOLUME\\NONE";  // empty: tag absent
  std::optional<std::vector<std::pair<int, int>>> positions;  // 1-based pixel column and row
  std::string cielab;                                         // empty: tag absent
  std::set<std::string> omitted;                              // keys left out
  std::map<std::string, Json::Value> replaced;                // keys given another entry

  unsigned int CountX() const { return (totalWidth + tileWidth - 1) / tileWidth; }
  unsigned int CountY() const { return (totalHeight + tileHeight - 1) / tileHeight; }

  unsigned int GetFrameCount() const
  {
    if (frameCount)
    {
      return *frameCount;
    }
    else if (positions)
    {
      return static_cast<unsigned int>(positions->size());
    }
    else
    {
      return CountX() * CountY();
    }
  }

  // Per-frame positions of every tile of the grid, listed column by column
  // so that the order of the frames differs from the grid order.
  void SetSparseGrid()
  {
    std::vector<std::pair<int, int>> p;
    for (unsigned int x = 0; x < CountX(); x++)
    {
      for (unsigned int y = 0; y < CountY(); y++)
      {
        p.push_back(std::make_pair(1 + static_cast<int>(x * tileWidth),
                                   1 + static_cast<int>(y * tileHeight)));
      }
    }
    positions = p;
  }

  Json::Value ToJson() const
  {
    Json::Value json = Json::objectValue;
    json["0008,0016"] = StringEntry(sopClass);
    json["0008,0060"] = StringEntry(modality);
    json["0028,0004"] = StringEntry(photometric);
    json["0028,0101"] = StringEntry(std::to_string(bitsStored));
    json["0028,0002"] = StringEntry(std::to_string(samplesPerPixel));
    json["0028,0103"] = StringEntry(std::to_string(pixelRepresentation));
    json["0028,0011"] = StringEntry(std::to_string(tileWidth));
    json["0028,0010"] = StringEntry(std::to_string(tileHeight));
    json["0048,0006"] = StringEntry(std::to_string(totalWidth));
    json["0048,0007"] = StringEntry(std::to_string(totalHeight));
    json["0028,0008"] = StringEntry(std::to_string(GetFrameCount()));

    if (!imageType.empty())
    {
      json["0008,0008"] = StringEntry(imageType);
    }

    if (!cielab.empty())
    {
      json["0048,0015"] = StringEntry(cielab);
    }

    if (positions)
    {
      Json::Value items = Json::arrayValue;
      for (const auto& p : *positions)
      {
        Json::Value position = Json::objectValue;
        position["0048,021e"] = StringEntry(std::to_string(p.first));
        position["0048,021f"] = StringEntry(std::to_string(p.second));
        Json::Value plane = Json::arrayValue;
        plane.append(position);
        Json::Value item = Json::objectValue;
        item["0048,021a"] = SequenceEntry(plane);
        items.append(item);
      }
      json["5200,9230"] = SequenceEntry(items);
    }

    for (const std::string& key : omitted)
    {
      json.removeMember(key);
    }

    for (const auto& r : replaced)
    {
      json[r.first] = r.second;
    }

    return json;
  }
};

inline std::string ToText(const Json::Value& json)
{
  std::string s;
  Morvane::Toolbox::WriteFastJson(s, json);
  return s;
}

inline std::string FrameContent(const std::string& instanceId, unsigned int frame)
{
  return "frame " + std::to_string(frame) + " of " + instanceId;
}

// Publishes an instance: its tags, its header and the bytes of its frames.
inline void AddInstance(FakeMorvaneConnection& host, const std::string& id,
                        const InstanceTags& tags, const std::string& transferSyntax = JPEG_BASELINE)
{
  host.SetResource("/instances/" + id + "/tags", ToText(tags.ToJson()));

  Json::Value header = Json::objectValue;
  header["0002,0010"] = StringEntry(transferSyntax);
  host.SetResource("/instances/" + id + "/header", ToText(header));

  // Tests of absurd geometries declare billions of frames: publish the first ones only.
  for (unsigned int i = 0; i < std::min(tags.GetFrameCount(), 4096u); i++)
  {
    host.SetResource("/instances/" + id + "/frames/" + std::to_string(i) + "/raw",
                     FrameContent(id, i));
  }
}

inline void AddSeries(FakeMorvaneConnection& host, const std::string& seriesId,
                      const std::vector<std::string>& instances)
{
  Json::Value json;
  json["ID"] = seriesId;
  json["Instances"] = Json::arrayValue;
  for (const std::string& id : instances)
  {
    json["Instances"].append(id);
  }
  host.SetResource("/series/" + seriesId, ToText(json));
}

inline std::string MetadataUri(const std::string& instanceId)
{
  return "/instances/" + instanceId + "/metadata/4201";
}

// Collects the ERROR lines written while it lives.
class ErrorLogCapture
{
 public:
  ErrorLogCapture()
  {
    Morvane::Logging::Initialize();
    Morvane::Logging::SetErrorWarnInfoLoggingStreams(errors_, others_, others_);
  }

  ~ErrorLogCapture() { Morvane::Logging::Reset(); }

  std::string GetText() const { return errors_.str(); }

  // Number of lines holding "text".
  size_t Count(const std::string& text) const
  {
    std::istringstream lines(errors_.str());
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line))
    {
      if (line.find(text) != std::string::npos)
      {
        count++;
      }
    }
    return count;
  }

  size_t CountLines() const { return Count(""); }

 private:
  std::ostringstream errors_;
  std::ostringstream others_;
};

// Runs "f", which must throw a MorvaneException, and returns its code.
template <typename F>
Morvane::ErrorCode CatchCode(F f)
{
  try
  {
    f();
  }
  catch (Morvane::MorvaneException& e)
  {
    return e.GetErrorCode();
  }
  return Morvane::ErrorCode_Success;
}
}  // namespace WsiTests
