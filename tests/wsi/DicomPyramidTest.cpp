/*
 * Checks how a DicomPyramid sorts the instances of a series into levels and reads tiles from them,
 * against a faked host. A test fills the fake with tagged instances and a series naming them,
 * builds the pyramid, then compares levels, error codes, log lines or the recorded REST calls.
 * MakeLevel gives the starting tags, which a test alters for its case. Tests that look at log
 * lines hold their own ErrorLogCapture and call the constructor directly, because Build and
 * BuildError keep theirs to themselves. Tests of tile reads use a single-level pyramid unless they
 * concern merging.
 */
#include "wsi/DicomPyramid.h"

#include "tests/wsi/FakeMorvaneConnection.h"

#include <gtest/gtest.h>

using namespace WsiTests;
using MorvaneWSI::DicomPyramid;

namespace
{
InstanceTags MakeLevel(unsigned int width, unsigned int height, unsigned int tile)
{
  InstanceTags tags;
  tags.totalWidth = width;
  tags.totalHeight = height;
  tags.tileWidth = tile;
  tags.tileHeight = tile;
  return tags;
}

// Builds the pyramid, keeping the ERROR lines out of the test output.
std::unique_ptr<DicomPyramid> Build(FakeMorvaneConnection& host, const std::string& series)
{
  ErrorLogCapture log;
  return std::make_unique<DicomPyramid>(host, series, true);
}

// Gives the code the constructor throws, or ErrorCode_Success when the build goes through. The
// pyramid is a temporary that is gone at the end of the statement, so this suits only tests that
// need the code alone.
Morvane::ErrorCode BuildError(FakeMorvaneConnection& host, const std::string& series)
{
  ErrorLogCapture log;
  return CatchCode([&] { DicomPyramid(host, series, true); });
}
}  // namespace

TEST(DicomPyramid, InstancesOfEqualWidthShareALevel)
{
  FakeMorvaneConnection host;

  // Level 1 is split over two sparse instances holding alternate tiles.
  InstanceTags half1 = MakeLevel(200, 150, 50), half2 = half1;
  // The list is optional and was unset when half2 was copied, so each half needs its own empty
  // list before the loop can push into it.
  half1.positions.emplace();
  half2.positions.emplace();
  for (unsigned int y = 0; y < 3; y++)
  {
    // Positions are pixel coordinates counted from 1, so tile (3,2) sits at 1 + 50 * 3 = 151 and 1
    // + 50 * 2 = 101. Its sum 3 + 2 is odd, which puts it in half1. The 4 x 3 grid is shared out
    // as six tiles to each half.
    for (unsigned int x = 0; x < 4; x++)
    {
      ((x + y) % 2 ? half1 : half2).positions->push_back(std::make_pair(1 + 50 * x, 1 + 50 * y));
    }
  }

  AddInstance(host, "small", MakeLevel(100, 75, 50));
  AddInstance(host, "half1", half1);
  AddInstance(host, "big", MakeLevel(400, 300, 50));
  AddInstance(host, "half2", half2);
  // Neither sorted by size nor with the halves side by side, so the order and merging of the
  // levels checked below cannot come from the listing.
  AddSeries(host, "s", {"small", "half1", "big", "half2"});

  auto pyramid = Build(host, "s");
  ASSERT_EQ(3u, pyramid->GetLevelCount());

  // Levels run from the widest to the narrowest, with level 0 the full 400 x 300 image.
  const unsigned int widths[] = {400, 200, 100};
  const unsigned int heights[] = {300, 150, 75};
  for (unsigned int level = 0; level < 3; level++)
  {
    EXPECT_EQ(widths[level], pyramid->GetLevelWidth(level));
    EXPECT_EQ(heights[level], pyramid->GetLevelHeight(level));
    EXPECT_EQ(50u, pyramid->GetTileWidth(level));
    EXPECT_EQ(50u, pyramid->GetTileHeight(level));
  }

  EXPECT_EQ(Morvane::PixelFormat_RGB24, pyramid->GetPixelFormat());
  EXPECT_EQ(Morvane::PhotometricInterpretation_RGB, pyramid->GetPhotometricInterpretation());

  // Every tile of the middle level comes from the instance that holds it.
  unsigned int frames[2] = {0, 0};
  // The scan goes row by row like the loop that filled the positions, so the n-th tile met from an
  // instance must be its frame n. For half1 these are (1,0) as frame 0, (3,0) as frame 1 and (0,1)
  // as frame 2; the counters step on with each comparison.
  for (unsigned int y = 0; y < 3; y++)
  {
    for (unsigned int x = 0; x < 4; x++)
    {
      const bool first = (x + y) % 2;
      std::string tile;
      MorvaneWSI::ImageCompression compression;
      ASSERT_TRUE(pyramid->ReadRawTile(tile, compression, 1, x, y));
      EXPECT_EQ(FrameContent(first ? "half1" : "half2", frames[first ? 0 : 1]++), tile);
      EXPECT_EQ(MorvaneWSI::ImageCompression_Jpeg, compression);
    }
  }

  // With three levels, index 3 is the first one past the end.
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, CatchCode([&] { pyramid->GetLevelWidth(3); }));
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, CatchCode([&] { pyramid->GetLevelHeight(3); }));
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, CatchCode([&] { pyramid->GetTileWidth(3); }));
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, CatchCode([&] { pyramid->GetTileHeight(3); }));
}

