#include "wsi/DicomPyramidCache.h"

#include "framework/core/Logging.h"
#include "framework/core/Toolbox.h"
#include "host-plugin/MorvanePluginCppWrapper.h"
#include "standin/StandinHost.h"
#include "tests/fixtures/SlideFixtures.h"
#include "wsi/RawTile.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{
// The standard fixture series, stored in one stand-in host whose REST API
// the pyramid code reads through the process-wide host context.
class Slides
{
 public:
  // The local static is built by the first call, which is when the series are stored and the
  // global context is set.
  static Slides& Get()
  {
    static Slides slides;
    return slides;
  }

  // The ids are those the host returned on storing, as used in its REST paths; they are not the
  // DICOM UIDs kept in generated.
  struct Series
  {
    MorvaneFixtures::GeneratedSeries generated;
    std::string seriesId;
    std::vector<std::string> instanceIds;  // as generated.instances
  };

  // at() throws for an unknown name, where operator[] would not compile on a const map.
  const Series& GetSeries(const std::string& name) const { return series_.at(name); }

 private:
  Slides() : host_(Json::Value(Json::objectValue))
  {
    Morvane::Logging::Initialize();
    Morvane::Logging::SetErrorWarnInfoLoggingStreams(log_, log_, log_);

    for (const std::string& name : MorvaneFixtures::GetStandardSeriesNames())
    {
      Series& series = series_[name];
      series.generated = MorvaneFixtures::MakeSeries(MorvaneFixtures::GetStandardDescription(name));
      for (const MorvaneFixtures::InstanceRecord& instance : series.generated.instances)
      {
        const MorvaneStandin::StoreStatus status = host_.StoreInstance(instance.bytes);
        // Overwritten for each instance, which relies on all instances of one generated series
        // landing in the same host series.
        series.seriesId = status.series;
        series.instanceIds.push_back(status.instance);
      }
    }

    // The pyramid code reads the host through this context, so it must be set before the first
    // Locker. The cache and the semaphore are set up here as well because they belong to the
    // process, not to one test.
    MorvanePlugins::SetGlobalContext(host_.CreateContext("wsi"));
    MorvaneWSI::DicomPyramidCache::InitializeInstance(10);
    MorvaneWSI::RawTile::InitializeTranscoderSemaphore(2);
  }

  // Declared first and so destroyed last: the log stream still exists while the host is torn down.
  Morvane::Logging::NullStream log_;
  MorvaneStandin::Host host_;
  std::map<std::string, Series> series_;
};

// Only Raw and Jpeg are named; any other value is expected to be JPEG 2000, so a further fixture
// compression needs its own case here.
MorvaneWSI::ImageCompression ExpectedCompression(MorvaneFixtures::Compression compression)
{
  switch (compression)
  {
    case MorvaneFixtures::Compression::Raw:
      return MorvaneWSI::ImageCompression_None;
    case MorvaneFixtures::Compression::Jpeg:
      return MorvaneWSI::ImageCompression_Jpeg;
    default:
      return MorvaneWSI::ImageCompression_Jpeg2000;
  }
}

class StandardSeries : public ::testing::TestWithParam<std::string>
{
};

// GoogleTest calls this while registering the tests, before any of them runs. It reads
// descriptions only, so listing the names does not build the host.
std::vector<std::string> GetWholeSlideNames()
{
  std::vector<std::string> names;
  for (const std::string& name : MorvaneFixtures::GetStandardSeriesNames())
  {
    if (MorvaneFixtures::GetStandardDescription(name).kind ==
        MorvaneFixtures::SeriesKind::WholeSlide)
    {
      names.push_back(name);
    }
  }
  return names;
}
}  // namespace

