/*
 * Checks the tree that maps URI paths to REST handlers: which handler sets a lookup offers and in
 * what order, which methods a path accepts, and how the tree is listed and walked. The handlers
 * are small functions that write their own name into the call they receive. RecordingVisitor runs
 * the GET handler of each set it is shown and stores the outcome as a Visit, so a test compares a
 * list of visits with the expected one. Most tests start from the four routes of the Hierarchy
 * fixture and some add more.
 */
#include "framework/http/RestApiHierarchy.h"
#include "tests/common/TestSupport.h"
#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <vector>

using Morvane::HttpMethod;
using Morvane::RestApiHierarchy;
using MorvaneTests::CatchMorvane;

// The web-server layer defines what a call carries; these only record which
// handler ran.
namespace Morvane
{
class RestApiGetCall
{
 public:
  // Names of the handlers that ran, in order; it stays empty when a resource had no handler for
  // the call.
  std::vector<std::string> ran;
};
// The three classes below inherit the list but remain distinct types, which is what lets the
// overloads of Register and Handle pick the HTTP method from the call type.
class RestApiPostCall : public RestApiGetCall
{
};
class RestApiPutCall : public RestApiGetCall
{
};
class RestApiDeleteCall : public RestApiGetCall
{
};
}  // namespace Morvane

namespace
{
typedef std::map<std::string, std::string> Components;
typedef std::vector<std::string> Uri;

// Each instance is a handler of its own, which writes its name into the call.
enum HandlerId
{
  // The values index HANDLER_NAMES, so both lists must keep the same order and length.
  GET_PATIENT,
  GET_LIST,
  GET_LIST_AGAIN,
  POST_PATIENTS,
  GET_FILES,
  PUT_FILE,
  DELETE_FILE
};
const char* const HANDLER_NAMES[] = {"GetPatient", "GetList", "GetListAgain", "PostPatients",
                                     "GetFiles",   "PutFile", "DeleteFile"};

// Each pair of call type and id gives a function with its own address, so plain function pointers
// can be told apart without carrying any state.
template <typename Call, HandlerId id>
void Record(Call& call)
{
  call.ran.push_back(HANDLER_NAMES[id]);
}

const auto GetPatient = &Record<Morvane::RestApiGetCall, GET_PATIENT>;
const auto GetList = &Record<Morvane::RestApiGetCall, GET_LIST>;
const auto GetListAgain = &Record<Morvane::RestApiGetCall, GET_LIST_AGAIN>;
const auto PostPatients = &Record<Morvane::RestApiPostCall, POST_PATIENTS>;
const auto GetFiles = &Record<Morvane::RestApiGetCall, GET_FILES>;
const auto PutFile = &Record<Morvane::RestApiPutCall, PUT_FILE>;
const auto DeleteFile = &Record<Morvane::RestApiDeleteCall, DELETE_FILE>;

// One visit, with what the GET handler of the visited set did.
struct Visit
{
  // Also empty for a set that holds only other methods, such as the POST set of /patients.
  std::string handler;  // empty when the set has no GET handler
  // Kept apart from the trailing list, since a trailing route can match with nothing left over:
  // /files gives true with an empty list.
  bool hasTrailing;
  Components components;
  Uri trailing;

  bool operator==(const Visit& other) const
  {
    return handler == other.handler && hasTrailing == other.hasTrailing &&
           components == other.components && trailing == other.trailing;
  }
};

std::ostream& operator<<(std::ostream& out, const Visit& visit)
{
  out << "{" << visit.handler << (visit.hasTrailing ? " trailing" : "");
  for (const Components::value_type& c : visit.components)
  {
    out << " " << c.first << "=" << c.second;
  }
  for (const std::string& t : visit.trailing)
  {
    out << " /" << t;
  }
  return out << "}";
}

class RecordingVisitor : public RestApiHierarchy::IVisitor
{
 public:
  explicit RecordingVisitor(bool stop) : stop_(stop) {}

