#pragma once

// Helpers of the storage tests: a scratch folder, and Python 3's own codecs
// and archive module as the independent reader and writer of our formats.

#include "framework/core/SystemToolbox.h"
#include "framework/core/Toolbox.h"
#include "framework/storage/ZipReader.h"
#include "tests/common/TestSupport.h"

#include <json/value.h>

#include <boost/filesystem.hpp>
#include <boost/noncopyable.hpp>

#include <sys/mman.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace MorvaneTests
{
// A fresh folder, removed with everything in it when destroyed.
class ScratchDirectory : public boost::noncopyable
{
 public:
  ScratchDirectory()
      : path_(boost::filesystem::temp_directory_path() /
              boost::filesystem::unique_path("storage-test-%%%%-%%%%-%%%%"))
  {
    boost::filesystem::create_directories(path_);
  }

  ~ScratchDirectory()
  {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path_, ignored);
  }

  std::string GetPath() const { return path_.string(); }

  std::string Join(const std::string& name) const { return (path_ / name).string(); }

 private:
  boost::filesystem::path path_;
};

// Runs a Python 3 script. The script finds the path of an output file in
// sys.argv[1] and the given arguments after it; what it writes there is
// returned. A script that fails throws SystemCommand.
inline std::string RunPython(const std::string& script, const std::vector<std::string>& arguments)
{
  ScratchDirectory scratch;
  const std::string output = scratch.Join("output");
  std::vector<std::string> all = {"-c", script, output};
  all.insert(all.end(), arguments.begin(), arguments.end());
  Morvane::SystemToolbox::ExecuteSystemCommand("python3", all);

  std::string result;
  if (Morvane::SystemToolbox::IsRegularFile(output))
  {
    Morvane::SystemToolbox::ReadFile(result, output);
  }
  return result;
}

// A read-only span of zero bytes that takes no memory, however large: its
// pages are never written, so they all map the system's one page of zeros.
class ZeroPages : public boost::noncopyable
{
 public:
  explicit ZeroPages(size_t size)
      : size_(size),
        data_(mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0))
  {
    if (data_ == MAP_FAILED)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_NotEnoughMemory);
    }
  }

  ~ZeroPages() { munmap(data_, size_); }

  const void* GetData() const { return data_; }

  size_t GetSize() const { return size_; }

 private:
  size_t size_;
  void* data_;
};

// Runs a shell command line, one of the independent tools; returns its exit
// status (127 when the tool is missing) and sets output to what it printed
// on both streams.
inline int RunTool(const std::string& commandLine, std::string& output)
{
  output.clear();
  FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
  {
    return -1;
  }
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
  {
    output.append(buffer, count);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What Python's zipfile reads in the archive file at path: "comment",
// "bad" (the first entry whose CRC fails, or empty) and "entries", each with
// "name", "size", "compressed", "method", "time" (year, month, day, hours,
// minutes, seconds) and "md5" of the content.
inline Json::Value DescribeArchiveFile(const std::string& path)
{
  const std::string description = RunPython(
      "import sys, zipfile, json, hashlib\n"
      "z = zipfile.ZipFile(sys.argv[2])\n"
      "out = {'comment': z.comment.decode('latin-1'), 'bad': z.testzip() or '', 'entries': []}\n"
      "for i in z.infolist():\n"
      "  out['entries'].append({'name': i.filename, 'size': i.file_size,\n"
      "    'compressed': i.compress_size, 'method': i.compress_type, 'time': list(i.date_time),\n"
      "    'md5': hashlib.md5(z.read(i)).hexdigest()})\n"
      "json.dump(out, open(sys.argv[1], 'w'))\n",
      {path});
  Json::Value result;
  if (!Morvane::Toolbox::ReadJson(result, description))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
  }
  return result;
}

// The same for an archive in memory.
inline Json::Value DescribeArchive(const std::string& archive)
{
  ScratchDirectory scratch;
  const std::string path = scratch.Join("archive.zip");
  Morvane::SystemToolbox::WriteFile(archive, path);
  return DescribeArchiveFile(path);
}

// The content of the next entry of reader, read piece by piece, is size
// zeros, and its name is expectedName.
inline void ExpectZeros(Morvane::ZipReader& reader, const std::string& expectedName, uint64_t size)
{
  const std::string zeros(1 << 20, '\0');
  std::string name;
  uint64_t received = 0;
  bool onlyZeros = true;
  ASSERT_TRUE(reader.ReadNextFile(name,
                                  [&](const void* data, size_t count)
                                  {
                                    onlyZeros = onlyZeros && count <= zeros.size() &&
                                                memcmp(data, zeros.data(), count) == 0;
                                    received += count;
                                  }));
  EXPECT_EQ(expectedName, name);
  EXPECT_EQ(size, received);
  EXPECT_TRUE(onlyZeros);
}

inline std::string Md5(const std::string& content)
{
  std::string md5;
  Morvane::Toolbox::ComputeMD5(md5, content);
  return md5;
}

// Bytes that deflate well but not trivially: words of a small vocabulary
// picked by a fixed pseudo-random sequence.
inline std::string MakeText(size_t size, uint32_t seed)
{
  static const char* const words[] = {"tile ", "level ", "slide ", "pyramid ", "frame\n"};
  std::string s;
  s.reserve(size + 8);
  while (s.size() < size)
  {
    seed = seed * 1103515245u + 12345u;
    s += words[(seed >> 16) % 5];
  }
  s.resize(size);
  return s;
}

// Bytes that do not deflate.
inline std::string MakeNoise(size_t size, uint32_t seed)
{
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i++)
  {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 24);
  }
  return s;
}
}  // namespace MorvaneTests
