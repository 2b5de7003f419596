#pragma once

#include "standin/DicomStore.h"
#include "standin/HttpMessages.h"

#include <json/value.h>
#include <boost/noncopyable.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace MorvaneStandin
{

// The host's own REST resources over the store:
//   GET /patients, /studies, /series, /instances (identifiers) and each
//       resource by identifier ({"ID", "Type", "MainDicomTags", parents and
//       children});
//   GET /series/<id>/study, /series/<id>/ordered-slices ("SlicesShort":
//       [instance, first frame, frame count] in instance-number order);
//   GET /instances/<id>/tags and /header (full form, "?short", "?simplify"),
//       /instances/<id>/file, /instances/<id>/frames/<n>/raw (the stored
//       bytes, frames counted from 0), /instances/<id>/frames/<n>/preview
//       (JPEG when the request accepts image/jpeg, else PNG);
//   GET, PUT, DELETE /instances/<id>/metadata/<name>;
//   POST /instances (a DICOM file as the body).
class RestResources : public boost::noncopyable
{
 public:
  // Stores the file that a request uploads (its body, which it may take
  // over) and returns the answer that names it; throws BadFileFormat when the
  // file cannot be stored.
  typedef std::function<Json::Value(const HttpRequest& request)> Uploader;

  RestResources(DicomStore& store, Uploader uploader) : store_(store), uploader_(uploader) {}

  // True when the path names one of these resources. The answer is then set:
  // the resource, or the error of the request (404 for a missing resource,
  // 405 with the allowed methods for a method the resource does not take).
  // False, answer untouched, for a path these resources do not hold.
  bool Handle(HttpAnswer& answer, const HttpRequest& request);

  // Parses "/instances/<id>/frames/<n>/raw", the path of the raw frames, so
  // that in-process callers can read the bytes straight into their buffer.
  static bool ParseRawFrameUri(std::string& instance, unsigned int& frame, std::string_view uri);

  // Writes JSON as the answers do (styled, three blanks).
  static void WriteJson(std::string& target, const Json::Value& value);

 private:
  void HandleLevel(HttpAnswer& answer, const HttpRequest& request,
                   const std::vector<std::string>& path);

  void HandleInstance(HttpAnswer& answer, const HttpRequest& request,
                      const std::vector<std::string>& path);

  Json::Value DescribeResource(Morvane::ResourceType level, const std::string& id) const;

  Json::Value GetOrderedSlices(const std::string& seriesId) const;

  std::shared_ptr<StoredInstance> GetInstance(const std::string& id) const;

  DicomStore& store_;
  Uploader uploader_;
};

}  // namespace MorvaneStandin
