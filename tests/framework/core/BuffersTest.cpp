/*
 * Compares the framework's byte buffers with plain std::string contents. The pseudo-random data
 * comes from fixed seeds, so a failure can be repeated. The tests of the malloc-backed buffer hand
 * over blocks with a release function that logs into one global list, which has to be cleared
 * before each of these tests counts releases. The file tests build a private temporary directory
 * before any FileBuffer, because the buffer creates its file on construction and the folder must
 * still exist when the buffer goes away. Failing writes are provoked by lowering the process's
 * file size limit for one scope.
 */
#include "framework/core/ChunkedBuffer.h"
#include "framework/core/FileBuffer.h"
#include "framework/core/MallocMemoryBuffer.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/StringMemoryBuffer.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace Morvane
{
using MorvaneTests::CodeOf;

namespace
{

std::string MakeBytes(size_t size, unsigned int seed)
{
  // Seeding a local generator makes the bytes depend on size and seed alone, not on the tests that
  // ran before.
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s)
  {
    // Keeping the low 8 bits yields all byte values, zero included, so code that treated the
    // content as a C string would cut it short and fail the comparison.
    c = static_cast<char>(random() & 0xff);
  }
  return s;
}

std::string Contents(const IMemoryBuffer& buffer)
{
  // GetData() is null for the empty buffers of these tests, so the pointer is used only when there
  // are bytes behind it.
  return buffer.GetSize() == 0
             ? std::string()
             : std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

TEST(StringMemoryBuffer, Factories)
{
  std::string empty;
  std::unique_ptr<IMemoryBuffer> fromEmpty(StringMemoryBuffer::CreateFromSwap(empty));
  EXPECT_EQ(nullptr, fromEmpty->GetData());
  EXPECT_EQ(0u, fromEmpty->GetSize());

  std::string source = "0123456789";
  std::unique_ptr<IMemoryBuffer> copy(StringMemoryBuffer::CreateFromCopy(source));
  EXPECT_EQ("0123456789", source);
  EXPECT_EQ("0123456789", Contents(*copy));

  // Unlike the copy above, the swap takes the content out of source, which must be empty
  // afterwards.
  std::unique_ptr<IMemoryBuffer> swapped(StringMemoryBuffer::CreateFromSwap(source));
  EXPECT_TRUE(source.empty());
  EXPECT_EQ("0123456789", Contents(*swapped));

  // The old text has 31 characters and the moved one 10, so a leftover tail would show if
  // MoveToString() overwrote without shortening.
  std::string target = "previous content that is longer";
  swapped->MoveToString(target);
  EXPECT_EQ("0123456789", target);
  EXPECT_EQ(0u, swapped->GetSize());
  EXPECT_EQ(nullptr, swapped->GetData());
}

TEST(StringMemoryBuffer, CopyOfRange)
{
  const std::string text = "0123456789";

  // Ranges are half-open: 2 to 5 gives the three characters "234". An empty range is accepted up
  // to and including the size, so 10 to 10 passes, while 11 to 11 is refused although it is empty
  // too. npos as the end is refused like any other end past the text; it does not mean "up to the
  // end".
  const struct
  {
    size_t start;
    size_t end;
    const char* expected;  // Null: the range is refused
  } cases[] = {
      {2, 5, "234"},     {0, 10, "0123456789"},
      {0, 0, ""},        {10, 10, ""},
      {9, 10, "9"},      {5, 4, nullptr},
      {0, 11, nullptr},  {11, 11, nullptr},
      {11, 12, nullptr}, {3, std::string::npos, nullptr},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.end));
    if (c.expected == nullptr)
    {
      // The delete only matters if the call wrongly returns a buffer: it is then freed and the
      // check alone fails.
      EXPECT_EQ(ErrorCode_ParameterOutOfRange,
                CodeOf([&] { delete StringMemoryBuffer::CreateFromCopy(text, c.start, c.end); }));
    }
    else
    {
      std::unique_ptr<IMemoryBuffer> buffer(
          StringMemoryBuffer::CreateFromCopy(text, c.start, c.end));
      EXPECT_EQ(c.expected, Contents(*buffer));
    }
  }
}

// Records the blocks given back through it.
std::vector<void*> released_;

void RecordingFree(void* block)
{
  // The address is kept for comparison only; after the free() below it must not be dereferenced.
  released_.push_back(block);
  free(block);
}

void* NewBlock(const char* content)
{
  // The terminating zero is left out, so the block is exactly as long as the text and callers pass
  // that length: 5 for "first", 12 for "second block". It comes from malloc() because
  // RecordingFree ends in free().
  void* block = malloc(strlen(content));
  memcpy(block, content, strlen(content));
  return block;
}

