/*
 * Answers the explorer's requests from three sources: texts compiled into the program, a jQuery
 * script on disk and a callback that supplies the plugins' scripts. The constructor settles the
 * path of jQuery once. Handle then picks the source by the name after the prefix and reads the
 * jQuery file anew for each request.
 */
#include "standin/ExplorerPage.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"

#include <cstdlib>
#include <vector>

namespace MorvaneStandin
{

namespace Embedded
{
// These arrays are declared without bounds, so sizeof cannot measure them here and each needs its
// own size constant.
extern const char EXPLORER_HTML[];
extern const size_t EXPLORER_HTML_SIZE;
extern const char EXPLORER_JS[];
extern const size_t EXPLORER_JS_SIZE;
}  // namespace Embedded

namespace
{

const char* const JQUERY_IN_NPM = "node_modules/jquery/dist/jquery.min.js";

// The first regular file wins. A variable that names none is ignored and the search goes on; an
// empty result means that nothing was found.
std::string FindJQuery()
{
  const char* variable = getenv("MORVANE_JQUERY");
  if (variable != nullptr && Morvane::SystemToolbox::IsRegularFile(variable))
  {
    return variable;
  }

  std::vector<std::string> candidates;
  // Failing to locate the executable only costs these two candidates; the folders set at build
  // time are still tried.
  try
  {
    // The executable lies in a folder of the build tree, whose npm/ holds the browser assets.
    const std::string folder = Morvane::SystemToolbox::GetDirectoryOfExecutable();
    // From /src/build/bin the two lines try /src/build/npm, then /src/npm.
    candidates.push_back(folder + "/../npm/" + JQUERY_IN_NPM);
    candidates.push_back(folder + "/../../npm/" + JQUERY_IN_NPM);
  }
  catch (Morvane::MorvaneException&)
  {
  }
#ifdef MORVANE_STANDIN_NPM_FOLDERS
  for (const char* folder : {MORVANE_STANDIN_NPM_FOLDERS})
  {
    candidates.push_back(std::string(folder) + "/" + JQUERY_IN_NPM);
  }
#endif

  for (const std::string& candidate : candidates)
  {
    if (Morvane::SystemToolbox::IsRegularFile(candidate))
    {
      return candidate;
    }
  }
  return "";
}

}  // namespace

// A configured path is not checked here; if it cannot be read, Handle answers with
// UnknownResource.
ExplorerPage::ExplorerPage(const std::string& jqueryPath, ScriptsProvider scripts)
    : jqueryPath_(jqueryPath.empty() ? FindJQuery() : jqueryPath), scripts_(scripts)
{
  if (jqueryPath_.empty())
  {
    LOG(WARNING) << "No jQuery found: the explorer page will not work (set \"JQuery\" in the "
                 << "configuration or MORVANE_JQUERY)";
  }
}

bool ExplorerPage::Handle(HttpAnswer& answer, const HttpRequest& request) const
{
  static const std::string PREFIX = "/app/";
  if (request.path.compare(0, PREFIX.size(), PREFIX) != 0)
  {
    return false;
  }

  const std::string file = request.path.substr(PREFIX.size());
  if (request.method != Morvane::HttpMethod_Get)
  {
    answer.SetError(Morvane::ErrorCode_BadRequest, request, "The explorer only takes GET");
    // Set after SetError, so that 405 stands whatever status that call stored.
    answer.status = 405;
    answer.headers.emplace_back("Allow", "GET");
  }
  else if (file == "explorer.html")
  {
    answer.SetBody(std::string(Embedded::EXPLORER_HTML, Embedded::EXPLORER_HTML_SIZE),
                   "text/html; charset=utf-8");
  }
  else if (file == "explorer.js")
  {
    answer.SetBody(std::string(Embedded::EXPLORER_JS, Embedded::EXPLORER_JS_SIZE),
                   "application/javascript");
  }
  else if (file == "plugins.js")
  {
    // Calling an empty std::function would throw, so a page without a provider gets an empty
    // script.
    answer.SetBody(scripts_ ? scripts_() : std::string(), "application/javascript");
  }
  else if (file == "libs/jquery.min.js" && !jqueryPath_.empty())
  {
    try
    {
      std::string content;
      Morvane::SystemToolbox::ReadFile(content, jqueryPath_);
      // SetBody runs first with an empty text and the content is swapped in afterwards, which
      // saves a copy of the script; in the other order the body would be overwritten.
      answer.SetBody(std::string(), "application/javascript");
      answer.body.swap(content);
    }
    catch (Morvane::MorvaneException& e)
    {
      answer.SetError(Morvane::ErrorCode_UnknownResource, request, "Cannot read " + jqueryPath_);
    }
  }
  else
  {
    answer.SetError(Morvane::ErrorCode_UnknownResource, request, "");
  }
  return true;
}

}  // namespace MorvaneStandin
