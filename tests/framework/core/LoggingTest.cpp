/*
 * Checks the logging engine through the text it produces: level and category masks, line headers,
 * thread names, output files and the plugin mode that hands lines to a host. The engine's state is
 * global to the process, so the fixture restores it around each of its tests and sends lines to
 * string streams that the test then reads. Scenarios that would leave lasting state run in a
 * forked child, which returns its findings as text for the parent to compare. The host is played
 * by a callback that records each service call.
 */
#include "framework/core/Logging.h"

#include "framework/core/MorvaneException.h"
#include "host-plugin/MorvanePluginInterface.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

using namespace Morvane;

namespace
{
// Kept in bit order: entry i has the value 1 << i, and the tests below use the same index for the
// names.
const Logging::LogCategory ALL_CATEGORIES[] = {Logging::Generic, Logging::Plugins, Logging::Http,
                                               Logging::Sqlite,  Logging::Dicom,   Logging::Jobs,
                                               Logging::Lua};

// Bits of the categories that IsCategoryEnabled() reports for a level.
uint32_t GetEnabledCategories(Logging::LogLevel level)
{
  uint32_t result = 0;
  for (Logging::LogCategory category : ALL_CATEGORIES)
  {
    if (Logging::IsCategoryEnabled(level, category))
    {
      result |= category;
    }
  }
  return result;
}

std::string ReadWholeFile(const std::string& path)
{
  std::ifstream stream(path.c_str(), std::ios::binary);
  std::stringstream content;
  content << stream.rdbuf();
  return content.str();
}

// A fresh directory, removed with its content at the end of the test.
class ScratchDirectory
{
 public:
  ScratchDirectory()
  {
    // A writable array is needed, because mkdtemp() replaces the six X characters in place.
    char pattern[] = "/tmp/logging-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDirectory()
  {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path_, ignored);
  }
  const std::string& GetPath() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A stream buffer that refuses every character, so that a stream with
// exceptions enabled throws on the first write.
class FailingBuffer : public std::streambuf
{
 protected:
  // The buffer has no storage of its own, so each character ends up here, and the end-of-file
  // result makes the stream set badbit.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

// Runs a scenario whose effects must not outlast it (plugin mode, recorded
// log targets) in a child process; what it returns comes back through a
// pipe.
std::string RunInChildProcess(const std::function<std::string()>& scenario)
{
  int fds[2];
  if (pipe(fds) != 0)
  {
    ADD_FAILURE() << "pipe";
    return "";
  }

  // The child gets a copy of the engine as it stands now, and its changes stay in that copy. A
  // failed expectation in the child would not reach the parent either, which is why scenarios
  // report through their returned text.
  const pid_t pid = fork();
  if (pid == 0)
  {
    close(fds[0]);
    std::string result;
    try
    {
      // An exception must not unwind into the child's copy of the test runner, so it becomes a
      // text that matches no expectation.
      result = scenario();
    }
    catch (...)
    {
      result = "unexpected exception";
    }
    size_t done = 0;
    // write() may accept only part of the data; the loop continues from the first byte not yet
    // sent.
    while (done < result.size())
    {
      const ssize_t written = write(fds[1], result.data() + done, result.size() - done);
      if (written <= 0)
      {
        break;
      }
      done += static_cast<size_t>(written);
    }
    // Leaves without unwinding the stack or running exit handlers. A normal return would carry on
    // with the remaining tests in the child, and would destroy the caller's ScratchDirectory while
    // the parent still needs its files.
    _exit(0);
  }

  // The parent's copy of the write end must be closed, or read() would never see the end of the
  // data.
  close(fds[1]);
  std::string result;
  char buffer[1024];
  ssize_t count;
  // The pipe is emptied before waiting for the child. In the opposite order, a result larger than
  // the pipe's capacity would block the child in write() and the parent in waitpid().
  while ((count = read(fds[0], buffer, sizeof(buffer))) > 0)
  {
    result.append(buffer, static_cast<size_t>(count));
  }
  close(fds[0]);

  int status = 0;
  waitpid(pid, &status, 0);
  // The status is 0 only if the child reached its _exit(0); a crash gives another value.
  EXPECT_EQ(0, status);
  return result;
}

// Each test starts and ends with the engine as at load: no outputs, INFO and
// TRACE off, thread names on.
class LoggingTest : public testing::Test
{
 protected:
  void SetUp() override { Restore(); }
  void TearDown() override { Restore(); }

  // INFO and TRACE lines share the third stream.
  void UseStreams() { Logging::SetErrorWarnInfoLoggingStreams(error_, warning_, info_); }

  static void Restore()
  {
    // TearDown() runs before the fixture's streams are destroyed, so the engine is detached from
    // them while they still exist. Switching INFO off on the next line switches TRACE off too.
    Logging::Finalize();
    Logging::EnableInfoLevel(false);
    Logging::EnableThreadNames(true);
  }