TEST(MallocMemoryBuffer, AssignReleasesThroughTheGivenFunction)
{
  released_.clear();
  void* first = NewBlock("first");
  void* second = NewBlock("second block");

  {
    // The inner scope ends the buffer's life before the last count, so that the destructor's
    // release is included in it.
    MallocMemoryBuffer buffer;
    EXPECT_EQ(0u, buffer.GetSize());
    EXPECT_EQ(nullptr, buffer.GetData());

    buffer.Assign(first, 5, RecordingFree);
    EXPECT_EQ("first", Contents(buffer));
    EXPECT_TRUE(released_.empty());

    // Assigning over a held block gives the former one back at once, through the function that
    // came with it.
    buffer.Assign(second, 12, RecordingFree);
    ASSERT_EQ(1u, released_.size());
    EXPECT_EQ(first, released_[0]);
    EXPECT_EQ("second block", Contents(buffer));

    std::string target = "old";
    // Moving to a string hands over the bytes, not the block: the block is released during the
    // call, and the buffer is empty afterwards.
    buffer.MoveToString(target);
    EXPECT_EQ("second block", target);
    ASSERT_EQ(2u, released_.size());
    EXPECT_EQ(second, released_[1]);
    EXPECT_EQ(0u, buffer.GetSize());
    EXPECT_EQ(nullptr, buffer.GetData());

    // On a buffer already emptied, the move still replaces the target, here with nothing, and
    // releases no block.
    buffer.MoveToString(target);
    EXPECT_EQ("", target);

    // Nobody else frees this block; it brings the final count from 2 to 3 through the destructor.
    buffer.Assign(NewBlock("third"), 5, RecordingFree);
  }

  // The destructor released the last block, and nothing twice.
  EXPECT_EQ(3u, released_.size());
}

TEST(MallocMemoryBuffer, AssignRefusesInconsistentBlocks)
{
  // The list is shared with the previous test and still holds its entries.
  released_.clear();

  MallocMemoryBuffer buffer;
  // No block and no bytes is a consistent pair, and is accepted even without a release function.
  buffer.Assign(nullptr, 0, nullptr);
  EXPECT_EQ(0u, buffer.GetSize());

  void* block = NewBlock("0123456789abcdef");
  buffer.Assign(block, 16, RecordingFree);

  // A failing Assign() has released the former block and keeps nothing.
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { buffer.Assign(block, 16, nullptr); }));
  // The refused block was also the one held, so it is already freed here and the test must not
  // free it again, unlike the block refused next.
  ASSERT_EQ(1u, released_.size());
  EXPECT_EQ(0u, buffer.GetSize());
  EXPECT_EQ(nullptr, buffer.GetData());

  // A block refused while the buffer is empty stays with the caller: it never appears in the list,
  // and the test frees it at the end.
  void* kept = NewBlock("kept by the caller");
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { buffer.Assign(kept, 16, nullptr); }));
  EXPECT_EQ(ErrorCode_NullPointer, CodeOf([&] { buffer.Assign(nullptr, 16, RecordingFree); }));
  EXPECT_EQ(0u, buffer.GetSize());
  // Clearing an empty buffer releases nothing, so the count stays at 1.
  buffer.Clear();
  EXPECT_EQ(1u, released_.size());
  free(kept);
}

TEST(ChunkedBuffer, EmptyBuffer)
{
  ChunkedBuffer buffer;
  EXPECT_EQ(0u, buffer.GetNumBytes());
  EXPECT_EQ(16384u, buffer.GetPendingBufferSize());

  std::string result = "not empty";
  buffer.Flatten(result);
  EXPECT_EQ("", result);

  // One empty append through each of the three overloads: pointer and size, string, iterator pair.
  buffer.AddChunk(nullptr, 0);
  buffer.AddChunk(std::string());
  const std::string s = "abc";
  buffer.AddChunk(s.begin(), s.begin());
  EXPECT_EQ(0u, buffer.GetNumBytes());
}

TEST(ChunkedBuffer, PiecesAroundThePendingCapacity)
{
  // Sizes chosen around the default capacity of 16384: {16383, 1, 1} fills it exactly and then
  // goes one past it, {16383, 2} crosses it inside a piece, and 16385 exceeds it in a single
  // piece.
  const std::vector<std::vector<size_t>> sequences = {
      {10000, 10000, 30000}, {16384},    {16384, 1}, {16385},
      {16383, 1, 1},         {1, 16384}, {1, 16383}, {16383, 2},
      {8192, 8192, 8192},
  };

  unsigned int seed = 1;
  for (const std::vector<size_t>& sizes : sequences)
  {
    ChunkedBuffer buffer;
    std::string expected;
    for (size_t size : sizes)
    {
      // A new seed for each piece makes the pieces differ, so one that is swapped or repeated
      // changes the result.
      const std::string piece = MakeBytes(size, seed++);
      buffer.AddChunk(piece.data(), piece.size());
      expected += piece;
      EXPECT_EQ(expected.size(), buffer.GetNumBytes());
    }

    std::string result = "previous";
    buffer.Flatten(result);
    // Comparing inside EXPECT_TRUE keeps tens of kilobytes of binary data out of a failure
    // message.
    EXPECT_TRUE(result == expected);
    EXPECT_EQ(0u, buffer.GetNumBytes());
    EXPECT_EQ(16384u, buffer.GetPendingBufferSize());
  }
}

