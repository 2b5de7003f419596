#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Morvane
{
// Stateless helpers that turn the raw pieces of an HTTP request into
// structures. Names and values of GET arguments are kept byte for byte: no
// percent-decoding, no trimming, "+" stays "+".
class HttpToolbox
{
 public:
  typedef std::vector<std::pair<std::string, std::string> > GetArguments;
  typedef std::map<std::string, std::string> Arguments;
  typedef std::vector<std::string> UriComponents;

  HttpToolbox() = delete;

  // Appends the arguments of a query string (the text after "?", which must
  // be NUL-terminated) to target, which is not emptied first. A null query
  // does nothing; an empty one appends a pair of empty strings, and n "&"
  // give n + 1 pairs.
  static void ParseGetArguments(GetArguments& target, const char* query);

  // Splits a request target into its path components and its query. With a
  // "?", the arguments are appended to arguments; without, arguments is
  // emptied. A path that is empty, lacks its leading "/" or holds an empty
  // component throws UriSyntax; a null query throws NullPointer.
  static void ParseGetQuery(UriComponents& uri, GetArguments& arguments, const char* query);

  // The value under name, or defaultValue; exact comparison of names.
  static std::string GetArgument(const Arguments& arguments, const std::string& name,
                                 const std::string& defaultValue);

  // The value of the first pair named name, or defaultValue.
  static std::string GetArgument(const GetArguments& arguments, const std::string& name,
                                 const std::string& defaultValue);

  // Fills target, emptied first, from the "cookie" header of a header map
  // keyed in lower case. Pieces without "=" are ignored; names and values
  // are stripped; a later cookie of one name replaces an earlier one.
  static void ParseCookies(Arguments& target, const Arguments& httpHeaders);

  // target becomes the map of the list; a later duplicate name wins.
  static void CompileGetArguments(Arguments& target, const GetArguments& source);
};
}  // namespace Morvane