 public:
  // Public because a test body is a class derived from this one, and it could not form
  // &LoggingTest::error_ from a protected member.
  std::ostringstream error_;
  std::ostringstream warning_;
  std::ostringstream info_;
};
}  // namespace

TEST(LoggingLevels, TextsRoundTripAndRejectOthers)
{
  const struct
  {
    Logging::LogLevel level;
    const char* text;
  } cases[] = {{Logging::Error, "ERROR"},
               {Logging::Warning, "WARNING"},
               {Logging::Info, "INFO"},
               {Logging::Trace, "TRACE"}};

  for (const auto& c : cases)
  {
    EXPECT_STREQ(c.text, Logging::EnumerationToString(c.level));
    EXPECT_EQ(c.level, Logging::StringToLogLevel(c.text));
  }

  // Only the exact texts are accepted: another case, an empty string or a trailing space is
  // refused.
  for (const char* bad : {"error", "Info", "", "TRACE "})
  {
    try
    {
      Logging::StringToLogLevel(bad);
      ADD_FAILURE() << bad;
    }
    catch (const MorvaneException& e)
    {
      EXPECT_EQ(ErrorCode_InternalError, e.GetErrorCode()) << bad;
    }
  }

  try
  {
    Logging::EnumerationToString(static_cast<Logging::LogLevel>(4));
    ADD_FAILURE();
  }
  catch (const MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  }
}

TEST(LoggingCategories, NamesAndLookup)
{
  const char* names[] = {"generic", "plugins", "http", "sqlite", "dicom", "jobs", "lua"};

  ASSERT_EQ(7u, Logging::GetCategoriesCount());
  for (unsigned int i = 0; i < 7; i++)
  {
    EXPECT_STREQ(names[i], Logging::GetCategoryName(i));
    // The name can be asked for by index or by category value, and both forms must agree: index 2
    // and the value 4 both give "http".
    EXPECT_STREQ(names[i], Logging::GetCategoryName(ALL_CATEGORIES[i]));
    EXPECT_EQ(1u << i, static_cast<unsigned int>(ALL_CATEGORIES[i]));

    // Starts from a value that is wrong for all names but the last, so a lookup that forgot to
    // write its result would fail.
    Logging::LogCategory found = Logging::Lua;
    EXPECT_TRUE(Logging::LookupCategory(found, names[i]));
    EXPECT_EQ(ALL_CATEGORIES[i], found);
  }

  // A failed lookup leaves the output argument alone; names are case sensitive.
  Logging::LogCategory unchanged = Logging::Jobs;
  EXPECT_FALSE(Logging::LookupCategory(unchanged, "HTTP"));
  EXPECT_FALSE(Logging::LookupCategory(unchanged, ""));
  EXPECT_EQ(Logging::Jobs, unchanged);

  // Index 7 is one past the last category. As category values, 3 combines two bits and 128 is the
  // bit after the last one (64), so neither names a single category.
  EXPECT_THROW(Logging::GetCategoryName(7u), MorvaneException);
  EXPECT_THROW(Logging::GetCategoryName(static_cast<Logging::LogCategory>(3)), MorvaneException);
  EXPECT_THROW(Logging::GetCategoryName(static_cast<Logging::LogCategory>(128)), MorvaneException);
}

// The rule behind the table: for each category TRACE implies INFO. Enabling TRACE therefore
// enables INFO, and disabling INFO disables TRACE, but neither holds in the other direction.
TEST_F(LoggingTest, MasksFollowEachOperation)
{
  // Lambdas without captures convert to plain function pointers, so each case can list its
  // operations inline.
  typedef void (*Operation)();
  // Seven categories give the bits 0 to 6, hence 0x7f. The bit of Http is 4, so ALL & ~HTTP is
  // 0x7b.
  const uint32_t ALL = 0x7f;
  const uint32_t HTTP = Logging::Http;

  const struct
  {
    const char* name;
    std::vector<Operation> operations;
    uint32_t info;
    uint32_t trace;
  } cases[] = {
      {"at load", {}, 0, 0},
      {"info on", {[] { Logging::EnableInfoLevel(true); }}, ALL, 0},
      {"trace on enables info", {[] { Logging::EnableTraceLevel(true); }}, ALL, ALL},
      {"info off disables trace",
       {[] { Logging::EnableTraceLevel(true); }, [] { Logging::EnableInfoLevel(false); }},
       0,
       0},
      {"info on after that enables info only",
       {[] { Logging::EnableTraceLevel(true); }, [] { Logging::EnableInfoLevel(false); },
        [] { Logging::EnableInfoLevel(true); }},
       ALL,
       0},
      {"trace off keeps info",
       {[] { Logging::EnableTraceLevel(true); }, [] { Logging::EnableTraceLevel(false); }},
       ALL,
       0},
      {"trace of one category",
       {[] { Logging::SetCategoryEnabled(Logging::Trace, Logging::Http, true); }},
       HTTP,
       HTTP},
      {"info off of that category disables both",
       {[] { Logging::SetCategoryEnabled(Logging::Trace, Logging::Http, true); },
        [] { Logging::SetCategoryEnabled(Logging::Info, Logging::Http, false); }},
       0,
       0},
      {"trace off of one category keeps its info",
       {[] { Logging::EnableTraceLevel(true); },
        [] { Logging::SetCategoryEnabled(Logging::Trace, Logging::Http, false); }},
       ALL,
       ALL & ~HTTP},
      {"info of two categories",
       {[] { Logging::SetCategoryEnabled(Logging::Info, Logging::Jobs, true); },
        [] { Logging::SetCategoryEnabled(Logging::Info, Logging::Lua, true); }},
       Logging::Jobs | Logging::Lua,
       0},
  };

  for (const auto& c : cases)
  {
    // Each case starts from the state at load, not from what the previous case left.
    Restore();
    for (Operation operation : c.operations)
    {
      operation();
    }

    EXPECT_EQ(c.info, GetEnabledCategories(Logging::Info)) << c.name;
    EXPECT_EQ(c.trace, GetEnabledCategories(Logging::Trace)) << c.name;
    // A level counts as enabled as soon as one category has it. With Jobs (32) and Lua (64) the
    // mask is 96, and IsInfoLevelEnabled() is true.
    EXPECT_EQ(c.info != 0, Logging::IsInfoLevelEnabled()) << c.name;
    EXPECT_EQ(c.trace != 0, Logging::IsTraceLevelEnabled()) << c.name;
    // No operation on INFO or TRACE may touch ERROR and WARNING, which stay enabled for all
    // categories.
    EXPECT_EQ(ALL, GetEnabledCategories(Logging::Error)) << c.name;
    EXPECT_EQ(ALL, GetEnabledCategories(Logging::Warning)) << c.name;
  }

  // A value that is no level reads as disabled; it does not throw.
  EXPECT_FALSE(Logging::IsCategoryEnabled(static_cast<Logging::LogLevel>(7), Logging::Generic));
}

TEST_F(LoggingTest, OnlyInfoAndTraceCanBeConfigured)
{
  // The refusals write ERROR lines, which the end of the test looks for in error_.
  UseStreams();

  for (Logging::LogLevel level : {Logging::Error, Logging::Warning})
  {
    try
    {
      Logging::SetCategoryEnabled(level, Logging::Http, false);
      ADD_FAILURE();
    }
    catch (const MorvaneException& e)
    {
      EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
      EXPECT_STREQ("Can only modify the parameters of the INFO and TRACE levels", e.GetDetails());
    }
    // The refused call must not have cleared the category before throwing.
    EXPECT_TRUE(Logging::IsCategoryEnabled(level, Logging::Http));
  }

  // Both refusals were logged as they were built.
  EXPECT_NE(std::string::npos,
            error_.str().find("Can only modify the parameters of the INFO and TRACE levels"));
}

TEST_F(LoggingTest, HeaderFormat)
{
  Logging::SetCurrentThreadName("main");
  Logging::EnableInfoLevel(true);
  UseStreams();

  // The clock is read on both sides of the statement, so that the date in the header can be
  // checked below.
  const time_t before = time(nullptr);
  // The LOG statement must stay on the line right after this one, because the header is compared
  // with __LINE__ + 1.
  const int line = __LINE__ + 1;
  LOG(INFO) << "hello";
  const time_t after = time(nullptr);

  const std::string text = info_.str();
  // The thread name is right-aligned in 16 columns after one space, so "main" comes after 1 + 12 =
  // 13 spaces.
  const std::regex pattern(
      "I([0-9]{2})([0-9]{2}) [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}             main "
      "LoggingTest\\.cpp:([0-9]+)\\] hello\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, pattern)) << text;
  EXPECT_EQ(std::to_string(line), match[3].str());

  struct tm first, last;
  localtime_r(&before, &first);
  localtime_r(&after, &last);
  // If midnight passed between the two readings, the date in the header could be either day, so it
  // is checked only when both agree. tm_mon counts months from 0, whereas the header counts from
  // 1.
  if (first.tm_mday == last.tm_mday)
  {
    EXPECT_EQ(first.tm_mon + 1, std::stoi(match[1].str()));
    EXPECT_EQ(first.tm_mday, std::stoi(match[2].str()));
  }

  EXPECT_EQ("", error_.str());
  EXPECT_EQ("", warning_.str());
}

TEST_F(LoggingTest, EachLevelHasItsLetterStreamAndCategoryPart)
{
  Logging::EnableTraceLevel(true);
  Logging::EnableThreadNames(false);
  UseStreams();

  // The stream is a pointer to member because the table names a stream of the fixture, which is
  // resolved on this object in the loop.
  const struct
  {
    const char* name;
    void (*statement)();
    std::ostringstream LoggingTest::*stream;
    const char* header;
  } cases[] = {
      {"error", [] { LOG(ERROR) << "text"; }, &LoggingTest::error_, "E"},
      {"warning", [] { LOG(WARNING) << "text"; }, &LoggingTest::warning_, "W"},
      {"info", [] { LOG(INFO) << "text"; }, &LoggingTest::info_, "I"},
      {"trace", [] { LOG(TRACE) << "text"; }, &LoggingTest::info_, "T"},
      {"error http", [] { CLOG(ERROR, HTTP) << "text"; }, &LoggingTest::error_, "E"},
      {"warning jobs", [] { CLOG(WARNING, JOBS) << "text"; }, &LoggingTest::warning_, "W"},
      {"info http", [] { CLOG(INFO, HTTP) << "text"; }, &LoggingTest::info_, "I"},
      {"trace lua", [] { CLOG(TRACE, LUA) << "text"; }, &LoggingTest::info_, "T"},
      {"info generic", [] { CLOG(INFO, GENERIC) << "text"; }, &LoggingTest::info_, "I"},
  };

  // Parallel to cases, entry by entry. The category is shown only for INFO and TRACE lines, and
  // only when it is not generic: "error http" has no category part, "info http" has "(http) ".
  const char* categoryPart[] = {"", "", "", "", "", "", "(http) ", "(lua) ", ""};

  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
  {
    // Emptied before each case, so that the sizes compared below count one line only.
    error_.str("");
    warning_.str("");
    info_.str("");

    cases[i].statement();

    // Thread names off: the source location follows the microseconds.
    const std::regex pattern(std::string(cases[i].header) +
                             "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} "
                             "LoggingTest\\.cpp:[0-9]+\\] " +
                             std::regex_replace(categoryPart[i], std::regex("[()]"), "\\$&") +
                             "text\n");
    // The sizes add up to that of the expected stream only if the two others are empty.
    const std::string written = (this->*cases[i].stream).str();
    EXPECT_TRUE(std::regex_match(written, pattern)) << cases[i].name << ": " << written;
    EXPECT_EQ(written.size(), error_.str().size() + warning_.str().size() + info_.str().size())
        << cases[i].name << ": written to more than one stream";
  }
}

TEST_F(LoggingTest, DisabledLinesWriteNothing)
{
  UseStreams();
  int evaluated = 0;

  LOG(INFO) << "info " << ++evaluated;
  LOG(TRACE) << "trace";

  // Enabling INFO as a whole must not let TRACE lines through, in any category.
  Logging::EnableInfoLevel(true);
  LOG(TRACE) << "trace";
  CLOG(TRACE, HTTP) << "trace";

  Logging::EnableInfoLevel(false);
  // Only the http bit of INFO is on now, so the generic INFO line is dropped and the http one is
  // written.
  Logging::SetCategoryEnabled(Logging::Info, Logging::Http, true);
  LOG(INFO) << "generic info";
  CLOG(INFO, HTTP) << "http info";

  EXPECT_EQ(1, evaluated);  // Operands are evaluated even when discarded
  EXPECT_EQ("", error_.str());
  EXPECT_EQ("", warning_.str());
  EXPECT_EQ(std::string::npos, info_.str().find("trace"));
  EXPECT_EQ(std::string::npos, info_.str().find("generic info"));
  EXPECT_NE(std::string::npos, info_.str().find("(http) http info\n"));
}

TEST_F(LoggingTest, OperandsAreWrittenInOrder)
{
  UseStreams();
  // Nothing is inserted between operands: -7 followed by 1.5 reads as -71.5.
  LOG(WARNING) << "a" << 42 << ' ' << std::string("b") << -7 << 1.5;
  EXPECT_NE(std::string::npos, warning_.str().find("] a42 b-71.5\n")) << warning_.str();
}

TEST_F(LoggingTest, OperandThatLogsDoesNotBlock)
{
  UseStreams();

  // Building a logged exception makes a log statement of its own while the
  // outer statement is being formatted.
  LOG(ERROR) << "outer " << MorvaneException(ErrorCode_BadRequest, "inner", true).What();

  const std::string text = error_.str();
  // The inner line carries the description and the details, while What() returns the description
  // alone, which is what the outer line ends with. The inner line comes first because the outer
  // one is written only once its operands are complete.
  const size_t inner = text.find("] Bad request: inner\n");
  const size_t outer = text.find("] outer Bad request\n");
  ASSERT_NE(std::string::npos, inner) << text;
  ASSERT_NE(std::string::npos, outer) << text;
  EXPECT_LT(inner, outer);
}

TEST_F(LoggingTest, ConcurrentLinesDoNotInterleave)
{
  UseStreams();
  Logging::EnableThreadNames(false);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
  {
    threads.emplace_back(
        [t]
        {
          for (int i = 0; i < 200; i++)
          {
            LOG(ERROR) << "thread " << t << " line " << i << " end";
          }
        });
  }
  // The stream is read only after all the threads have ended, as a string stream has no locking of
  // its own.
  for (std::thread& thread : threads)
  {
    thread.join();
  }

  std::istringstream lines(error_.str());
  std::string line;
  size_t count = 0;
  const std::regex pattern(
      "E[0-9]{4} [0-9:.]{15} LoggingTest\\.cpp:[0-9]+\\] "
      "thread [0-3] line [0-9]+ end");
  while (std::getline(lines, line))
  {
    // The pattern must cover the whole line, so a line holding pieces of two statements fails even
    // if the count is right.
    EXPECT_TRUE(std::regex_match(line, pattern)) << line;
    count++;
  }
  // 4 threads times 200 lines; a lost or split line changes the total.
  EXPECT_EQ(800u, count);
}

TEST_F(LoggingTest, UnnamedThreadIsNamedAfterItsIdentifier)
{
  UseStreams();

  // Both flags start at the opposite of the expected value, so they pass only if the thread has
  // set them.
  bool namedBefore = true;
  bool namedAfter = false;
  std::thread thread(
      [&]
      {
        namedBefore = Logging::HasCurrentThreadName();
        // Writing a line gives the unnamed thread a name, and the second line must then reuse it.
        LOG(WARNING) << "first";
        namedAfter = Logging::HasCurrentThreadName();
        LOG(WARNING) << "second";
      });
  thread.join();

  EXPECT_FALSE(namedBefore);
  EXPECT_TRUE(namedAfter);

  // The first group is the padding and the second the hexadecimal name; together they fill the 16
  // columns of the header.
  const std::regex pattern(
      "W[0-9]{4} [0-9:.]{15} ( *)([0-9a-f]+) LoggingTest\\.cpp:[0-9]+\\] (first|second)");
  std::istringstream lines(warning_.str());
  std::string line;
  std::vector<std::string> names;
  while (std::getline(lines, line))
  {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
    EXPECT_EQ(16u, match[1].length() + match[2].length()) << line;
    names.push_back(match[2].str());
  }
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ(names[0], names[1]);
}

TEST_F(LoggingTest, ThreadNameLimit)
{
  UseStreams();

  // A thread of its own keeps the name from sticking to the thread that runs the other tests.
  std::thread thread(
      [this]
      {
        Logging::SetCurrentThreadName("exactly16chars..");
        // A refused name leaves the earlier one in place, so the line logged next still shows
        // "exactly16chars..".
        EXPECT_THROW(Logging::SetCurrentThreadName("seventeen chars.."), MorvaneException);
        LOG(WARNING) << "named";
      });
  thread.join();

  // A name of exactly 16 characters fills its column, so only the separating space comes before
  // it.
  EXPECT_NE(std::string::npos, warning_.str().find(" exactly16chars.. LoggingTest.cpp:"))
      << warning_.str();
  EXPECT_NE(std::string::npos,
            error_.str().find("Thread name can not exceed 16 characters: seventeen chars.."))
      << error_.str();

  EXPECT_NO_THROW(Logging::CheckThreadName("exactly16chars.."));
  try
  {
    Logging::CheckThreadName("seventeen chars..");
    ADD_FAILURE();
  }
  catch (const MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_InternalError, e.GetErrorCode());
    EXPECT_STREQ("Thread name can not exceed 16 characters: seventeen chars..", e.GetDetails());
  }
}

TEST_F(LoggingTest, UnknownCategoryEnabledByMaskThrows)
{
  UseStreams();
  // Enabling the whole level matters: the logger has to get as far as looking up the name of
  // category 128, which has none, instead of dropping the line as disabled.
  Logging::EnableInfoLevel(true);

  EXPECT_THROW(Logging::InternalLogger(Logging::Info, static_cast<Logging::LogCategory>(128),
                                       nullptr, "file", 1),
               MorvaneException);

  // The engine is still usable: no lock was left held.
  LOG(INFO) << "after";
  EXPECT_NE(std::string::npos, info_.str().find("] after\n"));
}

TEST_F(LoggingTest, PluginNameAndSourcePathInHeader)
{
  UseStreams();
  Logging::EnableThreadNames(false);

  {
    // The logger is a temporary, so the line is complete when the statement ends and can be read
    // afterwards.
    Logging::InternalLogger(Logging::Warning, Logging::Generic, "viewer", "/a/b/Source.cpp", -3)
        << "x";
  }
  {
    Logging::InternalLogger(Logging::Warning, Logging::Generic, nullptr, "Plain", 12) << "y";
  }

  // The path is cut at its last slash, which is kept, and the plugin name goes in front with a
  // colon: "viewer" and "/a/b/Source.cpp" give "viewer:/Source.cpp". A path without a slash is
  // used whole, and a negative line number is printed as it is.
  const std::regex pattern(
      "W[0-9]{4} [0-9:.]{15} viewer:/Source\\.cpp:-3\\] x\n"
      "W[0-9]{4} [0-9:.]{15} Plain:12\\] y\n");
  EXPECT_TRUE(std::regex_match(warning_.str(), pattern)) << warning_.str();
}

TEST_F(LoggingTest, HeaderThatCannotBeWrittenIsReplaced)
{
  FailingBuffer buffer;
  std::ostream failing(&buffer);
  // Without this the stream would only record the failure in its state, and no exception would
  // reach the engine.
  failing.exceptions(std::ios::badbit);

  Logging::EnableInfoLevel(true);
  Logging::SetErrorWarnInfoLoggingStreams(error_, warning_, failing);

  // The text is not lost: it moves from the failing INFO stream to the error stream, behind a
  // fixed header of question marks.
  LOG(INFO) << "moved";
  EXPECT_EQ("E???? ??:??:??.?????? ] moved\n", error_.str());
}

TEST_F(LoggingTest, WithoutOutputsErrorLinesWarnOnStandardError)
{
  Logging::EnableInfoLevel(false);

  testing::internal::CaptureStderr();
  // The fixture leaves the engine without outputs, so the text itself is dropped and standard
  // error gets a fixed warning instead.
  LOG(ERROR) << "lost";
  std::string captured = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      "ERROR: Trying to log a message after the finalization of the logging engine (or did you "
      "forgot to initialize it?)\n",
      captured);

