/*
 * Exercises a storage area that keeps attachments in memory, covering its copies, its error codes,
 * its range reads and its use from several threads. Content goes in through Create and comes back
 * as a heap buffer that the caller owns, which the Take helper turns into a string. Errors are
 * compared as codes, obtained by running the call inside CodeOf.
 */
#include <gtest/gtest.h>

#include "framework/core/MorvaneException.h"
#include "framework/storage/MemoryStorageArea.h"
#include "tests/common/TestSupport.h"

#include <memory>
#include <thread>
#include <vector>

using namespace Morvane;
using MorvaneTests::CodeOf;

namespace
{
// Takes ownership of the raw pointer first, so the buffer is freed even if moving its content out
// throws.
std::string Take(IMemoryBuffer* buffer)
{
  std::unique_ptr<IMemoryBuffer> owned(buffer);
  std::string content;
  owned->MoveToString(content);
  return content;
}
}  // namespace

TEST(MemoryStorageArea, StoresPrivateCopies)
{
  MemoryStorageArea area;
  EXPECT_TRUE(area.HasReadRange());

  std::string bytes = "abcdefg";
  area.Create("a", bytes.data(), bytes.size(), FileContentType_Dicom);
  bytes[0] = 'X';
  EXPECT_EQ("abcdefg", Take(area.Read("a", FileContentType_Dicom)));

  // A second Create under the same identifier is refused and leaves the first content in place.
  // The read after it names another content type and still succeeds, so the type plays no part in
  // the lookup.
  EXPECT_EQ(ErrorCode_InternalError,
            CodeOf([&] { area.Create("a", "other", 5, FileContentType_Dicom); }));
  EXPECT_EQ("abcdefg", Take(area.Read("a", FileContentType_Unknown)));

  // A null pointer is accepted only with size 0. With size 3 it is refused, and no entry is left
  // under that name.
  area.Create("empty", nullptr, 0, FileContentType_Dicom);
  EXPECT_EQ("", Take(area.Read("empty", FileContentType_Dicom)));
  EXPECT_EQ(ErrorCode_NullPointer,
            CodeOf([&] { area.Create("null", nullptr, 3, FileContentType_Dicom); }));
  EXPECT_EQ(ErrorCode_InexistentFile, CodeOf([&] { area.Read("null", FileContentType_Dicom); }));

  // A buffer handed out outlives the entry.
  std::unique_ptr<IMemoryBuffer> held(area.Read("a", FileContentType_Dicom));
  area.Remove("a", FileContentType_Dicom);
  // Removing an identifier that was never stored is not an error.
  area.Remove("never", FileContentType_Dicom);
  EXPECT_EQ(ErrorCode_InexistentFile, CodeOf([&] { area.Read("a", FileContentType_Dicom); }));
  EXPECT_EQ(std::string("abcdefg"),
            std::string(static_cast<const char*>(held->GetData()), held->GetSize()));
}

TEST(MemoryStorageArea, ReadsRanges)
{
  MemoryStorageArea area;
  area.Create("a", "abcdefg", 7, FileContentType_Dicom);

  struct Case
  {
    const char* uuid;
    uint64_t start;
    uint64_t end;
    ErrorCode expected;
    const char* content;
  };
  // The end is exclusive: 2 to 5 of "abcdefg" gives "cde", and 7 to 7 is a valid empty range at
  // the end. An empty range succeeds even for an unknown identifier, while 0 to 1 of the same one
  // fails.
  const Case cases[] = {
      {"a", 2, 5, ErrorCode_Success, "cde"},
      {"a", 0, 7, ErrorCode_Success, "abcdefg"},
      {"a", 7, 7, ErrorCode_Success, ""},
      {"never", 3, 3, ErrorCode_Success, ""},
      {"a", 0, 8, ErrorCode_BadRange, ""},
      {"a", 5, 2, ErrorCode_BadRange, ""},
      {"never", 0, 1, ErrorCode_InexistentFile, ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.uuid) + " " + std::to_string(c.start) + "-" + std::to_string(c.end));
    std::string content;
    EXPECT_EQ(
        c.expected,
        CodeOf([&]
               { content = Take(area.ReadRange(c.uuid, FileContentType_Dicom, c.start, c.end)); }));
    EXPECT_EQ(c.content, content);
  }
}

TEST(MemoryStorageArea, ServesSeveralThreads)
{
  MemoryStorageArea area;
  area.Create("shared", "shared", 6, FileContentType_Dicom);

  std::vector<std::thread> threads;
  // Each thread adds only to its own element, so the counters need no lock. They are compared on
  // the main thread after the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; t++)
  {
    threads.emplace_back(
        [&, t]
        {
          for (int i = 0; i < 200; i++)
          {
            const std::string id = std::to_string(t) + "-" + std::to_string(i);
            area.Create(id, id.data(), id.size(), FileContentType_Dicom);
            failures[t] += (Take(area.Read(id, FileContentType_Dicom)) != id);
            // All threads read this one entry while others are created and removed around it.
            // Offsets 1 to 3 of "shared" are "ha".
            failures[t] += (Take(area.ReadRange("shared", FileContentType_Dicom, 1, 3)) != "ha");
            area.Remove(id, FileContentType_Dicom);
          }
        });
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }
  EXPECT_EQ(std::vector<int>(8, 0), failures);
}