TEST(DicomPyramid, BuildReadsTheSeriesThenEachInstanceButNoFrame)
{
  FakeMorvaneConnection host;
  AddInstance(host, "b", MakeLevel(100, 100, 100));
  AddInstance(host, "a", MakeLevel(200, 200, 100));
  AddSeries(host, "s", {"b", "a"});

  {
    auto pyramid = Build(host, "s");
  }

  std::vector<RestCall> expected = {{"GET", "/series/s", ""}};
  for (const std::string id : {"b", "a"})
  {
    expected.push_back({"GET", MetadataUri(id), ""});
    expected.push_back({"GET", "/instances/" + id + "/tags", ""});
  }

  std::vector<RestCall> calls = host.GetCalls();
  // One read of the series, then three calls per instance: metadata, tags, and a PUT that stores
  // the metadata. That makes 1 + 2 * 3 = 7, with the PUTs at 3 and 6.
  ASSERT_EQ(7u, calls.size());
  EXPECT_EQ("PUT", calls[3].method);
  EXPECT_EQ(MetadataUri("b"), calls[3].uri);
  EXPECT_EQ("PUT", calls[6].method);
  EXPECT_EQ(MetadataUri("a"), calls[6].uri);
  // The PUTs are taken out because their bodies are not spelled out in the expected list. The
  // later one goes first, as erasing index 3 would move the other from 6 to 5.
  calls.erase(calls.begin() + 6);
  calls.erase(calls.begin() + 3);
  EXPECT_EQ(expected, calls);

  // A second build reads the series and the metadata only.
  host.ClearCalls();
  {
    auto pyramid = Build(host, "s");
    EXPECT_EQ(2u, pyramid->GetLevelCount());
  }
  // No tags are read and nothing is written: what the first build stored is enough for the second.
  EXPECT_EQ(
      (std::vector<RestCall>{
          {"GET", "/series/s", ""}, {"GET", MetadataUri("b"), ""}, {"GET", MetadataUri("a"), ""}}),
      host.GetCalls());
}

TEST(DicomPyramid, ThumbnailsAndOverviewsAreDropped)
{
  struct Case
  {
    const char* imageType;
    bool kept;
  };

  // Only the third component decides, it must match exactly and in upper case, and it may be the
  // last one. THUMBNAIL in second place, a lower-case value, LABEL and an empty type all leave the
  // instance in.
  const Case cases[] = {
      {"DERIVED\\PRIMARY\\THUMBNAIL\\RESAMPLED", false},
      {"ORIGINAL\\PRIMARY\\OVERVIEW\\NONE", false},
      {"ORIGINAL\\PRIMARY\\OVERVIEW", false},
      {"ORIGINAL\\PRIMARY\\LABEL\\NONE", true},
      {"ORIGINAL\\PRIMARY\\VOLUME\\NONE", true},
      {"ORIGINAL\\THUMBNAIL", true},
      {"ORIGINAL\\PRIMARY\\thumbnail\\NONE", true},
      {"", true},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.imageType);
    FakeMorvaneConnection host;
    // This level stays in every case, so the build succeeds even when the other instance is
    // dropped, and the level count alone tells the two outcomes apart.
    AddInstance(host, "level", MakeLevel(1000, 1000, 250));
    InstanceTags other = MakeLevel(100, 100, 100);
    other.imageType = c.imageType;
    AddInstance(host, "other", other);
    AddSeries(host, "s", {"other", "level"});

    auto pyramid = Build(host, "s");
    EXPECT_EQ(c.kept ? 2u : 1u, pyramid->GetLevelCount());

    // Dropped instances get their metadata written all the same.
    EXPECT_EQ(1u, host.CountCalls("PUT", MetadataUri("other")));
  }
}

