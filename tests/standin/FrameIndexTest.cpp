#include "standin/FrameIndex.h"

#include "framework/core/MorvaneException.h"
#include "standin/StoredInstance.h"
#include "tests/standin/StandinTestData.h"

#include <gtest/gtest.h>

#include <cstring>

using MorvaneStandin::FrameGeometry;
using MorvaneStandin::FrameIndex;
using MorvaneStandin::StoredFile;
using MorvaneStandin::StoredInstance;

namespace
{
// Every frame of every instance of the standard set, read by offset from the file (and from the
// same bytes held in memory), equals what the generator stored: native slices, single and split
// JPEG fragments, JPEG 2000 codestreams.
TEST(FrameIndex, EveryStoredFrameOfTheStandardSetComesBackByteForByte)
{
  for (const MorvaneFixtures::GeneratedSeries& series : StandinTests::GetStandardSet())
  {
    for (size_t i = 0; i < series.instances.size(); i++)
    {
      const MorvaneFixtures::InstanceRecord& record = series.instances[i];
      std::string bytes = record.bytes;
      std::shared_ptr<StoredInstance> onDisk =
          StoredInstance::Parse(StoredFile::OpenPath(record.path));
      std::shared_ptr<StoredInstance> inMemory =
          StoredInstance::Parse(StoredFile::FromMemory(bytes));

      for (const StoredInstance* instance : {onDisk.get(), inMemory.get()})
      {
        SCOPED_TRACE(record.path + (instance->GetFile().IsInMemory() ? " (memory)" : " (disk)"));
        ASSERT_EQ(record.frameCount, instance->GetFrames().GetFrameCount());
        for (const MorvaneFixtures::TileRecord& tile : series.tiles)
        {
          if (tile.instance == i)
          {
            std::string frame;
            instance->GetFrames().ReadFrame(frame, instance->GetFile(), tile.frame);
            EXPECT_EQ(tile.stored.size(), instance->GetFrames().GetFrameSize(tile.frame));
            EXPECT_TRUE(frame == tile.stored) << "frame " << tile.frame;
          }
        }
      }
    }
  }
}

TEST(FrameIndex, AFrameBeyondTheCountIsRefused)
{
  const MorvaneFixtures::InstanceRecord& record = StandinTests::GetSeries("raw-rgb").instances[0];
  std::shared_ptr<StoredInstance> instance =
      StoredInstance::Parse(StoredFile::OpenPath(record.path));
  std::string frame;
  try
  {
    instance->GetFrames().ReadFrame(frame, instance->GetFile(), record.frameCount);
    FAIL();
  }
  catch (Morvane::MorvaneException& e)
  {
    EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  }
}

// Replaces the basic offset table of the first encapsulated pixel data by an empty one.
std::string DropOffsetTable(const std::string& file)
{
  static const char PIXEL_DATA[] = {'\xe0', '\x7f', '\x10', '\x00', 'O',    'B',
                                    0,      0,      '\xff', '\xff', '\xff', '\xff'};
  size_t position = file.find(std::string(PIXEL_DATA, sizeof(PIXEL_DATA)));
  if (position == std::string::npos)
  {
    return "";
  }
  size_t item = position + sizeof(PIXEL_DATA);
  uint32_t length;
  memcpy(&length, file.data() + item + 4, 4);
  std::string result =
      file.substr(0, item + 4) + std::string(4, '\0') + file.substr(item + 8 + length);
  return result;
}

// Without an offset table, frames of two fragments each are told apart by the JPEG start
// markers of their first fragments.
TEST(FrameIndex, FragmentsWithoutOffsetTableAreGroupedByCodestreamStarts)
{
  const MorvaneFixtures::GeneratedSeries& series = StandinTests::GetSeries("jpeg-fragments");
  const MorvaneFixtures::InstanceRecord& record = series.instances[0];
  ASSERT_GT(record.frameCount, 1u);
  std::string bytes = DropOffsetTable(record.bytes);
  ASSERT_FALSE(bytes.empty());
  ASSERT_LT(bytes.size(), record.bytes.size());

  std::shared_ptr<StoredInstance> instance = StoredInstance::Parse(StoredFile::FromMemory(bytes));
  ASSERT_EQ(record.frameCount, instance->GetFrames().GetFrameCount());
  for (const MorvaneFixtures::TileRecord& tile : series.tiles)
  {
    if (tile.instance == 0)
    {
      std::string frame;
      instance->GetFrames().ReadFrame(frame, instance->GetFile(), tile.frame);
      EXPECT_TRUE(frame == tile.stored) << "frame " << tile.frame;
    }
  }
}

// Files cut short anywhere from the dataset to the last fragment are refused, never read past
// their end.
TEST(FrameIndex, TruncatedFilesAreRefused)
{
  const std::string& whole = StandinTests::GetSeries("jpeg-sparse").instances[0].bytes;
  FrameGeometry geometry;
  geometry.rows = 64;
  geometry.columns = 64;
  geometry.samplesPerPixel = 3;
  geometry.numberOfFrames = StandinTests::GetSeries("jpeg-sparse").instances[0].frameCount;

  for (double fraction : {0.2, 0.5, 0.8, 0.99})
  {
    std::string cut = whole.substr(0, static_cast<size_t>(whole.size() * fraction));
    std::unique_ptr<StoredFile> file = StoredFile::FromMemory(cut);
    FrameIndex index;
    try
    {
      index.Build(*file, geometry);
      ADD_FAILURE() << "a file cut at " << fraction << " was indexed";
    }
    catch (Morvane::MorvaneException& e)
    {
      EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, e.GetErrorCode()) << fraction;
    }
  }
}

// Native pixel data shorter than its frames holds the whole frames only.
TEST(FrameIndex, NativePixelDataHoldsOnlyItsWholeFrames)
{
  const MorvaneFixtures::InstanceRecord& record = StandinTests::GetSeries("not-wsi").instances[3];
  ASSERT_EQ(4u, record.frameCount);
  FrameGeometry geometry;
  geometry.rows = record.tileHeight;
  geometry.columns = record.tileWidth;
  geometry.samplesPerPixel = 1;
  geometry.numberOfFrames = 6;  // more than the pixel data holds

  std::string bytes = record.bytes;
  std::unique_ptr<StoredFile> file = StoredFile::FromMemory(bytes);
  FrameIndex index;
  index.Build(*file, geometry);
  EXPECT_FALSE(index.IsEncapsulated());
  EXPECT_EQ(4u, index.GetFrameCount());
  EXPECT_EQ(static_cast<uint64_t>(record.tileWidth) * record.tileHeight, index.GetFrameSize(3));
}
}  // namespace
