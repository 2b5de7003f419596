/*
 * Exercises `FilesystemStorage` on real scratch directories, looking at the disk as well as at the
 * storage's answers. An attachment lives under two directory levels taken from the first four
 * characters of its UUID; these appear on creation and go once empty. The tests follow that cycle
 * through failed writes, misplaced files, symbolic links and, at the end, many threads working in
 * one directory. `LogCapture` is set up before the calls whose log lines are counted.
 */
#include <gtest/gtest.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/storage/FilesystemStorage.h"
#include "tests/framework/core/LogCapture.h"
#include "tests/framework/storage/StorageTestSupport.h"

#include <boost/filesystem.hpp>
#include <boost/thread/barrier.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Morvane;
using MorvaneTests::CodeOf;
using MorvaneTests::ScratchDirectory;

namespace fs = boost::filesystem;

namespace
{
const std::string UUID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// The first two share the directory ab/cd, while `ABEF` shares only ab with them. Removal tests
// depend on this to empty one level before the other.
const std::string ABCD_1 = "abcd0000-0000-4000-8000-000000000001";
const std::string ABCD_2 = "abcd0000-0000-4000-8000-000000000002";
const std::string ABEF = "abef0000-0000-4000-8000-000000000003";

std::string ReadAll(IStorageArea& area, const std::string& uuid)
{
  // The caller owns the buffer that `Read` returns; holding it here frees it even if a later step
  // throws.
  std::unique_ptr<IMemoryBuffer> buffer(area.Read(uuid, FileContentType_Dicom));
  std::string content;
  buffer->MoveToString(content);
  return content;
}

// `end` is exclusive: 1 to 5 of "hello world" gives the four characters "ello".
std::string ReadRange(IStorageArea& area, const std::string& uuid, uint64_t start, uint64_t end)
{
  std::unique_ptr<IMemoryBuffer> buffer(area.ReadRange(uuid, FileContentType_Dicom, start, end));
  std::string content;
  buffer->MoveToString(content);
  return content;
}

// Counts matching lines, not occurrences: a line that holds the text twice counts once.
size_t CountContaining(const std::vector<std::string>& lines, const std::string& text)
{
  size_t count = 0;
  for (const std::string& line : lines)
  {
    count += (line.find(text) != std::string::npos) ? 1 : 0;
  }
  return count;
}
}  // namespace

TEST(FilesystemStorage, KeepsEachAttachmentAtItsPlaceInTheLayout)
{
  ScratchDirectory scratch;
  const std::string root = scratch.Join("a/b/storage");
  // None of the three nested directories exists yet; the constructor creates them all.
  FilesystemStorage storage(root);
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(storage.HasReadRange());

  LogCapture log;
  storage.Create(UUID, "hello world", 11, FileContentType_Dicom);
  storage.Create(ABCD_1, "x", 1, static_cast<FileContentType>(1024));

  const std::string expected = root + "/3f/25/" + UUID;
  EXPECT_EQ(expected, storage.GetPath(UUID).string());
  std::string onDisk;
  SystemToolbox::ReadFile(onDisk, expected);
  EXPECT_EQ("hello world", onDisk);
  EXPECT_EQ(11u, storage.GetSize(UUID));

  EXPECT_EQ("hello world", ReadAll(storage, UUID));
  EXPECT_EQ("hello world", ReadRange(storage, UUID, 0, 11));
  EXPECT_EQ("ello", ReadRange(storage, UUID, 1, 5));
  EXPECT_EQ("", ReadRange(storage, UUID, 4, 4));
  // The attachment has 11 bytes, so 11 is the last valid end and 12 is refused rather than cut
  // short. A start after the end is refused too, though an empty range such as 4 to 4 is fine.
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { ReadRange(storage, UUID, 0, 12); }));
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { ReadRange(storage, UUID, 5, 4); }));

  const std::vector<std::string> info = log.GetInfoLines();
  EXPECT_EQ(1u, CountContaining(info, "Creating attachment \"" + UUID + "\" of \"DICOM\" type"));
  EXPECT_EQ(
      1u, CountContaining(info, "Creating attachment \"" + ABCD_1 + "\" of \"User-defined\" type"));
  EXPECT_EQ(1u, CountContaining(info, "Created attachment \"" + UUID + "\" (11bytes in "));
  EXPECT_EQ(1u, CountContaining(info, "Reading attachment \"" + UUID +
                                          "\" of \"DICOM\" content type (range from 1 to 5)"));

  EXPECT_GE(storage.GetCapacity(), storage.GetAvailableSpace());
  EXPECT_GT(storage.GetAvailableSpace(), 0u);
}

