/*
 * Maps request paths to handlers with a tree that has one level per path component. Register()
 * walks down the tree, creating missing nodes, and stores the handler in the last one, in the set
 * for exact paths or the set for paths with a free tail. LookupResource() walks the same tree with
 * the components of a request and offers each matching set to a visitor until one returns true.
 * The directory, site map and exploration functions read the tree without a request to serve. Each
 * node owns its children through plain pointers.
 */
#include "framework/http/RestApiHierarchy.h"

#include "framework/core/MorvaneException.h"

#include <memory>

namespace Morvane
{
namespace
{
// Serves the four Handle() overloads: false means that the resource has no handler for this
// method, and nothing was called.
template <typename Handler, typename Call>
bool CallHandler(Handler handler, Call& call)
{
  if (handler == nullptr)
  {
    return false;
  }
  handler(call);
  return true;
}

// Gathers the methods of the exact handler sets, and never stops the
// lookup, so that every match is seen.
class AcceptedMethodsVisitor : public RestApiHierarchy::IVisitor
{
 public:
  // Only a reference is kept, so the set must outlive the visitor.
  explicit AcceptedMethodsVisitor(std::set<HttpMethod>& methods) : methods_(methods) {}

  bool Visit(const RestApiHierarchy::Resource& resource, const std::vector<std::string>&,
             bool hasTrailing, const std::map<std::string, std::string>&,
             const std::vector<std::string>&) override
  {
    // Handlers that take a free tail add nothing to the set.
    if (!hasTrailing)
    {
      for (HttpMethod method : {HttpMethod_Get, HttpMethod_Post, HttpMethod_Put, HttpMethod_Delete})
      {
        if (resource.HasHandler(method))
        {
          methods_.insert(method);
        }
      }
    }
    // With GET on the fixed path a/b and POST on a/{x}, the lookup of a/b goes on to the wildcard
    // and both methods are collected.
    return false;
  }