// Random appends, against a plain string, with every kind of capacity.
TEST(ChunkedBuffer, MatchesConcatenation)
{
  std::mt19937 random(42);
  const size_t capacities[] = {0, 1, 7, 100, 16384};

  for (size_t capacity : capacities)
  {
    SCOPED_TRACE(capacity);
    ChunkedBuffer buffer;
    buffer.SetPendingBufferSize(capacity);
    EXPECT_EQ(capacity, buffer.GetPendingBufferSize());

    std::string expected;
    for (int step = 0; step < 400; step++)
    {
      // The share of each action in percent: 40 pointer appends, 25 string appends, 20 iterator
      // appends, 5 capacity changes, 3 clears and 7 flattenings.
      const unsigned int action = random() % 100;
      // One piece in four may reach 39999 bytes, beyond the largest capacity tried; the others
      // stay under 300, so that several gather before the capacity is reached.
      const size_t size = (random() % 4 == 0) ? random() % 40000 : random() % 300;
      const std::string piece = MakeBytes(size, random());

      if (action < 40)
      {
        buffer.AddChunk(piece.data(), piece.size());
        expected += piece;
      }
      else if (action < 65)
      {
        buffer.AddChunk(piece);
        expected += piece;
      }
      else if (action < 85)
      {
        // The test for zero avoids a modulo by zero; otherwise from stays below size and at least
        // one byte is appended.
        const size_t from = size == 0 ? 0 : random() % size;
        buffer.AddChunk(piece.begin() + from, piece.end());
        expected += piece.substr(from);
      }
      else if (action < 90)
      {
        // Changing the capacity keeps the bytes.
        buffer.SetPendingBufferSize(random() % 3 == 0 ? 0 : random() % 20000);
      }
      else if (action < 93)
      {
        buffer.Clear();
        expected.clear();
      }
      else
      {
        std::string result = "stale";
        buffer.Flatten(result);
        // A mismatch stops the test, since later steps would build on a state already known to
        // differ.
        ASSERT_TRUE(result == expected) << "step " << step;
        expected.clear();
      }
      ASSERT_EQ(expected.size(), buffer.GetNumBytes()) << "step " << step;
    }

    std::string result;
    buffer.Flatten(result);
    EXPECT_TRUE(result == expected);
  }
}

TEST(ChunkedBuffer, ClearKeepsOnlyLaterBytes)
{
  ChunkedBuffer buffer;
  // One piece above the default capacity and one far below it, so that Clear() has to drop both
  // large and small pieces.
  buffer.AddChunk(MakeBytes(20000, 1));
  buffer.AddChunk("dropped");
  buffer.SetPendingBufferSize(10);
  buffer.Clear();
  EXPECT_EQ(0u, buffer.GetNumBytes());
  EXPECT_EQ(10u, buffer.GetPendingBufferSize());

  // The 4 and 6 bytes added here fill the capacity of 10 exactly; that capacity was set before
  // Clear() and survived it.
  buffer.AddChunk(std::string("kept"));
  buffer.AddChunk(std::string(" bytes"));
  std::string result;
  buffer.Flatten(result);
  EXPECT_EQ("kept bytes", result);
}

// Points the platform's temporary directory at a private folder for the
// lifetime of the object.
class PrivateTemporaryDirectory
{
 public:
  PrivateTemporaryDirectory()
  {
    const char* previous = getenv("TMPDIR");
    hadPrevious_ = (previous != nullptr);
    if (hadPrevious_)
    {
      // The value is copied because the string returned by getenv() may change once setenv() runs.
      previous_ = previous;
    }
    // Computed while TMPDIR still has its former value, so the new folder lies in the usual
    // temporary directory. Each percent sign becomes a random hexadecimal digit, which keeps
    // parallel runs apart.
    path_ = boost::filesystem::temp_directory_path() /
            boost::filesystem::unique_path("buffers-test-%%%%-%%%%-%%%%");
    boost::filesystem::create_directory(path_);
    setenv("TMPDIR", path_.string().c_str(), 1);
  }

  ~PrivateTemporaryDirectory()
  {
    if (hadPrevious_)
    {
      setenv("TMPDIR", previous_.c_str(), 1);
    }
    else
    {
      unsetenv("TMPDIR");
    }
    // With an error code, remove_all() reports a failure there instead of throwing out of the
    // destructor.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path_, ignored);
  }

