/*
 * Exercises SystemToolbox against the real system: files, child processes, signals, the clock, the
 * environment and network interfaces. Tests that need files make a ScratchDirectory and build
 * their paths with Join() or AddFile(). Most expected failures go through CatchMorvaneException(),
 * which hands the exception back so that its code and details can be checked. Signal actions and
 * environment variables belong to the whole process, so the tests that change them check or undo
 * them before they end.
 */
#include "framework/core/SystemToolbox.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>

using namespace Morvane;

namespace
{
// A fresh directory, removed with its content at the end of the test.
class ScratchDirectory
{
 public:
  ScratchDirectory()
  {
    // mkdtemp() overwrites the six X characters in place, so this must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/system-toolbox-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDirectory()
  {
    boost::system::error_code ignored;
    // Entries cannot be removed from a directory without write access to it, so access is restored
    // first. The overloads with an error code are used because an exception leaving a destructor
    // would end the program.
    boost::filesystem::permissions(path_, boost::filesystem::all_all, ignored);
    boost::filesystem::remove_all(path_, ignored);
  }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

  // Creates a file of the given content and returns its path.
  std::string AddFile(const std::string& name, const std::string& content) const
  {
    const std::string path = Join(name);
    std::ofstream stream(path.c_str(), std::ios::binary);
    stream << content;
    return path;
  }

 private:
  std::string path_;
};

// Reads without going through SystemToolbox, so that WriteFile() is checked by independent means.
// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadWholeFile(const std::string& path)
{
  std::ifstream stream(path.c_str(), std::ios::binary);
  std::stringstream content;
  content << stream.rdbuf();
  return content.str();
}

// Runs the call and returns the MorvaneException it throws; fails the test
// when nothing is thrown.
MorvaneException CatchMorvaneException(const std::function<void()>& call)
{
  try
  {
    call();
  }
  catch (const MorvaneException& e)
  {
    return e;
  }
  ADD_FAILURE() << "no MorvaneException thrown";
  // ADD_FAILURE() records the failure but does not leave the function, so a value is still needed;
  // the caller's own checks then run against ErrorCode_Success.
  return MorvaneException(ErrorCode_Success);
}

// Keeps the error lines of the logged failures out of the test output, and
// lets tests check them.
class SystemToolboxTest : public testing::Test
{
 protected:
  void SetUp() override { Logging::SetErrorWarnInfoLoggingStreams(log_, log_, log_); }
  void TearDown() override { Logging::Finalize(); }

