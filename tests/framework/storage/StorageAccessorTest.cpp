/*
 * Follows attachments through the accessor that sits between callers and a storage area, with an
 * optional cache and an optional metrics registry. Writes return a FileInfo, and later reads and
 * removals use it to find and decode the bytes. Tests look behind the accessor by reading or
 * removing in the area directly, by counting cache items and by parsing the exported metrics. The
 * later tests use a second thread to show that failed or abandoned loads block no later reader,
 * and that a removal racing with a read leaves nothing in the cache.
 */
#include <gtest/gtest.h>

#include "framework/core/MetricsRegistry.h"
#include "framework/core/MorvaneException.h"
#include "framework/storage/FilesystemStorage.h"
#include "framework/storage/MemoryStorageArea.h"
#include "framework/storage/StorageAccessor.h"
#include "tests/framework/storage/StorageTestSupport.h"

#include <boost/filesystem.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <sstream>

using namespace Morvane;
using MorvaneTests::CodeOf;
using MorvaneTests::MakeText;
using MorvaneTests::Md5;
using MorvaneTests::RunPython;
using MorvaneTests::ScratchDirectory;

namespace
{
// Bounds each wait on another thread; reaching it is reported as a failure.
const std::chrono::seconds DEADLOCK(60);

// The metrics that the registry exports, by name.
std::map<std::string, int64_t> Metrics(MetricsRegistry& registry)
{
  std::string text;
  registry.ExportPrometheusText(text);
  std::map<std::string, int64_t> metrics;
  std::istringstream lines(text);
  std::string name;
  int64_t value, time;
  // Each exported line is a name, a value and a time, and the time is dropped. The loop stops at
  // the first line that does not parse this way.
  while (lines >> name >> value >> time)
  {
    metrics[name] = value;
  }
  return metrics;
}

// Goes straight to the area, past the accessor and its cache, so it shows the bytes as they are
// stored.
std::string Stored(IStorageArea& area, const std::string& uuid)
{
  std::unique_ptr<IMemoryBuffer> buffer(area.Read(uuid, FileContentType_Dicom));
  std::string content;
  buffer->MoveToString(content);
  return content;
}

// Reads through a new accessor on another thread, so that a read that
// waits for good shows as a timeout instead of a hung test.
ErrorCode ReadElsewhere(IStorageArea& area, StorageCache& cache, const FileInfo& info,
                        std::string& content)
{
  // The lambda captures everything by reference, which holds because this function does not return
  // before the thread has finished.
  std::future<ErrorCode> result = std::async(std::launch::async,
                                             [&]
                                             {
                                               StorageAccessor accessor(area, cache);
                                               return CodeOf([&] { accessor.Read(content, info); });
                                             });
  if (result.wait_for(DEADLOCK) != std::future_status::ready)
  {
    ADD_FAILURE() << "a read waits for an entry that nobody loads";
    // Returning is no way out here: the destructor of a future from std::async waits for its
    // thread, so the test would hang after all.
    std::abort();
  }
  return result.get();
}
}  // namespace

TEST(StorageAccessor, WritesUncompressedWithDigests)
{
  MemoryStorageArea area;
  StorageAccessor accessor(area);
  const FileInfo info = accessor.Write("abc", FileContentType_Dicom, CompressionType_None, true);

  EXPECT_TRUE(Toolbox::IsUuid(info.GetUuid()));
  EXPECT_EQ(FileContentType_Dicom, info.GetContentType());
  EXPECT_EQ(CompressionType_None, info.GetCompressionType());
  // Without compression the stored bytes are the given bytes, so both sizes and both digests
  // agree.
  EXPECT_EQ(3u, info.GetUncompressedSize());
  EXPECT_EQ(3u, info.GetCompressedSize());
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", info.GetUncompressedMD5());
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", info.GetCompressedMD5());
  EXPECT_EQ("abc", Stored(area, info.GetUuid()));

  // Equal content still gets its own identifier. The last argument asks for digests, and without
  // it they stay empty.
  const FileInfo other = accessor.Write("abc", FileContentType_Dicom, CompressionType_None, false);
  EXPECT_NE(info.GetUuid(), other.GetUuid());
  EXPECT_EQ("", other.GetUncompressedMD5());

  std::string content;
  accessor.Read(content, info);
  EXPECT_EQ("abc", content);
  accessor.ReadRaw(content, info);
  EXPECT_EQ("abc", content);
}

