#pragma once

#include <string>

namespace Morvane
{
// Starts the framework for a program that runs outside a host: stand-alone
// logging on std::cerr, then the cryptography hook. Both arguments are
// ignored.
void InitializeFramework(const std::string& ignoredText, bool ignoredFlag);

// Counterpart of InitializeFramework(): later stand-alone log lines are lost.
void FinalizeFramework();
}  // namespace Morvane
