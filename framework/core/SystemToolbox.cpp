/*
 * Gives the rest of the program its access to the operating system: whole and partial file
 * transfers, path checks, waiting for a stop signal, child processes, clocks, environment and
 * network interfaces. The file functions check their arguments, keep handles in small owning
 * guards and turn failures into MorvaneException codes. ServerBarrier shares two static variables
 * with its signal handler, so only one call may run at a time. The other functions keep no state
 * of their own between calls.
 */
#include "framework/core/SystemToolbox.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

// POSIX defines this variable but leaves its declaration to the program.
extern char** environ;

namespace Morvane
{
namespace SystemToolbox
{
namespace
{
// Written by the signal handler, read by ServerBarrier's loop.
volatile std::sig_atomic_t finish_ = 0;
// Stored as an integer rather than as the enumeration, because a signal handler can portably write
// to a volatile sig_atomic_t.
volatile std::sig_atomic_t barrierEvent_ = static_cast<int>(ServerBarrierEvent::Stop);

// One list for both loops of ServerBarrier, so that each signal it catches is also given back.
const int BARRIER_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Does nothing but assign flags, since very little may be called from a signal handler. The event
// is written before finish_, so a loop that sees finish_ set also finds the event. Signals other
// than SIGHUP leave the event as it is.
void SignalHandler(int signal)
{
  if (signal == SIGHUP)
  {
    barrierEvent_ = static_cast<int>(ServerBarrierEvent::Reload);
  }
  finish_ = 1;
}

struct FileCloser
{
  void operator()(FILE* file) const { fclose(file); }
};

// unique_ptr skips the deleter for a null pointer, so a failed fopen() can be stored and tested
// without reaching fclose().
typedef std::unique_ptr<FILE, FileCloser> FilePointer;

// Closes a POSIX descriptor on every path out of WriteFile.
class FileDescriptor : public boost::noncopyable
{
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor()
  {
    if (fd_ >= 0)
    {
      close(fd_);
    }
  }

  int Get() const { return fd_; }

