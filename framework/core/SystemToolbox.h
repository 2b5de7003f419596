#pragma once

#include "framework/core/Enumerations.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

// What the framework needs of the operating system: whole files, parts of
// files and directories (every file failure reaches callers as one of a few
// error codes), processes, clocks and platform queries. Nothing here keeps
// state, except ServerBarrier() while it waits.

namespace Morvane
{
enum class ServerBarrierEvent
{
  Stop = 0,
  Reload = 1
};

namespace SystemToolbox
{
// Reads the whole file into content. Throws RegularFileExpected (with the
// path in the details) when the path is not a regular file, and
// InexistentFile without details when it cannot be opened or read. With
// log set, the failure is also logged.
void ReadFile(std::string& content, const std::string& path, bool log);

// As above, logging the failure.
void ReadFile(std::string& content, const std::string& path);

// Reads the first min(file size, headerSize) bytes into header and returns
// whether the file holds at least headerSize bytes. An empty file gives an
// empty header and false. Throws RegularFileExpected (logged) when the path
// is not a regular file, InexistentFile when it cannot be read.
bool ReadHeader(std::string& header, const std::string& path, size_t headerSize);

// Reads the bytes [start, end) of the file into content. An end beyond the
// file throws ParameterOutOfRange when throwIfOverflow is set, and is
// lowered to the file size otherwise (a start beyond it then gives an empty
// content). Throws ParameterOutOfRange when end < start,
// RegularFileExpected when the path is not a regular file and
// InexistentFile when it cannot be opened.
void ReadFileRange(std::string& content, const std::string& path, uint64_t start, uint64_t end,
                   bool throwIfOverflow);

// Creates or truncates the file at path and writes size bytes to it. With
// forceFlush, the data reach the storage device before returning. Any
// failure throws CannotWriteFile without details.
void WriteFile(const void* content, size_t size, const std::string& path, bool forceFlush);

void WriteFile(const void* content, size_t size, const std::string& path);

void WriteFile(const std::string& content, const std::string& path, bool forceFlush);

void WriteFile(const std::string& content, const std::string& path);

// Removes the regular file at path; a missing path is no error. Anything
// else than a regular file throws RegularFileExpected.
void RemoveFile(const std::string& path);

// The size in bytes of the file at path (links followed). Any failure,
// including a directory or a missing path, throws InexistentFile.
uint64_t GetFileSize(const std::string& path);

// Creates the directory with all missing parents; an existing directory is
// no error. Throws DirectoryOverFile when the path is taken by anything
// else, CannotCreateDirectory when nothing could be created.
void MakeDirectory(const std::string& path);

// Whether the path exists, whatever its kind (links followed).
bool IsExistingFile(const std::string& path);

// Whether the path exists and is a regular file (links followed); false when
// the question cannot be answered.
bool IsRegularFile(const std::string& path);

// Opens a C stream on the file in binary mode, owned by the caller (who
// closes it with fclose). Returns null when the file cannot be opened; a
// mode other than ReadBinary and WriteBinary throws ParameterOutOfRange.
FILE* OpenFile(const std::string& path, FileMode mode);

// The path unchanged when it is absolute; otherwise baseDirectory joined
// with it ("/" inserted unless the base is empty or ends with "/").
std::string InterpretRelativePath(const std::string& baseDirectory, const std::string& path);

// Blocks until SIGINT, SIGQUIT, SIGTERM or SIGHUP arrives, or until stopFlag
// becomes true (checked every 100 ms). Returns Reload when a SIGHUP arrived,
// Stop otherwise. The four signals are at their default action afterwards.
// One thread at a time.
ServerBarrierEvent ServerBarrier(const bool& stopFlag);

// As above, waiting for a signal only.
ServerBarrierEvent ServerBarrier();

// Sleeps the calling thread for the given number of microseconds.
void USleep(uint64_t microSeconds);

// The absolute path of the running executable (in a plugin, the host's),
// without link resolution.
std::string GetPathToExecutable();

// The absolute path of the directory holding the running executable.
std::string GetDirectoryOfExecutable();

// Runs command (found through the search path, no shell) with the given
// arguments and waits for it; it inherits the standard streams. Throws
// SystemCommand when no child process can be started or when the wait
// status is not 0 (a program that cannot be run gives the status of an exit
// code of 1).
void ExecuteSystemCommand(const std::string& command, const std::vector<std::string>& arguments);

// The identifier of the current process.
int GetProcessId();

// The current date and time to the second, universal or local, in the ISO
// 8601 basic form (YYYYMMDDThhmmss).
std::string GetNowIsoString(bool utc);

// The current date (YYYYMMDD) and time (hhmmss.000000) as DICOM writes them,
// universal or local.
void GetNowDicom(std::string& date, std::string& time, bool utc);

// The number of hardware threads, at least 1.
unsigned int GetHardwareConcurrency();

// The process environment, NAME to value (the value may contain "=").
void GetEnvironmentVariables(std::map<std::string, std::string>& target);

// The Ethernet addresses of the machine's network interfaces, as lower-case
// "xx:xx:xx:xx:xx:xx". Empty when the interfaces cannot be listed.
void GetMacAddresses(std::set<std::string>& target);

// The content type of a file by its extension (the last component from its
// last "."; case ignored). An unknown or missing extension gives Binary and
// logs it at INFO.
MimeType AutodetectMimeType(const std::string& path);

// Whether a content of that type is text-like and worth compressing.
bool IsContentCompressible(MimeType type);

// Whether the content-type text contains, in exact case, one of the MIME
// texts of the compressible kinds (parameters such as "; charset=utf-8" do
// not matter).
bool IsContentCompressible(const std::string& contentType);
}  // namespace SystemToolbox
}  // namespace Morvane
