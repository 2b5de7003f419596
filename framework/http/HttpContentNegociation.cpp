/*
 * Negotiates a response type: Apply cuts an Accept header into items at commas and each item into
 * a type and parameters at semicolons, then tests each item that has a slash against the
 * registered handlers. Each match becomes a Reference, and SelectBestMatch keeps the
 * highest-ranked one, whose callback runs once the whole header has been read. Candidates refer to
 * entries of the handler list, so none may be removed during Apply.
 */
#include "framework/http/HttpContentNegociation.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

#include <boost/lexical_cast.hpp>

#include <vector>

namespace Morvane
{
HttpContentNegociation::Handler::Handler(const std::string& type, const std::string& subtype,
                                         IHandler& handler)
    : type_(type), subtype_(subtype), handler_(handler)
{
}

bool HttpContentNegociation::Handler::IsMatch(const std::string& type,
                                              const std::string& subtype) const
{
  if (type == "*" && subtype == "*")
  {
    return true;
  }
  if (subtype == "*")
  {
    return type == type_;
  }
  return type == type_ && subtype == subtype_;
}

// Inside the initializers, parameters names the argument, not the member, which is declared last
// and so is not yet built when quality is computed.
HttpContentNegociation::Reference::Reference(const Handler& handler, const std::string& type,
                                             const std::string& subtype,
                                             const std::map<std::string, std::string>& parameters)
    : handler(handler),
      level(type == "*" && subtype == "*" ? 0 : (subtype == "*" ? 1 : 2)),
      quality(GetQuality(parameters)),
      parameters(parameters)
{
}

float HttpContentNegociation::Reference::GetQuality(
    const std::map<std::string, std::string>& parameters)
{
  std::map<std::string, std::string>::const_iterator found = parameters.find("q");
  if (found == parameters.end())
  {
    return 1.0f;
  }

  // A text that is no number leaves this -1 in place, so "q=abc" fails the range check below just
  // as "q=2" does.
  float quality = -1.0f;
  try
  {
    quality = boost::lexical_cast<float>(found->second);
  }
  catch (boost::bad_lexical_cast&)
  {
  }

  // Written so that NaN, which fails every comparison, is refused too.
  if (!(quality >= 0.0f && quality <= 1.0f))
  {
    throw MorvaneException(
        ErrorCode_BadRequest,
        "Quality parameter out of range in a HTTP request (must be between 0 and 1): " +
            found->second,
        true);
  }
  return quality;
}

bool HttpContentNegociation::SplitPair(std::string& first, std::string& second,
                                       const std::string& source, char separator)
{
  // Only the first separator cuts: "a=b=c" gives "a" and "b=c".
  const size_t pos = source.find(separator);
  if (pos == std::string::npos)
  {
    return false;
  }
  first = Toolbox::StripSpaces(source.substr(0, pos));
  second = Toolbox::StripSpaces(source.substr(pos + 1));
  return true;
}

void HttpContentNegociation::SelectBestMatch(std::unique_ptr<Reference>& best,
                                             const Handler& handler, const std::string& type,
                                             const std::string& subtype,
                                             const std::map<std::string, std::string>& parameters)
{
  // Built before the comparison, so a bad "q" throws even for an item that could not win.
  std::unique_ptr<Reference> candidate(new Reference(handler, type, subtype, parameters));

  if (best == nullptr || candidate->level > best->level ||
      (candidate->level == best->level && candidate->quality > best->quality))
  {
    best = std::move(candidate);
  }
}

void HttpContentNegociation::Register(const std::string& mime, IHandler& handler)
{
  std::string type, subtype;
  if (!SplitPair(type, subtype, mime, '/') || type == "*" || subtype == "*")
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  handlers_.push_back(Handler(type, subtype, handler));
}

bool HttpContentNegociation::Apply(const std::map<std::string, std::string>& headers)
{
  std::map<std::string, std::string>::const_iterator accept = headers.find("accept");
  return Apply(accept == headers.end() ? std::string("*/*") : accept->second);
}

bool HttpContentNegociation::Apply(const std::string& accept)
{
  std::vector<std::string> items;
  Toolbox::TokenizeString(items, accept, ',');

  std::unique_ptr<Reference> best;

  for (const std::string& item : items)
  {
    std::vector<std::string> pieces;
    Toolbox::TokenizeString(pieces, item, ';');

    std::map<std::string, std::string> parameters;
    for (size_t i = 1; i < pieces.size(); i++)
    {
      std::string name, value;
      if (SplitPair(name, value, pieces[i], '='))
      {
        Toolbox::RemoveSurroundingQuotes(value);
      }
      else
      {
        // A parameter without "=" is kept with an empty value; a bare "q" therefore fails the
        // number check if the item matches a handler.
        name = Toolbox::StripSpaces(pieces[i]);
      }
      // A repeated name keeps its last value.
      parameters[name] = value;
    }

    std::string type, subtype;
    if (SplitPair(type, subtype, pieces[0], '/'))
    {
      for (const Handler& handler : handlers_)
      {
        if (handler.IsMatch(type, subtype))
        {
          SelectBestMatch(best, handler, type, subtype, parameters);
        }
      }
    }
  }

  if (best == nullptr)
  {
    return false;
  }
  best->handler.Call(best->parameters);
  return true;
}
}  // namespace Morvane