TEST(StorageAccessor, CompressesWithTheSizePrefix)
{
  ScratchDirectory scratch;
  // The scratch directory is declared before the area, so it is destroyed after it.
  FilesystemStorage area(scratch.GetPath());
  StorageAccessor accessor(area);
  // The length matters below: 50000 is 0xC350, so the little-endian size prefix starts with the
  // bytes 50 and c3. That literal holds zero bytes, hence its explicit length of 8.
  const std::string data = MakeText(50000, 1);

  const FileInfo info =
      accessor.Write(data, FileContentType_Dicom, CompressionType_ZlibWithSize, true);
  EXPECT_EQ(CompressionType_ZlibWithSize, info.GetCompressionType());
  EXPECT_EQ(data.size(), info.GetUncompressedSize());
  EXPECT_EQ(Md5(data), info.GetUncompressedMD5());

  std::string raw;
  // ReadRaw returns the stored form, prefix and compressed stream together. The compressed size
  // and digest describe exactly these bytes.
  accessor.ReadRaw(raw, info);
  EXPECT_EQ(raw, Stored(area, info.GetUuid()));
  EXPECT_EQ(raw.size(), info.GetCompressedSize());
  EXPECT_EQ(Md5(raw), info.GetCompressedMD5());
  EXPECT_LT(raw.size(), data.size() / 2);

  // The stored form: the size in 8 little-endian bytes, then a stream that zlib reads.
  EXPECT_EQ(std::string("\x50\xc3\x00\x00\x00\x00\x00\x00", 8), raw.substr(0, 8));
  const std::string path = scratch.Join("raw");
  SystemToolbox::WriteFile(raw, path);
  // Python skips the 8-byte prefix and inflates the rest, so the format is checked without the
  // project's own decompressor. The path given here arrives as the second script argument; the
  // first is the output file.
  EXPECT_EQ(data, RunPython("import sys, zlib\n"
                            "open(sys.argv[1], 'wb').write(zlib.decompress(open(sys.argv[2], "
                            "'rb').read()[8:]))\n",
                            {path}));

  std::string content;
  accessor.Read(content, info);
  EXPECT_EQ(data, content);
  // The range counts uncompressed bytes, so these are the first 7 characters of the text and not
  // of the stored prefix. One byte more than the uncompressed size is out of range.
  accessor.ReadStartRange(content, info, 7);
  EXPECT_EQ(data.substr(0, 7), content);
  EXPECT_EQ(ErrorCode_BadRange,
            CodeOf([&] { accessor.ReadStartRange(content, info, data.size() + 1); }));

  // Empty content is stored as zero bytes, without even the size prefix, and must still read back
  // as empty under the compressed type.
  const FileInfo empty =
      accessor.Write("", FileContentType_Dicom, CompressionType_ZlibWithSize, false);
  EXPECT_EQ(0u, empty.GetCompressedSize());
  EXPECT_EQ(0u, area.GetSize(empty.GetUuid()));
  accessor.Read(content, empty);
  EXPECT_EQ("", content);
}

TEST(StorageAccessor, RefusesUnknownCompressions)
{
  MemoryStorageArea area;
  StorageCache cache;
  StorageAccessor accessor(area, cache);
  const CompressionType unknown = static_cast<CompressionType>(3);

  EXPECT_EQ(ErrorCode_NotImplemented,
            CodeOf([&] { accessor.Write("abc", FileContentType_Dicom, unknown, false); }));
  EXPECT_EQ(0u, cache.GetNumberOfItems());

  // Write refuses this compression, so the entry and its description are made by hand to reach the
  // same check in Read.
  area.Create("a", "abc", 3, FileContentType_Dicom);
  const FileInfo info("a", FileContentType_Dicom, 3, "", unknown, 3, "");
  std::string content;
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&] { accessor.Read(content, info); }));
  // A default-constructed FileInfo describes no attachment, and reading through it is reported as
  // a wrong order of calls.
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { accessor.Read(content, FileInfo()); }));

  // The failed load left no pending entry behind.
  EXPECT_EQ(ErrorCode_NotImplemented, ReadElsewhere(area, cache, info, content));
}