  testing::internal::CaptureStderr();
  // A disabled line is dropped silently, before the lack of outputs matters.
  LOG(INFO) << "disabled";
  captured = testing::internal::GetCapturedStderr();
  EXPECT_EQ("", captured);
}

TEST_F(LoggingTest, InitializeKeepsExistingOutputs)
{
  UseStreams();
  // Outputs that are already set win over the defaults, so this call does not redirect the lines
  // to standard error.
  Logging::Initialize();
  LOG(ERROR) << "kept";
  EXPECT_NE(std::string::npos, error_.str().find("] kept\n"));

  testing::internal::CaptureStderr();
  Logging::Finalize();
  LOG(ERROR) << "gone";
  const std::string captured = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, captured.find("ERROR: Trying to log a message after the finalization"));
  EXPECT_EQ(std::string::npos, error_.str().find("gone"));
}

TEST_F(LoggingTest, TargetFileAppendsEveryLevel)
{
  ScratchDirectory scratch;
  const std::string path = scratch.Join("server.log");

  const std::string result = RunInChildProcess(
      [&path]
      {
        // Without outputs the setter does nothing.
        Logging::SetTargetFile(path);
        // The child inherits the finalized engine from the fixture, so the call above had no
        // outputs to replace and must not have created the file.
        const bool created = boost::filesystem::exists(path);

        {
          // Content from before the run must survive, which shows that the file is opened for
          // appending.
          std::ofstream previous(path.c_str());
          previous << "previous run\n";
        }

        Logging::Initialize();
        Logging::EnableTraceLevel(true);
        Logging::SetTargetFile(path);
        LOG(ERROR) << "e";
        LOG(WARNING) << "w";
        LOG(INFO) << "i";
        LOG(TRACE) << "t";

        // A second opening of the same file appends too.
        Logging::SetTargetFile(path);
        LOG(ERROR) << "again";
        Logging::Finalize();

        // The file is read after Finalize(). The "created early" prefix breaks the full match in
        // the parent, which is how the flag gets through the pipe.
        return std::string(created ? "created early\n" : "") + ReadWholeFile(path);
      });

  const std::regex pattern(
      "previous run\n"
      "E[^\n]*\\] e\nW[^\n]*\\] w\nI[^\n]*\\] i\nT[^\n]*\\] t\nE[^\n]*\\] again\n");
  EXPECT_TRUE(std::regex_match(result, pattern)) << result;
}

