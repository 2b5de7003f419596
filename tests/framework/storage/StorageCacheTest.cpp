/*
 * Tests the cache that holds whole attachments, their starts and transcoded copies, all reached
 * through short-lived Accessor objects. Most checks create a temporary Accessor for a single call.
 * Its lifetime matters: a Fetch that misses makes that accessor the loader of the entry, and
 * others wait until it adds the content or is destroyed. The tests also cover the key format, the
 * log lines, invalidation and the size limit.
 */
#include <gtest/gtest.h>

#include "framework/core/MorvaneException.h"
#include "framework/storage/StorageCache.h"
#include "tests/common/TestSupport.h"
#include "tests/framework/core/LogCapture.h"

#include <chrono>
#include <future>

using namespace Morvane;
using MorvaneTests::CodeOf;

namespace
{
const std::string U = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// Long enough never to be reached by a thread that is not blocked for good.
const std::chrono::seconds DEADLOCK(60);
}  // namespace

TEST(StorageCache, KeysNameTheAttachmentAndItsPart)
{
  // A key is the identifier, the number of the content type and the part, joined by colons. The
  // part is 1 for the whole file and 0 for its start, so both can be cached side by side.
  EXPECT_EQ(U + ":1:1", GetCacheKeyFullFile(U, FileContentType_Dicom));
  EXPECT_EQ(U + ":1:0", GetCacheKeyStartRange(U, FileContentType_Dicom));
  EXPECT_EQ("a:1024:1", GetCacheKeyFullFile("a", static_cast<FileContentType>(1024)));
}

TEST(StorageCache, WholeContentIsKeyedByUuidAndType)
{
  StorageCache cache;
  LogCapture log;
  StorageCache::Accessor(cache).Add(U, FileContentType_Dicom, std::string("0123456789"));
  EXPECT_EQ(1u, cache.GetNumberOfItems());
  // Only the 10 bytes of content count towards the size, not the key.
  EXPECT_EQ(10u, cache.GetCurrentSize());

  std::string value;
  EXPECT_TRUE(StorageCache::Accessor(cache).Fetch(value, U, FileContentType_Dicom));
  EXPECT_EQ("0123456789", value);
  EXPECT_FALSE(StorageCache::Accessor(cache).Fetch(value, U, FileContentType_DicomAsJson));
  EXPECT_FALSE(StorageCache::Accessor(cache).Fetch(value, "other", FileContentType_Dicom));

  const std::vector<std::string> lines = log.GetInfoLines();
  // Three fetches gave one line, as only the hit is logged.
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("Read attachment \"" + U + "\" with content type 1 from cache", lines[0]);
}

TEST(StorageCache, StartRangeAnswersOnlyWhatItHolds)
{
  StorageCache cache;
  StorageCache::Accessor(cache).AddStartRange(U, FileContentType_Dicom, "abcd");

  std::string value;
  // Asking for 8 bytes when 4 are held is a miss, yet the value still receives the shorter start.
  EXPECT_FALSE(StorageCache::Accessor(cache).FetchStartRange(value, U, FileContentType_Dicom, 8));
  EXPECT_EQ("abcd", value);

  // A longer start replaces the shorter one.
  StorageCache::Accessor(cache).AddStartRange(U, FileContentType_Dicom, "abcdefgh");
  EXPECT_EQ(1u, cache.GetNumberOfItems());

  // Capturing starts after the earlier fetch, so the first line belongs to the request for 5
  // bytes.
  LogCapture log;
  // Any length up to the 8 bytes held is a hit that returns just that many. Length 0 is found too,
  // with an empty value.
  const std::pair<uint64_t, std::string> cases[] = {{5, "abcde"}, {8, "abcdefgh"}, {0, ""}};
  for (const auto& c : cases)
  {
    EXPECT_TRUE(
        StorageCache::Accessor(cache).FetchStartRange(value, U, FileContentType_Dicom, c.first));
    EXPECT_EQ(c.second, value);
  }
  EXPECT_FALSE(StorageCache::Accessor(cache).FetchStartRange(value, U, FileContentType_Dicom, 9));
  EXPECT_EQ("Read start of attachment \"" + U + "\" with content type 1 from cache",
            log.GetInfoLines().at(0));

  // The start is no whole content.
  EXPECT_FALSE(StorageCache::Accessor(cache).Fetch(value, U, FileContentType_Dicom));
}