TEST_P(StandardSeries, PyramidHoldsTheLevelsAndTilesTheGeneratorWrote)
{
  const Slides::Series& series = Slides::Get().GetSeries(GetParam());
  const MorvaneFixtures::GeneratedSeries& generated = series.generated;
  const MorvaneWSI::ImageCompression compression =
      ExpectedCompression(generated.description.compression);

  MorvaneWSI::DicomPyramidCache::Locker locker(series.seriesId);
  MorvaneWSI::DicomPyramid& pyramid = locker.GetPyramid();

  // Stops the test on a mismatch, because the loop below uses the generator's level count to index
  // the pyramid.
  ASSERT_EQ(generated.levels.size(), pyramid.GetLevelCount());
  EXPECT_EQ(generated.description.photometric == MorvaneFixtures::Photometric::Monochrome2
                ? Morvane::PixelFormat_Grayscale8
                : Morvane::PixelFormat_RGB24,
            pyramid.GetPixelFormat());

  EXPECT_EQ(generated.expectedBackground.red, pyramid.GetBackgroundRed());
  EXPECT_EQ(generated.expectedBackground.green, pyramid.GetBackgroundGreen());
  EXPECT_EQ(generated.expectedBackground.blue, pyramid.GetBackgroundBlue());

  for (unsigned int level = 0; level < generated.levels.size(); level++)
  {
    SCOPED_TRACE("level " + std::to_string(level));
    const MorvaneFixtures::LevelRecord& expected = generated.levels[level];
    EXPECT_EQ(expected.width, pyramid.GetLevelWidth(level));
    EXPECT_EQ(expected.height, pyramid.GetLevelHeight(level));
    EXPECT_EQ(expected.tileWidth, pyramid.GetTileWidth(level));
    EXPECT_EQ(expected.tileHeight, pyramid.GetTileHeight(level));

    size_t found = 0;
    for (unsigned int y = 0; y < expected.tilesY; y++)
    {
      for (unsigned int x = 0; x < expected.tilesX; x++)
      {
        // Null for a tile that the generator left out, as in a sparse level.
        const MorvaneFixtures::TileRecord* stored = generated.FindTile(level, x, y);

        std::string tile;
        MorvaneWSI::ImageCompression tileCompression;
        const bool present = pyramid.ReadRawTile(tile, tileCompression, level, x, y);
        // Checks both directions: a stored tile must be found and a left-out one must be reported
        // as absent. Being an ASSERT, it also guarantees that stored is not null where it is
        // dereferenced below.
        ASSERT_EQ(stored != nullptr, present) << "tile " << x << "," << y;

        if (present)
        {
          found++;
          EXPECT_EQ(compression, tileCompression);
          // Compared inside EXPECT_TRUE so that a failure prints the tile's position instead of
          // its binary content.
          EXPECT_TRUE(stored->stored == tile) << "tile " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(generated.CountTiles(level), found);
    // Without this, a level with no tiles on either side would pass unnoticed.
    EXPECT_GT(found, 0u);
  }
}

TEST_P(StandardSeries, DecodedTilesCarryTheirLabels)
{
  const Slides::Series& series = Slides::Get().GetSeries(GetParam());
  const MorvaneFixtures::GeneratedSeries& generated = series.generated;

  MorvaneWSI::DicomPyramidCache::Locker locker(series.seriesId);
  MorvaneWSI::DicomPyramid& pyramid = locker.GetPyramid();

  // The last stored tile of each level, decoded by the raw tile.
  for (unsigned int level = 0; level < pyramid.GetLevelCount(); level++)
  {
    // Tiles of instances with another role are skipped, so one that has the same level number
    // cannot be taken for a tile of the pyramid.
    const MorvaneFixtures::TileRecord* last = nullptr;
    for (const MorvaneFixtures::TileRecord& tile : generated.tiles)
    {
      if (generated.instances[tile.instance].role == MorvaneFixtures::InstanceRole::Level &&
          tile.level == level)
      {
        last = &tile;
      }
    }
    ASSERT_NE(nullptr, last);

    MorvaneWSI::RawTile tile(pyramid, level, last->column, last->row);
    std::unique_ptr<Morvane::ImageAccessor> image(tile.Decode());
    MorvaneFixtures::TileLabel label;
    ASSERT_TRUE(MorvaneFixtures::ReadTileLabel(label, image->GetConstBuffer(), image->GetWidth(),
                                               image->GetHeight(), image->GetPitch(),
                                               Morvane::GetBytesPerPixel(image->GetFormat())));
    // The label is read from the pixels, so this catches a tile that decodes well but comes from
    // the wrong place.
    EXPECT_EQ(level, label.level);
    EXPECT_EQ(last->column, label.column);
    EXPECT_EQ(last->row, label.row);
  }
}

TEST_P(StandardSeries, RebuildReadsTheStoredDescriptions)
{
  const Slides::Series& series = Slides::Get().GetSeries(GetParam());

  // The count outlives the block, but the Locker does not: no lock on this series is held when
  // Invalidate is called below. Building the pyramid here also makes the test independent of the
  // others, as the descriptions are then stored even when it runs alone.
  unsigned int levels;
  {
    MorvaneWSI::DicomPyramidCache::Locker locker(series.seriesId);
    levels = locker.GetPyramid().GetLevelCount();
  }

  // Every instance that loads has its description stored, thumbnails too.
  for (const std::string& id : series.instanceIds)
  {
    Json::Value description;
    ASSERT_TRUE(
        MorvanePlugins::RestApiGet(description, "/instances/" + id + "/metadata/4201", false));
    EXPECT_TRUE(description.isMember("TileWidth"));
    // A missing member would also read as false here, since JsonCpp converts null to false.
    EXPECT_FALSE(description["HasCompression"].asBool());
  }

  // Drops the cached pyramid, so that the next Locker has to build it again, now with the stored
  // descriptions in place.
  MorvaneWSI::DicomPyramidCache::GetInstance().Invalidate(series.seriesId);
  MorvaneWSI::DicomPyramidCache::Locker locker(series.seriesId);
  EXPECT_EQ(levels, locker.GetPyramid().GetLevelCount());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StandardSeries, ::testing::ValuesIn(GetWholeSlideNames()),
                         [](const ::testing::TestParamInfo<std::string>& info)
                         {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "a-b" becomes "a_b". Two series names that differ only in
                           // that character would clash.
                           std::string name = info.param;
                           for (char& c : name)
                           {
                             if (c == '-')
                             {
                               c = '_';
                             }
                           }
                           return name;
                         });

TEST(NotWholeSlide, SeriesHasNoPyramid)
{
  const Slides::Series& series = Slides::Get().GetSeries("not-wsi");
  try
  {
    // The Locker's constructor is expected to throw, so FAIL is reached only when a pyramid was
    // made; it then leaves the test and the second check does not run.
    MorvaneWSI::DicomPyramidCache::Locker locker(series.seriesId);
    FAIL() << "a pyramid was built";
  }
  catch (Morvane::MorvaneException& e)
  {
    EXPECT_EQ(Morvane::ErrorCode_UnknownResource, e.GetErrorCode());
  }

  // Unknown series: the host's "not found" becomes UnknownResource too.
  try
  {
    MorvaneWSI::DicomPyramidCache::Locker locker("0000-unknown");
    FAIL() << "a pyramid was built";
  }
  catch (Morvane::MorvaneException& e)
  {
    EXPECT_EQ(Morvane::ErrorCode_UnknownResource, e.GetErrorCode());
  }
}