TEST_F(LoggingTest, TargetsThatCannotBeOpenedLeaveOutputsUsable)
{
  ScratchDirectory scratch;
  const std::string regularFile = scratch.Join("file");
  {
    std::ofstream create(regularFile.c_str());
  }

  UseStreams();

  const struct
  {
    const char* name;
    void (*set)(const std::string&);
    std::string argument;
  } cases[] = {
      {"file in missing folder", Logging::SetTargetFile, scratch.Join("missing/x.log")},
      {"folder that is a file", Logging::SetTargetFolder, regularFile},
      {"missing folder", Logging::SetTargetFolder, scratch.Join("missing")},
  };

  for (const auto& c : cases)
  {
    try
    {
      // The error must come out before the current outputs are replaced, so that the fixture's
      // streams go on receiving lines.
      c.set(c.argument);
      ADD_FAILURE() << c.name;
    }
    catch (const MorvaneException& e)
    {
      EXPECT_EQ(ErrorCode_CannotWriteFile, e.GetErrorCode()) << c.name;
      EXPECT_FALSE(e.HasDetails()) << c.name;
    }

    // Cleared so that the search below finds only the line logged after the failure of this case.
    error_.str("");
    LOG(ERROR) << "still here";
    EXPECT_NE(std::string::npos, error_.str().find("] still here\n")) << c.name;
  }

  // A missing folder is reported, not created.
  EXPECT_FALSE(boost::filesystem::exists(scratch.Join("missing")));
}

