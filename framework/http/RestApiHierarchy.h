#pragma once

#include "framework/core/Enumerations.h"
#include "framework/http/RestApiPath.h"

#include <json/value.h>
#include <boost/noncopyable.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Morvane
{
// The call objects handed to the handlers; the web-server layer that builds
// them defines what they carry. The tree only passes them through.
class RestApiGetCall;
class RestApiPostCall;
class RestApiPutCall;
class RestApiDeleteCall;

// The routing tree of a REST API: handlers per HTTP method under route
// patterns, stored by path level. Routes are registered before use; after
// that, lookups, directories, site maps and walks only read the tree and may
// run on several threads at once.
class RestApiHierarchy : public boost::noncopyable
{
 public:
  typedef void (*GetHandler)(RestApiGetCall& call);
  typedef void (*PostHandler)(RestApiPostCall& call);
  typedef void (*PutHandler)(RestApiPutCall& call);
  typedef void (*DeleteHandler)(RestApiDeleteCall& call);

  // The handlers of one node for one kind of match.
  class Resource
  {
   public:
    Resource();

    // Each sets the handler of its method, replacing an earlier one.
    void Register(GetHandler handler) { getHandler_ = handler; }
    void Register(PostHandler handler) { postHandler_ = handler; }
    void Register(PutHandler handler) { putHandler_ = handler; }
    void Register(DeleteHandler handler) { deleteHandler_ = handler; }

    // Throws ParameterOutOfRange for a value other than the four methods.
    bool HasHandler(HttpMethod method) const;

    bool IsEmpty() const;

    // Calls the handler of the method; false when there is none.
    bool Handle(RestApiGetCall& call) const;
    bool Handle(RestApiPostCall& call) const;
    bool Handle(RestApiPutCall& call) const;
    bool Handle(RestApiDeleteCall& call) const;

   private:
    GetHandler getHandler_;
    PostHandler postHandler_;
    PutHandler putHandler_;
    DeleteHandler deleteHandler_;
  };

  class IVisitor : public boost::noncopyable
  {
   public:
    virtual ~IVisitor() {}

    // Shown one handler set that a URI reaches: uri is the full list of the
    // lookup (or the path in ExploreAllResources), hasTrailing whether the
    // set belongs to a pattern ending with "*", components the values of
    // the wildcards, trailing what the "*" consumed. True stops the search.
    virtual bool Visit(const Resource& resource, const std::vector<std::string>& uri,
                       bool hasTrailing, const std::map<std::string, std::string>& components,
                       const std::vector<std::string>& trailing) = 0;
  };

  RestApiHierarchy() {}

  ~RestApiHierarchy();

  // Each stores a handler under a route pattern, replacing the handler of
  // the same method and pattern. An invalid pattern throws UriSyntax and
  // leaves the tree unchanged.
  void Register(const std::string& uri, GetHandler handler);
  void Register(const std::string& uri, PostHandler handler);
  void Register(const std::string& uri, PutHandler handler);
  void Register(const std::string& uri, DeleteHandler handler);

  // Shows the visitor every handler set that uri reaches, in order of
  // preference at every node: its exact handlers, its literal child, its
  // wildcard children by name, its trailing handlers. True as soon as a
  // visit returns true.
  bool LookupResource(const std::vector<std::string>& uri, IVisitor& visitor);

  // Whether this node can list its children: no trailing handler and no
  // wildcard child.
  bool CanGenerateDirectory() const;

  // result becomes the array of the literal children's names of the node
  // that uri reaches; false when no such node can list them.
  bool GetDirectory(Json::Value& result, const std::vector<std::string>& uri);

  // target becomes an object with one member per child, literal children by
  // name, wildcard children as "<name>", each holding the child's map.
  void CreateSiteMap(Json::Value& target) const;

  // Adds to methods (not emptied first) the methods of every exact handler
  // set that uri reaches; trailing handlers do not count.
  void GetAcceptedMethods(std::set<HttpMethod>& methods, const std::vector<std::string>& uri);

  // Shows the visitor every handler set of the tree, whatever it answers;
  // start on the root with an empty path and an empty set. Meeting one
  // wildcard name twice on a path throws InternalError (logged).
  void ExploreAllResources(IVisitor& visitor, const std::vector<std::string>& path,
                           const std::set<std::string>& uriArguments) const;

 private:
  typedef std::map<std::string, RestApiHierarchy*> Children;

  // The child of that name, created empty when missing.
  static RestApiHierarchy& AddChild(Children& children, const std::string& name);

  static void DeleteChildren(Children& children);

  template <typename Handler>
  void RegisterInternal(const RestApiPath& path, Handler handler, size_t level);

  bool LookupResource(std::map<std::string, std::string>& components,
                      const std::vector<std::string>& uri, IVisitor& visitor, size_t level);

  bool GetDirectory(Json::Value& result, const std::vector<std::string>& uri, size_t level);

  Resource handlers_;
  Children children_;          // Literal children, owned
  Children wildcardChildren_;  // Wildcard children by wildcard name, owned
  Resource handlersWithTrailing_;
};
}  // namespace Morvane
