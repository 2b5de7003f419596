#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

// The process-wide logging engine. Stand-alone, each line gets a header and
// goes to one of three output streams; once InitializePluginContext() has
// run, each line's text is handed to the host's log services instead.
//
// Log statements are written:
//   LOG(ERROR) << "text" << value;        (levels ERROR, WARNING, INFO, TRACE)
//   CLOG(INFO, JOBS) << "text";           (categories GENERIC, PLUGINS, HTTP,
//                                          SQLITE, DICOM, JOBS, LUA)

namespace Morvane
{
namespace Logging
{
enum LogLevel
{
  Error = 0,
  Warning = 1,
  Info = 2,
  Trace = 3
};

// Bit flags: one bit per category. The values are also those handed to the
// host's detailed log service.
enum LogCategory
{
  Generic = (1 << 0),
  Plugins = (1 << 1),
  Http = (1 << 2),
  Sqlite = (1 << 3),
  Dicom = (1 << 4),
  Jobs = (1 << 5),
  Lua = (1 << 6)
};

// "ERROR", "WARNING", "INFO" or "TRACE". A value above Trace throws
// ParameterOutOfRange.
const char* EnumerationToString(LogLevel level);

// Exact, case-sensitive inverse of EnumerationToString(). Any other text
// throws InternalError.
LogLevel StringToLogLevel(const char* level);

// true enables INFO for every category; false disables INFO and TRACE.
void EnableInfoLevel(bool enabled);

// Whether INFO is enabled for at least one category.
bool IsInfoLevelEnabled();

// true enables INFO and TRACE for every category; false disables TRACE only.
void EnableTraceLevel(bool enabled);

// Whether TRACE is enabled for at least one category.
bool IsTraceLevelEnabled();

// Enables or disables one level for the given categories. Every category
// enabled for TRACE stays enabled for INFO: enabling TRACE enables INFO, and
// disabling INFO disables TRACE. Levels other than INFO and TRACE throw
// ParameterOutOfRange.
void SetCategoryEnabled(LogLevel level, LogCategory category, bool enabled);

// ERROR and WARNING are always enabled; INFO and TRACE follow their masks;
// any other level is disabled.
bool IsCategoryEnabled(LogLevel level, LogCategory category);

// Exact, case-sensitive lookup of a category text ("generic", "http", ...).
// On success sets target and returns true; otherwise leaves target unchanged.
bool LookupCategory(LogCategory& target, const std::string& category);

// The number of categories (7).
unsigned int GetCategoriesCount();

// The text of the category whose value is 1 << index. An index of
// GetCategoriesCount() or more throws ParameterOutOfRange.
const char* GetCategoryName(unsigned int index);

// The text of the category. A value that is not one of the categories throws
// ParameterOutOfRange.
const char* GetCategoryName(LogCategory category);

// Whether stand-alone line headers carry the thread name (on at load).
void EnableThreadNames(bool enabled);

// Throws InternalError when the name cannot be given to a thread (more than
// 16 characters). Code that names threads it is about to start calls this
// before starting them, so that a bad name is refused where it is given.
void CheckThreadName(const std::string& name);

// Records the name of the calling thread for the log lines, replacing any
// earlier one. A name over 16 characters throws InternalError and leaves the
// recorded name unchanged.
void SetCurrentThreadName(const std::string& name);

// Whether the calling thread has a recorded name.
bool HasCurrentThreadName();

// Switches to plugin mode for the rest of the process: the stand-alone
// outputs are dropped and every later line goes to the host's log services
// through the given context record (a _MorvanePluginContext_t*). INFO is
// enabled for every category; TRACE lines are never sent to the host. A null
// context throws NullPointer and changes nothing.
void InitializePluginContext(void* pluginContext);

// As above, and names the plugin. With a name and a host of version 1.12.4 or
// later, lines go through the host's detailed log service, which receives
// the name, the source location, the category and the level.
void InitializePluginContext(void* pluginContext, const std::string& pluginName);

// Creates the stand-alone outputs (all levels on std::cerr) unless they
// already exist. Until then, and after Finalize(), a stand-alone log
// statement prints a fixed warning on standard error and is lost.
void Initialize();

// Destroys the stand-alone outputs, closing the log file if any.
void Finalize();

// Replaces the outputs by std::cerr, then re-applies the last target file
// set, or else the last target folder set.
void Reset();

// Flushes the log file, if any. Stand-alone lines are flushed as they end,
// so this only matters once lines go to the host.
void Flush();

// Appends every level to the file at path (created when absent). Throws
// CannotWriteFile when it cannot be opened. Does nothing before Initialize().
void SetTargetFile(const std::string& path);

// Writes every level to a new file of the folder named after the program,
// the local date and time and the process identifier
// (<program>.log.YYYYMMDD-hhmmss.<pid>), and points the symbolic link
// <program>.log of the folder at it. Throws CannotWriteFile when the folder
// is not a directory or the file cannot be opened. Does nothing before
// Initialize().
void SetTargetFolder(const std::string& folder);

// Sends each level to the given stream (INFO and TRACE to infoStream). The
// streams are not owned: the caller keeps them alive until the next change
// of target or Finalize().
void SetErrorWarnInfoLoggingStreams(std::ostream& errorStream, std::ostream& warningStream,
                                    std::ostream& infoStream);

// An output stream without a buffer: everything written to it is discarded.
class NullStream : public std::ostream
{
 public:
  NullStream() : std::ostream(nullptr) {}
  ~NullStream() override = default;
};

// One log line under construction, always used as a temporary (see the LOG
// and CLOG macros). The operands are formatted into a private buffer; the
// line is emitted as a whole when the statement ends, so an operand may
// itself log (for example by building a logged exception) without blocking.
class InternalLogger : public boost::noncopyable
{
 public:
  // Starts a line. pluginName may be null; file must outlive the statement
  // (call sites pass a string literal). A stand-alone INFO or TRACE line of
  // an enabled but unknown category throws ParameterOutOfRange.
  InternalLogger(LogLevel level, LogCategory category, const char* pluginName, const char* file,
                 int32_t line);