TEST_F(LoggingTest, TargetFolderNamesAFileForTheRunAndLinksIt)
{
  ScratchDirectory scratch;
  const std::string folder = scratch.GetPath();

  // The child returns its own process identifier, because the name of the log file ends with it.
  std::string pid = RunInChildProcess(
      [&folder]
      {
        Logging::Initialize();
        Logging::SetTargetFolder(folder);
        LOG(WARNING) << "in folder";
        Logging::Finalize();
        return std::to_string(getpid());
      });

  // The child is forked without starting another program, so the executable's name read here is
  // also the one the child used.
  const std::string stem = boost::filesystem::read_symlink("/proc/self/exe").stem().string();
  const std::string link = scratch.Join(stem + ".log");

  ASSERT_TRUE(boost::filesystem::is_symlink(link));
  const std::string target = boost::filesystem::read_symlink(link).string();
  // The link has a fixed name, the executable's stem plus ".log". Its target adds eight digits, a
  // dash, six digits and the child's process identifier.
  const std::regex pattern(stem + "\\.log\\.[0-9]{8}-[0-9]{6}\\." + pid);
  EXPECT_TRUE(std::regex_match(target, pattern)) << target;

  // Relative link: the folder can move with its content.
  EXPECT_EQ(std::string::npos, target.find('/'));
  EXPECT_NE(std::string::npos, ReadWholeFile(link).find("] in folder\n"));
}