  std::ostringstream log_;
};

// The zero byte in the middle exposes code that treats content as a C string, and is why the
// length is given. The literal is split because "\056" would otherwise be read as a single octal
// escape.
const std::string TEN_BYTES(
    "0123\0"
    "56789",
    10);
}  // namespace

TEST_F(SystemToolboxTest, ReadFile)
{
  ScratchDirectory scratch;
  const std::string full = scratch.AddFile("full", TEN_BYTES);
  const std::string empty = scratch.AddFile("empty", "");

  // Starts non-empty to show that ReadFile() replaces the content and does not append to it.
  std::string content = "old";
  SystemToolbox::ReadFile(content, full);
  EXPECT_EQ(TEN_BYTES, content);

  SystemToolbox::ReadFile(content, empty, false);
  EXPECT_EQ("", content);

  // Join("") names the scratch directory itself, so a directory and an absent path must fail
  // alike. The log is emptied for each path to show that passing false keeps the failure out of
  // it.
  for (const std::string& path : {scratch.Join(""), scratch.Join("missing")})
  {
    log_.str("");
    const MorvaneException e =
        CatchMorvaneException([&] { SystemToolbox::ReadFile(content, path, false); });
    EXPECT_EQ(ErrorCode_RegularFileExpected, e.GetErrorCode()) << path;
    EXPECT_EQ("The path does not point to a regular file: " + path, e.GetDetails());
    EXPECT_EQ("", log_.str());
  }

  // With the log flag, the failure is logged where it is raised.
  EXPECT_THROW(SystemToolbox::ReadFile(content, scratch.Join("missing")), MorvaneException);
  EXPECT_NE(std::string::npos, log_.str().find("The path does not point to a regular file: " +
                                               scratch.Join("missing")));

  if (geteuid() != 0)  // Permissions do not stop the super-user
  {
    const std::string locked = scratch.AddFile("locked", "secret");
    // Mode 0 leaves a regular file that cannot be opened, which is reported with a different code
    // from a path that is not a regular file.
    chmod(locked.c_str(), 0);
    const MorvaneException e =
        CatchMorvaneException([&] { SystemToolbox::ReadFile(content, locked, false); });
    EXPECT_EQ(ErrorCode_InexistentFile, e.GetErrorCode());
    EXPECT_FALSE(e.HasDetails());
  }
}

TEST_F(SystemToolboxTest, ReadHeader)
{
  ScratchDirectory scratch;

  // The result tells whether headerSize bytes were available; a shorter file gives false but still
  // delivers what it has, as when 11 bytes are asked of ten. Size 0 succeeds on a file with
  // content, yet an empty file gives false even then.
  const struct
  {
    std::string content;
    size_t headerSize;
    bool result;
    std::string header;
  } cases[] = {
      {"ab", 4, false, "ab"},
      {TEN_BYTES, 4, true, "0123"},
      {TEN_BYTES, 10, true, TEN_BYTES},
      {TEN_BYTES, 11, false, TEN_BYTES},
      {TEN_BYTES, 0, true, ""},
      {"", 0, false, ""},
      {"", 4, false, ""},
  };

  for (const auto& c : cases)
  {
    const std::string path = scratch.AddFile("file", c.content);
    std::string header = "old";
    EXPECT_EQ(c.result, SystemToolbox::ReadHeader(header, path, c.headerSize))
        << c.content.size() << " " << c.headerSize;
    EXPECT_EQ(c.header, header) << c.content.size() << " " << c.headerSize;
  }

  std::string header;
  EXPECT_EQ(
      ErrorCode_RegularFileExpected,
      CatchMorvaneException([&] { SystemToolbox::ReadHeader(header, scratch.Join("missing"), 4); })
          .GetErrorCode());
}

TEST_F(SystemToolboxTest, ReadFileRange)
{
  ScratchDirectory scratch;
  const std::string path = scratch.AddFile("file", TEN_BYTES);

  // The end is exclusive: 4 to 6 gives two bytes, the zero byte and '5'. Without throwIfOverflow
  // the range is cut at the end of the file, so 2 to 100 gives eight bytes and 20 to 30 gives
  // none. Start and end may both equal the file size, even with the flag.
  const struct
  {
    uint64_t start;
    uint64_t end;
    bool throwIfOverflow;
    std::string content;
  } cases[] = {
      {0, 10, true, TEN_BYTES}, {3, 3, true, ""},   {2, 100, false, TEN_BYTES.substr(2)},
      {20, 30, false, ""},      {10, 10, true, ""}, {4, 6, true, TEN_BYTES.substr(4, 2)},
  };

  for (const auto& c : cases)
  {
    std::string content = "old";
    SystemToolbox::ReadFileRange(content, path, c.start, c.end, c.throwIfOverflow);
    EXPECT_EQ(c.content, content) << c.start << "-" << c.end;
  }

  std::string content;
  MorvaneException e =
      CatchMorvaneException([&] { SystemToolbox::ReadFileRange(content, path, 2, 100, true); });
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  EXPECT_STREQ("Reading beyond the end of a file", e.GetDetails());

  // A reversed range is refused even when overflow is tolerated, and carries no details.
  e = CatchMorvaneException([&] { SystemToolbox::ReadFileRange(content, path, 5, 2, false); });
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  EXPECT_FALSE(e.HasDetails());

  e = CatchMorvaneException(
      [&] { SystemToolbox::ReadFileRange(content, scratch.Join("missing"), 0, 1, false); });
  EXPECT_EQ(ErrorCode_RegularFileExpected, e.GetErrorCode());
}

TEST_F(SystemToolboxTest, WriteFile)
{
  ScratchDirectory scratch;
  const std::string path = scratch.Join("file");

  SystemToolbox::WriteFile(TEN_BYTES, path);
  EXPECT_EQ(TEN_BYTES, ReadWholeFile(path));

  // Truncates what was longer.
  SystemToolbox::WriteFile("xy", 2, path, true);
  EXPECT_EQ("xy", ReadWholeFile(path));

  // Empty content must not be skipped as nothing to do: the two bytes left from before have to go,
  // and below, a new file has to appear.
  SystemToolbox::WriteFile(std::string(), path);
  EXPECT_TRUE(boost::filesystem::exists(path));
  EXPECT_EQ(0u, boost::filesystem::file_size(path));

  SystemToolbox::WriteFile(std::string(), scratch.Join("new"), true);
  EXPECT_TRUE(boost::filesystem::is_regular_file(scratch.Join("new")));

  boost::filesystem::create_directory(scratch.Join("dir"));
  // WriteFile() does not create missing parent directories, and a directory in place of the file
  // fails with the same code.
  for (const std::string& bad : {scratch.Join("missing/file"), scratch.Join("dir")})
  {
    const MorvaneException e =
        CatchMorvaneException([&] { SystemToolbox::WriteFile("a", bad, true); });
    EXPECT_EQ(ErrorCode_CannotWriteFile, e.GetErrorCode()) << bad;
    EXPECT_FALSE(e.HasDetails()) << bad;
  }
}

TEST_F(SystemToolboxTest, KindsSizesAndRemoval)
{
  ScratchDirectory scratch;
  const std::string file = scratch.AddFile("file", TEN_BYTES);
  const std::string directory = scratch.Join("dir");
  const std::string link = scratch.Join("link");
  const std::string dangling = scratch.Join("dangling");
  boost::filesystem::create_directory(directory);
  boost::filesystem::create_symlink(file, link);
  boost::filesystem::create_symlink(scratch.Join("nowhere"), dangling);

  // Symbolic links are followed: the link to the file counts as regular and reports the ten bytes
  // of its target, while the dangling one counts as not existing.
  const struct
  {
    std::string path;
    bool existing;
    bool regular;
  } cases[] = {
      {file, true, true},
      {directory, true, false},
      {link, true, true},
      {dangling, false, false},
      {scratch.Join("missing"), false, false},
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.existing, SystemToolbox::IsExistingFile(c.path)) << c.path;
    EXPECT_EQ(c.regular, SystemToolbox::IsRegularFile(c.path)) << c.path;
    if (c.regular)
    {
      EXPECT_EQ(10u, SystemToolbox::GetFileSize(c.path)) << c.path;
    }
    else
    {
      // The directory gets ErrorCode_InexistentFile too, although IsExistingFile() is true for it.
      const MorvaneException e = CatchMorvaneException([&] { SystemToolbox::GetFileSize(c.path); });
      EXPECT_EQ(ErrorCode_InexistentFile, e.GetErrorCode()) << c.path;
    }
  }

