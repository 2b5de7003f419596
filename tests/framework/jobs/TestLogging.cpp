#include "framework/core/Logging.h"

#include <gtest/gtest.h>

namespace
{
// The jobs log as they go: give their lines the stand-alone outputs, quiet
// below warnings, for the whole program.
class LoggingEnvironment : public ::testing::Environment
{
 public:
  void SetUp() override
  {
    Morvane::Logging::Initialize();
    Morvane::Logging::EnableInfoLevel(false);
  }

  void TearDown() override { Morvane::Logging::Finalize(); }
};

const ::testing::Environment* const environment_ =
    ::testing::AddGlobalTestEnvironment(new LoggingEnvironment);
}  // namespace
