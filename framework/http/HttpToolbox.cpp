/*
 * Cuts query strings, request targets and cookie headers into lists and maps, and looks values up
 * in them. ParseGetQuery() separates path and query at the first "?", leaves the path to
 * Toolbox::SplitUriComponents() and the query to ParseGetArguments(), which passes one argument at
 * a time to SplitGETNameValue(). The list form keeps order and duplicates; CompileGetArguments()
 * makes a map of it. No state is kept between calls.
 */
#include "framework/http/HttpToolbox.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

#include <cstring>

namespace Morvane
{
namespace
{
// One argument occupying [start, end): the name runs to the first "=", the
// value is everything after it.
void SplitGETNameValue(HttpToolbox::GetArguments& result, const char* start, const char* end)
{
  // The search is bounded by end because no NUL stands there: in "a&b=1" an unbounded one would
  // give "a" the "=" of "b".
  const char* equal = static_cast<const char*>(memchr(start, '=', end - start));
  if (equal == nullptr)
  {
    // A bare "a" gives the same pair as "a=", so callers cannot tell the two apart.
    result.push_back(std::make_pair(std::string(start, end), std::string()));
  }
  else
  {
    result.push_back(std::make_pair(std::string(start, equal), std::string(equal + 1, end)));
  }
}
}  // namespace

void HttpToolbox::ParseGetArguments(GetArguments& target, const char* query)
{
  if (query == nullptr)
  {
    return;
  }

  const char* start = query;
  const char* ampersand;
  while ((ampersand = strchr(start, '&')) != nullptr)
  {
    SplitGETNameValue(target, start, ampersand);
    start = ampersand + 1;
  }
  // The last argument has no "&" after it: of "a=1&b", the loop handles "a=1" and this call "b".
  SplitGETNameValue(target, start, start + strlen(start));
}

void HttpToolbox::ParseGetQuery(UriComponents& uri, GetArguments& arguments, const char* query)
{
  if (query == nullptr)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }

  const char* question = strchr(query, '?');
  if (question == nullptr)
  {
    Toolbox::SplitUriComponents(uri, query);
    arguments.clear();
  }
  else
  {
    Toolbox::SplitUriComponents(uri, std::string(query, question));
    // A second "?" is not special and stays in the arguments.
    ParseGetArguments(arguments, question + 1);
  }
}

std::string HttpToolbox::GetArgument(const Arguments& arguments, const std::string& name,
                                     const std::string& defaultValue)
{
  Arguments::const_iterator found = arguments.find(name);
  return found == arguments.end() ? defaultValue : found->second;
}

std::string HttpToolbox::GetArgument(const GetArguments& arguments, const std::string& name,
                                     const std::string& defaultValue)
{
  for (const std::pair<std::string, std::string>& argument : arguments)
  {
    if (argument.first == name)
    {
      return argument.second;
    }
  }
  return defaultValue;
}

void HttpToolbox::ParseCookies(Arguments& target, const Arguments& httpHeaders)
{
  target.clear();

  Arguments::const_iterator header = httpHeaders.find("cookie");
  if (header == httpHeaders.end())
  {
    return;
  }

  std::vector<std::string> pieces;
  Toolbox::TokenizeString(pieces, header->second, ';');
  for (const std::string& piece : pieces)
  {
    const size_t equal = piece.find('=');
    if (equal != std::string::npos)
    {
      // Only the first "=" separates, so "a=b=c" gives "a" the value "b=c".
      target[Toolbox::StripSpaces(piece.substr(0, equal))] =
          Toolbox::StripSpaces(piece.substr(equal + 1));
    }
  }
}

void HttpToolbox::CompileGetArguments(Arguments& target, const GetArguments& source)
{
  target.clear();
  for (const std::pair<std::string, std::string>& argument : source)
  {
    target[argument.first] = argument.second;
  }
}
}  // namespace Morvane