  // Emits the line. Never throws.
  ~InternalLogger();

  // Writes the operand's text into the line. Further operands of the same
  // statement are written to the returned stream.
  template <typename T>
  std::ostream& operator<<(const T& message)
  {
    return (*target_) << message;
  }

 private:
  void EmitStandAlone() const;
  void EmitToHost() const;

  LogLevel level_;
  LogCategory category_;
  const char* file_;
  int32_t line_;
  bool toHost_;                               // Plugin mode when the line started
  std::string header_;                        // Stand-alone lines only
  std::unique_ptr<std::ostringstream> text_;  // Null for a disabled line
  std::ostream* target_;                      // text_, or the null stream
};

// The last component of a source path (the whole text without "/").
constexpr const char* GetSourceBaseName(const char* path)
{
  const char* base = path;
  for (const char* p = path; *p != '\0'; p++)
  {
    if (*p == '/')
    {
      base = p + 1;
    }
  }
  return base;
}
}  // namespace Logging
}  // namespace Morvane

#define MORVANE_LOG_LEVEL_ERROR ::Morvane::Logging::Error
#define MORVANE_LOG_LEVEL_WARNING ::Morvane::Logging::Warning
#define MORVANE_LOG_LEVEL_INFO ::Morvane::Logging::Info
#define MORVANE_LOG_LEVEL_TRACE ::Morvane::Logging::Trace

#define MORVANE_LOG_CATEGORY_GENERIC ::Morvane::Logging::Generic
#define MORVANE_LOG_CATEGORY_PLUGINS ::Morvane::Logging::Plugins
#define MORVANE_LOG_CATEGORY_HTTP ::Morvane::Logging::Http
#define MORVANE_LOG_CATEGORY_SQLITE ::Morvane::Logging::Sqlite
#define MORVANE_LOG_CATEGORY_DICOM ::Morvane::Logging::Dicom
#define MORVANE_LOG_CATEGORY_JOBS ::Morvane::Logging::Jobs
#define MORVANE_LOG_CATEGORY_LUA ::Morvane::Logging::Lua

#define CLOG(level, category)                                                                    \
  ::Morvane::Logging::InternalLogger(MORVANE_LOG_LEVEL_##level, MORVANE_LOG_CATEGORY_##category, \
                                     nullptr, ::Morvane::Logging::GetSourceBaseName(__FILE__),   \
                                     __LINE__)

#define LOG(level)                                                                             \
  ::Morvane::Logging::InternalLogger(MORVANE_LOG_LEVEL_##level, ::Morvane::Logging::Generic,   \
                                     nullptr, ::Morvane::Logging::GetSourceBaseName(__FILE__), \
                                     __LINE__)