  // Removing an absent path is not an error; an exception here would fail the test. A directory is
  // refused and stays in place.
  SystemToolbox::RemoveFile(scratch.Join("missing"));
  const MorvaneException e = CatchMorvaneException([&] { SystemToolbox::RemoveFile(directory); });
  EXPECT_EQ(ErrorCode_RegularFileExpected, e.GetErrorCode());
  EXPECT_TRUE(boost::filesystem::is_directory(directory));

  SystemToolbox::RemoveFile(file);
  EXPECT_FALSE(boost::filesystem::exists(file));
}

TEST_F(SystemToolboxTest, MakeDirectory)
{
  ScratchDirectory scratch;
  boost::filesystem::create_directory(scratch.Join("a"));
  const std::string file = scratch.AddFile("file", "x");

  // Both "b" and "c" are missing at this point, so the call has to create the intermediate level
  // as well.
  SystemToolbox::MakeDirectory(scratch.Join("a/b/c"));
  EXPECT_TRUE(boost::filesystem::is_directory(scratch.Join("a/b/c")));

  // The subdirectory serves as a marker: it would be gone if the second call replaced the existing
  // directory.
  boost::filesystem::create_directory(scratch.Join("a/b/c/d"));
  SystemToolbox::MakeDirectory(scratch.Join("a/b/c"));  // Existing: left as it is
  EXPECT_TRUE(boost::filesystem::is_directory(scratch.Join("a/b/c/d")));

  const MorvaneException e = CatchMorvaneException([&] { SystemToolbox::MakeDirectory(file); });
  EXPECT_EQ(ErrorCode_DirectoryOverFile, e.GetErrorCode());
  EXPECT_EQ("x", ReadWholeFile(file));
}