TEST(DicomPyramid, InstancesMustNest)
{
  struct Case
  {
    std::string name;
    InstanceTags other;
    Morvane::ErrorCode code;
  };

  // At 100 x 100 it would nest by size, so only the pixel format can cause the refusal.
  InstanceTags grey = MakeLevel(100, 100, 100);
  grey.photometric = "MONOCHROME2";
  grey.samplesPerPixel = 1;

  InstanceTags otherTiles = MakeLevel(400, 300, 200);

  // All are compared with a 400 x 300 instance. A narrower one may be equally high (200 x 300) but
  // not higher (200 x 400), and one of the same width must have the same height. Equal size with
  // different tiles has an error code of its own.
  const Case cases[] = {
      {"smaller but higher", MakeLevel(200, 400, 100), Morvane::ErrorCode_IncompatibleImageFormat},
      {"as wide, less high", MakeLevel(400, 200, 100), Morvane::ErrorCode_IncompatibleImageFormat},
      {"other pixel format", grey, Morvane::ErrorCode_IncompatibleImageFormat},
      {"as large, other tiles", otherTiles, Morvane::ErrorCode_IncompatibleImageSize},
      {"nested", MakeLevel(200, 300, 100), Morvane::ErrorCode_Success},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    FakeMorvaneConnection host;
    AddInstance(host, "first", MakeLevel(400, 300, 100));
    AddInstance(host, "other", c.other);
    AddSeries(host, "s", {"other", "first"});
    EXPECT_EQ(c.code, BuildError(host, "s"));
  }
}

// An instance without pixels loads (its grid holds no tile), but no level
// can be made of it.
TEST(DicomPyramid, LevelWithoutPixelsIsRefused)
{
  const std::pair<unsigned int, unsigned int> sizes[] = {{0, 100}, {100, 0}};

  for (const auto& size : sizes)
  {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    FakeMorvaneConnection host;
    InstanceTags tags = MakeLevel(size.first, size.second, 100);
    tags.frameCount = 0;
    AddInstance(host, "a", tags);
    AddSeries(host, "s", {"a"});
    EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, BuildError(host, "s"));
    // The metadata was written, which shows that the instance itself loaded and that the refusal
    // came later, when the level was made.
    EXPECT_EQ(1u, host.CountCalls("PUT", MetadataUri("a")));
  }
}

TEST(DicomPyramid, BackgroundColourOfTheLastInstanceThatGivesOne)
{
  FakeMorvaneConnection host;
  InstanceTags dark = MakeLevel(400, 400, 200), grey = MakeLevel(200, 200, 200),
               plain = MakeLevel(100, 100, 100);
  // DICOM stores CIELab in 16 bits: 32896 / 257 - 128 = 0 makes a* and b* neutral, and a lightness
  // of 0 gives black.
  dark.cielab = "0\\32896\\32896";
  // 32768 / 65535 * 100 is a lightness of about 50, which becomes 119 in sRGB.
  grey.cielab = "32768\\32896\\32896";
  AddInstance(host, "dark", dark);
  AddInstance(host, "grey", grey);
  AddInstance(host, "plain", plain);

  // The dark instance is the last that gives a colour; the plain one after it does not bring the
  // default back.
  AddSeries(host, "s1", {"grey", "dark", "plain"});
  auto pyramid = Build(host, "s1");
  EXPECT_EQ(0, pyramid->GetBackgroundRed());
  EXPECT_EQ(0, pyramid->GetBackgroundGreen());
  EXPECT_EQ(0, pyramid->GetBackgroundBlue());

  // Here grey comes last. Together with s1 this shows that the listing order counts, not the size:
  // sorting by width would give both series the same colour.
  AddSeries(host, "s2", {"dark", "plain", "grey"});
  EXPECT_EQ(119, Build(host, "s2")->GetBackgroundRed());

  // With no colour in the whole series, the background is white.
  AddSeries(host, "s3", {"plain"});
  pyramid = Build(host, "s3");
  EXPECT_EQ(255, pyramid->GetBackgroundRed());
  EXPECT_EQ(255, pyramid->GetBackgroundGreen());
  EXPECT_EQ(255, pyramid->GetBackgroundBlue());
}

