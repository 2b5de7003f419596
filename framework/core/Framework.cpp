/*
 * Brings logging up before OpenSSL and takes the two down in reverse, so logging spans OpenSSL's
 * whole lifetime.
 */
#include "framework/core/Framework.h"

#include "framework/core/Logging.h"
#include "framework/core/Toolbox.h"

namespace Morvane
{
void InitializeFramework(const std::string& /* ignoredText */, bool /* ignoredFlag */)
{
  Logging::Initialize();
  Toolbox::InitializeOpenSsl();
}

void FinalizeFramework()
{
  Toolbox::FinalizeOpenSsl();
  Logging::Finalize();
}
}  // namespace Morvane