  // Called by the lookup and by the full walk. The return value asks the lookup to stop at this
  // set; the walk ignores it.
  bool Visit(const RestApiHierarchy::Resource& resource, const Uri& uri, bool hasTrailing,
             const Components& components, const Uri& trailing) override
  {
    // Only a GET call is tried, whatever else the set holds.
    Morvane::RestApiGetCall call;
    resource.Handle(call);
    // The leading "::" is needed because inside this class the plain name Visit means the method,
    // not the struct.
    visits_.push_back(
        ::Visit{call.ran.empty() ? std::string() : call.ran[0], hasTrailing, components, trailing});
    uris_.push_back(uri);
    return stop_;
  }

  bool stop_;
  std::vector<::Visit> visits_;
  std::vector<Uri> uris_;
};

// The four routes of the examples: GET /patients/{id}, GET /patients/list,
// POST /patients, GET /files/*.
class Hierarchy : public testing::Test
{
 protected:
  Hierarchy()
  {
    // No method is named here: it follows from the parameter type of the handler, so PostPatients
    // ends up as the POST handler.
    root_.Register("/patients/{id}", GetPatient);
    root_.Register("/patients/list", GetList);
    root_.Register("/patients", PostPatients);
    root_.Register("/files/*", GetFiles);
  }

  std::vector<Visit> VisitAll(const Uri& uri)
  {
    RecordingVisitor visitor(false);
    // The visitor declines each set, so the lookup goes through all candidates and must then
    // report that none was accepted.
    EXPECT_FALSE(root_.LookupResource(uri, visitor));
    return visitor.visits_;
  }

  std::set<HttpMethod> Methods(const Uri& uri)
  {
    std::set<HttpMethod> methods;
    root_.GetAcceptedMethods(methods, uri);
    return methods;
  }

  RestApiHierarchy root_;
};
}  // namespace