  std::vector<std::string> ListFiles() const
  {
    std::vector<std::string> files;
    for (boost::filesystem::directory_iterator it(path_);
         it != boost::filesystem::directory_iterator(); ++it)
    {
      files.push_back(it->path().string());
    }
    return files;
  }

 private:
  boost::filesystem::path path_;
  // Tells an unset variable from one set to an empty text, as the destructor must unset the first
  // and restore the second.
  bool hadPrevious_;
  std::string previous_;
};

TEST(FileBuffer, AppendThenRead)
{
  PrivateTemporaryDirectory directory;

  {
    FileBuffer buffer;
    ASSERT_EQ(1u, directory.ListFiles().size());

    const std::string large = MakeBytes(300000, 7);
    buffer.Append("abc", 3);
    buffer.Append(nullptr, 0);
    buffer.Append(large.data(), large.size());

    std::string first = "old";
    // The first read replaces the target and ends the writing; a second one starts again from the
    // first byte.
    buffer.Read(first);
    EXPECT_TRUE(first == "abc" + large);

    std::string second;
    buffer.Read(second);
    EXPECT_TRUE(second == first);

    // After a read even an append of zero bytes is refused, though the same call was accepted
    // while writing.
    EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { buffer.Append(nullptr, 0); }));
    EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { buffer.Append("x", 1); }));
  }

  EXPECT_TRUE(directory.ListFiles().empty());
}

TEST(FileBuffer, CopiesShareOneFile)
{
  PrivateTemporaryDirectory directory;
  {
    std::unique_ptr<FileBuffer> original(new FileBuffer);
    original->Append("ab", 2);

    FileBuffer copy(*original);
    copy.Append("cd", 2);
    FileBuffer assigned;
    // One file is shared by the original and its copy, the other belongs to the buffer about to be
    // overwritten.
    ASSERT_EQ(2u, directory.ListFiles().size());
    assigned = copy;
    ASSERT_EQ(1u, directory.ListFiles().size()) << "the file the assigned buffer held is gone";

    // Reading through one copy ends the writing of all.
    std::string target;
    assigned.Read(target);
    EXPECT_EQ("abcd", target);
    EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { original->Append("e", 1); }));

    // The file outlives the copy that made it.
    original.reset();
    ASSERT_EQ(1u, directory.ListFiles().size());
    target.clear();
    copy.Read(target);
    EXPECT_EQ("abcd", target);
  }
  EXPECT_TRUE(directory.ListFiles().empty());
}

TEST(FileBuffer, EmptyBufferReadsNothing)
{
  PrivateTemporaryDirectory directory;
  FileBuffer buffer;
  std::string target = "old";
  buffer.Read(target);
  EXPECT_EQ("", target);
}

// Caps the size of the files that the process writes, so that writes fail
// as on a full disk.
class FileSizeLimit
{
 public:
  explicit FileSizeLimit(rlim_t bytes)
  {
    // Passing the limit raises SIGXFSZ, whose default action ends the process; once it is ignored,
    // the write fails with an error instead.
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    struct rlimit limit = previous_;
    // Only the soft limit is lowered. The hard one stays as it was, so the destructor can raise
    // the soft limit again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }

  ~FileSizeLimit()
  {
    // The limit is lifted before the handler returns, so that no write meets the low limit while
    // the signal could end the process.
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  struct rlimit previous_;
  void (*previousHandler_)(int);
};

TEST(FileBuffer, FailedWritesAreReported)
{
  PrivateTemporaryDirectory directory;
  const std::string large = MakeBytes(1 << 20, 3);

  {
    FileBuffer buffer;
    // Declared after the buffer and so destroyed before it: the buffer is closed under the normal
    // limit.
    FileSizeLimit limit(4096);
    EXPECT_EQ(ErrorCode_FileStorageCannotWrite,
              CodeOf([&] { buffer.Append(large.data(), large.size()); }));
    // The failure lasts: after the 1 MiB append fails, a single byte is refused, and so is
    // reading.
    EXPECT_EQ(ErrorCode_FileStorageCannotWrite, CodeOf([&] { buffer.Append("x", 1); }));

    std::string target;
    EXPECT_EQ(ErrorCode_FileStorageCannotWrite, CodeOf([&] { buffer.Read(target); }));
  }

  {
    // The bytes still buffered when writing ends do not fit either.
    FileBuffer buffer;
    FileSizeLimit limit(10);
    // 100 bytes exceed the limit of 10, yet this append reports nothing because they have not
    // reached the file; the error appears when Read() ends the writing.
    buffer.Append(large.data(), 100);
    std::string target;
    EXPECT_EQ(ErrorCode_FileStorageCannotWrite, CodeOf([&] { buffer.Read(target); }));
  }

  EXPECT_TRUE(directory.ListFiles().empty());
}

}  // namespace
}  // namespace Morvane
