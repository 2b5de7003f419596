#include <gtest/gtest.h>

#include "framework/core/Logging.h"

namespace
{
// The storage classes log as they work; without outputs each line would be
// replaced by a warning about the logging engine.
class LoggingEnvironment : public ::testing::Environment
{
 public:
  void SetUp() override { Morvane::Logging::Initialize(); }

  void TearDown() override { Morvane::Logging::Finalize(); }
};

const ::testing::Environment* const environment_ =
    ::testing::AddGlobalTestEnvironment(new LoggingEnvironment);
}  // namespace