TEST(DicomPyramid, InstancesThatDoNotLoadAreSkipped)
{
  FakeMorvaneConnection host;
  InstanceTags other = MakeLevel(100, 100, 100);
  other.sopClass = "1.2.840.10008.5.1.4.1.1.7";
  AddInstance(host, "other", other);
  AddInstance(host, "level", MakeLevel(300, 300, 100));
  // The first instance exists but has another SOP class, the second was never added to the host.
  // Both are skipped, and the one that loads is enough for a pyramid.
  AddSeries(host, "s", {"other", "missing", "level"});

  {
    ErrorLogCapture log;
    DicomPyramid pyramid(host, "s", true);
    EXPECT_EQ(1u, pyramid.GetLevelCount());
    EXPECT_EQ(
        1u, log.Count("Skipping a DICOM instance that is not part of a whole-slide image: other"));
    EXPECT_EQ(
        1u,
        log.Count("Skipping a DICOM instance that is not part of a whole-slide image: missing"));
  }

  AddSeries(host, "bad", {"other", "missing"});
  {
    ErrorLogCapture log;
    EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
              CatchCode([&] { DicomPyramid(host, "bad", true); }));
    // The shorter text matches the line of either instance. Once both are skipped nothing is left
    // to build from, which adds the error about the series.
    EXPECT_EQ(2u, log.Count("Skipping a DICOM instance"));
    EXPECT_EQ(1u, log.Count("This series does not contain a whole-slide image: bad"));
  }
}

TEST(DicomPyramid, SeriesAnswerMustListInstanceIdentifiers)
{
  // Valid JSON of the wrong shape: no object, no list, a list that is not an array, or entries
  // that are not strings.
  const char* answers[] = {"[]", "{}", "{\"Instances\":\"a\"}", "{\"Instances\":[\"a\",3]}",
                           "{\"Instances\":[null]}"};

  for (const char* answer : answers)
  {
    SCOPED_TRACE(answer);
    FakeMorvaneConnection host;
    AddInstance(host, "a", MakeLevel(100, 100, 100));
    host.SetResource("/series/s", answer);
    EXPECT_EQ(Morvane::ErrorCode_NetworkProtocol, BuildError(host, "s"));
    // Instance "a" exists and heads one of the lists, yet is not read: the whole list is checked
    // before the first instance is loaded.
    EXPECT_EQ(0u, host.CountCalls("GET", MetadataUri("a")));
  }

  FakeMorvaneConnection host;
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource, BuildError(host, "unknown"));
  host.SetResource("/series/s", "not json");
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, BuildError(host, "s"));
}

TEST(DicomPyramid, TwoFramesOnOneTileAreRefused)
{
  FakeMorvaneConnection host;
  InstanceTags tags = MakeLevel(200, 100, 100);
  // The grid is 2 x 1 tiles, and (101 - 1) / 100 = 1 puts both frames in column 1, row 0. The log
  // line names that cell counting from 0.
  tags.positions = std::vector<std::pair<int, int>>{{101, 1}, {101, 1}};
  AddInstance(host, "a", tags);
  AddSeries(host, "s", {"a"});

  ErrorLogCapture log;
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, CatchCode([&] { DicomPyramid(host, "s", true); }));
  EXPECT_EQ(1u, log.Count("Tile with location (1,0) is indexed twice in level of size 200x100"));
}