TEST_F(LoggingTest, ResetReappliesTheFileBeforeTheFolder)
{
  ScratchDirectory scratch;
  const std::string file = scratch.Join("a.log");
  const std::string folder = scratch.Join("b");
  // Must exist beforehand, because SetTargetFolder() refuses a missing folder.
  boost::filesystem::create_directory(folder);

  RunInChildProcess(
      [&]
      {
        Logging::Initialize();
        Logging::SetTargetFile(file);
        Logging::SetTargetFolder(folder);
        LOG(ERROR) << "to folder";

        // The folder was set last and received the first line, yet after Reset() the next line
        // goes to the file.
        Logging::Reset();
        LOG(ERROR) << "after reset";
        Logging::Finalize();
        return std::string();
      });

  const std::string content = ReadWholeFile(file);
  EXPECT_EQ(std::string::npos, content.find("to folder"));
  EXPECT_NE(std::string::npos, content.find("] after reset\n")) << content;
}

namespace
{
// A host that records which log service received which text.
std::string hostCalls_;

MorvanePluginErrorCode RecordService(_MorvanePluginContext_t*, _MorvanePluginService service,
                                     const void* params)
{
  // This service passes a structure, recorded as plugin|file|line|category|level|message. The
  // other log services pass the bare text.
  if (service == _MorvanePluginService_LogWithSource)
  {
    const _MorvanePluginLogWithSource& p = *static_cast<const _MorvanePluginLogWithSource*>(params);
    hostCalls_ += "45:" + std::string(p.plugin) + "|" + p.file + "|" + std::to_string(p.line) +
                  "|" + std::to_string(p.category) + "|" + std::to_string(p.level) + "|" +
                  p.message + "\n";
  }
  else
  {
    hostCalls_ += std::to_string(service) + ":" + static_cast<const char*>(params) + "\n";
  }
  return MorvanePluginErrorCode_Success;
}

// Uses InternalLogger directly, so that the file names and line numbers in the expected records
// are fixed.
void MakeOneLineOfEachKind()
{
  Logging::InternalLogger(Logging::Info, Logging::Generic, nullptr, "A.cpp", 1) << "info " << 1;
  Logging::InternalLogger(Logging::Info, Logging::Http, nullptr, "B.cpp", 2) << "http";
  Logging::InternalLogger(Logging::Warning, Logging::Jobs, nullptr, "C.cpp", 3) << "warning";
  Logging::InternalLogger(Logging::Error, Logging::Generic, nullptr, "D.cpp", 4) << "error";
}
}  // namespace