TEST(FilesystemStorage, RefusesWhatItCannotStoreSafely)
{
  ScratchDirectory scratch;
  FilesystemStorage storage(scratch.GetPath(), true);
  storage.Create(UUID, "first", 5, FileContentType_Dicom);

  // Creating over an existing attachment fails, and must not truncate or replace the first
  // content.
  EXPECT_EQ(ErrorCode_InternalError,
            CodeOf([&] { storage.Create(UUID, "second", 6, FileContentType_Dicom); }));
  EXPECT_EQ("first", ReadAll(storage, UUID));

  // A file where a directory of the layout should be: one attempt, no retry.
  SystemToolbox::WriteFile("", scratch.Join("ab"));
  LogCapture log;
  EXPECT_EQ(ErrorCode_DirectoryOverFile,
            CodeOf([&] { storage.Create(ABCD_1, "x", 1, FileContentType_Dicom); }));
  EXPECT_EQ(0u, CountContaining(log.GetInfoLines(), "Retrying"));

  // Each entry point has to check the identifier before building a path from it. The last one is
  // as long as a real UUID, six characters replaced by six, so a check on length alone would let
  // it climb out of the root.
  const std::vector<std::function<void()>> calls = {
      [&] { storage.Create("abc", "x", 1, FileContentType_Dicom); },
      [&] { storage.Read("abc", FileContentType_Dicom); },
      [&] { storage.ReadRange("abc", FileContentType_Dicom, 0, 1); },
      [&] { storage.Remove("abc", FileContentType_Dicom); },
      [&] { storage.GetSize("../../" + UUID.substr(6)); },
  };
  for (const auto& call : calls)
  {
    EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf(call));
  }

  // Reading a well-formed identifier that was never stored has its own error, distinct from a
  // malformed one.
  EXPECT_EQ(ErrorCode_RegularFileExpected, CodeOf([&] { ReadAll(storage, ABEF); }));
  EXPECT_EQ(ErrorCode_DirectoryOverFile, CodeOf([&] { FilesystemStorage(scratch.Join("ab")); }));
}

TEST(FilesystemStorage, FailedWriteLeavesNoFileBehind)
{
  // The second page cannot be read: each write stops after the first one.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, pages);
  // Writing from the protected page fails partway, so a partial file exists at the moment of the
  // error.
  ASSERT_EQ(0, mprotect(static_cast<char*>(pages) + page, page, PROT_NONE));

  ScratchDirectory scratch;
  FilesystemStorage storage(scratch.GetPath());
  LogCapture log;
  EXPECT_EQ(ErrorCode_CannotWriteFile,
            CodeOf([&] { storage.Create(UUID, pages, 2 * page, FileContentType_Dicom); }));
  munmap(pages, 2 * page);

  // Two retries after the first attempt make three tries. Each has to clear its partial file, or
  // the next would find the attachment already there.
  EXPECT_EQ(2u, CountContaining(log.GetInfoLines(), "Retrying to create attachment \"" + UUID +
                                                        "\" of \"DICOM\" type"));
  EXPECT_FALSE(fs::exists(storage.GetPath(UUID)));
  // Succeeds only if nothing was left at the path, as creation refuses an existing file.
  storage.Create(UUID, "again", 5, FileContentType_Dicom);
  EXPECT_EQ("again", ReadAll(storage, UUID));
}