TEST_F(SystemToolboxTest, OpenFile)
{
  ScratchDirectory scratch;
  const std::string path = scratch.Join("file");

  FILE* file = SystemToolbox::OpenFile(path, FileMode_WriteBinary);
  ASSERT_NE(nullptr, file);
  fputs("a\nb", file);
  fclose(file);

  file = SystemToolbox::OpenFile(path, FileMode_ReadBinary);
  ASSERT_NE(nullptr, file);
  // Zero-filled so that the three bytes read are followed by a terminator, which the string
  // comparison needs.
  char buffer[8] = {0};
  EXPECT_EQ(3u, fread(buffer, 1, sizeof(buffer), file));
  EXPECT_STREQ("a\nb", buffer);
  fclose(file);

  // A file that cannot be opened gives a null pointer, which callers must check; only the
  // unsupported mode below raises an exception.
  EXPECT_EQ(nullptr, SystemToolbox::OpenFile(scratch.Join("missing"), FileMode_ReadBinary));
  EXPECT_EQ(nullptr, SystemToolbox::OpenFile(scratch.Join("missing/file"), FileMode_WriteBinary));

  EXPECT_EQ(ErrorCode_ParameterOutOfRange,
            CatchMorvaneException([&] { SystemToolbox::OpenFile(path, static_cast<FileMode>(2)); })
                .GetErrorCode());
}

TEST_F(SystemToolboxTest, InterpretRelativePath)
{
  // An absolute path ignores the base, and an empty path gives the base without an added slash. A
  // relative base stays relative: "rel" and "x" give "rel/x", with no current directory put in
  // front.
  const struct
  {
    const char* base;
    const char* path;
    const char* expected;
  } cases[] = {
      {"/data", "x", "/data/x"},
      {"/data/", "x", "/data/x"},
      {"/data", "/etc/x", "/etc/x"},
      {"/data", "a/b", "/data/a/b"},
      {"", "x", "x"},
      {"/data", "", "/data"},
      {"rel", "x", "rel/x"},
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, SystemToolbox::InterpretRelativePath(c.base, c.path))
        << c.base << " + " << c.path;
  }
}

TEST_F(SystemToolboxTest, ExecuteSystemCommand)
{
  // With "sh -c", the argument after the script becomes $0, so the extra "sh" fills that place and
  // "a b;c" arrives as $1.
  const struct
  {
    const char* command;
    std::vector<std::string> arguments;
    // The exit code sits in the high byte, so "exit 3" gives 3 * 256 = 768. A program that cannot
    // be started gives 256, the same as one that exits with 1.
    int status;  // Raw wait status; 0 for success
  } cases[] = {
      {"true", {}, 0},
      {"sh", {"-c", "exit 1"}, 256},
      {"sh", {"-c", "exit 3"}, 768},
      // Each argument reaches the program as one, without a shell between.
      {"sh", {"-c", "test \"$1\" = 'a b;c'", "sh", "a b;c"}, 0},
      {"sh", {"-c", "test \"$#\" = 2", "sh", "one", "two"}, 0},
      {"/no/such/program", {}, 256},
      {"no-such-program-in-path", {}, 256},
  };

  for (const auto& c : cases)
  {
    if (c.status == 0)
    {
      EXPECT_NO_THROW(SystemToolbox::ExecuteSystemCommand(c.command, c.arguments)) << c.command;
    }
    else
    {
      const MorvaneException e = CatchMorvaneException(
          [&] { SystemToolbox::ExecuteSystemCommand(c.command, c.arguments); });
      EXPECT_EQ(ErrorCode_SystemCommand, e.GetErrorCode()) << c.command;
      EXPECT_EQ("System command failed with status code " + std::to_string(c.status),
                e.GetDetails())
          << c.command;
    }
  }
}

