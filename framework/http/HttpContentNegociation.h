#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace Morvane
{
// Picks, among the content types that a handler can produce, the one that
// an Accept header prefers, and calls the callback bound to it. Accept items
// rank by specificity ("*/*", then "type/*", then anything else), then by
// quality, then by order (the header's, then registration's). Once
// registration is over, concurrent Apply() calls are safe provided the
// callbacks are.
class HttpContentNegociation : public boost::noncopyable
{
 public:
  class IHandler
  {
   public:
    virtual ~IHandler() {}

    // Called at most once per negotiation, for the winner, with the
    // registered type and subtype and the parameters of the Accept item.
    virtual void Handle(const std::string& type, const std::string& subtype,
                        const std::map<std::string, std::string>& parameters) = 0;
  };

  // Registers a concrete type "type/subtype" bound to handler, which is not
  // owned and must outlive this object. A text without "/", or with "*" as
  // either part, throws ParameterOutOfRange and registers nothing.
  void Register(const std::string& mime, IHandler& handler);

  // Negotiates from a header map keyed in lower case; a map without
  // "accept" negotiates as "*/*".
  bool Apply(const std::map<std::string, std::string>& headers);

  // Negotiates from one Accept header. True after the winner's Handle();
  // false, nothing called, when no registered type is acceptable. A matching
  // item whose "q" is not a number from 0 to 1 throws BadRequest (logged).
  bool Apply(const std::string& accept);

 private:
  class Handler
  {
   public:
    Handler(const std::string& type, const std::string& subtype, IHandler& handler);

    // Whether an Accept item of this type and subtype covers the
    // registration; exact, case-sensitive comparisons.
    bool IsMatch(const std::string& type, const std::string& subtype) const;

    void Call(const std::map<std::string, std::string>& parameters) const
    {
      handler_.Handle(type_, subtype_, parameters);
    }

   private:
    std::string type_;
    std::string subtype_;
    IHandler& handler_;
  };

  // The best candidate so far of one Apply().
  struct Reference : public boost::noncopyable
  {
    Reference(const Handler& handler, const std::string& type, const std::string& subtype,
              const std::map<std::string, std::string>& parameters);

    // 1 without "q", else its value; throws BadRequest (logged) unless it
    // reads as a number from 0 to 1.
    static float GetQuality(const std::map<std::string, std::string>& parameters);

    const Handler& handler;
    uint8_t level;  // 0 for "*/*", 1 for "type/*", 2 otherwise
    float quality;
    std::map<std::string, std::string> parameters;
  };

  // Cuts source at the first separator into two stripped parts; false, both
  // untouched, when there is no separator.
  static bool SplitPair(std::string& first, std::string& second, const std::string& source,
                        char separator);

  // Makes the candidate the best one when it outranks the current best.
  static void SelectBestMatch(std::unique_ptr<Reference>& best, const Handler& handler,
                              const std::string& type, const std::string& subtype,
                              const std::map<std::string, std::string>& parameters);

  std::list<Handler> handlers_;
};
}  // namespace Morvane