TEST(StorageCache, InvalidateDropsEveryCopyOfTheAttachment)
{
  StorageCache cache;
  {
    // Four separate entries for one identifier: whole content, start, transcoded copy and JSON.
    StorageCache::Accessor accessor(cache);
    accessor.Add(U, FileContentType_Dicom, "whole", 5);
    accessor.AddStartRange(U, FileContentType_Dicom, "wh");
    accessor.AddTranscodedInstance(U, DicomTransferSyntax_LittleEndianExplicit, "ts", 2);
    accessor.Add(U, FileContentType_DicomAsJson, "json", 4);
  }
  EXPECT_EQ(4u, cache.GetNumberOfItems());

  LogCapture log;
  std::string value;
  EXPECT_TRUE(StorageCache::Accessor(cache).FetchTranscodedInstance(
      value, U, DicomTransferSyntax_LittleEndianExplicit));
  EXPECT_EQ("ts", value);
  EXPECT_EQ("Read instance \"" + U + "\" transcoded to 1.2.840.10008.1.2.1 from cache",
            log.GetInfoLines().at(0));
  // Each transfer syntax has its own entry, so a copy in another syntax does not answer.
  EXPECT_FALSE(StorageCache::Accessor(cache).FetchTranscodedInstance(
      value, U, DicomTransferSyntax_BigEndianExplicit));

  // A transcoded copy goes whatever the content type named.
  cache.Invalidate(U, static_cast<FileContentType>(7));
  // No whole content or start was stored under type 7, so only the transcoded copy has gone, from
  // four entries to three.
  EXPECT_EQ(3u, cache.GetNumberOfItems());
  EXPECT_FALSE(StorageCache::Accessor(cache).FetchTranscodedInstance(
      value, U, DicomTransferSyntax_LittleEndianExplicit));

  // Drops both the whole content and the start of this type. The JSON has another type and stays
  // as the last entry.
  cache.Invalidate(U, FileContentType_Dicom);
  EXPECT_EQ(1u, cache.GetNumberOfItems());
  EXPECT_TRUE(StorageCache::Accessor(cache).Fetch(value, U, FileContentType_DicomAsJson));
  cache.Invalidate("never", FileContentType_Dicom);
}

TEST(StorageCache, KeepsWithinItsBudget)
{
  StorageCache cache;
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { cache.SetMaximumSize(0); }));

  StorageCache::Accessor(cache).Add("a", FileContentType_Dicom, std::string(6, 'a'));
  StorageCache::Accessor(cache).Add("b", FileContentType_Dicom, std::string(6, 'b'));
  // Lowering the limit evicts at once: 6 + 6 bytes exceed 10, so the older "a" goes and 6 bytes
  // remain.
  cache.SetMaximumSize(10);
  EXPECT_EQ(1u, cache.GetNumberOfItems());
  EXPECT_EQ(6u, cache.GetCurrentSize());

  std::string value;
  EXPECT_TRUE(StorageCache::Accessor(cache).Fetch(value, "b", FileContentType_Dicom));

  // At 11 bytes this is larger than the whole limit. It is not kept, and it must not push out "b"
  // either.
  StorageCache::Accessor(cache).Add("big", FileContentType_Dicom, std::string(11, 'x'));
  EXPECT_FALSE(StorageCache::Accessor(cache).Fetch(value, "big", FileContentType_Dicom));
  EXPECT_TRUE(StorageCache::Accessor(cache).Fetch(value, "b", FileContentType_Dicom));
}

TEST(StorageCache, OthersWaitForTheLoaderAndNeverForever)
{
  StorageCache cache;

  for (bool adds : {true, false})
  {
    SCOPED_TRACE(adds);
    const std::string uuid = adds ? "added" : "given up";
    // Declared outside the block, so the other thread's result can be collected after the loader
    // has been destroyed.
    std::future<std::pair<bool, std::string>> other;
    {
      StorageCache::Accessor loader(cache);
      std::string value;
      // This miss makes the loader responsible for the entry, so it must come before the other
      // thread starts.
      ASSERT_FALSE(loader.Fetch(value, uuid, FileContentType_Dicom));

      // The thread may fetch before or after the loader finishes, and the expected result is the
      // same in both orders.
      other = std::async(std::launch::async,
                         [&cache, &uuid]
                         {
                           StorageCache::Accessor accessor(cache);
                           std::string value;
                           const bool found = accessor.Fetch(value, uuid, FileContentType_Dicom);
                           return std::make_pair(found, value);
                         });
      if (adds)
      {
        loader.Add(uuid, FileContentType_Dicom, std::string("loaded"));
      }
      // Otherwise the loader gives the entry up as it ends.
    }

    ASSERT_EQ(std::future_status::ready, other.wait_for(DEADLOCK));
    const std::pair<bool, std::string> result = other.get();
    // When the loader gives up, the other accessor is told that nothing was found, and its value
    // stays empty.
    EXPECT_EQ(adds, result.first);
    EXPECT_EQ(adds ? "loaded" : "", result.second);
  }
}
