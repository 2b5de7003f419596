#pragma once

#include "standin/HttpMessages.h"

#include <boost/noncopyable.hpp>

#include <functional>
#include <string>

namespace MorvaneStandin
{

// The host's web explorer under "/app/": the page explorer.html with its
// script explorer.js (compiled in), the jQuery copy at libs/jquery.min.js
// (read from the npm installation), and plugins.js, the explorer scripts
// handed over by the plugins, one after the other.
class ExplorerPage : public boost::noncopyable
{
 public:
  // Gives the plugins' scripts, each as its plugin handed it over.
  typedef std::function<std::string()> ScriptsProvider;

  // jqueryPath: the configured jQuery script; empty to look for it in the
  // environment variable MORVANE_JQUERY, then in the npm folder of the
  // build tree next to the executable.
  ExplorerPage(const std::string& jqueryPath, ScriptsProvider scripts);

  // True, with the answer set, for a path under "/app/"; 404 for a file the
  // explorer does not have (jQuery included, when it cannot be found).
  bool Handle(HttpAnswer& answer, const HttpRequest& request) const;

  // The jQuery script served, or empty when none was found.
  const std::string& GetJQueryPath() const { return jqueryPath_; }

 private:
  std::string jqueryPath_;
  ScriptsProvider scripts_;
};

}  // namespace MorvaneStandin