TEST(StorageAccessor, CountsWhatItMovesUnderTheSevenNames)
{
  MemoryStorageArea area;
  StorageCache cache;
  MetricsRegistry metrics;
  StorageAccessor accessor(area, cache, metrics);

  const FileInfo compressed = accessor.Write(MakeText(10000, 2), FileContentType_Dicom,
                                             CompressionType_ZlibWithSize, false);
  const FileInfo plain =
      accessor.Write("0123456789", FileContentType_Dicom, CompressionType_None, false);
  // Writing also fills the cache. Dropping this copy makes the first read below a miss, while the
  // plain attachment stays cached for later.
  cache.Invalidate(compressed.GetUuid(), FileContentType_Dicom);

  std::string content;
  accessor.Read(content, compressed);     // Miss
  accessor.Read(content, compressed);     // Hit
  accessor.ReadRaw(content, compressed);  // Never through the cache

  std::map<std::string, int64_t> m = Metrics(metrics);
  // Sizes are counted as stored: the compressed size plus the 10 plain bytes. Two reads reached
  // the area, the miss and the raw read, so the compressed size counts twice there.
  EXPECT_EQ(int64_t(compressed.GetCompressedSize() + 10), m["morvane_storage_written_bytes"]);
  EXPECT_EQ(int64_t(2 * compressed.GetCompressedSize()), m["morvane_storage_read_bytes"]);
  EXPECT_EQ(1, m["morvane_storage_cache_miss_count"]);
  EXPECT_EQ(1, m["morvane_storage_cache_hit_count"]);

  // For an uncompressed attachment the raw and the decoded content are the same, so ReadRaw may
  // use the cached copy. This makes the second hit.
  accessor.ReadRaw(content, plain);  // Cached when written
  accessor.Remove(plain);
  m = Metrics(metrics);
  EXPECT_EQ(2, m["morvane_storage_cache_hit_count"]);
  for (const char* name : {"morvane_storage_create_duration_ms", "morvane_storage_read_duration_ms",
                           "morvane_storage_remove_duration_ms"})
  {
    EXPECT_EQ(1u, m.count(name)) << name;
  }
  // Two byte counts, two cache counts and three durations make seven. A metric added to the
  // accessor changes this number.
  EXPECT_EQ(7u, m.size());

  // Removing drops the cached copy: the next read goes to the area, which no longer has it.
  EXPECT_EQ(ErrorCode_InexistentFile, CodeOf([&] { accessor.Read(content, plain); }));
  // A read that misses the cache counts as a miss even if the area then fails.
  EXPECT_EQ(2, Metrics(metrics)["morvane_storage_cache_miss_count"]);
}

TEST(StorageAccessor, StartRangeComesFromTheCacheWhenItCan)
{
  MemoryStorageArea area;
  StorageCache cache;
  MetricsRegistry metrics;
  StorageAccessor accessor(area, cache, metrics);
  const FileInfo info =
      accessor.Write("0123456789", FileContentType_Dicom, CompressionType_None, false);

  // Served by the cached whole file: the area is not read.
  area.Remove(info.GetUuid(), FileContentType_Dicom);
  std::string content;
  accessor.ReadStartRange(content, info, 4);
  EXPECT_EQ("0123", content);
  // The cached whole file has 10 bytes, so a start of 11 contradicts it and is reported as
  // corruption, not as a bad range. It still counts as a hit, which makes two.
  EXPECT_EQ(ErrorCode_CorruptedFile, CodeOf([&] { accessor.ReadStartRange(content, info, 11); }));
  EXPECT_EQ(2, Metrics(metrics)["morvane_storage_cache_hit_count"]);

  // Without the whole file, the start read from the area is cached, and a longer one replaces it.
  const FileInfo other("a", FileContentType_Dicom, 10, "");
  area.Create("a", "abcdefghij", 10, FileContentType_Dicom);
  accessor.ReadStartRange(content, other, 3);
  EXPECT_EQ("abc", content);
  // Two bytes fit in the cached three, so this is a hit. The six asked for next do not, so they
  // are read from the area and replace the shorter start.
  accessor.ReadStartRange(content, other, 2);
  EXPECT_EQ("ab", content);
  accessor.ReadStartRange(content, other, 6);
  EXPECT_EQ("abcdef", content);
  area.Remove("a", FileContentType_Dicom);
  // With the attachment gone from the area, only the cached six bytes can answer.
  accessor.ReadStartRange(content, other, 5);
  EXPECT_EQ("abcde", content);

  // Misses are the starts of 3 and 6 bytes, which also give the 9 bytes read. Hits are the two on
  // the first attachment and the starts of 2 and 5 bytes.
  std::map<std::string, int64_t> m = Metrics(metrics);
  EXPECT_EQ(2, m["morvane_storage_cache_miss_count"]);
  EXPECT_EQ(4, m["morvane_storage_cache_hit_count"]);
  EXPECT_EQ(9, m["morvane_storage_read_bytes"]);
}