TEST(DicomPyramid, ReadingTiles)
{
  FakeMorvaneConnection host;
  InstanceTags tags = MakeLevel(300, 200, 100);  // 3 x 2 tiles, three of them stored
  // Frame 0 lies on tile (2,1), frame 1 on (0,0) and frame 2 on (1,0), so frame numbers do not
  // follow the grid. Cells (2,0), (0,1) and (1,1) stay empty.
  tags.positions = std::vector<std::pair<int, int>>{{201, 101}, {1, 1}, {101, 1}};
  AddInstance(host, "a", tags, "1.2.840.10008.1.2.4.90");
  AddSeries(host, "s", {"a"});
  auto pyramid = Build(host, "s");
  host.ClearCalls();

  std::string tile = "untouched";
  MorvaneWSI::ImageCompression compression = MorvaneWSI::ImageCompression_Unknown;

  // A cell no frame covers: nothing is read.
  EXPECT_FALSE(pyramid->ReadRawTile(tile, compression, 0, 0, 1));
  EXPECT_EQ("untouched", tile);
  EXPECT_TRUE(host.GetCalls().empty());

  bool isEmpty = false;
  // For an empty cell the decoder returns null and sets the flag, so a caller has to look at the
  // flag before using the result.
  EXPECT_EQ(nullptr, pyramid->DecodeTile(isEmpty, 0, 1, 1));
  EXPECT_TRUE(isEmpty);

  // The frame is read first, then the header on the first tile only.
  ASSERT_TRUE(pyramid->ReadRawTile(tile, compression, 0, 2, 1));
  EXPECT_EQ(FrameContent("a", 0), tile);
  EXPECT_EQ(MorvaneWSI::ImageCompression_Jpeg2000, compression);
  ASSERT_TRUE(pyramid->ReadRawTile(tile, compression, 0, 1, 0));
  EXPECT_EQ(FrameContent("a", 2), tile);
  // The second tile costs one request, as the compression found through the header is kept for
  // later reads.
  EXPECT_EQ((std::vector<RestCall>{{"GET", "/instances/a/frames/0/raw", ""},
                                   {"GET", "/instances/a/header", ""},
                                   {"GET", "/instances/a/frames/2/raw", ""}}),
            host.GetCalls());

  {
    ErrorLogCapture log;
    // Unlike an empty cell, a cell off the 3 x 2 grid throws; column 3 and row 2 are the first
    // ones outside.
    EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
              CatchCode([&] { pyramid->ReadRawTile(tile, compression, 0, 3, 0); }));
    EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
              CatchCode([&] { pyramid->ReadRawTile(tile, compression, 0, 0, 2); }));
    EXPECT_EQ(1u, log.Count("Tile location (3,0) is outside the image"));
    EXPECT_EQ(1u, log.Count("Tile location (0,2) is outside the image"));
  }

  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CatchCode([&] { pyramid->ReadRawTile(tile, compression, 1, 0, 0); }));

  // Host errors of the frame download pass through.
  host.SetFailure("/instances/a/frames/1/raw", Morvane::ErrorCode_InternalError);
  // Tile (0,0) is held by frame 1, the one set to fail.
  EXPECT_EQ(Morvane::ErrorCode_InternalError,
            CatchCode([&] { pyramid->ReadRawTile(tile, compression, 0, 0, 0); }));
}

TEST(DicomPyramid, UnsupportedTransferSyntaxFailsOnTheFirstTileNotOnTheBuild)
{
  FakeMorvaneConnection host;
  AddInstance(host, "a", MakeLevel(100, 100, 100), "1.2.840.10008.1.2.4.80");
  AddSeries(host, "s", {"a"});
  auto pyramid = Build(host, "s");

  std::string tile;
  MorvaneWSI::ImageCompression compression;
  // The second attempt shows that the failure is not remembered: it throws and logs again, and
  // reads the header again, hence two header requests at the end. A fresh capture in each pass
  // keeps the log count at one.
  for (int attempt = 0; attempt < 2; attempt++)
  {
    ErrorLogCapture log;
    EXPECT_EQ(Morvane::ErrorCode_NotImplemented,
              CatchCode([&] { pyramid->ReadRawTile(tile, compression, 0, 0, 0); }));
    EXPECT_EQ(1u, log.Count("Unsupported transfer syntax: 1.2.840.10008.1.2.4.80"));
  }
  EXPECT_EQ(2u, host.CountCalls("GET", "/instances/a/header"));
}