TEST(LoggingPluginMode, LinesGoToTheHostServices)
{
  const std::string plain = "1:info 1\n1:http\n2:warning\n3:error\n";
  // In "45:wsi|B.cpp|2|4|2|http", the line is 2, the category is 4 (http) and the level is 2
  // (INFO). WARNING is level 1 and ERROR level 0.
  const std::string detailed =
      "45:wsi|A.cpp|1|1|2|info 1\n45:wsi|B.cpp|2|4|2|http\n45:wsi|C.cpp|3|32|1|warning\n"
      "45:wsi|D.cpp|4|1|0|error\n";

  // The detailed service needs both a plugin name that is not empty and a host that is "mainline"
  // or at least 1.12.4. Versions compare number by number: 1.12.10 is newer than 1.12.4, and 1.9.7
  // is older, although comparing them as text would say the opposite.
  const struct
  {
    const char* hostVersion;
    const char* pluginName;  // Null: the one-argument form
    std::string expected;
  } cases[] = {
      {"1.12.4", nullptr, plain},  {"mainline", nullptr, plain}, {"mainline", "wsi", detailed},
      {"1.12.4", "wsi", detailed}, {"1.12.10", "wsi", detailed}, {"2.0.0", "wsi", detailed},
      {"1.12.3", "wsi", plain},    {"1.9.7", "wsi", plain},      {"1.12.4", "", plain},
  };

  for (const auto& c : cases)
  {
    const std::string calls = RunInChildProcess(
        [&c]
        {
          _MorvanePluginContext_t context = {nullptr, c.hostVersion, nullptr, RecordService};

          // Stand-alone, INFO off; the switch enables INFO, and TRACE never
          // reaches the host whatever its mask says.
          std::ostringstream standAlone;
          // The streams are set before the switch to show that plugin mode stops using them:
          // nothing may arrive in standAlone.
          Logging::SetErrorWarnInfoLoggingStreams(standAlone, standAlone, standAlone);
          Logging::EnableInfoLevel(false);
          if (c.pluginName == nullptr)
          {
            Logging::InitializePluginContext(&context);
          }
          else
          {
            Logging::InitializePluginContext(&context, c.pluginName);
          }
          MakeOneLineOfEachKind();

          Logging::EnableTraceLevel(true);
          // The expected text has no entry for this line, so a TRACE line that reached the host
          // would fail the comparison.
          Logging::InternalLogger(Logging::Trace, Logging::Generic, nullptr, "E.cpp", 5) << "trace";

          // Outputs set up again later are not used by log statements.
          Logging::SetErrorWarnInfoLoggingStreams(standAlone, standAlone, standAlone);
          Logging::InternalLogger(Logging::Error, Logging::Generic, nullptr, "F.cpp", 6) << "late";

          // The expected string ends right after "standalone:", so any text in the stream makes
          // the case fail.
          return hostCalls_ + "standalone:" + standAlone.str();
        });

    const std::string late = (c.expected == detailed) ? "45:wsi|F.cpp|6|1|0|late\n" : "3:late\n";
    EXPECT_EQ(c.expected + late + "standalone:", calls)
        << c.hostVersion << " " << (c.pluginName ? c.pluginName : "(none)");
  }
}

