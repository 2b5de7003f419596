// Archives are uploaded by users: any bytes either fail with the framework's error, or give
// entries whose contents the archive could really hold, the same ones on a second pass.

#include "framework/core/MorvaneException.h"
#include "framework/storage/ZipReader.h"
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
[[noreturn]] void Fail(const char* what)
{
  fprintf(stderr, "%s\n", what);
  abort();
}

// Entries are read until the first failure; at most a few hundred, since the central
// directory may name the same data many times.
std::vector<std::string> ReadEntries(Morvane::ZipReader& reader, size_t size)
{
  std::vector<std::string> entries;
  std::string name, content;
  try
  {
    while (entries.size() < 256 && reader.ReadNextFile(name, content))
    {
      if (content.size() / 1032 > size)
      {
        Fail("an entry larger than the archive can hold");
      }
      entries.push_back(name + '\0' + content);
    }
  }
  catch (Morvane::MorvaneException&)
  {
    entries.push_back("failure");
  }
  return entries;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::unique_ptr<Morvane::ZipReader> reader;
  try
  {
    reader.reset(Morvane::ZipReader::CreateFromMemory(data, size));
    reader->GetFilesCount();
  }
  catch (Morvane::MorvaneException&)
  {
    return 0;
  }

  const std::vector<std::string> first = ReadEntries(*reader, size);
  reader->SeekFirst();
  if (ReadEntries(*reader, size) != first)
  {
    Fail("a second pass reads other entries");
  }
  return 0;
}