TEST_F(SystemToolboxTest, FailedExecLeavesParentStateAlone)
{
  ScratchDirectory scratch;
  const std::string path = scratch.Join("buffered");

  // A fully buffered stream with unwritten data: a child that ended through
  // exit() would flush its copy of the buffer as well.
  FILE* stream = fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, stream);
  ASSERT_EQ(0, setvbuf(stream, nullptr, _IOFBF, 4096));
  fputs("once", stream);

  EXPECT_THROW(SystemToolbox::ExecuteSystemCommand("/no/such/program", {}), MorvaneException);
  // The parent writes its buffer here. Had the child flushed its copy too, the file would hold
  // "onceonce", since both share one file position.
  fclose(stream);

  EXPECT_EQ("once", ReadWholeFile(path));
}

namespace
{
// Raises the signal once ServerBarrier() has installed its handler, so that
// the signal never meets the default action (which would end the tests).
std::thread RaiseWhenHandled(int signal)
{
  // The thread has to run beside ServerBarrier(), which blocks its caller; the caller must join
  // it.
  return std::thread(
      [signal]
      {
        for (;;)
        {
          struct sigaction current;
          // A null new action makes sigaction() report the current one without changing it.
          sigaction(signal, nullptr, &current);
          if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)
          {
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Sent to the process and not to this thread, so whichever thread does not block the
        // signal may run the handler.
        kill(getpid(), signal);
      });
}

// An ignored signal counts as not default, so a true result also proves that the SIG_IGN set at
// the start of the test below is gone.
bool AreBarrierSignalsDefault()
{
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
  {
    struct sigaction current;
    sigaction(signal, nullptr, &current);
    if (current.sa_handler != SIG_DFL)
    {
      return false;
    }
  }
  return true;
}
}  // namespace

TEST_F(SystemToolboxTest, ServerBarrier)
{
  // An earlier action is not restored: the signals end at their default.
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
  {
    ::signal(signal, SIG_IGN);
  }
  // The flag is already set when the call begins, so it returns Stop without a signal being sent.
  const bool stop = true;
  EXPECT_EQ(ServerBarrierEvent::Stop, SystemToolbox::ServerBarrier(stop));
  EXPECT_TRUE(AreBarrierSignalsDefault());

  // Reload and stop signals alternate so that an event remembered from an earlier call would show
  // up as a wrong result in the next.
  const struct
  {
    int signal;
    ServerBarrierEvent event;
  } cases[] = {
      {SIGHUP, ServerBarrierEvent::Reload}, {SIGTERM, ServerBarrierEvent::Stop},
      {SIGINT, ServerBarrierEvent::Stop},   {SIGHUP, ServerBarrierEvent::Reload},
      {SIGQUIT, ServerBarrierEvent::Stop},
  };

  for (const auto& c : cases)
  {
    // Must start before ServerBarrier() blocks this thread. It is joined on each pass, because
    // destroying a thread that is still joinable ends the program.
    std::thread raiser = RaiseWhenHandled(c.signal);
    EXPECT_EQ(c.event, SystemToolbox::ServerBarrier()) << c.signal;
    raiser.join();
    EXPECT_TRUE(AreBarrierSignalsDefault());
  }
}

TEST_F(SystemToolboxTest, NowTexts)
{
  for (bool utc : {true, false})
  {
    // Retried when the second changes between the reads.
    for (int attempt = 0; attempt < 10; attempt++)
    {
      const time_t before = time(nullptr);
      std::string date, clock;
      SystemToolbox::GetNowDicom(date, clock, utc);
      const std::string iso = SystemToolbox::GetNowIsoString(utc);
      const time_t after = time(nullptr);

      EXPECT_TRUE(std::regex_match(date, std::regex("[0-9]{8}"))) << date;
      EXPECT_TRUE(std::regex_match(clock, std::regex("[0-9]{6}\\.000000"))) << clock;
      EXPECT_TRUE(std::regex_match(iso, std::regex("[0-9]{8}T[0-9]{6}"))) << iso;

      // Equal readings around the calls mean that they saw the same second, so the exact texts are
      // known. Otherwise only the formats were checked and another attempt follows.
      if (before == after)
      {
        struct tm parts;
        if (utc)
        {
          gmtime_r(&before, &parts);
        }
        else
        {
          localtime_r(&before, &parts);
        }
        char expectedDate[16], expectedClock[16];
        strftime(expectedDate, sizeof(expectedDate), "%Y%m%d", &parts);
        strftime(expectedClock, sizeof(expectedClock), "%H%M%S", &parts);

        EXPECT_EQ(expectedDate, date) << utc;
        // The fraction is fixed at zeros: the DICOM time has whole seconds only, padded to six
        // decimals.
        EXPECT_EQ(std::string(expectedClock) + ".000000", clock) << utc;
        EXPECT_EQ(std::string(expectedDate) + "T" + expectedClock, iso) << utc;
        break;
      }
    }
  }
}

TEST_F(SystemToolboxTest, EnvironmentVariables)
{
  // The value contains an equals sign, so an entry must be split at the first one: "b=c" has to
  // come back whole.
  setenv("SYSTEM_TOOLBOX_TEST_VARIABLE", "b=c", 1);
  setenv("SYSTEM_TOOLBOX_TEST_EMPTY", "", 1);

  std::map<std::string, std::string> variables;
  // Shows that the map is emptied before it is filled.
  variables["stale"] = "entry";
  SystemToolbox::GetEnvironmentVariables(variables);

  EXPECT_EQ("b=c", variables["SYSTEM_TOOLBOX_TEST_VARIABLE"]);
  // Checked before the lookup below, because operator[] would insert a missing name with an empty
  // value and the comparison would pass anyway.
  ASSERT_EQ(1u, variables.count("SYSTEM_TOOLBOX_TEST_EMPTY"));
  EXPECT_EQ("", variables["SYSTEM_TOOLBOX_TEST_EMPTY"]);
  EXPECT_EQ(0u, variables.count("stale"));

  unsetenv("SYSTEM_TOOLBOX_TEST_VARIABLE");
  unsetenv("SYSTEM_TOOLBOX_TEST_EMPTY");
}

TEST_F(SystemToolboxTest, PathToExecutable)
{
  // On Linux this link points to the running program, which gives an expected value that does not
  // depend on SystemToolbox.
  const boost::filesystem::path expected = boost::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(expected.string(), SystemToolbox::GetPathToExecutable());
  EXPECT_EQ(expected.parent_path().string(), SystemToolbox::GetDirectoryOfExecutable());
}

TEST_F(SystemToolboxTest, MacAddressesOfEthernetInterfaces)
{
  // The kernel lists each interface with its link type (1 is Ethernet) and
  // its address.
  std::set<std::string> expected;
  // If the directory cannot be opened, the error code ends the loop at once and the expected set
  // stays empty.
  boost::system::error_code error;
  for (boost::filesystem::directory_iterator it("/sys/class/net", error), end; !error && it != end;
       it.increment(error))
  {
    const std::string type = ReadWholeFile((it->path() / "type").string());
    std::string address = ReadWholeFile((it->path() / "address").string());
    // An address is 17 characters, six pairs of hex digits with five colons, plus the newline that
    // is cut off below. An entry without these files reads as empty and is skipped.
    if (type == "1\n" && address.size() == 18)
    {
      expected.insert(address.substr(0, 17));
    }
  }

  std::set<std::string> addresses;
  // Must be gone afterwards: GetMacAddresses() replaces the set instead of adding to it.
  addresses.insert("stale");
  SystemToolbox::GetMacAddresses(addresses);
  EXPECT_EQ(expected, addresses);
}