TEST_F(Hierarchy, LookupVisitsInOrderOfPreference)
{
  struct Case
  {
    Uri uri;
    std::vector<Visit> visits;
  };
  // For /patients/list the literal child comes before the wildcard, although the wildcard was
  // registered first. A wildcard takes exactly one component, so /patients/42/extra matches
  // nothing, while the trailing route takes any number, including none.
  const Case cases[] = {
      {{"patients", "list"},
       {{"GetList", false, {}, {}}, {"GetPatient", false, {{"id", "list"}}, {}}}},
      {{"patients", "42"}, {{"GetPatient", false, {{"id", "42"}}, {}}}},
      {{"patients"}, {{"", false, {}, {}}}},  // the POST set
      {{"files"}, {{"GetFiles", true, {}, {}}}},
      {{"files", "a", "b"}, {{"GetFiles", true, {}, {"a", "b"}}}},
      {{"unknown"}, {}},
      {{"patients", "42", "extra"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.visits, VisitAll(c.uri)) << testing::PrintToString(c.uri);
  }

  // A visitor that answers true stops at the first set, and the lookup
  // reports it; it is shown the full URI.
  RecordingVisitor first(true);
  EXPECT_TRUE(root_.LookupResource(Uri{"patients", "list"}, first));
  EXPECT_EQ((std::vector<Visit>{{"GetList", false, {}, {}}}), first.visits_);
  EXPECT_EQ((std::vector<Uri>{{"patients", "list"}}), first.uris_);
}

TEST(RestApiHierarchy, TrailingHandlersComeAfterEverythingBelow)
{
  RestApiHierarchy root;
  // The trailing route is registered first and expected last, which shows that the order comes
  // from the kind of route and not from the order of registration.
  root.Register("/a/*", GetFiles);
  root.Register("/a/b", GetList);
  root.Register("/a/{x}", GetPatient);

  RecordingVisitor visitor(false);
  EXPECT_FALSE(root.LookupResource(Uri{"a", "b"}, visitor));
  EXPECT_EQ((std::vector<Visit>{{"GetList", false, {}, {}},
                                {"GetPatient", false, {{"x", "b"}}, {}},
                                {"GetFiles", true, {}, {"b"}}}),
            visitor.visits_);
}

TEST_F(Hierarchy, AcceptedMethodsCountExactHandlersOnly)
{
  EXPECT_EQ((std::set<HttpMethod>{Morvane::HttpMethod_Post}), Methods({"patients"}));
  EXPECT_EQ((std::set<HttpMethod>{Morvane::HttpMethod_Get}), Methods({"patients", "list"}));
  // A lookup does reach GetFiles for these paths, but as a trailing handler, which is not counted.
  EXPECT_TRUE(Methods({"files"}).empty());
  EXPECT_TRUE(Methods({"files", "x"}).empty());
  EXPECT_TRUE(Methods({"nothing"}).empty());

  // Three more methods on the same path join the existing POST handler instead of replacing it.
  root_.Register("/patients", PutFile);
  root_.Register("/patients", DeleteFile);
  root_.Register("/patients", GetList);
  EXPECT_EQ((std::set<HttpMethod>{Morvane::HttpMethod_Get, Morvane::HttpMethod_Post,
                                  Morvane::HttpMethod_Put, Morvane::HttpMethod_Delete}),
            Methods({"patients"}));

  // The set is added to, not emptied.
  std::set<HttpMethod> methods = {Morvane::HttpMethod_Delete};
  root_.GetAcceptedMethods(methods, Uri{"patients", "list"});
  EXPECT_EQ((std::set<HttpMethod>{Morvane::HttpMethod_Get, Morvane::HttpMethod_Delete}), methods);
}

TEST_F(Hierarchy, DirectoryListsLiteralChildrenWhereNothingElseCouldAnswer)
{
  // Starts as a string so that the check after the three refusals can prove that none of them
  // wrote to it.
  Json::Value result = "untouched";
  EXPECT_FALSE(root_.GetDirectory(result, Uri{"patients"}));  // it has a wildcard child
  EXPECT_FALSE(root_.GetDirectory(result, Uri{"files"}));     // trailing handlers
  EXPECT_FALSE(root_.GetDirectory(result, Uri{"nothing"}));
  EXPECT_EQ("untouched", result.asString());

  ASSERT_TRUE(root_.GetDirectory(result, Uri{}));
  // The names come out sorted, although /patients was registered before /files.
  Json::Value expected = Json::arrayValue;
  expected.append("files");
  expected.append("patients");
  EXPECT_EQ(expected, result);

  // Reached through the wildcard child: a node without children lists none.
  ASSERT_TRUE(root_.GetDirectory(result, Uri{"patients", "42"}));
  // The array of the previous call was replaced, not appended to.
  EXPECT_EQ(Json::Value(Json::arrayValue), result);
}

TEST_F(Hierarchy, SiteMapShowsEveryLevel)
{
  Json::Value map;
  root_.CreateSiteMap(map);

  // Wildcards appear as "<id>" next to their literal siblings. Handlers and methods are not shown,
  // so /files, which has only a trailing route, is an empty object.
  Json::Value expected = Json::objectValue;
  expected["files"] = Json::objectValue;
  expected["patients"]["list"] = Json::objectValue;
  expected["patients"]["<id>"] = Json::objectValue;
  EXPECT_EQ(expected, map);

  RestApiHierarchy empty;
  empty.CreateSiteMap(map);
  EXPECT_EQ(Json::Value(Json::objectValue), map);
}

TEST_F(Hierarchy, RegisteringAgainReplacesTheHandler)
{
  root_.Register("/patients/list", GetListAgain);
  // The first visit is the literal route, so this reads the replaced handler and not GetPatient.
  EXPECT_EQ("GetListAgain", VisitAll({"patients", "list"}).at(0).handler);

  // A path without its leading slash is refused, and the site map below still has its two top
  // entries: the failed call left no node behind.
  EXPECT_EQ(Morvane::ErrorCode_UriSyntax,
            CatchMorvane([&] { root_.Register("patients", GetList); }).GetErrorCode());
  Json::Value map;
  root_.CreateSiteMap(map);
  EXPECT_EQ(2u, map.size());
}

TEST_F(Hierarchy, ExploreAllResourcesWalksTheWholeTree)
{
  RecordingVisitor visitor(true);  // its answers do not stop the walk
  root_.ExploreAllResources(visitor, Uri(), std::set<std::string>());

  // A node comes before its children and literals before wildcards. There is no real URI here, so
  // a wildcard shows its own "{id}" in the path and is bound to an empty value.
  EXPECT_EQ((std::vector<Uri>{{"files"}, {"patients"}, {"patients", "list"}, {"patients", "{id}"}}),
            visitor.uris_);
  EXPECT_EQ((std::vector<Visit>{{"GetFiles", true, {}, {}},
                                {"", false, {}, {}},
                                {"GetList", false, {}, {}},
                                {"GetPatient", false, {{"id", ""}}, {}}}),
            visitor.visits_);
}

TEST_F(Hierarchy, ExploreRefusesAWildcardNameTwiceOnOnePath)
{
  // Registering such a path is accepted; only the walk, which collects the wildcard names on its
  // way down, objects to the second "id".
  root_.Register("/nested/{id}/{id}", GetPatient);

  Morvane::LogCapture log;
  RecordingVisitor visitor(false);
  Morvane::MorvaneException e =
      CatchMorvane([&] { root_.ExploreAllResources(visitor, Uri(), std::set<std::string>()); });
  EXPECT_EQ(Morvane::ErrorCode_InternalError, e.GetErrorCode());
  EXPECT_EQ(std::string("Twice the same URI argument in a path: id"), e.GetDetails());
  EXPECT_EQ(1u, log.GetErrorLines().size());
  // The children are walked in sorted order, so "files" comes before "nested". The nodes above the
  // conflict hold no handler and are not visited, and the error ends the walk before "patients".
  EXPECT_EQ(1u, visitor.visits_.size());  // /files was visited before

  // The lookup itself binds the later value.
  EXPECT_EQ((std::vector<Visit>{{"GetPatient", false, {{"id", "2"}}, {}}}),
            VisitAll({"nested", "1", "2"}));
}

TEST(RestApiHierarchyResource, HandlesEachMethodItHolds)
{
  RestApiHierarchy::Resource resource;
  EXPECT_TRUE(resource.IsEmpty());

  Morvane::RestApiGetCall get;
  Morvane::RestApiPostCall post;
  Morvane::RestApiPutCall put;
  Morvane::RestApiDeleteCall del;
  // Without a handler for the method, Handle returns false and leaves the call alone; it does not
  // throw.
  EXPECT_FALSE(resource.Handle(get));
  EXPECT_FALSE(resource.Handle(post));

  resource.Register(PostPatients);
  resource.Register(PutFile);
  resource.Register(DeleteFile);
  EXPECT_FALSE(resource.IsEmpty());
  EXPECT_FALSE(resource.HasHandler(Morvane::HttpMethod_Get));
  EXPECT_TRUE(resource.HasHandler(Morvane::HttpMethod_Post));
  EXPECT_TRUE(resource.HasHandler(Morvane::HttpMethod_Put));
  EXPECT_TRUE(resource.HasHandler(Morvane::HttpMethod_Delete));

  // The set now holds three handlers, yet a GET call finds none: one method is not answered by the
  // handler of another.
  EXPECT_FALSE(resource.Handle(get));
  EXPECT_TRUE(resource.Handle(post));
  EXPECT_TRUE(resource.Handle(put));
  EXPECT_TRUE(resource.Handle(del));
  EXPECT_TRUE(get.ran.empty());
  EXPECT_EQ(Uri{"PostPatients"}, post.ran);
  EXPECT_EQ(Uri{"PutFile"}, put.ran);
  EXPECT_EQ(Uri{"DeleteFile"}, del.ran);

  // A value outside the known methods raises an error, so it cannot be mistaken for a method that
  // has no handler.
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CatchMorvane([&] { resource.HasHandler(static_cast<HttpMethod>(4)); }).GetErrorCode());
}