TEST(FilesystemStorage, RemoveLeavesNoEmptyDirectory)
{
  ScratchDirectory scratch;
  FilesystemStorage storage(scratch.GetPath());
  storage.Create(ABCD_1, "1", 1, FileContentType_Dicom);
  storage.Create(ABCD_2, "2", 1, FileContentType_Dicom);
  storage.Create(ABEF, "3", 1, FileContentType_Dicom);

  storage.Remove(ABCD_1, FileContentType_Dicom);
  EXPECT_TRUE(fs::is_directory(scratch.Join("ab/cd")));
  // Now ab/cd is empty and goes, but ab still holds ef and stays. Removing `ABEF` then takes ef
  // and ab together, and the climb stops at the root.
  storage.Remove(ABCD_2, FileContentType_Dicom);
  EXPECT_FALSE(fs::exists(scratch.Join("ab/cd")));
  EXPECT_TRUE(fs::is_directory(scratch.Join("ab/ef")));
  storage.Remove(ABEF, FileContentType_Dicom);
  EXPECT_FALSE(fs::exists(scratch.Join("ab")));
  EXPECT_TRUE(fs::is_directory(scratch.GetPath()));

  storage.Remove(UUID, FileContentType_Dicom);  // Never stored

  // What stands at the attachment's path and cannot go is reported.
  fs::create_directories(storage.GetPath(UUID));
  // A directory with something in it cannot be deleted as a file would be, so the removal fails
  // instead of passing for "never stored".
  SystemToolbox::WriteFile("", (storage.GetPath(UUID) / "inside").string());
  EXPECT_EQ(ErrorCode_CannotWriteFile,
            CodeOf([&] { storage.Remove(UUID, FileContentType_Dicom); }));
}

TEST(FilesystemStorage, ListsOnlyFilesAtTheirPlace)
{
  ScratchDirectory scratch;
  const std::string root = scratch.Join("root");
  {
    // The root is deleted behind the storage's back: listing must then empty the set it is given,
    // and clearing must not throw.
    FilesystemStorage missing(root);
    fs::remove(root);
    std::set<std::string> found = {"stale"};
    missing.ListAllFiles(found);
    EXPECT_TRUE(found.empty());
    missing.Clear();
  }

  // The trailing slash must not upset how listed paths are compared with their expected place.
  FilesystemStorage storage(root + "/");
  storage.Create(UUID, "a", 1, FileContentType_Dicom);
  storage.Create(ABCD_1, "b", 1, FileContentType_Dicom);

  // In turn: too shallow, too deep, under another UUID's directory, not a UUID, and under the
  // right two levels in the wrong order.
  const std::string misplaced[] = {root + "/" + ABEF, root + "/ab/ef/x/" + ABEF,
                                   root + "/ab/cd/" + ABEF, root + "/ab/cd/not-a-uuid",
                                   root + "/ef/ab/" + ABEF};
  for (const std::string& path : misplaced)
  {
    fs::create_directories(fs::path(path).parent_path());
    SystemToolbox::WriteFile("", path);
  }
  fs::create_directories(root + "/ab/ef/" + ABEF);  // A directory, not a file

  std::set<std::string> found;
  storage.ListAllFiles(found);
  EXPECT_EQ(std::set<std::string>({UUID, ABCD_1}), found);

  // Clearing removes only what listing finds. The directory 3f is emptied and goes, while the
  // misplaced files stay along with the directories that hold them.
  storage.Clear();
  storage.ListAllFiles(found);
  EXPECT_TRUE(found.empty());
  EXPECT_FALSE(fs::exists(root + "/3f"));
  EXPECT_TRUE(fs::exists(root + "/" + ABEF));
}

TEST(FilesystemStorage, RemoveDeletesNothingButItsFileAndEmptyDirectories)
{
  // What stands where a directory of the layout goes, and outlives removals
  // of attachments under it or beside it.
  struct Case
  {
    const char* what;
    const char* place;  // Under the root
    bool isLink;        // To a directory holding an attachment, else a regular file
  };
  const Case cases[] = {
      {"first level is a link", "ab", true},
      {"second level is a link", "ab/cd", true},
      {"first level is a file", "ab", false},
      {"second level is a file", "ab/cd", false},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    const std::string root = scratch.Join("root");
    FilesystemStorage storage(root);
    const fs::path place = fs::path(root) / c.place;
    // For "ab/cd" this makes ab a real directory, so that only the second level is replaced.
    fs::create_directories(place.parent_path());

    if (c.isLink)
    {
      // Another disk, say: the attachments beneath the link are stored there.
      fs::create_directories(scratch.Join("disk"));
      // With the link at ab, attachments land in disk/cd; with the link at ab/cd, directly in
      // disk.
      fs::create_symlink(scratch.Join("disk"), place);
      storage.Create(ABCD_1, "1", 1, FileContentType_Dicom);
      storage.Create(ABCD_2, "2", 1, FileContentType_Dicom);
      storage.Remove(ABCD_1, FileContentType_Dicom);
      EXPECT_EQ("2", ReadAll(storage, ABCD_2));
      storage.Remove(ABCD_2, FileContentType_Dicom);
      // Once the last attachment is gone, the pruning of empty directories must stop at the link:
      // neither the link nor its target may be deleted.
      EXPECT_TRUE(fs::is_symlink(place));
      EXPECT_TRUE(fs::is_directory(scratch.Join("disk")));
    }
    else
    {
      SystemToolbox::WriteFile("kept", place.string());
      EXPECT_EQ(ErrorCode_DirectoryOverFile,
                CodeOf([&] { storage.Create(ABCD_1, "1", 1, FileContentType_Dicom); }));
      // A file in the way means the attachment cannot exist, so removal is silent, and the file
      // must not be mistaken for an empty directory.
      storage.Remove(ABCD_1, FileContentType_Dicom);  // Never stored
      std::string content;
      SystemToolbox::ReadFile(content, place.string());
      EXPECT_EQ("kept", content);
    }
  }
}

