/*
 * Checks how SharedLibrary opens a library by path, answers symbol lookups and reports failures as
 * MorvaneException. The fixture directs all three log streams into one string before each test, so
 * the missing-library test can search the logged dlopen() error after it has caught the exception.
 */
#include "framework/core/SharedLibrary.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Morvane;

namespace
{
class SharedLibraryTest : public testing::Test
{
 protected:
  void SetUp() override { Logging::SetErrorWarnInfoLoggingStreams(log_, log_, log_); }
  void TearDown() override { Logging::Finalize(); }

  std::ostringstream log_;
};
}  // namespace

TEST_F(SharedLibraryTest, MissingLibraryIsLoggedAndRefused)
{
  try
  {
    SharedLibrary library("/no/such/library.so");
    ADD_FAILURE();
  }
  catch (const MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_SharedLibrary, e.GetErrorCode());
    // The reason for the failure goes to the log alone; the exception carries just its code.
    EXPECT_FALSE(e.HasDetails());
  }

  EXPECT_NE(std::string::npos, log_.str().find("] dlopen(/no/such/library.so) failed: Error "))
      << log_.str();
}

TEST_F(SharedLibraryTest, LooksUpSymbols)
{
  SharedLibrary library("libm.so.6");
  EXPECT_EQ("libm.so.6", library.GetPath());

  EXPECT_TRUE(library.HasFunction("cos"));
  typedef double (*Function)(double);
  Function cosine = reinterpret_cast<Function>(library.GetFunction("cos"));
  EXPECT_EQ(1.0, cosine(0.0));
  EXPECT_EQ(reinterpret_cast<void*>(cosine), library.GetFunctionInternal("cos"));

  EXPECT_FALSE(library.HasFunction("no_such_function"));
  // For an unknown symbol GetFunctionInternal() returns null, while GetFunction() throws and names
  // the symbol in the details.
  EXPECT_EQ(nullptr, library.GetFunctionInternal("no_such_function"));
  try
  {
    library.GetFunction("no_such_function");
    ADD_FAILURE();
  }
  catch (const MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_SharedLibrary, e.GetErrorCode());
    EXPECT_STREQ("Shared library does not expose function \"no_such_function\"", e.GetDetails());
  }
}