  // Closes now, so that a failure of the close itself can be reported.
  bool Close()
  {
    const int fd = fd_;
    // Forgotten before the close, even if that close fails: a second close by the destructor could
    // hit a descriptor that another thread has just been given under the same number.
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

void CheckRegularFile(const std::string& path, bool log)
{
  if (!IsRegularFile(path))
  {
    throw MorvaneException(ErrorCode_RegularFileExpected,
                           "The path does not point to a regular file: " + path, log);
  }
}

// The size of an open file, leaving the position at the start.
int64_t GetOpenFileSize(FILE* file)
{
  if (fseeko(file, 0, SEEK_END) != 0)
  {
    throw MorvaneException(ErrorCode_InexistentFile);
  }
  const int64_t size = ftello(file);
  // ftello() reports failure as -1. The rewind matters to the callers, which read from the current
  // position.
  if (size < 0 || fseeko(file, 0, SEEK_SET) != 0)
  {
    throw MorvaneException(ErrorCode_InexistentFile);
  }
  return size;
}

// Makes content exactly size bytes long and demands that many from the current position; a file
// that shrank since it was measured therefore throws. A size of 0 skips the read, leaving content
// empty.
void ReadExactly(std::string& content, FILE* file, size_t size)
{
  content.resize(size);
  if (size > 0 && fread(&content[0], 1, size, file) != size)
  {
    throw MorvaneException(ErrorCode_InexistentFile);
  }
}

void WriteFileInternal(const void* content, size_t size, const std::string& path, bool forceFlush)
{
  // O_TRUNC discards the previous content at once, so a failure further down leaves a shortened or
  // partial file. O_CLOEXEC keeps the descriptor from programs started by ExecuteSystemCommand().
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Get() < 0)
  {
    throw MorvaneException(ErrorCode_CannotWriteFile);
  }

  const char* bytes = reinterpret_cast<const char*>(content);
  size_t remaining = size;
  // write() may accept only part of the data: if 4 of 10 bytes go through, the next round starts
  // at byte 4 with 6 remaining. An interrupted call is repeated, while a result of 0 counts as
  // failure so that the loop cannot spin forever.
  while (remaining > 0)
  {
    const ssize_t written = write(fd.Get(), bytes, remaining);
    if (written < 0 && errno == EINTR)
    {
      continue;
    }
    if (written <= 0)
    {
      throw MorvaneException(ErrorCode_CannotWriteFile);
    }
    bytes += written;
    remaining -= static_cast<size_t>(written);
  }

  // The flush needs the descriptor, so it comes before the close.
  if (forceFlush && fsync(fd.Get()) != 0)
  {
    throw MorvaneException(ErrorCode_CannotWriteFile, "Cannot force flush to disk", true);
  }

  // Closed explicitly because some file systems report a write error only here, and the destructor
  // has no way to pass it on.
  if (!fd.Close())
  {
    throw MorvaneException(ErrorCode_CannotWriteFile);
  }
}

boost::posix_time::ptime GetNow(bool utc)
{
  if (utc)
  {
    return boost::posix_time::second_clock::universal_time();
  }
  else
  {
    return boost::posix_time::second_clock::local_time();
  }
}
}  // namespace

void ReadFile(std::string& content, const std::string& path, bool log)
{
  // Outside the try block, so that RegularFileExpected reaches the caller instead of becoming
  // InexistentFile.
  CheckRegularFile(path, log);

  try
  {
    FilePointer file(fopen(path.c_str(), "rb"));
    if (file == nullptr)
    {
      throw MorvaneException(ErrorCode_InexistentFile, "File not found: " + path, log);
    }

    const int64_t size = GetOpenFileSize(file.get());
    ReadExactly(content, file.get(), static_cast<size_t>(size));
  }
  catch (...)
  {
    throw MorvaneException(ErrorCode_InexistentFile);
  }
}

void ReadFile(std::string& content, const std::string& path)
{
  ReadFile(content, path, true);
}

bool ReadHeader(std::string& header, const std::string& path, size_t headerSize)
{
  CheckRegularFile(path, true);

  try
  {
    FilePointer file(fopen(path.c_str(), "rb"));
    if (file == nullptr)
    {
      throw MorvaneException(ErrorCode_InexistentFile);
    }

    const int64_t size = GetOpenFileSize(file.get());
    if (size <= 0)
    {
      header.clear();
      return false;
    }

    const uint64_t available = static_cast<uint64_t>(size);
    // A short file gives what it has: with 100 bytes and a headerSize of 132, header receives 100
    // bytes and the result is false. An empty file has already returned false above.
    ReadExactly(header, file.get(), static_cast<size_t>(std::min<uint64_t>(available, headerSize)));
    return available >= headerSize;
  }
  catch (...)
  {
    throw MorvaneException(ErrorCode_InexistentFile);
  }
}

// Reads the bytes [start, end). Without throwIfOverflow the range is cut to the file: in a file of
// 100 bytes, 80 to 150 gives the last 20 bytes, and 120 to 150 gives an empty content.
void ReadFileRange(std::string& content, const std::string& path, uint64_t start, uint64_t end,
                   bool throwIfOverflow)
{
  if (end < start)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  CheckRegularFile(path, true);

  FilePointer file(fopen(path.c_str(), "rb"));
  if (file == nullptr)
  {
    throw MorvaneException(ErrorCode_InexistentFile, "File not found: " + path, true);
  }

  const uint64_t size = static_cast<uint64_t>(GetOpenFileSize(file.get()));
  if (end > size)
  {
    if (throwIfOverflow)
    {
      throw MorvaneException(ErrorCode_ParameterOutOfRange, "Reading beyond the end of a file",
                             true);
    }
    end = size;
  }

  // Possible only after end was lowered to the file size; without this exit end - start would wrap
  // to a huge size.
  if (start > end)
  {
    content.clear();
    return;
  }

  if (start < end && fseeko(file.get(), static_cast<off_t>(start), SEEK_SET) != 0)
  {
    throw MorvaneException(ErrorCode_InexistentFile);
  }
  ReadExactly(content, file.get(), static_cast<size_t>(end - start));
}

void WriteFile(const void* content, size_t size, const std::string& path, bool forceFlush)
{
  try
  {
    WriteFileInternal(content, size, path, forceFlush);
  }
  catch (...)
  {
    throw MorvaneException(ErrorCode_CannotWriteFile);
  }
}

void WriteFile(const void* content, size_t size, const std::string& path)
{
  WriteFile(content, size, path, false);
}

void WriteFile(const std::string& content, const std::string& path, bool forceFlush)
{
  WriteFile(content.empty() ? nullptr : content.data(), content.size(), path, forceFlush);
}

void WriteFile(const std::string& content, const std::string& path)
{
  WriteFile(content, path, false);
}

// A path that does not exist is accepted silently; anything there other than a regular file is
// refused and kept.
void RemoveFile(const std::string& path)
{
  if (boost::filesystem::exists(path))
  {
    if (!IsRegularFile(path))
    {
      throw MorvaneException(ErrorCode_RegularFileExpected);
    }
    boost::filesystem::remove(path);
  }
}

uint64_t GetFileSize(const std::string& path)
{
  boost::system::error_code error;
  const uintmax_t size = boost::filesystem::file_size(path, error);
  if (error)
  {
    throw MorvaneException(ErrorCode_InexistentFile);
  }
  return static_cast<uint64_t>(size);
}

void MakeDirectory(const std::string& path)
{
  if (!boost::filesystem::exists(path))
  {
    if (!boost::filesystem::create_directories(path))
    {
      throw MorvaneException(ErrorCode_CannotCreateDirectory);
    }
  }
  else if (!boost::filesystem::is_directory(path))
  {
    throw MorvaneException(ErrorCode_DirectoryOverFile);
  }
}

bool IsExistingFile(const std::string& path)
{
  return boost::filesystem::exists(path);
}

// Uses the error_code form, so a missing or unreachable path gives false rather than an exception.
bool IsRegularFile(const std::string& path)
{
  boost::system::error_code error;
  const boost::filesystem::file_status status = boost::filesystem::status(path, error);
  return !error && (status.type() == boost::filesystem::regular_file ||
                    status.type() == boost::filesystem::reparse_file);
}

// The caller must test the result for null and close it with fclose(). Write mode empties an
// existing file.
FILE* OpenFile(const std::string& path, FileMode mode)
{
  switch (mode)
  {
    case FileMode_ReadBinary:
      return fopen(path.c_str(), "rb");
    case FileMode_WriteBinary:
      return fopen(path.c_str(), "wb");
    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

// With base "/etc", "a/b" becomes "/etc/a/b", while "/a/b" is returned as it is. The result is not
// normalized and need not exist.
std::string InterpretRelativePath(const std::string& baseDirectory, const std::string& path)
{
  const boost::filesystem::path relative(path);
  if (relative.has_root_directory())
  {
    return path;
  }
  else
  {
    return (boost::filesystem::path(baseDirectory) / relative).string();
  }
}

ServerBarrierEvent ServerBarrier(const bool& stopFlag)
{
  for (int signal : BARRIER_SIGNALS)
  {
    ::signal(signal, SignalHandler);
  }

  finish_ = 0;
  barrierEvent_ = static_cast<int>(ServerBarrierEvent::Stop);

  while (!stopFlag)
  {
    // Polls every 100000 microseconds, so a signal or a raised flag is acted on after about a
    // tenth of a second.
    USleep(100000);
    if (finish_)
    {
      break;
    }
  }

  // Puts back the system default, not any handler the program had installed before: a later
  // SIGTERM ends the process.
  for (int signal : BARRIER_SIGNALS)
  {
    ::signal(signal, SIG_DFL);
  }

  return static_cast<ServerBarrierEvent>(static_cast<int>(barrierEvent_));
}

ServerBarrierEvent ServerBarrier()
{
  // Stays false, so only a signal can end the wait.
  const bool stopFlag = false;
  return ServerBarrier(stopFlag);
}

void USleep(uint64_t microSeconds)
{
  // Unlike usleep(), accepts whole seconds and more.
  std::this_thread::sleep_for(std::chrono::microseconds(microSeconds));
}

std::string GetPathToExecutable()
{
  char buffer[1025];
  const ssize_t size = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  // readlink() cuts a long path without telling and adds no terminator. It may fill 1024 bytes
  // here, so a result of 1024 is refused as possibly cut, and 1023 is the longest accepted.
  if (size <= 0 || static_cast<size_t>(size) >= sizeof(buffer) - 1)
  {
    // Unreadable, or possibly cut at the end of the buffer.
    throw MorvaneException(ErrorCode_PathToExecutable);
  }
  buffer[size] = '\0';
  return boost::filesystem::absolute(boost::filesystem::path(buffer)).string();
}

std::string GetDirectoryOfExecutable()
{
  return boost::filesystem::path(GetPathToExecutable()).parent_path().string();
}

void ExecuteSystemCommand(const std::string& command, const std::vector<std::string>& arguments)
{
  // Built before the fork: the child must not allocate.
  std::vector<char*> args;
  // By convention the first argument is the command itself. The pointers borrow the caller's
  // strings, which outlive the call; the cast only suits the signature of execvp(), which does not
  // modify them.
  args.push_back(const_cast<char*>(command.c_str()));
  for (const std::string& argument : arguments)
  {
    args.push_back(const_cast<char*>(argument.c_str()));
  }
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == -1)
  {
    throw MorvaneException(ErrorCode_SystemCommand, "Cannot fork a child process", true);
  }

  if (pid == 0)
  {
    // Searches PATH when command has no slash, and returns only on failure.
    execvp(command.c_str(), args.data());
    // _exit, not exit: the child holds a copy of the parent's state (open
    // streams, atexit handlers, static objects) that must not run twice.
    _exit(1);
  }

  int status = 0;
  // A signal handled by the parent can interrupt the wait, which is then resumed so that the child
  // is still collected.
  while (waitpid(pid, &status, 0) == -1)
  {
    if (errno != EINTR)
    {
      throw MorvaneException(ErrorCode_SystemCommand,
                             "Cannot wait for the child process: " + std::string(strerror(errno)),
                             true);
    }
  }

  // This is the raw wait status, not the exit code: on Linux a child that exits with 1 gives 256.
  // Death by a signal is also non-zero.
  if (status != 0)
  {
    throw MorvaneException(ErrorCode_SystemCommand,
                           "System command failed with status code " + std::to_string(status),
                           true);
  }
}

int GetProcessId()
{
  return static_cast<int>(getpid());
}

std::string GetNowIsoString(bool utc)
{
  return boost::posix_time::to_iso_string(GetNow(utc));
}

void GetNowDicom(std::string& date, std::string& time, bool utc)
{
  const boost::posix_time::ptime now = GetNow(utc);
  const boost::gregorian::date day = now.date();
  const boost::posix_time::time_duration clock = now.time_of_day();

  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%04d%02d%02d", static_cast<int>(day.year()),
           static_cast<int>(day.month()), static_cast<int>(day.day()));
  date.assign(buffer);

  // The clock counts whole seconds, so the fraction is a constant zero: 9:05:02 gives
  // "090502.000000".
  snprintf(buffer, sizeof(buffer), "%02d%02d%02d.%06d", static_cast<int>(clock.hours()),
           static_cast<int>(clock.minutes()), static_cast<int>(clock.seconds()), 0);
  time.assign(buffer);
}

unsigned int GetHardwareConcurrency()
{
  const unsigned int count = boost::thread::hardware_concurrency();
  // The library returns 0 when the count is unknown; callers get at least 1.
  return count == 0 ? 1 : count;
}

void GetEnvironmentVariables(std::map<std::string, std::string>& target)
{
  target.clear();

  for (char** entry = environ; entry != nullptr && *entry != nullptr; entry++)
  {
    const std::string text(*entry);
    // Splits at the first equal sign, so "A=b=c" gives the name "A" and the value "b=c". Entries
    // without one are skipped.
    const size_t equal = text.find('=');
    if (equal != std::string::npos)
    {
      target[text.substr(0, equal)] = text.substr(equal + 1);
    }
  }
}

void GetMacAddresses(std::set<std::string>& target)
{
  target.clear();

  // No data is sent: the socket only serves as a handle for the interface queries. If it cannot be
  // opened, target stays empty.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
  {
    return;
  }
  FileDescriptor socketGuard(fd);

  struct if_nameindex* interfaces = if_nameindex();
  if (interfaces == nullptr)
  {
    return;
  }

  for (struct if_nameindex* it = interfaces; it->if_index != 0 && it->if_name != nullptr; it++)
  {
    struct ifreq request;
    memset(&request, 0, sizeof(request));
    // Copies at most IFNAMSIZ - 1 bytes into the zeroed structure, so the name keeps its
    // terminator.
    strncpy(request.ifr_name, it->if_name, IFNAMSIZ - 1);

    // The family test leaves out interfaces without an Ethernet address, such as the loopback. One
    // that fails the query is skipped.
    if (ioctl(fd, SIOCGIFHWADDR, &request) == 0 && request.ifr_hwaddr.sa_family == ARPHRD_ETHER)
    {
      const unsigned char* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
      char buffer[32];
      snprintf(buffer, sizeof(buffer), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
               mac[3], mac[4], mac[5]);
      target.insert(buffer);
    }
  }

  if_freenameindex(interfaces);
}
}  // namespace SystemToolbox
}  // namespace Morvane