TEST(StorageAccessor, NoReadWaitsForAnEntryThatNobodyLoads)
{
  MemoryStorageArea area;
  StorageCache cache;
  area.Create("a", "abcdefghij", 10, FileContentType_Dicom);
  const FileInfo info("a", FileContentType_Dicom, 10, "");
  // Describes an attachment that the area does not hold, so each load of it fails.
  const FileInfo missing("gone", FileContentType_Dicom, 10, "");

  {
    // Misses both entries: loads the start, and gives the whole file up as it ends.
    StorageAccessor accessor(area, cache);
    std::string start;
    accessor.ReadStartRange(start, info, 3);
    EXPECT_EQ("abc", start);
    EXPECT_EQ(ErrorCode_InexistentFile,
              CodeOf([&] { accessor.ReadStartRange(start, missing, 3); }));
    // The same accessor has just failed on this attachment, and must not wait here for an entry
    // that it left pending itself.
    EXPECT_EQ(ErrorCode_InexistentFile, CodeOf([&] { accessor.Read(start, missing); }));
  }

  std::string content;
  EXPECT_EQ(ErrorCode_Success, ReadElsewhere(area, cache, info, content));
  EXPECT_EQ("abcdefghij", content);
  // Each failed load has given its entry up, so another thread tries the area itself and gets the
  // same error instead of waiting.
  EXPECT_EQ(ErrorCode_InexistentFile, ReadElsewhere(area, cache, missing, content));
}

TEST(StorageAccessor, FailedWriteLeavesNothingBehind)
{
  ScratchDirectory scratch;
  // The storage gets a subdirectory of the scratch directory, so that its root can be swapped for
  // a file.
  const std::string root = scratch.Join("root");
  FilesystemStorage area(root);
  StorageCache cache;
  MetricsRegistry metrics;
  StorageAccessor accessor(area, cache, metrics);

  // Every directory of the layout is now blocked by a file.
  boost::filesystem::remove(root);
  SystemToolbox::WriteFile("", root);
  EXPECT_EQ(
      ErrorCode_DirectoryOverFile,
      CodeOf([&] { accessor.Write("abc", FileContentType_Dicom, CompressionType_None, true); }));
  EXPECT_EQ(0u, cache.GetNumberOfItems());
  // Written bytes are counted only once the area has accepted them, whereas the duration is
  // recorded for a failing call too.
  const std::map<std::string, int64_t> m = Metrics(metrics);
  EXPECT_EQ(0u, m.count("morvane_storage_written_bytes"));
  EXPECT_EQ(1u, m.count("morvane_storage_create_duration_ms"));
}

namespace
{
// A memory area whose next read, or removal, can be held in flight: a held
// read takes its bytes at once, a held removal lets the attachment go only
// once released. The test meanwhile does something else.
class HeldArea : public IStorageArea
{
 public:
  // Chooses which kind of call the area pauses; calls of the other kind pass straight through.
  enum Held
  {
    Held_Read,  // Read or ReadRange
    Held_Removal
  };

  // Starts unarmed, so a test can prepare its attachments without being held.
  explicit HeldArea(Held held) : held_(held), armed_(false) {}

  // A promise can be fulfilled only once, so each round needs new ones. The flag is set last, when
  // both are in place. Call this before starting the thread that is to be held.
  void Arm()
  {
    reached_ = std::promise<void>();
    released_ = std::promise<void>();
    armed_ = true;
  }

  // Waits until the held call is in flight.
  bool WaitUntilHeld()
  {
    // A promise gives out its future only once, so call this once for each Arm.
    return reached_.get_future().wait_for(DEADLOCK) == std::future_status::ready;
  }

  // Call once for each Arm; fulfilling the promise again would throw.
  void Release() { released_.set_value(); }

  void Create(const std::string& uuid, const void* content, size_t size,
              FileContentType type) override
  {
    inner_.Create(uuid, content, size, type);
  }

  IMemoryBuffer* Read(const std::string& uuid, FileContentType type) override
  {
    // The bytes are taken before the pause, so a removal that runs meanwhile cannot change what
    // this read returns. The smart pointer owns them until they are handed over.
    std::unique_ptr<IMemoryBuffer> buffer(inner_.Read(uuid, type));
    Pause(Held_Read);
    return buffer.release();
  }

