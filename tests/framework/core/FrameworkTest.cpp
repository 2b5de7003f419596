/*
 * Starts the framework in stand-alone mode, finalizes it and checks the exact text sent to
 * standard error, including the warning for a line logged too late.
 */
#include "framework/core/Framework.h"

#include "framework/core/Logging.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Morvane;

TEST(Framework, StartsAndStopsStandAloneLogging)
{
  Logging::Finalize();
  Logging::EnableInfoLevel(true);
  Logging::EnableThreadNames(false);

  testing::internal::CaptureStderr();
  InitializeFramework("", false);
  LOG(ERROR) << "running";
  FinalizeFramework();
  LOG(ERROR) << "stopped";
  const std::string captured = testing::internal::GetCapturedStderr();

  Logging::EnableInfoLevel(false);
  Logging::EnableThreadNames(true);

  // INFO must be on for the OpenSSL line. The 15 characters after the date are a time such as
  // 12:34:56.123456.
  const std::regex expected(
      "I[0-9]{4} [0-9:.]{15} [A-Za-z]+\\.cpp:[0-9]+\\] OpenSSL is disabled\n"
      "E[0-9]{4} [0-9:.]{15} FrameworkTest\\.cpp:[0-9]+\\] running\n"
      "ERROR: Trying to log a message after the finalization of the logging engine \\(or did you "
      "forgot to initialize it\\?\\)\n");
  EXPECT_TRUE(std::regex_match(captured, expected)) << captured;
}