 private:
  std::set<HttpMethod>& methods_;
};
}  // namespace

RestApiHierarchy::Resource::Resource()
    : getHandler_(nullptr), postHandler_(nullptr), putHandler_(nullptr), deleteHandler_(nullptr)
{
}

bool RestApiHierarchy::Resource::HasHandler(HttpMethod method) const
{
  switch (method)
  {
    case HttpMethod_Get:
      return getHandler_ != nullptr;
    case HttpMethod_Post:
      return postHandler_ != nullptr;
    case HttpMethod_Put:
      return putHandler_ != nullptr;
    case HttpMethod_Delete:
      return deleteHandler_ != nullptr;
    default:
      // Any other method throws instead of answering false, so callers must limit themselves to
      // the four above.
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

bool RestApiHierarchy::Resource::IsEmpty() const
{
  // True for a node that exists only on the way to deeper ones; the lookup and the exploration do
  // not offer such a set to the visitor.
  return getHandler_ == nullptr && postHandler_ == nullptr && putHandler_ == nullptr &&
         deleteHandler_ == nullptr;
}

bool RestApiHierarchy::Resource::Handle(RestApiGetCall& call) const
{
  return CallHandler(getHandler_, call);
}

bool RestApiHierarchy::Resource::Handle(RestApiPostCall& call) const
{
  return CallHandler(postHandler_, call);
}

bool RestApiHierarchy::Resource::Handle(RestApiPutCall& call) const
{
  return CallHandler(putHandler_, call);
}

bool RestApiHierarchy::Resource::Handle(RestApiDeleteCall& call) const
{
  return CallHandler(deleteHandler_, call);
}

RestApiHierarchy::~RestApiHierarchy()
{
  // Deleting a child runs this destructor on it, so the whole subtree goes, at a recursion depth
  // equal to that of the tree.
  DeleteChildren(children_);
  DeleteChildren(wildcardChildren_);
}

RestApiHierarchy& RestApiHierarchy::AddChild(Children& children, const std::string& name)
{
  // Paths with a common beginning share its nodes: after a/b, registering a/c finds "a" and adds
  // only "c".
  Children::iterator found = children.find(name);
  if (found != children.end())
  {
    return *found->second;
  }

  std::unique_ptr<RestApiHierarchy> child(new RestApiHierarchy);
  RestApiHierarchy& result = *child;
  // The map's entry first: should it fail to allocate, the child is still owned here.
  RestApiHierarchy*& entry = children[name];
  entry = child.release();
  return result;
}

void RestApiHierarchy::DeleteChildren(Children& children)
{
  for (Children::value_type& child : children)
  {
    delete child.second;
  }
  children.clear();
}

template <typename Handler>
void RestApiHierarchy::RegisterInternal(const RestApiPath& path, Handler handler, size_t level)
{
  // For a/{x}, level 0 goes to the fixed child "a", level 1 to the wildcard child "x", and level 2
  // equals the level count, so the handler is stored there. A node may hold both an exact set and
  // a set with a free tail.
  if (level == path.GetLevelCount())
  {
    if (path.IsUniversalTrailing())
    {
      handlersWithTrailing_.Register(handler);
    }
    else
    {
      handlers_.Register(handler);
    }
  }
  else if (path.IsWildcardLevel(level))
  {
    // Wildcards are keyed by name, so a/{x} and a/{y} become two separate children, which the
    // lookup tries one after the other.
    AddChild(wildcardChildren_, path.GetWildcardName(level))
        .RegisterInternal(path, handler, level + 1);
  }
  else
  {
    AddChild(children_, path.GetLevelName(level)).RegisterInternal(path, handler, level + 1);
  }
}

void RestApiHierarchy::Register(const std::string& uri, GetHandler handler)
{
  RegisterInternal(RestApiPath(uri), handler, 0);
}

void RestApiHierarchy::Register(const std::string& uri, PostHandler handler)
{
  RegisterInternal(RestApiPath(uri), handler, 0);
}

void RestApiHierarchy::Register(const std::string& uri, PutHandler handler)
{
  RegisterInternal(RestApiPath(uri), handler, 0);
}

void RestApiHierarchy::Register(const std::string& uri, DeleteHandler handler)
{
  RegisterInternal(RestApiPath(uri), handler, 0);
}

bool RestApiHierarchy::LookupResource(std::map<std::string, std::string>& components,
                                      const std::vector<std::string>& uri, IVisitor& visitor,
                                      size_t level)
{
  if (!uri.empty() && uri.size() < level)
  {
    return false;
  }

  // Goes from the most specific match to the least: the exact set here, then the fixed child, then
  // the wildcards, and the free tail last. A visitor that returns false makes the search go on to
  // the next candidate.
  if ((uri.size() == level || uri.empty()) && !handlers_.IsEmpty())
  {
    if (visitor.Visit(handlers_, uri, false, components, std::vector<std::string>()))
    {
      return true;
    }
  }

  if (uri.size() > level)
  {
    // A fixed child does not hide the wildcards: if its subtree leads to no accepted match, they
    // are still tried with the same component.
    Children::const_iterator child = children_.find(uri[level]);
    if (child != children_.end() &&
        child->second->LookupResource(components, uri, visitor, level + 1))
    {
      return true;
    }

    for (const Children::value_type& wildcard : wildcardChildren_)
    {
      // Each wildcard works on its own copy, so a branch that fails leaves no binding behind for
      // its siblings or for the free tail below.
      std::map<std::string, std::string> bound = components;
      bound[wildcard.first] = uri[level];
      if (wildcard.second->LookupResource(bound, uri, visitor, level + 1))
      {
        return true;
      }
    }
  }

  // Reached after the deeper nodes have failed, so the deepest free tail is offered first. For a
  // set on "a", the request a/b/c gives the tail b, c, and the request "a" alone matches with an
  // empty tail.
  if (!handlersWithTrailing_.IsEmpty())
  {
    // Deeper nodes are reached only while components remain, so level is
    // never past the end of uri here.
    const std::vector<std::string> trailing(uri.begin() + level, uri.end());
    if (visitor.Visit(handlersWithTrailing_, uri, true, components, trailing))
    {
      return true;
    }
  }

  return false;
}

bool RestApiHierarchy::LookupResource(const std::vector<std::string>& uri, IVisitor& visitor)
{
  std::map<std::string, std::string> components;
  return LookupResource(components, uri, visitor, 0);
}

bool RestApiHierarchy::CanGenerateDirectory() const
{
  // Both accept component names that the tree does not hold, so a list of the children would be
  // incomplete.
  return handlersWithTrailing_.IsEmpty() && wildcardChildren_.empty();
}

bool RestApiHierarchy::GetDirectory(Json::Value& result, const std::vector<std::string>& uri,
                                    size_t level)
{
  if (level == uri.size())
  {
    // Checked before result is written, so result is untouched whenever false is returned.
    if (!CanGenerateDirectory())
    {
      return false;
    }
    result = Json::arrayValue;
    for (const Children::value_type& child : children_)
    {
      // Lists the direct children only, whether or not they have handlers. A leaf gives an empty
      // array and still returns true.
      result.append(child.first);
    }
    return true;
  }

  Children::const_iterator child = children_.find(uri[level]);
  if (child != children_.end() && child->second->GetDirectory(result, uri, level + 1))
  {
    return true;
  }

  // As in the lookup, wildcards are tried when the fixed child is missing or gives no directory.
  for (const Children::value_type& wildcard : wildcardChildren_)
  {
    if (wildcard.second->GetDirectory(result, uri, level + 1))
    {
      return true;
    }
  }
  return false;
}

bool RestApiHierarchy::GetDirectory(Json::Value& result, const std::vector<std::string>& uri)
{
  return GetDirectory(result, uri, 0);
}

void RestApiHierarchy::CreateSiteMap(Json::Value& target) const
{
  target = Json::objectValue;
  for (const Children::value_type& child : children_)
  {
    // Indexing creates the member and the call turns it into an object, so a leaf appears as an
    // empty object. Handlers are not recorded.
    child.second->CreateSiteMap(target[child.first]);
  }
  for (const Children::value_type& wildcard : wildcardChildren_)
  {
    // The angle brackets keep a wildcard apart from a fixed child with the same name.
    wildcard.second->CreateSiteMap(target["<" + wildcard.first + ">"]);
  }
}

void RestApiHierarchy::GetAcceptedMethods(std::set<HttpMethod>& methods,
                                          const std::vector<std::string>& uri)
{
  AcceptedMethodsVisitor visitor(methods);
  // The result says nothing, since the visitor always returns false. Methods are added to what the
  // set already holds.
  LookupResource(uri, visitor);
}

void RestApiHierarchy::ExploreAllResources(IVisitor& visitor, const std::vector<std::string>& path,
                                           const std::set<std::string>& uriArguments) const
{
  // There is no request here, so each wildcard name met on the way down is bound to an empty
  // string; the visitor can still read the names from the keys.
  std::map<std::string, std::string> components;
  for (const std::string& name : uriArguments)
  {
    components[name] = std::string();
  }

  const std::vector<std::string> noTrailing;
  if (!handlers_.IsEmpty())
  {
    // The visitor's answer is ignored: the exploration cannot be stopped by returning true.
    visitor.Visit(handlers_, path, false, components, noTrailing);
  }
  if (!handlersWithTrailing_.IsEmpty())
  {
    // The tail is empty because no request gives it content; the true flag alone marks this kind
    // of set.
    visitor.Visit(handlersWithTrailing_, path, true, components, noTrailing);
  }

  for (const Children::value_type& child : children_)
  {
    std::vector<std::string> childPath = path;
    childPath.push_back(child.first);
    child.second->ExploreAllResources(visitor, childPath, uriArguments);
  }

  for (const Children::value_type& wildcard : wildcardChildren_)
  {
    // The components are a map by name, so a path such as {id}/x/{id} could not keep both values.
    // The exception comes after the sets higher up were already visited.
    if (uriArguments.count(wildcard.first) != 0)
    {
      throw MorvaneException(ErrorCode_InternalError,
                             "Twice the same URI argument in a path: " + wildcard.first, true);
    }

    std::vector<std::string> childPath = path;
    childPath.push_back("{" + wildcard.first + "}");
    // Copied for each branch, so that the same name may be used again in sibling branches, just
    // not twice on one path.
    std::set<std::string> childArguments = uriArguments;
    childArguments.insert(wildcard.first);
    wildcard.second->ExploreAllResources(visitor, childPath, childArguments);
  }
}
}  // namespace Morvane
