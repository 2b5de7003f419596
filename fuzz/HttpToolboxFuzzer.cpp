// Query strings, request targets and cookie headers come straight from clients. Every input
// either parses or fails with the URI error, and what the parsers give keeps the shape they
// promise: one pair per "&"-separated piece, stripped cookie names and values.

#include "framework/core/MorvaneException.h"
#include "framework/http/HttpToolbox.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cctype>

namespace
{
// The empty test must come first, as front() and back() need a character. The casts matter because
// isspace is undefined for negative values, which a plain char above 0x7f may have.
bool IsStripped(const std::string& s)
{
  return s.empty() || (!isspace(static_cast<unsigned char>(s.front())) &&
                       !isspace(static_cast<unsigned char>(s.back())));
}

void CheckQuery(const std::string& query)
{
  Morvane::HttpToolbox::GetArguments arguments;
  Morvane::HttpToolbox::ParseGetArguments(arguments, query.c_str());
  // Empty pieces count too: "a=1&&b" holds two separators and must give three pairs, and an empty
  // query must give one.
  if (arguments.size() != static_cast<size_t>(std::count(query.begin(), query.end(), '&')) + 1)
  {
    MorvaneFuzz::FailOnInput("not one pair per piece of the query", query);
  }
  for (const auto& argument : arguments)
  {
    // Only the name is barred from holding "=", so a value may contain it, as in "a=b=c" read as
    // "a" and "b=c".
    if (argument.first.find_first_of("&=") != std::string::npos ||
        argument.second.find('&') != std::string::npos)
    {
      MorvaneFuzz::FailOnInput("a pair reaches over a separator", query);
    }
  }

  Morvane::HttpToolbox::Arguments compiled;
  Morvane::HttpToolbox::CompileGetArguments(compiled, arguments);
  // Walks the compiled arguments, not the original pairs, so a name repeated in the query is
  // compared with the one value that was kept for it.
  for (const auto& argument : compiled)
  {
    if (Morvane::HttpToolbox::GetArgument(compiled, argument.first, "") != argument.second)
    {
      MorvaneFuzz::FailOnInput("a compiled argument does not look up", query);
    }
  }
}

void CheckTarget(const std::string& target)
{
  Morvane::HttpToolbox::UriComponents uri;
  Morvane::HttpToolbox::GetArguments arguments;
  try
  {
    Morvane::HttpToolbox::ParseGetQuery(uri, arguments, target.c_str());
  }
  catch (Morvane::MorvaneException& e)
  {
    if (e.GetErrorCode() != Morvane::ErrorCode_UriSyntax)
    {
      MorvaneFuzz::FailOnInput("a request target fails with another error than its syntax", target);
    }
    // After a refused target, uri may be partly filled, so its components are not examined.
    return;
  }
  for (const std::string& component : uri)
  {
    // A "?" here would mean that the query was not cut off before the path was split.
    if (component.empty() || component.find('/') != std::string::npos ||
        component.find('?') != std::string::npos)
    {
      MorvaneFuzz::FailOnInput("a path component is empty or holds a separator", target);
    }
  }
}

void CheckCookies(const std::string& header)
{
  Morvane::HttpToolbox::Arguments cookies;
  Morvane::HttpToolbox::ParseCookies(cookies, {{"cookie", header}});
  for (const auto& cookie : cookies)
  {
    if (cookie.first.find_first_of(";=") != std::string::npos ||
        cookie.second.find(';') != std::string::npos || !IsStripped(cookie.first) ||
        !IsStripped(cookie.second))
    {
      MorvaneFuzz::FailOnInput("a cookie is not stripped or reaches over a separator", header);
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // The parsers read NUL-terminated text: the input up to its first NUL.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string bounded = text.substr(0, text.find('\0'));

  // The query and the target must get the bounded text: they are passed on as C strings, while the
  // expected number of pairs is counted over the whole std::string, so a "&" after a NUL would
  // raise a false alarm. Cookies travel as a std::string and keep the full input.
  CheckQuery(bounded);
  CheckTarget(bounded);
  CheckCookies(text);
  return 0;
}
