/*
 * Checks a temporary-file object over its whole life: the path it picks, its creation on the first
 * write, its reads, its removal on destruction and the messages of its failures. The fixture gives
 * each test a directory of its own and sends the log to a string stream, so that a test can
 * inspect both the disk and what was reported. The files under test are locals of the test bodies,
 * so they are destroyed before the fixture removes the directory and closes the logging.
 */
#include "framework/core/TemporaryFile.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include <boost/filesystem.hpp>

using namespace Morvane;

namespace
{
class TemporaryFileTest : public testing::Test
{
 protected:
  void SetUp() override
  {
    // One stream takes errors, warnings and infos, so an empty log_ means that none of the three
    // was written.
    Logging::SetErrorWarnInfoLoggingStreams(log_, log_, log_);
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/temporary-file-test-XXXXXX";
    directory_ = mkdtemp(pattern);
  }

  void TearDown() override
  {
    // The overload with an error code does not throw, which matters when a test has already
    // deleted the directory itself.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(directory_, ignored);
    // Members are destroyed after TearDown, so log_ still exists while the logging shuts down.
    Logging::Finalize();
  }

  std::ostringstream log_;
  std::string directory_;
};

const char* const UUID_PATTERN = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
}  // namespace

TEST_F(TemporaryFileTest, PathsAreFreshAndWellFormed)
{
  TemporaryFile first(directory_, ".dcm");
  TemporaryFile second(directory_, ".dcm");
  TemporaryFile bare(directory_, "");
  TemporaryFile system;

  const std::string pid = std::to_string(getpid());
  // regex_match must consume the whole path, so nothing may follow the extension. The directory
  // goes into the expression unescaped, which works because mkdtemp fills in only letters and
  // digits.
  EXPECT_TRUE(std::regex_match(
      first.GetPath(), std::regex(directory_ + "/Morvane-" + pid + "-" + UUID_PATTERN + "\\.dcm")))
      << first.GetPath();
  EXPECT_TRUE(std::regex_match(bare.GetPath(),
                               std::regex(directory_ + "/Morvane-" + pid + "-" + UUID_PATTERN)))
      << bare.GetPath();
  EXPECT_NE(first.GetPath(), second.GetPath());

  const std::string temporary = boost::filesystem::temp_directory_path().string();
  // Joining the system directory with the bare file name gives back the path only if the file lies
  // directly in that directory.
  EXPECT_EQ(
      boost::filesystem::path(temporary) / boost::filesystem::path(system.GetPath()).filename(),
      boost::filesystem::path(system.GetPath()));

  // Nothing is created before the first write.
  EXPECT_FALSE(boost::filesystem::exists(first.GetPath()));
}

TEST_F(TemporaryFileTest, ContentLivesUntilDestruction)
{
  std::string path;
  {
    TemporaryFile file(directory_, ".bin");
    path = file.GetPath();

    file.Touch();
    EXPECT_TRUE(boost::filesystem::is_regular_file(path));
    EXPECT_EQ(0u, file.GetFileSize());

    // The explicit length keeps the null byte: 3 + 1 + 3 = 7 bytes, where a plain literal would
    // stop at 3.
    const std::string content("abc\0def", 7);
    file.Write(content);
    EXPECT_EQ(7u, file.GetFileSize());

    std::string read;
    file.Read(read);
    EXPECT_EQ(content, read);

    // The end of the range is exclusive: 2 to 5 gives bytes 2, 3 and 4. The flag decides about an
    // end past the file: true throws, false clips, so 5 to 50 of 7 bytes gives "ef".
    file.ReadRange(read, 2, 5, true);
    EXPECT_EQ(std::string("c\0d", 3), read);
    file.ReadRange(read, 5, 50, false);
    EXPECT_EQ("ef", read);
    EXPECT_THROW(file.ReadRange(read, 5, 50, true), MorvaneException);

    // Touching a file that has content empties it.
    file.Touch();
    EXPECT_EQ(0u, file.GetFileSize());
  }
  EXPECT_FALSE(boost::filesystem::exists(path));

  // Destroying a file that was never written reports nothing.
  log_.str("");
  {
    TemporaryFile never(directory_, "");
  }
  EXPECT_EQ("", log_.str());
}

TEST_F(TemporaryFileTest, FailuresTellWhatHappened)
{
  TemporaryFile file(directory_, ".tmp");
  file.Write("x");
  // Deletes the file behind the object's back, to provoke the read error.
  boost::filesystem::remove(file.GetPath());

  try
  {
    std::string content;
    file.Read(content);
    ADD_FAILURE();
  }
  catch (const MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_RegularFileExpected, e.GetErrorCode());
    EXPECT_EQ("Can't read temporary file \"" + file.GetPath() +
                  "\": Another process has corrupted the temporary directory",
              e.GetDetails());
  }

  boost::filesystem::remove_all(directory_);
  try
  {
    // With the directory gone, the file cannot be created again; the message reports the 5 bytes
    // of this text.
    file.Write("12345");
    ADD_FAILURE();
  }
  catch (const MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_CannotWriteFile, e.GetErrorCode());
    EXPECT_EQ("Can't create temporary file \"" + file.GetPath() +
                  "\" with 5 bytes: Check you have write access to the temporary directory and "
                  "that it is not full",
              e.GetDetails());
  }

  EXPECT_NE(std::string::npos, log_.str().find("Can't create temporary file"));
  EXPECT_THROW(file.GetFileSize(), MorvaneException);
}