  IMemoryBuffer* ReadRange(const std::string& uuid, FileContentType type, uint64_t start,
                           uint64_t end) override
  {
    std::unique_ptr<IMemoryBuffer> buffer(inner_.ReadRange(uuid, type, start, end));
    Pause(Held_Read);
    return buffer.release();
  }

  bool HasReadRange() const override { return true; }

  void Remove(const std::string& uuid, FileContentType type) override
  {
    // Pausing before the inner removal leaves the attachment readable by others while this call is
    // in flight.
    Pause(Held_Removal);
    inner_.Remove(uuid, type);
  }

 private:
  void Pause(Held call)
  {
    // The exchange clears the flag in one step, so only the first matching call after Arm pauses,
    // even with several threads.
    if (call == held_ && armed_.exchange(false))
    {
      // Taken before the signal, because the test may call Release as soon as reached_ is set.
      std::future<void> released = released_.get_future();
      reached_.set_value();
      // After the time limit the call goes on, so a forgotten release shows as a failure and not
      // as a hang.
      if (released.wait_for(DEADLOCK) != std::future_status::ready)
      {
        ADD_FAILURE() << "the held call was never released";
      }
    }
  }

  MemoryStorageArea inner_;
  const Held held_;
  std::atomic<bool> armed_;
  std::promise<void> reached_;
  std::promise<void> released_;
};
}  // namespace

TEST(StorageAccessorConcurrency, ReadInFlightDuringRemovalIsNotCached)
{
  typedef std::function<void(StorageAccessor&, std::string&, const FileInfo&)> Read;
  const Read whole = [](StorageAccessor& a, std::string& c, const FileInfo& i) { a.Read(c, i); };
  const Read start = [](StorageAccessor& a, std::string& c, const FileInfo& i)
  { a.ReadStartRange(c, i, 3); };

  // Either the read is held while the removal runs whole, or the removal is
  // held in the area while the read runs whole.
  struct Case
  {
    const char* what;
    HeldArea::Held held;
    // Used twice: for the read that races with the removal, and for the one that must fail
    // afterwards.
    Read read;
  };
  const Case cases[] = {
      {"whole content read before the removal", HeldArea::Held_Read, whole},
      {"start read before the removal", HeldArea::Held_Read, start},
      {"whole content read while the area removes", HeldArea::Held_Removal, whole},
      {"start read while the area removes", HeldArea::Held_Removal, start},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    HeldArea area(c.held);
    StorageCache cache;
    // This temporary accessor has no cache, so the shared cache starts empty. Writing before Arm
    // keeps the setup from being held.
    const FileInfo info =
        StorageAccessor(area).Write("removed", FileContentType_Dicom, CompressionType_None, false);

    area.Arm();
    std::string inFlight;
    // This thread makes the call that the area holds: the read or the removal, depending on the
    // case.
    std::future<ErrorCode> held = std::async(std::launch::async,
                                             [&]
                                             {
                                               StorageAccessor accessor(area, cache);
                                               return CodeOf(
                                                   [&]
                                                   {
                                                     if (c.held == HeldArea::Held_Read)
                                                     {
                                                       c.read(accessor, inFlight, info);
                                                     }
                                                     else
                                                     {
                                                       accessor.Remove(info);
                                                     }
                                                   });
                                             });
    ASSERT_TRUE(area.WaitUntilHeld());
    {
      // The opposite call runs to its end through a second accessor while the first is paused. The
      // two share only the area and the cache.
      StorageAccessor accessor(area, cache);
      if (c.held == HeldArea::Held_Read)
      {
        accessor.Remove(info);
      }
      else
      {
        c.read(accessor, inFlight, info);
      }
    }
    area.Release();
    ASSERT_EQ(std::future_status::ready, held.wait_for(DEADLOCK));
    EXPECT_EQ(ErrorCode_Success, held.get());
    // A whole read gives "removed" and a start read gives "rem", so comparing with a prefix of the
    // same length serves both. The next check rules out an empty result, which would match
    // trivially.
    EXPECT_EQ(std::string("removed").substr(0, inFlight.size()), inFlight);
    EXPECT_FALSE(inFlight.empty());

    // The read began before the removal ended; what it read is not served
    // after it.
    EXPECT_EQ(0u, cache.GetNumberOfItems());
    // A new accessor finds no cached copy, asks the area and learns that the attachment is gone.
    StorageAccessor accessor(area, cache);
    std::string content;
    EXPECT_EQ(ErrorCode_InexistentFile, CodeOf([&] { c.read(accessor, content, info); }));
  }
}
