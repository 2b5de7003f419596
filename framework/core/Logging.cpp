#include "framework/core/Logging.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/Toolbox.h"
#include "host-plugin/MorvanePluginInterface.h"

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

namespace Morvane
{
namespace Logging
{
namespace
{
// The stand-alone outputs. While a log file is open, the three stream
// pointers all designate it.
struct LoggingStreamsContext
{
  std::string targetFile_;
  std::string targetFolder_;
  std::ostream* error_ = &std::cerr;
  std::ostream* warning_ = &std::cerr;
  std::ostream* info_ = &std::cerr;
  std::unique_ptr<std::ofstream> file_;
};

// Plain flags in spirit (set at start-up, read by every statement); atomic
// so that reading them from many threads is well defined.
std::atomic<uint32_t> infoCategoriesMask_{0};
std::atomic<uint32_t> traceCategoriesMask_{0};
std::atomic<bool> enableThreadNames_{true};

std::unique_ptr<LoggingStreamsContext> loggingStreamsContext_;
std::mutex loggingStreamsMutex_;
std::string logTargetFile_;
std::string logTargetFolder_;

// Recursive: naming a thread may build a logged exception, whose log line
// names the thread again.
std::recursive_mutex threadNamesMutex_;
std::map<std::thread::id, std::string> threadNames_;
std::atomic<uint64_t> threadNamesVersion_{1};  // changes with threadNames_

// Non-null means plugin mode.
std::atomic<_MorvanePluginContext_t*> pluginContext_{nullptr};
std::string pluginName_;
bool hasMorvaneAdvancedLogging_ = false;

const size_t MAX_THREAD_NAME_LENGTH = 16;

const char* const FINALIZED_MESSAGE =
    "ERROR: Trying to log a message after "
    "the finalization of the logging engine "
    "(or did you forgot to initialize it?)\n";

// Discards everything. One per thread: a stream without a buffer still
// updates its state flags on every write, which must not race. The stream is
// never destroyed (it owns no memory): a thread_local with a destructor would
// keep the plugin library that holds it from ever being unloaded.
std::ostream& GetNullStream()
{
  alignas(NullStream) thread_local unsigned char storage[sizeof(NullStream)];
  thread_local NullStream* stream = nullptr;
  if (stream == nullptr)
  {
    stream = new (storage) NullStream;
  }
  return *stream;
}

char GetLevelLetter(LogLevel level)
{
  switch (level)
  {
    case Error:
      return 'E';
    case Warning:
      return 'W';
    case Info:
      return 'I';
    case Trace:
      return 'T';
    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

bool IsLineEnabled(LogLevel level, LogCategory category, bool pluginMode)
{
  switch (level)
  {
    case Error:
    case Warning:
      return true;
    case Info:
      return (infoCategoriesMask_ & static_cast<uint32_t>(category)) != 0;
    case Trace:
      // The host receives no TRACE lines.
      return !pluginMode && (traceCategoriesMask_ & static_cast<uint32_t>(category)) != 0;
    default:
      return false;
  }
}

// Forgets the name of its thread when the thread ends: identifiers are
// reused, and a new thread must not inherit the name of a finished one.
class ThreadNameEraser
{
 public:
  ThreadNameEraser() : id_(std::this_thread::get_id()) {}

  ~ThreadNameEraser()
  {
    std::lock_guard<std::recursive_mutex> lock(threadNamesMutex_);
    threadNames_.erase(id_);
    threadNamesVersion_++;
  }

 private:
  std::thread::id id_;
};

// Names the calling thread, whose identifier is threadId.
void SetCurrentThreadNameInternal(const std::thread::id& threadId, const std::string& name)
{
  std::lock_guard<std::recursive_mutex> lock(threadNamesMutex_);
  CheckThreadName(name);
  static thread_local ThreadNameEraser eraser;
  threadNames_[threadId] = name;
  threadNamesVersion_++;
}

// The text of the calling thread's identifier, in hexadecimal, at most 16
// characters so that it can serve as a thread name.
std::string GetThreadIdentifierText()
{
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%llx",
           static_cast<unsigned long long>(static_cast<uintptr_t>(pthread_self())));
  std::string text(buffer);
  if (text.size() > MAX_THREAD_NAME_LENGTH)
  {
    text = text.substr(text.size() - MAX_THREAD_NAME_LENGTH);
  }
  return text;
}

std::string GetCurrentThreadName()
{
  const std::thread::id id = std::this_thread::get_id();
  std::lock_guard<std::recursive_mutex> lock(threadNamesMutex_);
  std::map<std::thread::id, std::string>::const_iterator found = threadNames_.find(id);
  if (found != threadNames_.end())
  {
    return found->second;
  }
  const std::string name = GetThreadIdentifierText();
  SetCurrentThreadNameInternal(id, name);
  return name;
}

// The field of the calling thread's name in a header ("%16s "), looked up again only once a
// thread is named or forgotten: a line does not take the lock of the names. Kept in plain
// characters, which outlive the thread's other objects: a line may be logged while the thread's
// objects are destroyed.
const char* GetThreadNameField()
{
  thread_local uint64_t version = 0;
  thread_local char field[MAX_THREAD_NAME_LENGTH + 8];
  if (version != threadNamesVersion_.load())
  {
    snprintf(field, sizeof(field), "%16s ", GetCurrentThreadName().c_str());
    version = threadNamesVersion_.load();
  }
  return field;
}

std::string FormatHeader(LogLevel level, LogCategory category, const char* pluginName,
                         const char* file, int32_t line)
{
  struct timeval now;
  gettimeofday(&now, nullptr);

  // The date and the time to the second change once a second: each thread formats them then.
  thread_local time_t formattedSecond = -1;
  thread_local char formattedDate[32];
  if (now.tv_sec != formattedSecond)
  {
    struct tm local;
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    snprintf(formattedDate, sizeof(formattedDate), "%02d%02d %02d:%02d:%02d", local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    formattedSecond = now.tv_sec;
  }

  std::string header;
  header.reserve(128);
  header += GetLevelLetter(level);
  header += formattedDate;
  char microseconds[8] = {'.', '0', '0', '0', '0', '0', '0', ' '};
  for (int i = 6, value = static_cast<int>(now.tv_usec); i > 0 && value > 0; i--, value /= 10)
  {
    microseconds[i] = static_cast<char>('0' + value % 10);
  }
  header.append(microseconds, sizeof(microseconds));

  if (enableThreadNames_)
  {
    header += GetThreadNameField();
  }

  if (pluginName != nullptr)
  {
    header += pluginName;
    header += ":/";
  }

  header += GetSourceBaseName(file);
  header += ':';
  header += std::to_string(line);
  header += "] ";

  if ((level == Info || level == Trace) && category != Generic)
  {
    header += "(";
    header += GetCategoryName(category);
    header += ") ";
  }

  return header;
}

// Streams of finished lines, kept for the next lines: building a stream costs more than most lines
// it holds. The spare streams are spread over shards by thread, each with its own lock, so that
// threads that log at once seldom wait for each other; a line that starts while another of its
// thread is open (an operand that logs) takes a stream of its own. No object of a thread's own
// storage is involved: one with a destructor would keep a plugin's library from being unloaded.
class SpareStreams
{
 public:
  ~SpareStreams() { gone_ = true; }

  std::unique_ptr<std::ostringstream> Take()
  {
    if (!gone_)
    {
      Shard& shard = GetShard();
      std::lock_guard<std::mutex> lock(shard.mutex);
      if (!shard.streams.empty())
      {
        std::unique_ptr<std::ostringstream> stream = std::move(shard.streams.back());
        shard.streams.pop_back();
        return stream;
      }
    }
    return std::unique_ptr<std::ostringstream>(new std::ostringstream);
  }

  void GiveBack(std::unique_ptr<std::ostringstream> stream)
  {
    if (gone_)
    {
      return;  // a line logged while the process ends
    }
    // As a new stream: operands may have changed its format.
    stream->str(std::string());
    stream->clear();
    stream->flags(std::ios_base::skipws | std::ios_base::dec);
    stream->precision(6);
    stream->width(0);
    stream->fill(' ');
    Shard& shard = GetShard();
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (shard.streams.size() < MAX_PER_SHARD)
    {
      shard.streams.push_back(std::move(stream));
    }
  }

 private:
  static const size_t SHARD_COUNT = 16;
  static const size_t MAX_PER_SHARD = 4;

  struct Shard
  {
    std::mutex mutex;
    std::vector<std::unique_ptr<std::ostringstream>> streams;
  };

  Shard& GetShard()
  {
    return shards_[std::hash<std::thread::id>()(std::this_thread::get_id()) % SHARD_COUNT];
  }

  static bool gone_;  // plain: still readable once the object is destroyed
  Shard shards_[SHARD_COUNT];
};

bool SpareStreams::gone_ = false;
SpareStreams spareStreams_;

std::unique_ptr<std::ofstream> OpenLogFile(const std::string& path, std::ios_base::openmode mode)
{
  std::unique_ptr<std::ofstream> file(new std::ofstream(path.c_str(), mode));
  if (!file->is_open())
  {
    throw MorvaneException(ErrorCode_CannotWriteFile);
  }
  return file;
}

// Makes an open log file the context's only output. Callers open the file
// first, so that a failure leaves the previous outputs in use.
void UseTargetFile(LoggingStreamsContext& context, std::unique_ptr<std::ofstream> file)
{
  context.file_ = std::move(file);
  context.error_ = context.file_.get();
  context.warning_ = context.file_.get();
  context.info_ = context.file_.get();
}

// The name of the running program without its last extension.
std::string GetProgramStem()
{
  return boost::filesystem::path(SystemToolbox::GetPathToExecutable()).stem().string();
}

void ReplaceContext(std::ostream& errorStream, std::ostream& warningStream,
                    std::ostream& infoStream)
{
  std::unique_ptr<LoggingStreamsContext> context(new LoggingStreamsContext);
  context->error_ = &errorStream;
  context->warning_ = &warningStream;
  context->info_ = &infoStream;

  std::lock_guard<std::mutex> lock(loggingStreamsMutex_);
  loggingStreamsContext_ = std::move(context);
}

void InitializePluginContextInternal(void* pluginContext, const std::string* pluginName)
{
  if (pluginContext == nullptr)
  {
    throw MorvaneException(ErrorCode_NullPointer);
  }

  _MorvanePluginContext_t* context = reinterpret_cast<_MorvanePluginContext_t*>(pluginContext);

  {
    std::lock_guard<std::mutex> lock(loggingStreamsMutex_);
    loggingStreamsContext_.reset();
    pluginContext_ = context;
    hasMorvaneAdvancedLogging_ = false;
    hasMorvaneAdvancedLogging_ = Toolbox::IsVersionAbove(context->hostVersion, 1, 12, 4);
    infoCategoriesMask_ = 0xffffffffu;
  }

  if (pluginName != nullptr)
  {
    pluginName_ = *pluginName;
  }
}
}  // namespace

const char* EnumerationToString(LogLevel level)
{
  switch (level)
  {
    case Error:
      return "ERROR";
    case Warning:
      return "WARNING";
    case Info:
      return "INFO";
    case Trace:
      return "TRACE";
    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

LogLevel StringToLogLevel(const char* level)
{
  if (level != nullptr)
  {
    const std::string text(level);
    if (text == "ERROR")
    {
      return Error;
    }
    else if (text == "WARNING")
    {
      return Warning;
    }
    else if (text == "INFO")
    {
      return Info;
    }
    else if (text == "TRACE")
    {
      return Trace;
    }
  }

  throw MorvaneException(ErrorCode_InternalError);
}

void EnableInfoLevel(bool enabled)
{
  if (enabled)
  {
    infoCategoriesMask_ = 0xffffffffu;
  }
  else
  {
    infoCategoriesMask_ = 0;
    traceCategoriesMask_ = 0;
  }
}

bool IsInfoLevelEnabled()
{
  return infoCategoriesMask_ != 0;
}

void EnableTraceLevel(bool enabled)
{
  if (enabled)
  {
    infoCategoriesMask_ = 0xffffffffu;
    traceCategoriesMask_ = 0xffffffffu;
  }
  else
  {
    traceCategoriesMask_ = 0;
  }
}

bool IsTraceLevelEnabled()
{
  return traceCategoriesMask_ != 0;
}

void SetCategoryEnabled(LogLevel level, LogCategory category, bool enabled)
{
  const uint32_t bits = static_cast<uint32_t>(category);

  if (level == Info)
  {
    if (enabled)
    {
      infoCategoriesMask_ |= bits;
    }
    else
    {
      infoCategoriesMask_ &= ~bits;
      traceCategoriesMask_ &= ~bits;
    }
  }
  else if (level == Trace)
  {
    if (enabled)
    {
      infoCategoriesMask_ |= bits;
      traceCategoriesMask_ |= bits;
    }
    else
    {
      traceCategoriesMask_ &= ~bits;
    }
  }
  else
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange,
                           "Can only modify the parameters of the INFO and TRACE levels", true);
  }
}

bool IsCategoryEnabled(LogLevel level, LogCategory category)
{
  const uint32_t bits = static_cast<uint32_t>(category);

  switch (level)
  {
    case Error:
    case Warning:
      return true;
    case Info:
      return (infoCategoriesMask_ & bits) != 0;
    case Trace:
      return (traceCategoriesMask_ & bits) != 0;
    default:
      return false;
  }
}

bool LookupCategory(LogCategory& target, const std::string& category)
{
  static const struct
  {
    const char* text_;
    LogCategory category_;
  } CATEGORIES[] = {{"generic", Generic}, {"plugins", Plugins}, {"http", Http}, {"dicom", Dicom},
                    {"sqlite", Sqlite},   {"jobs", Jobs},       {"lua", Lua}};

  for (const auto& item : CATEGORIES)
  {
    if (category == item.text_)
    {
      target = item.category_;
      return true;
    }
  }

  return false;
}

unsigned int GetCategoriesCount()
{
  return 7;
}

const char* GetCategoryName(unsigned int index)
{
  if (index < GetCategoriesCount())
  {
    return GetCategoryName(static_cast<LogCategory>(1 << index));
  }
  else
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

const char* GetCategoryName(LogCategory category)
{
  switch (category)
  {
    case Generic:
      return "generic";
    case Plugins:
      return "plugins";
    case Http:
      return "http";
    case Sqlite:
      return "sqlite";
    case Dicom:
      return "dicom";
    case Jobs:
      return "jobs";
    case Lua:
      return "lua";
    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

void EnableThreadNames(bool enabled)
{
  enableThreadNames_ = enabled;
}

void CheckThreadName(const std::string& name)
{
  if (name.size() > MAX_THREAD_NAME_LENGTH)
  {
    throw MorvaneException(ErrorCode_InternalError,
                           "Thread name can not exceed 16 characters: " + name, true);
  }
}

void SetCurrentThreadName(const std::string& name)
{
  SetCurrentThreadNameInternal(std::this_thread::get_id(), name);
}

bool HasCurrentThreadName()
{
  std::lock_guard<std::recursive_mutex> lock(threadNamesMutex_);
  return threadNames_.find(std::this_thread::get_id()) != threadNames_.end();
}

void InitializePluginContext(void* pluginContext)
{
  InitializePluginContextInternal(pluginContext, nullptr);
}

void InitializePluginContext(void* pluginContext, const std::string& pluginName)
{
  InitializePluginContextInternal(pluginContext, &pluginName);
}

void Initialize()
{
  std::lock_guard<std::mutex> lock(loggingStreamsMutex_);
  if (loggingStreamsContext_ == nullptr)
  {
    loggingStreamsContext_.reset(new LoggingStreamsContext);
  }
}

void Finalize()
{
  std::lock_guard<std::mutex> lock(loggingStreamsMutex_);
  loggingStreamsContext_.reset();
}

void Reset()
{
  std::string file;
  std::string folder;

  ReplaceContext(std::cerr, std::cerr, std::cerr);

  {
    std::lock_guard<std::mutex> lock(loggingStreamsMutex_);
    file = logTargetFile_;
    folder = logTargetFolder_;
  }

  if (!file.empty())
  {
    SetTargetFile(file);
  }
  else if (!folder.empty())
  {
    SetTargetFolder(folder);
  }
}

void Flush()
{
  if (pluginContext_ != nullptr)
  {
    std::lock_guard<std::mutex> lock(loggingStreamsMutex_);
    if (loggingStreamsContext_ != nullptr && loggingStreamsContext_->file_ != nullptr)
    {
      loggingStreamsContext_->file_->flush();
    }
  }
}

void SetTargetFile(const std::string& path)
{
  std::lock_guard<std::mutex> lock(loggingStreamsMutex_);
  if (loggingStreamsContext_ != nullptr)
  {
    UseTargetFile(*loggingStreamsContext_, OpenLogFile(path, std::ios::out | std::ios::app));
    loggingStreamsContext_->targetFile_ = path;
    logTargetFile_ = path;
  }
}

void SetTargetFolder(const std::string& folder)
{
  std::lock_guard<std::mutex> lock(loggingStreamsMutex_);
  if (loggingStreamsContext_ == nullptr)
  {
    return;
  }

  const boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
  const std::string stem = GetProgramStem();

  boost::system::error_code ignored;
  if (!boost::filesystem::is_directory(folder, ignored))
  {
    throw MorvaneException(ErrorCode_CannotWriteFile);
  }

  const boost::gregorian::date date = now.date();
  const boost::posix_time::time_duration time = now.time_of_day();

  char suffix[64];
  snprintf(suffix, sizeof(suffix), "%04d%02d%02d-%02d%02d%02d.%d", static_cast<int>(date.year()),
           static_cast<int>(date.month()), static_cast<int>(date.day()),
           static_cast<int>(time.hours()), static_cast<int>(time.minutes()),
           static_cast<int>(time.seconds()), SystemToolbox::GetProcessId());

  const std::string fileName = stem + ".log." + suffix;
  const boost::filesystem::path logPath = boost::filesystem::path(folder) / fileName;
  const boost::filesystem::path linkPath = boost::filesystem::path(folder) / (stem + ".log");

  // The file is opened before the link moves, so that a file that cannot be
  // created leaves the link on the previous run's file; the outputs move only
  // once the link is made, so that a failed link leaves them as they were.
  std::unique_ptr<std::ofstream> file =
      OpenLogFile(logPath.string(), std::ios::out | std::ios::trunc);

  if (boost::filesystem::is_symlink(linkPath) || boost::filesystem::exists(linkPath))
  {
    boost::filesystem::remove(linkPath);
  }
  boost::filesystem::create_symlink(fileName, linkPath);

  UseTargetFile(*loggingStreamsContext_, std::move(file));
  loggingStreamsContext_->targetFolder_ = folder;
  logTargetFolder_ = folder;
}

void SetErrorWarnInfoLoggingStreams(std::ostream& errorStream, std::ostream& warningStream,
                                    std::ostream& infoStream)
{
  ReplaceContext(errorStream, warningStream, infoStream);
}

InternalLogger::InternalLogger(LogLevel level, LogCategory category, const char* pluginName,
                               const char* file, int32_t line)
    : level_(level),
      category_(category),
      file_(file),
      line_(line),
      toHost_(pluginContext_ != nullptr),
      target_(&GetNullStream())
{
  if (!IsLineEnabled(level, category, toHost_))
  {
    return;
  }

  text_ = spareStreams_.Take();
  target_ = text_.get();
  if (!toHost_)
  {
    // The stream holds the whole line, header first.
    header_ = FormatHeader(level, category, pluginName, file, line);
    text_->write(header_.data(), static_cast<std::streamsize>(header_.size()));
  }
}

InternalLogger::~InternalLogger()
{
  if (text_ == nullptr)
  {
    return;
  }

  try
  {
    if (toHost_)
    {
      EmitToHost();
    }
    else
    {
      EmitStandAlone();
    }
    spareStreams_.GiveBack(std::move(text_));
  }
  catch (...)
  {
    // A line that cannot be emitted (a stream that throws, memory
    // exhausted) is dropped: logging must never end the statement with an
    // exception.
  }
}

void InternalLogger::EmitStandAlone() const
{
  std::string line = text_->str();
  line += '\n';

  std::lock_guard<std::mutex> lock(loggingStreamsMutex_);

  if (loggingStreamsContext_ == nullptr)
  {
    fputs(FINALIZED_MESSAGE, stderr);
    return;
  }

  std::ostream* target;
  switch (level_)
  {
    case Error:
      target = loggingStreamsContext_->error_;
      break;
    case Warning:
      target = loggingStreamsContext_->warning_;
      break;
    default:
      target = loggingStreamsContext_->info_;
      break;
  }

  try
  {
    // One write of the whole line: a stream shared by threads takes it at once.
    target->write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  catch (...)
  {
    target = loggingStreamsContext_->error_;
    (*target) << "E???? ??:??:??.?????? ] " << line.substr(header_.size());
  }
  target->flush();
}

void InternalLogger::EmitToHost() const
{
  _MorvanePluginContext_t* context = pluginContext_;
  if (context == nullptr)
  {
    return;
  }

  const std::string text = text_->str();

  if (hasMorvaneAdvancedLogging_ && !pluginName_.empty())
  {
    _MorvanePluginLogWithSource params;
    params.message = text.c_str();
    params.plugin = pluginName_.c_str();
    params.file = file_;
    params.line = static_cast<uint32_t>(line_);
    params.category = static_cast<MorvanePluginLogCategory>(category_);
    params.level = static_cast<MorvanePluginLogLevel>(level_);
    context->callService(context, _MorvanePluginService_LogWithSource, &params);
  }
  else
  {
    _MorvanePluginService service;
    switch (level_)
    {
      case Error:
        service = _MorvanePluginService_LogError;
        break;
      case Warning:
        service = _MorvanePluginService_LogWarning;
        break;
      default:
        service = _MorvanePluginService_LogInfo;
        break;
    }
    context->callService(context, service, text.c_str());
  }
}
}  // namespace Logging
}  // namespace Morvane
