#pragma once

// What every answer of the plugin's image routes must be, whatever the request: either an
// error with the status of a known failure, or an image of the announced type that decodes.

#include "standin/HttpMessages.h"

#include <string>

namespace MorvaneFuzz
{
// True for the answer of a request that met a fault of the server rather than a refusal:
// an internal error, or a plugin's handler left by an exception that is not the framework's.
bool IsServerFault(const MorvaneStandin::HttpAnswer& answer);

// Aborts, naming the request, when the answer is a server fault or a 200 whose body does not
// decode as the image its content type announces.
void CheckImageAnswer(const MorvaneStandin::HttpAnswer& answer, const std::string& request);
}  // namespace MorvaneFuzz