TEST(FilesystemStorage, CreatesThroughLinksButNotOverDanglingOnes)
{
  ScratchDirectory scratch;
  FilesystemStorage storage(scratch.Join("root"));
  fs::create_symlink(scratch.Join("nowhere"), scratch.Join("root/ab"));
  // A dangling link counts as missing when followed, yet its name is taken. Creation must fail
  // without making the target.
  EXPECT_EQ(ErrorCode_DirectoryOverFile,
            CodeOf([&] { storage.Create(ABCD_1, "1", 1, FileContentType_Dicom); }));
  EXPECT_FALSE(fs::exists(scratch.Join("nowhere")));

  fs::create_directories(scratch.Join("nowhere"));
  storage.Create(ABCD_1, "1", 1, FileContentType_Dicom);
  EXPECT_EQ("1", ReadAll(storage, ABCD_1));
  EXPECT_TRUE(fs::exists(scratch.Join("nowhere/cd/") + ABCD_1));
}

TEST(FilesystemStorageConcurrency, CreatorsAndRemoversShareOnePrefix)
{
  // Each thread stores and removes its own attachments, all in root/ab/cd:
  // the directories come and go as the others empty them.
  static const size_t THREADS = 16;
  static const size_t ATTACHMENTS = 400;

  ScratchDirectory scratch;
  FilesystemStorage storage(scratch.GetPath());
  // Holds every thread until all 16 are ready, so that their first creations collide.
  boost::barrier start(THREADS);
  std::atomic<size_t> failures(0);
  // One slot per thread, so the strings need no lock; they are read only after the joins.
  std::vector<std::string> firstFailure(THREADS);

  std::vector<std::thread> threads;
  for (size_t t = 0; t < THREADS; t++)
  {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back(
        [&, t]
        {
          start.wait();
          for (size_t i = 0; i < ATTACHMENTS; i++)
          {
            // Four characters replace four, which keeps the UUID well formed and sends every
            // attachment to ab/cd.
            const std::string uuid = "abcd" + Toolbox::GenerateUuid().substr(4);
            // Differs for each attachment: thread 3 at step 5 writes 1205. Reading another's
            // content would therefore show.
            const std::string content = std::to_string(t * ATTACHMENTS + i);
            try
            {
              storage.Create(uuid, content.data(), content.size(), FileContentType_Dicom);
              if (ReadAll(storage, uuid) != content)
              {
                throw MorvaneException(ErrorCode_CorruptedFile);
              }
              storage.Remove(uuid, FileContentType_Dicom);
            }
            catch (MorvaneException& e)
            {
              failures++;
              if (firstFailure[t].empty())
              {
                firstFailure[t] = std::string(e.What()) + ": " + e.GetDetails();
              }
            }
          }
        });
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }

  EXPECT_EQ(0u, failures.load());
  for (const std::string& failure : firstFailure)
  {
    EXPECT_EQ("", failure);
  }
  std::set<std::string> left;
  storage.ListAllFiles(left);
  // After 6400 creations and removals, neither a file nor the shared ab directory may remain.
  EXPECT_TRUE(left.empty());
  EXPECT_FALSE(fs::exists(scratch.Join("ab")));
}
