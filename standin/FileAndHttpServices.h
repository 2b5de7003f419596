#pragma once

#include "host-plugin/MorvanePluginInterface.h"

#include <string>

namespace MorvaneStandin
{

// Files of the machine and outgoing HTTP requests on a plugin's behalf.
// Every failure throws MorvaneException.
class FileAndHttpServices
{
 public:
  // ReadFile: the whole file; a missing one throws InexistentFile, a path
  // that is not a regular file RegularFileExpected.
  static void ReadFile(const _MorvanePluginReadFile& record);

  // SendHttpRequest over plain HTTP ("http://host[:port]/path"); any other
  // scheme is refused with UriSyntax. A 2xx answer fills the target with its
  // body; 404 gives UnknownResource, 401 Unauthorized, 403 ForbiddenAccess,
  // other statuses and failures to connect NetworkProtocol.
  static void SendHttpRequest(const _MorvanePluginSendHttpRequest& record);
};

}  // namespace MorvaneStandin
