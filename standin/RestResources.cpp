/*
 * Answers HTTP requests for stored DICOM resources: lists, descriptions, files, frames, metadata
 * and uploads. Handle() splits the path and sends it to HandleInstance() when it goes below
 * "instances", else to HandleLevel(); these look the resource up in the store and set the answer.
 * A missing resource is reported by throwing, and Handle() turns the exception into the error
 * answer, so the private handlers count on being called through it. ParseRawFrameUri() stands
 * apart: it recognises a raw frame's path without a request being built.
 */
#include "standin/RestResources.h"

#include "framework/core/MorvaneException.h"
#include "standin/DicomJson.h"
#include "standin/FrameRenderer.h"

#include <json/writer.h>

#include <algorithm>
#include <initializer_list>

namespace MorvaneStandin
{

namespace
{

// Ties a URL segment to its resource type and to the names that the JSON description uses.
struct Level
{
  const char* segment;
  Morvane::ResourceType type;
  const char* typeName;
  const char* childrenName;  // null for instances
};

// The rows must follow the order of the ResourceType values, because GetLevel() indexes them by
// the distance from ResourceType_Patient.
const Level LEVELS[] = {{"patients", Morvane::ResourceType_Patient, "Patient", "Studies"},
                        {"studies", Morvane::ResourceType_Study, "Study", "Series"},
                        {"series", Morvane::ResourceType_Series, "Series", "Instances"},
                        {"instances", Morvane::ResourceType_Instance, "Instance", nullptr}};

// Indexed by the type of the child, like LEVELS: a study is at 1 and gives "ParentPatient". The
// patient's entry is null and must not become a JSON key.
const char* const PARENT_NAMES[] = {nullptr, "ParentPatient", "ParentStudy", "ParentSeries"};

// The comparison is exact and case-sensitive. Null is how Handle() learns that a path is not for
// these resources.
const Level* FindLevel(const std::string& segment)
{
  for (const Level& level : LEVELS)
  {
    if (segment == level.segment)
    {
      return &level;
    }
  }
  return nullptr;
}

// The index is not checked, so type must be one of the four levels in the table.
const Level& GetLevel(Morvane::ResourceType type)
{
  return LEVELS[type - Morvane::ResourceType_Patient];
}

// Splits "/a/b/c" into its segments; false for an empty segment ("//").
bool SplitPath(std::vector<std::string>& target, const std::string& path)
{
  target.clear();
  // Skips the leading slash without looking at it. "/series/ab/study" gives three segments, "/"
  // gives none, and the slash at the end of "/series/" adds nothing, as the loop ends there.
  size_t start = 1;
  while (start < path.size())
  {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
    {
      end = path.size();
    }
    if (end == start)
    {
      return false;
    }
    target.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// Takes decimal digits alone, so signs and blanks are refused. At most nine digits keep the value
// at or below 999999999, which fits 32 unsigned bits. When the text is refused, frame keeps its
// value.
bool ParseFrameNumber(unsigned int& frame, std::string_view text)
{
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
  {
    return false;
  }
  frame = 0;
  for (char digit : text)
  {
    frame = frame * 10 + static_cast<unsigned int>(digit - '0');
  }
  return true;
}

// False, with the method-not-allowed answer set, for a method not in the list.
bool CheckMethod(HttpAnswer& answer, const HttpRequest& request,
                 std::initializer_list<Morvane::HttpMethod> allowed)
{
  // Collects the names for the Allow header while searching; they are used only when no method
  // matches.
  std::string names;
  for (Morvane::HttpMethod method : allowed)
  {
    if (method == request.method)
    {
      return true;
    }
    names += (names.empty() ? "" : ",") + std::string(GetMethodName(method));
  }
  answer.SetError(Morvane::ErrorCode_BadRequest, request,
                  std::string("This resource does not take ") + GetMethodName(request.method));
  // Set after SetError(), so that the answer ends with 405 whatever status the error code brought.
  answer.status = 405;
  answer.headers.emplace_back("Allow", names);
  return false;
}

void AnswerJson(HttpAnswer& answer, const Json::Value& value)
{
  std::string body;
  RestResources::WriteJson(body, value);
  answer.SetBody(body, "application/json");
}

// Being noreturn, it can end a branch of a function that must return a value.
[[noreturn]] void ThrowUnknown()
{
  throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
}

}  // namespace

void RestResources::WriteJson(std::string& target, const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  target = Json::writeString(builder, value);
}

// Checks the fixed text at both ends, then looks for "/frames/" between them:
// "/instances/ab/frames/12/raw" gives "ab" and 12. False means only that the URI does not have
// this exact form; a caller can still send it through the full request handling.
bool RestResources::ParseRawFrameUri(std::string& instance, unsigned int& frame,
                                     std::string_view uri)
{
  // Views, not copies: the raw frames are read under the plugin's lock on every tile.
  const std::string_view PREFIX = "/instances/";
  const std::string_view FRAMES = "/frames/";
  const std::string_view SUFFIX = "/raw";
  // The fixed parts take 11, 8 and 4 characters, so a URI of 23 or fewer has no room for an
  // identifier and a number.
  if (uri.size() <= PREFIX.size() + FRAMES.size() + SUFFIX.size() ||
      uri.compare(0, PREFIX.size(), PREFIX) != 0 ||
      uri.compare(uri.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) != 0)
  {
    return false;
  }
  size_t frames = uri.find(FRAMES, PREFIX.size());
  // A match right after the prefix means an empty identifier, as in "/instances//frames/1/raw".
  if (frames == std::string_view::npos || frames == PREFIX.size())
  {
    return false;
  }
  const std::string_view id = uri.substr(PREFIX.size(), frames - PREFIX.size());
  // A slash would make a longer path, and '%' or '?' would call for decoding or query parsing,
  // which is not done here.
  for (char c : id)
  {
    // One pass: find_first_of searches the set once per character of the identifier.
    if (c == '/' || c == '%' || c == '?')
    {
      return false;
    }
  }
  size_t numberStart = frames + FRAMES.size();
  // Extra segments between "/frames/" and "/raw" are refused here, since a slash is not a digit.
  if (!ParseFrameNumber(frame, uri.substr(numberStart, uri.size() - SUFFIX.size() - numberStart)))
  {
    return false;
  }
  // Nothing can be refused after this point, so both outputs are untouched whenever the result is
  // false.
  instance.assign(id);
  return true;
}

// Does not return null: a missing instance throws. Callers keep the shared pointer for as long as
// they use anything inside the instance.
std::shared_ptr<StoredInstance> RestResources::GetInstance(const std::string& id) const
{
  std::shared_ptr<StoredInstance> instance = store_.LookupInstance(id);
  if (!instance)
  {
    ThrowUnknown();
  }
  return instance;
}

// Reads the tags of a whole patient, study or series from one representative instance. Finding no
// representative is what makes the identifier unknown.
Json::Value RestResources::DescribeResource(Morvane::ResourceType type, const std::string& id) const
{
  std::shared_ptr<StoredInstance> representative = store_.LookupRepresentative(type, id);
  if (!representative)
  {
    ThrowUnknown();
  }

  const Level& level = GetLevel(type);
  Json::Value result(Json::objectValue);
  result["ID"] = id;
  result["Type"] = level.typeName;
  result["MainDicomTags"] = representative->GetMainTags(type);

  // The patient's tags come from the same representative, so the study needs no second lookup.
  if (type == Morvane::ResourceType_Study)
  {
    result["PatientMainDicomTags"] = representative->GetMainTags(Morvane::ResourceType_Patient);
  }

  std::string parent;
  // The type test keeps a patient from reaching its null entry in PARENT_NAMES. For a series the
  // index is 2, which gives "ParentStudy".
  if (type != Morvane::ResourceType_Patient && store_.LookupParent(parent, type, id))
  {
    result[PARENT_NAMES[type - Morvane::ResourceType_Patient]] = parent;
  }

  // The array of children is written even when it is empty; an instance has no level below it and
  // gives its file size instead.
  if (level.childrenName != nullptr)
  {
    std::vector<std::string> children;
    store_.LookupChildren(children, type, id);
    Json::Value list(Json::arrayValue);
    for (const std::string& child : children)
    {
      list.append(child);
    }
    result[level.childrenName] = list;
  }
  else
  {
    result["FileSize"] = static_cast<Json::UInt64>(representative->GetFile().GetSize());
  }
  return result;
}

// Gives [identifier, 0, frame count] for each instance. Instances arriving with numbers 3, none
// and 1 are listed as 1, 3 and the one without. An unknown series throws.
Json::Value RestResources::GetOrderedSlices(const std::string& seriesId) const
{
  std::vector<std::string> children;
  if (!store_.LookupChildren(children, Morvane::ResourceType_Series, seriesId))
  {
    ThrowUnknown();
  }

  std::vector<std::shared_ptr<StoredInstance>> instances;
  for (const std::string& child : children)
  {
    std::shared_ptr<StoredInstance> instance = store_.LookupInstance(child);
    // Children and instances are looked up in separate calls, so one may be gone by now; it is
    // left out and the rest of the series is still answered.
    if (instance)
    {
      instances.push_back(instance);
    }
  }

  // Instance numbers first, in increasing order; instances without one after
  // them, in order of arrival.
  std::stable_sort(
      instances.begin(), instances.end(),
      [](const std::shared_ptr<StoredInstance>& a, const std::shared_ptr<StoredInstance>& b)
      {
        if (a->HasInstanceNumber() != b->HasInstanceNumber())
        {
          return a->HasInstanceNumber();
        }
        // False both ways for equal numbers and for two instances without one. They count as
        // equivalent, which keeps the ordering strict, as the sort requires, and leaves them in
        // the order they came in.
        return a->HasInstanceNumber() && a->GetInstanceNumber() < b->GetInstanceNumber();
      });

  Json::Value slices(Json::arrayValue);
  for (const auto& instance : instances)
  {
    Json::Value slice(Json::arrayValue);
    slice.append(instance->GetId(Morvane::ResourceType_Instance));
    // The first frame is 0 because an instance is listed whole, with its frame count next.
    slice.append(0);
    slice.append(instance->GetNumberOfFrames());
    slices.append(slice);
  }

  Json::Value result(Json::objectValue);
  result["SlicesShort"] = slices;
  return result;
}

// False is decided before the answer is touched. Once the first segment is known the result is
// true, even if nothing matches further down: that case becomes an error answer.
bool RestResources::Handle(HttpAnswer& answer, const HttpRequest& request)
{
  std::vector<std::string> path;
  if (!SplitPath(path, request.path) || path.empty() || FindLevel(path[0]) == nullptr)
  {
    return false;
  }

  try
  {
    // "/instances" alone goes to HandleLevel(), which serves both the list and the upload.
    if (path[0] == "instances" && path.size() >= 2)
    {
      HandleInstance(answer, request, path);
    }
    else
    {
      HandleLevel(answer, request, path);
    }
  }
  catch (Morvane::MorvaneException& e)
  {
    // Other exception types are not caught here and pass on to the caller.
    answer.SetError(e, request);
  }
  return true;
}

void RestResources::HandleLevel(HttpAnswer& answer, const HttpRequest& request,
                                const std::vector<std::string>& path)
{
  // Handle() has found this segment in the table already, so the pointer is not null.
  const Level& level = *FindLevel(path[0]);

  if (path.size() == 1)
  {
    // An upload that cannot be stored throws from uploader_ and becomes an error answer in
    // Handle().
    if (level.type == Morvane::ResourceType_Instance && request.method == Morvane::HttpMethod_Post)
    {
      AnswerJson(answer, uploader_(request));
      return;
    }
    // POST to "/instances" was served above; it is listed so that the Allow header names it when,
    // say, a DELETE is refused.
    if (!CheckMethod(answer, request,
                     level.type == Morvane::ResourceType_Instance
                         ? std::initializer_list<Morvane::HttpMethod>{Morvane::HttpMethod_Get,
                                                                      Morvane::HttpMethod_Post}
                         : std::initializer_list<Morvane::HttpMethod>{Morvane::HttpMethod_Get}))
    {
      return;
    }
    Json::Value list(Json::arrayValue);
    for (const std::string& id : store_.ListResources(level.type))
    {
      list.append(id);
    }
    AnswerJson(answer, list);
    return;
  }

  if (path.size() == 2)
  {
    // The method is checked before the store is asked, so a wrong method gives 405 even for an
    // unknown identifier.
    if (CheckMethod(answer, request, {Morvane::HttpMethod_Get}))
    {
      AnswerJson(answer, DescribeResource(level.type, path[1]));
    }
    return;
  }

  if (path.size() == 3 && level.type == Morvane::ResourceType_Series)
  {
    if (path[2] == "study")
    {
      if (CheckMethod(answer, request, {Morvane::HttpMethod_Get}))
      {
        std::string study;
        // This lookup is also the test that the series exists.
        if (!store_.LookupParent(study, Morvane::ResourceType_Series, path[1]))
        {
          ThrowUnknown();
        }
        AnswerJson(answer, DescribeResource(Morvane::ResourceType_Study, study));
      }
      return;
    }
    if (path[2] == "ordered-slices")
    {
      if (CheckMethod(answer, request, {Morvane::HttpMethod_Get}))
      {
        AnswerJson(answer, GetOrderedSlices(path[1]));
      }
      return;
    }
  }

  // Handle() reports such a path as its own, so it needs an answer: the error for an unknown
  // resource.
  ThrowUnknown();
}

void RestResources::HandleInstance(HttpAnswer& answer, const HttpRequest& request,
                                   const std::vector<std::string>& path)
{
  // A single instance is described in the same way as the other levels.
  if (path.size() == 2)
  {
    HandleLevel(answer, request, path);
    return;
  }

  const std::string& id = path[1];

  if (path.size() == 3 && (path[2] == "tags" || path[2] == "header"))
  {
    if (CheckMethod(answer, request, {Morvane::HttpMethod_Get}))
    {
      std::shared_ptr<StoredInstance> instance = GetInstance(id);
      // The reference may point into the instance, which the shared pointer above keeps alive
      // until the answer is written.
      const Json::Value& full = (path[2] == "tags") ? instance->GetTags() : instance->GetHeader();
      // "simplify" wins when both query arguments are given.
      if (request.HasQuery("simplify"))
      {
        Json::Value simplified;
        DicomJson::FullToSimplified(simplified, full);
        AnswerJson(answer, simplified);
      }
      else if (request.HasQuery("short"))
      {
        Json::Value shortForm;
        DicomJson::FullToShort(shortForm, full);
        AnswerJson(answer, shortForm);
      }
      else
      {
        AnswerJson(answer, full);
      }
    }
    return;
  }

  if (path.size() == 3 && path[2] == "file")
  {
    if (CheckMethod(answer, request, {Morvane::HttpMethod_Get}))
    {
      std::string content;
      GetInstance(id)->GetFile().ReadAll(content);
      // The type is set with an empty body and the content swapped in, which avoids copying a
      // large file. SetBody() must come first, or it would replace the content.
      answer.SetBody(std::string(), "application/dicom");
      answer.body.swap(content);
    }
    return;
  }

  unsigned int frame = 0;
  // The size test comes first, as path[3] and path[4] exist only then. A frame number that does
  // not parse falls through to the unknown resource at the end.
  if (path.size() == 5 && path[2] == "frames" && ParseFrameNumber(frame, path[3]) &&
      (path[4] == "raw" || path[4] == "preview"))
  {
    if (!CheckMethod(answer, request, {Morvane::HttpMethod_Get}))
    {
      return;
    }
    std::shared_ptr<StoredInstance> instance = GetInstance(id);
    if (path[4] == "raw")
    {
      // Frames count from 0, so an instance of 3 frames takes 0 to 2.
      if (frame >= instance->GetFrames().GetFrameCount())
      {
        ThrowUnknown();
      }
      answer.SetBody(std::string(), "application/octet-stream");
      // Reads straight into the body, after SetBody(), which would otherwise wipe the frame.
      instance->GetFrames().ReadFrame(answer.body, instance->GetFile(), frame);
    }
    else
    {
      // A plain text search that does not weigh preferences: "image/png, image/jpeg;q=0.1" gives
      // JPEG.
      const bool jpeg = request.GetHeader("accept").find("image/jpeg") != std::string::npos;
      std::unique_ptr<Morvane::Image> image = FrameRenderer::Render(*instance, frame);
      std::string encoded;
      FrameRenderer::Encode(encoded, *image, jpeg);
      answer.SetBody(std::string(), jpeg ? "image/jpeg" : "image/png");
      answer.body.swap(encoded);
    }
    return;
  }

  if (path.size() == 4 && path[2] == "metadata")
  {
    if (!CheckMethod(
            answer, request,
            {Morvane::HttpMethod_Get, Morvane::HttpMethod_Put, Morvane::HttpMethod_Delete}))
    {
      return;
    }
    std::shared_ptr<StoredInstance> instance = GetInstance(id);
    const std::string& name = path[3];
    switch (request.method)
    {
      case Morvane::HttpMethod_Get:
      {
        std::string value;
        if (!instance->LookupMetadata(value, name))
        {
          ThrowUnknown();
        }
        answer.SetBody(value, "text/plain");
        break;
      }
      case Morvane::HttpMethod_Put:
        // The request's body is only a view, so the value is copied into a string of its own.
        instance->SetMetadata(name, std::string(request.body));
        answer.SetBody("", "text/plain");
        break;
      // CheckMethod() let GET, PUT and DELETE through, so this is DELETE. Unlike PUT, it reports a
      // name that does not exist.
      default:
        if (!instance->DeleteMetadata(name))
        {
          ThrowUnknown();
        }
        answer.SetBody("", "text/plain");
        break;
    }
    return;
  }

  // A known name in a path of the wrong length ends here as well.
  ThrowUnknown();
}

}  // namespace MorvaneStandin