TEST(LoggingPluginMode, NullContextIsRefused)
{
  const std::string result = RunInChildProcess(
      []
      {
        std::ostringstream standAlone;
        Logging::SetErrorWarnInfoLoggingStreams(standAlone, standAlone, standAlone);

        std::string outcome;
        try
        {
          // The refusal must come before the engine changes mode, so the line logged afterwards
          // still reaches the stand-alone stream.
          Logging::InitializePluginContext(nullptr);
          outcome = "accepted";
        }
        catch (const MorvaneException& e)
        {
          outcome = std::to_string(e.GetErrorCode());
        }

        LOG(ERROR) << "still stand-alone";
        // to_string() turns the comparison into 1 or 0, which gives the "|1" expected by the
        // parent.
        return outcome + "|" +
               std::to_string(standAlone.str().find("] still stand-alone\n") != std::string::npos);
      });

  EXPECT_EQ(std::to_string(ErrorCode_NullPointer) + "|1", result);
}

// Thread identifiers are reused: a new thread must not inherit the name of
// one that has ended.
TEST(LoggingThreadNames, NamesEndWithTheirThreads)
{
  // Reuse of an identifier is likely but not certain, hence the repetition. Joining the first
  // thread before starting the second is what makes its identifier free again.
  for (int i = 0; i < 20; i++)
  {
    std::thread named([] { Logging::SetCurrentThreadName("short-lived"); });
    named.join();

    // Starts at the failing value, so the check passes only if the second thread has really
    // reported that it has no name.
    bool inherited = true;
    std::thread next([&] { inherited = Logging::HasCurrentThreadName(); });
    next.join();
    ASSERT_FALSE(inherited) << i;
  }
}
