/*
 * Checks how the class under test builds its description of one slide instance against a fake host
 * that records each REST call. A test stores tags, a header or a metadata document in the host,
 * runs the constructor, then compares the getters, the recorded calls and the captured log. With
 * the cache flag on, the constructor tries the metadata document first, falls back to the tags if
 * it is unusable, and writes a new document; with the flag off it reads the tags alone. The
 * compression takes a separate path: it is read from the header when first asked for, and the last
 * groups of tests cover its retries and its sharing between threads.
 */
#include "wsi/DicomPyramidInstance.h"

#include "tests/wsi/FakeMorvaneConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace WsiTests;
using MorvaneWSI::DicomPyramidInstance;

namespace
{
// The expected log messages spell this value out, as in "in instance: instance", so changing it
// here breaks those comparisons.
const std::string ID = "instance";

// Calls of a cached build that finds no usable document, in order: metadata, then tags. The PUT
// that follows is left to the callers, since its body depends on the tags.
std::vector<RestCall> BuildCalls()
{
  return {{"GET", MetadataUri(ID), ""}, {"GET", "/instances/" + ID + "/tags", ""}};
}

// The frame locations of an instance, (-1, -1) for a frame without tile.
std::vector<std::pair<int, int>> GetLocations(const DicomPyramidInstance& instance)
{
  std::vector<std::pair<int, int>> locations;
  for (size_t i = 0; i < instance.GetFrameCount(); i++)
  {
    // Asked before the two getters, so that a frame off the grid still fills its slot and the
    // index in the result stays the frame number.
    if (instance.HasFrameLocation(i))
    {
      locations.push_back(std::make_pair(static_cast<int>(instance.GetFrameLocationX(i)),
                                         static_cast<int>(instance.GetFrameLocationY(i))));
    }
    else
    {
      locations.push_back(std::make_pair(-1, -1));
    }
  }
  return locations;
}
}  // namespace

TEST(DicomPyramidInstance, FirstBuildWritesTheMetadataAndTheSecondReadsItAlone)
{
  FakeMorvaneConnection host;
  InstanceTags tags;  // 400 x 200 in 256 x 256 tiles: two frames in one row
  // Goes with the empty ImageType in the expected document below.
  tags.imageType.clear();
  AddInstance(host, ID, tags);

  {
    DicomPyramidInstance instance(host, ID, true);
    EXPECT_EQ(Morvane::PixelFormat_RGB24, instance.GetPixelFormat());
    EXPECT_EQ(Morvane::PhotometricInterpretation_RGB, instance.GetPhotometricInterpretation());
  }

  // Compared as exact text, so the alphabetical key order and the absence of blanks matter. 400 /
  // 256 rounds up to 2 columns and 200 / 256 to 1 row, hence frames [0,0] and [1,0].
  // HasCompression is false because construction does not read the header; a number is written for
  // ImageCompression all the same.
  const std::string document =
      "{\"Frames\":[[0,0],[1,0]],\"HasCompression\":false,\"ImageCompression\":2,"
      "\"ImageType\":\"\",\"PhotometricInterpretation\":\"RGB\",\"PixelFormat\":1,"
      "\"TileHeight\":256,\"TileWidth\":256,\"TotalHeight\":200,\"TotalWidth\":400}";

  std::vector<RestCall> expected = BuildCalls();
  expected.push_back({"PUT", MetadataUri(ID), document});
  EXPECT_EQ(expected, host.GetCalls());

  // Forgets the calls of the first build, so that the next check sees the second constructor
  // alone.
  host.ClearCalls();
  DicomPyramidInstance cached(host, ID, true);
  // One GET means the tags were not read again and the document was not rewritten; the getters
  // below therefore test what was parsed from the JSON.
  EXPECT_EQ((std::vector<RestCall>{{"GET", MetadataUri(ID), ""}}), host.GetCalls());

  EXPECT_EQ(ID, cached.GetInstanceId());
  EXPECT_EQ(Morvane::PixelFormat_RGB24, cached.GetPixelFormat());
  EXPECT_EQ(Morvane::PhotometricInterpretation_RGB, cached.GetPhotometricInterpretation());
  EXPECT_EQ(256u, cached.GetTileWidth());
  EXPECT_EQ(256u, cached.GetTileHeight());
  EXPECT_EQ(400u, cached.GetTotalWidth());
  EXPECT_EQ(200u, cached.GetTotalHeight());
  EXPECT_EQ("", cached.GetImageType());
  EXPECT_FALSE(cached.HasBackgroundColor());
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}), GetLocations(cached));
}

TEST(DicomPyramidInstance, WithoutCacheNothingIsReadOrWrittenInTheMetadata)
{
  FakeMorvaneConnection host;
  AddInstance(host, ID, InstanceTags());

  // The last argument switches off both directions at once: no metadata GET before the tags and no
  // PUT after them.
  DicomPyramidInstance instance(host, ID, false);
  EXPECT_EQ((std::vector<RestCall>{{"GET", "/instances/" + ID + "/tags", ""}}), host.GetCalls());
}

// Builds the same instance twice, from the tags and then from the document the first build wrote,
// with values chosen to differ from the defaults and with the optional background present.
TEST(DicomPyramidInstance, CachedDescriptionRoundTripsEveryField)
{
  FakeMorvaneConnection host;
  InstanceTags tags;
  tags.photometric = "MONOCHROME2";
  tags.samplesPerPixel = 1;
  tags.tileWidth = 100;
  tags.tileHeight = 50;
  tags.totalWidth = 250;
  tags.totalHeight = 120;
  tags.imageType = "ORIGINAL\\PRIMARY\\VOLUME\\RESAMPLED";
  tags.cielab = "32768\\32896\\32896";
  // Follows the sizes because the positions have to cover their grid: 250 x 120 in tiles of 100 x
  // 50 gives 3 columns by 3 rows.
  tags.SetSparseGrid();
  (*tags.positions)[4] = std::make_pair(0, 0);  // off the grid
  AddInstance(host, ID, tags);

  std::unique_ptr<DicomPyramidInstance> loaded;
  {
    ErrorLogCapture log;
    loaded = std::make_unique<DicomPyramidInstance>(host, ID, true);
    // A frame off the grid costs one log line, not the whole instance.
    EXPECT_EQ(1u, log.Count("Frame 4 with unexpected tile location"));
  }
  host.ClearCalls();
  const DicomPyramidInstance cached(host, ID, true);
  // Stops the test if the tags were read again, as the comparisons below would then say nothing
  // about the document.
  ASSERT_EQ(1u, host.GetCalls().size());

  EXPECT_EQ(Morvane::PixelFormat_Grayscale8, cached.GetPixelFormat());
  EXPECT_EQ(Morvane::PhotometricInterpretation_Monochrome2, cached.GetPhotometricInterpretation());
  EXPECT_EQ(100u, cached.GetTileWidth());
  EXPECT_EQ(50u, cached.GetTileHeight());
  EXPECT_EQ(250u, cached.GetTotalWidth());
  EXPECT_EQ(120u, cached.GetTotalHeight());
  EXPECT_EQ(tags.imageType, cached.GetImageType());
  ASSERT_TRUE(cached.HasBackgroundColor());
  EXPECT_EQ(119, cached.GetBackgroundRed());
  EXPECT_EQ(119, cached.GetBackgroundGreen());
  EXPECT_EQ(119, cached.GetBackgroundBlue());
  EXPECT_EQ(GetLocations(*loaded), GetLocations(cached));
  // The missing location must survive the round trip as well; dropping the frame instead would
  // shift the numbers of the frames after it.
  EXPECT_EQ(std::make_pair(-1, -1), GetLocations(cached)[4]);
}

TEST(DicomPyramidInstance, UnusableMetadataIsReplacedFromTheTags)
{
  // Serves twice: as the text each case damages, and as the exact document that must be written
  // back after the rebuild from the tags.
  const std::string good =
      "{\"Frames\":[[0,0],[1,0]],\"HasCompression\":false,\"ImageCompression\":2,"
      "\"ImageType\":\"\",\"PhotometricInterpretation\":\"RGB\",\"PixelFormat\":1,"
      "\"TileHeight\":256,\"TileWidth\":256,\"TotalHeight\":200,\"TotalWidth\":400}";

  struct Case
  {
    std::string name;
    std::string from;  // replaced in the good document
    std::string to;
  };

  // Each entry breaks one rule of the reader. The grid has 2 columns, so column 2 is already off
  // it, and 1.0 is refused although its value is whole. 4294967696 is 2^32 + 400: cut to 32 bits
  // it would pass for the right width. 2049 x 2048 is 4,196,352 tiles, just above the limit of
  // 4,194,304.
  const Case cases[] = {
      {"not JSON", good, "{\"Frames\":"},
      {"not an object", good, "[1,2]"},
      {"no TileWidth", "\"TileWidth\":256,", ""},
      {"TileWidth of 0", "\"TileWidth\":256", "\"TileWidth\":0"},
      {"TileHeight of 0", "\"TileHeight\":256", "\"TileHeight\":0"},
      {"negative size", "\"TotalWidth\":400", "\"TotalWidth\":-400"},
      {"Frames not an array", "[[0,0],[1,0]]", "{}"},
      {"a frame of three numbers", "[1,0]]", "[1,0,0]]"},
      {"a negative frame column", "[1,0]]", "[-1,0]]"},
      {"a frame off the grid", "[1,0]]", "[2,0]]"},
      {"a real frame column", "[1,0]]", "[1.0,0]]"},
      {"a real frame row", "[1,0]]", "[1,0.0]]"},
      {"unknown photometric", "\"RGB\"", "\"RGBA\""},
      {"boolean as a number", "\"HasCompression\":false", "\"HasCompression\":0"},
      // The JSON library's own exception, not the framework's.
      {"a size beyond 32 bits", "\"TotalWidth\":400", "\"TotalWidth\":4294967696"},
      {"a format beyond 32 bits", "\"PixelFormat\":1", "\"PixelFormat\":-99999999999"},
      {"a compression of no known number", "\"ImageCompression\":2", "\"ImageCompression\":8"},
      {"a compression of 0", "\"ImageCompression\":2", "\"ImageCompression\":0"},
      {"grid of more than 2^22 tiles",
       "\"TileHeight\":256,\"TileWidth\":256,\"TotalHeight\":200,\"TotalWidth\":400",
       "\"TileHeight\":1,\"TileWidth\":1,\"TotalHeight\":2048,\"TotalWidth\":2049"},
      {"grid of more than 2^32 tiles",
       "\"TileHeight\":256,\"TileWidth\":256,\"TotalHeight\":200,\"TotalWidth\":400",
       "\"TileHeight\":1,\"TileWidth\":1,\"TotalHeight\":100000,\"TotalWidth\":100000"},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);

    std::string corrupt = good;
    const size_t pos = corrupt.find(c.from);
    // An entry whose text no longer occurs in the document stops here, under the name of its case,
    // before replace() would throw on npos.
    ASSERT_NE(std::string::npos, pos);
    corrupt.replace(pos, c.from.size(), c.to);

    FakeMorvaneConnection host;
    InstanceTags tags;
    tags.imageType.clear();
    AddInstance(host, ID, tags);
    host.SetResource(MetadataUri(ID), corrupt);

    std::unique_ptr<DicomPyramidInstance> instance;
    {
      ErrorLogCapture log;  // the readers' messages stay out of the test output
      instance = std::make_unique<DicomPyramidInstance>(host, ID, true);
    }

    // The bad document is read once, then the tags, and the PUT replaces it whole instead of
    // patching the damaged field.
    std::vector<RestCall> expected = BuildCalls();
    expected.push_back({"PUT", MetadataUri(ID), good});
    EXPECT_EQ(expected, host.GetCalls());
    // These values come from the tags, so nothing of the damaged document may leak into the
    // result.
    EXPECT_EQ(256u, instance->GetTileWidth());
    EXPECT_EQ(2u, instance->GetFrameCount());
  }
}

TEST(DicomPyramidInstance, CachedBackgroundColourOfAnotherShapeIsIgnored)
{
  // Left without its closing brace: the text of each case supplies it, with or without a
  // BackgroundColor member before it. An image of 100 x 100 fits one tile of 256 x 256, which
  // matches the single frame.
  const std::string base =
      "{\"Frames\":[[0,0]],\"HasCompression\":false,\"ImageCompression\":2,"
      "\"ImageType\":\"\",\"PhotometricInterpretation\":\"RGB\",\"PixelFormat\":1,"
      "\"TileHeight\":256,\"TileWidth\":256,\"TotalHeight\":100,\"TotalWidth\":100";

  struct Case
  {
    const char* color;
    bool has;
    int red, green, blue;
  };

  // A colour needs exactly three non-negative integers; any other shape listed here leaves the
  // instance without background but keeps the rest of the document. Larger numbers are reduced
  // modulo 256, so 511 becomes 255.
  const Case cases[] = {
      {",\"BackgroundColor\":[10,20,30]}", true, 10, 20, 30},
      {",\"BackgroundColor\":[256,257,511]}", true, 0, 1, 255},  // low eight bits
      {",\"BackgroundColor\":[10,20]}", false, 0, 0, 0},
      {",\"BackgroundColor\":[10,20,30,40]}", false, 0, 0, 0},
      {",\"BackgroundColor\":[10,-20,30]}", false, 0, 0, 0},
      {",\"BackgroundColor\":\"white\"}", false, 0, 0, 0},
      {"}", false, 0, 0, 0},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.color);
    FakeMorvaneConnection host;
    // No tags are stored for this instance, so its description can come only from the document.
    host.SetResource(MetadataUri(ID), base + c.color);

    DicomPyramidInstance instance(host, ID, true);
    EXPECT_EQ(1u, host.GetCalls().size());  // the document was used
    // Must stop on a mismatch, since the colour getters throw when there is no background.
    ASSERT_EQ(c.has, instance.HasBackgroundColor());
    if (c.has)
    {
      EXPECT_EQ(c.red, instance.GetBackgroundRed());
      EXPECT_EQ(c.green, instance.GetBackgroundGreen());
      EXPECT_EQ(c.blue, instance.GetBackgroundBlue());
    }
    else
    {
      // The getters do not fall back to a default colour: callers have to ask HasBackgroundColor()
      // first.
      EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
                CatchCode([&] { instance.GetBackgroundRed(); }));
    }
  }
}

// Without per-frame positions, frame i lies at column i % 4 and row i / 4 of this grid: frame 5 at
// (1, 1) and frame 11, the last, at (3, 2). This only holds if the frames fill the grid exactly,
// which the second half checks.
TEST(DicomPyramidInstance, RowByRowLayout)
{
  FakeMorvaneConnection host;
  InstanceTags tags;
  tags.totalWidth = 1000;
  tags.totalHeight = 700;  // 4 x 3 tiles of 256 x 256
  AddInstance(host, ID, tags);

  DicomPyramidInstance instance(host, ID, false);
  ASSERT_EQ(12u, instance.GetFrameCount());
  EXPECT_EQ(4u, instance.GetTileCountX());
  EXPECT_EQ(3u, instance.GetTileCountY());
  EXPECT_EQ(std::make_pair(1, 1), GetLocations(instance)[5]);
  EXPECT_EQ(std::make_pair(3, 2), GetLocations(instance)[11]);

  // One frame less and one more than the 12 tiles: both are refused, because the position of a
  // frame is derived from its number alone.
  for (unsigned int frames : {11u, 13u})
  {
    tags.frameCount = frames;
    // Storing under the same identifier replaces the previous tags.
    AddInstance(host, ID, tags);
    ErrorLogCapture log;
    EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
              CatchCode([&] { DicomPyramidInstance(host, ID, false); }));
    EXPECT_EQ(1u, log.Count("Mismatch between the number of frames in instance: instance"));
  }
}

// Positions in the tags are pixels counted from 1, so 1 is subtracted first; the result must be a
// multiple of the tile size and lie within the grid. A frame that breaks this is logged and keeps
// its number, but gets no tile.
TEST(DicomPyramidInstance, PerFrameLayoutLeavesOffGridFramesWithoutTile)
{
  // 8 frames of a 4 x 2 grid of 100 x 100 tiles, listed column by column.
  InstanceTags tags;
  tags.tileWidth = 100;
  tags.tileHeight = 100;
  tags.totalWidth = 400;
  tags.totalHeight = 150;
  tags.SetSparseGrid();
  ASSERT_EQ(8u, tags.positions->size());

  struct Case
  {
    std::pair<int, int> position;  // given to frame 2
    const char* message;
  };

  // The messages show the pixel position after the subtraction. 201 and 50 are no multiples of
  // 100; 400 would be column 4 of 0..3, and 200 row 2 of 0..1. The subtraction is unsigned: 0 - 1
  // wraps to 4294967295 and -99 - 1 to 4294967196.
  const Case cases[] = {
      {{202, 1}, "Frame 2 with unexpected tile location (201,0) in instance: instance"},
      {{1, 51}, "Frame 2 with unexpected tile location (0,50) in instance: instance"},
      {{401, 1}, "Frame 2 with unexpected tile location (400,0) in instance: instance"},
      {{1, 201}, "Frame 2 with unexpected tile location (0,200) in instance: instance"},
      {{0, 1}, "Frame 2 with unexpected tile location (4294967295,0) in instance: instance"},
      {{1, -99}, "Frame 2 with unexpected tile location (0,4294967196) in instance: instance"},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.message);
    // Works on a copy, so that the move of frame 2 in one case does not carry over to the next.
    InstanceTags modified = tags;
    (*modified.positions)[2] = c.position;

    FakeMorvaneConnection host;
    AddInstance(host, ID, modified);

    ErrorLogCapture log;
    DicomPyramidInstance instance(host, ID, false);
    // The seven other frames must not log anything.
    EXPECT_EQ(1u, log.CountLines());
    EXPECT_EQ(1u, log.Count(c.message));

    // Tile (1,0), where frame 2 belonged, is simply left without a frame; frames 3 to 7 keep both
    // their numbers and their places.
    EXPECT_EQ((std::vector<std::pair<int, int>>{
                  {0, 0}, {0, 1}, {-1, -1}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}),
              GetLocations(instance));
  }
}

// Each case starts from valid default tags and makes one change, so the error code can be put down
// to that change.
TEST(DicomPyramidInstance, TagErrors)
{
  struct Case
  {
    std::string name;
    // Edits the tags before they are stored. Entries in "omitted" are left out, while those in
    // "replaced" take the place of the generated ones, which allows values that the typed fields
    // cannot hold.
    std::function<void(InstanceTags&)> change;
    Morvane::ErrorCode code;
  };

  // The code depends on the tag as well as on the fault: a missing bits stored or pixel
  // representation is an inexistent tag, but missing columns, total rows or number of frames is a
  // bad file format. Unlike the photometric interpretation, the SOP class is compared without
  // stripping blanks.
  const Case cases[] = {
      {"another SOP class", [](InstanceTags& t) { t.sopClass = "1.2.840.10008.5.1.4.1.1.7"; },
       Morvane::ErrorCode_ParameterOutOfRange},
      {"SOP class with a blank", [](InstanceTags& t) { t.sopClass += " "; },
       Morvane::ErrorCode_ParameterOutOfRange},
      {"another modality", [](InstanceTags& t) { t.modality = "OT"; },
       Morvane::ErrorCode_ParameterOutOfRange},
      {"no SOP class", [](InstanceTags& t) { t.omitted.insert("0008,0016"); },
       Morvane::ErrorCode_InexistentTag},
      {"no modality", [](InstanceTags& t) { t.omitted.insert("0008,0060"); },
       Morvane::ErrorCode_InexistentTag},
      {"no photometric", [](InstanceTags& t) { t.omitted.insert("0028,0004"); },
       Morvane::ErrorCode_InexistentTag},
      {"unknown photometric", [](InstanceTags& t) { t.photometric = "RGBX"; },
       Morvane::ErrorCode_ParameterOutOfRange},
      {"palette", [](InstanceTags& t) { t.photometric = "PALETTE COLOR"; },
       Morvane::ErrorCode_NotImplemented},
      {"16 bits", [](InstanceTags& t) { t.bitsStored = 16; }, Morvane::ErrorCode_NotImplemented},
      {"signed", [](InstanceTags& t) { t.pixelRepresentation = 1; },
       Morvane::ErrorCode_NotImplemented},
      {"four samples", [](InstanceTags& t) { t.samplesPerPixel = 4; },
       Morvane::ErrorCode_NotImplemented},
      {"no bits stored", [](InstanceTags& t) { t.omitted.insert("0028,0101"); },
       Morvane::ErrorCode_InexistentTag},
      {"no pixel representation", [](InstanceTags& t) { t.omitted.insert("0028,0103"); },
       Morvane::ErrorCode_InexistentTag},
      {"no columns", [](InstanceTags& t) { t.omitted.insert("0028,0011"); },
       Morvane::ErrorCode_BadFileFormat},
      {"no total rows", [](InstanceTags& t) { t.omitted.insert("0048,0007"); },
       Morvane::ErrorCode_BadFileFormat},
      {"no number of frames", [](InstanceTags& t) { t.omitted.insert("0028,0008"); },
       Morvane::ErrorCode_BadFileFormat},
      {"columns of 0",
       [](InstanceTags& t)
       {
         t.replaced["0028,0011"] = StringEntry("0");
         // Zero frames would agree with a grid counted as having no tiles, so comparing the two
         // numbers is not enough to catch the zero size.
         t.frameCount = 0;
       },
       Morvane::ErrorCode_BadFileFormat},
      {"rows of 0",
       [](InstanceTags& t)
       {
         t.replaced["0028,0010"] = StringEntry("0");
         t.frameCount = 0;
       },
       Morvane::ErrorCode_BadFileFormat},
      {"sparse columns of 0",
       [](InstanceTags& t)
       {
         // Takes the per-frame layout, where a zero tile size has to be refused as well.
         t.SetSparseGrid();
         t.replaced["0028,0011"] = StringEntry("0");
       },
       Morvane::ErrorCode_BadFileFormat},
      // 4,294,967,295 x 4,294,967,295 single-pixel tiles: the product of
      // the tile counts wraps to 1 in 32 bits, as does the frame count.
      {"grid overflowing 32 bits",
       [](InstanceTags& t)
       {
         t.tileWidth = 1;
         t.tileHeight = 1;
         t.replaced["0048,0006"] = StringEntry("2147483647");
         t.replaced["0048,0007"] = StringEntry("3");
         // The true product is 6442450941, and less 4294967296 that is 2147483645. A product kept
         // in 32 bits would therefore equal the frame count and let the grid through.
         t.frameCount = 2147483645u;  // 2147483647 * 3 wraps to this
       },
       Morvane::ErrorCode_BadFileFormat},
      // One stored frame on a grid of 2049 x 2048 single-pixel tiles: the
      // index would grow with the grid, not with what is stored.
      {"grid of more than 2^22 tiles",
       [](InstanceTags& t)
       {
         t.tileWidth = 1;
         t.tileHeight = 1;
         t.totalWidth = 2049;
         t.totalHeight = 2048;
         // Position (1, 1) is the valid tile (0, 0), which leaves the size of the grid as the only
         // reason to refuse the instance.
         t.positions = std::vector<std::pair<int, int>>{{1, 1}};
       },
       Morvane::ErrorCode_BadFileFormat},
      {"negative total width", [](InstanceTags& t) { t.replaced["0048,0006"] = StringEntry("-5"); },
       Morvane::ErrorCode_ParameterOutOfRange},
      {"two values in columns",
       [](InstanceTags& t) { t.replaced["0028,0011"] = StringEntry("256\\256"); },
       Morvane::ErrorCode_BadFileFormat},
      {"null image type",
       [](InstanceTags& t)
       {
         // The tag is present but holds null. That is an error, whereas the cleared image type
         // used in other tests is accepted.
         Json::Value entry = StringEntry("");
         entry["Type"] = "Null";
         entry["Value"] = Json::nullValue;
         t.replaced["0008,0008"] = entry;
       },
       Morvane::ErrorCode_BadFileFormat},
      {"per-frame items not matching the frames",
       [](InstanceTags& t)
       {
         t.SetSparseGrid();
         // The default size gives a grid of 2 tiles, so two positions face three declared frames.
         t.frameCount = 3;
       },
       Morvane::ErrorCode_BadFileFormat},
      {"per-frame item without a row position",
       [](InstanceTags& t)
       {
         // Selects the per-frame layout; the sequence built below then takes the place of the
         // generated one. It nests an item per frame, the slide position sequence in it, and in
         // that only the column position (0048,021e), without the row position (0048,021f).
         t.positions = std::vector<std::pair<int, int>>{{1, 1}};
         Json::Value position = Json::objectValue;
         position["0048,021e"] = StringEntry("1");
         Json::Value plane = Json::arrayValue;
         plane.append(position);
         Json::Value item = Json::objectValue;
         item["0048,021a"] = SequenceEntry(plane);
         Json::Value items = Json::arrayValue;
         items.append(item);
         t.replaced["5200,9230"] = SequenceEntry(items);
       },
       Morvane::ErrorCode_InexistentTag},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    InstanceTags tags;
    c.change(tags);

    FakeMorvaneConnection host;
    AddInstance(host, ID, tags);

    ErrorLogCapture log;
    // The cache flag is on, as the check for a PUT below would prove nothing with it off.
    EXPECT_EQ(c.code, CatchCode([&] { DicomPyramidInstance(host, ID, true); }));
    EXPECT_EQ(0u, host.CountCalls("PUT", MetadataUri(ID)));  // nothing cached
  }
}

// The limit is inclusive: 2048 x 2048 is exactly 2^22, while the error cases refuse one more
// column. The only frame sits on the last pixel, 2048 counted from 1, which is tile 2047 on both
// axes.
TEST(DicomPyramidInstance, GridOfTheLargestTileCountIsAccepted)
{
  InstanceTags tags;
  tags.tileWidth = 1;
  tags.tileHeight = 1;
  tags.totalWidth = 2048;
  tags.totalHeight = 2048;
  tags.positions = std::vector<std::pair<int, int>>{{2048, 2048}};

  FakeMorvaneConnection host;
  AddInstance(host, ID, tags);
  DicomPyramidInstance instance(host, ID, false);
  EXPECT_EQ(2048u * 2048u, instance.GetTileCountX() * instance.GetTileCountY());
  EXPECT_EQ((std::vector<std::pair<int, int>>{{2047, 2047}}), GetLocations(instance));
}

TEST(DicomPyramidInstance, UnsupportedColourModelsAreLoggedWithTheirDetails)
{
  FakeMorvaneConnection host;
  InstanceTags tags;
  // The blanks around the value are stripped before it is matched and logged; otherwise the code
  // would be that of an unknown name and the message would differ.
  tags.photometric = " PALETTE COLOR ";
  AddInstance(host, "a", tags);
  tags.photometric = "RGB";
  // RGB is a supported model, so this instance fails on its 12 bits alone.
  tags.bitsStored = 12;
  AddInstance(host, "b", tags);

  ErrorLogCapture log;
  EXPECT_EQ(Morvane::ErrorCode_NotImplemented,
            CatchCode([&] { DicomPyramidInstance(host, "a", false); }));
  EXPECT_EQ(Morvane::ErrorCode_NotImplemented,
            CatchCode([&] { DicomPyramidInstance(host, "b", false); }));
  EXPECT_EQ(1u, log.Count("Unsupported photometric interpretation: PALETTE COLOR"));
  EXPECT_EQ(1u, log.Count("Unsupported pixel format"));
}

TEST(DicomPyramidInstance, BackgroundColourFromTheCieLabValue)
{
  struct Case
  {
    const char* cielab;  // empty: absent
    bool has;
    int grey;
  };

  // The components are CIELab in 16 bits. 65535 stands for L = 100, so 32768 is L = 50, which is
  // 119 in sRGB. 32896 is 128 x 257, the zero of a and b, hence equal red, green and blue. A
  // component above 65535, fewer than three values or text that is no number gives no background.
  const Case cases[] = {
      {"65535\\32896\\32896", true, 255},
      {"0\\32896\\32896", true, 0},
      {"32768\\32896\\32896", true, 119},
      {"65536\\0\\0", false, 0},
      {"1\\2", false, 0},
      {"a\\b\\c", false, 0},
      {"", false, 0},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.cielab);
    FakeMorvaneConnection host;
    InstanceTags tags;
    tags.cielab = c.cielab;
    AddInstance(host, ID, tags);

    ErrorLogCapture log;
    DicomPyramidInstance instance(host, ID, false);
    // A malformed colour is dropped silently, unlike a misplaced frame.
    EXPECT_EQ(0u, log.CountLines());
    ASSERT_EQ(c.has, instance.HasBackgroundColor());
    if (c.has)
    {
      EXPECT_EQ(c.grey, instance.GetBackgroundRed());
      EXPECT_EQ(c.grey, instance.GetBackgroundGreen());
      EXPECT_EQ(c.grey, instance.GetBackgroundBlue());
    }
  }
}

TEST(DicomPyramidInstance, CompressionIsReadFromTheHeaderOnFirstUse)
{
  struct Case
  {
    const char* transferSyntax;
    MorvaneWSI::ImageCompression compression;
  };

  // Several transfer syntaxes map to one compression, and the last entry shows that blanks around
  // the identifier are stripped.
  const Case cases[] = {
      {"1.2.840.10008.1.2", MorvaneWSI::ImageCompression_None},
      {"1.2.840.10008.1.2.1", MorvaneWSI::ImageCompression_None},
      {"1.2.840.10008.1.2.4.50", MorvaneWSI::ImageCompression_Jpeg},
      {"1.2.840.10008.1.2.4.90", MorvaneWSI::ImageCompression_Jpeg2000},
      {" 1.2.840.10008.1.2.4.91 ", MorvaneWSI::ImageCompression_Jpeg2000},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.transferSyntax);
    FakeMorvaneConnection host;
    AddInstance(host, ID, InstanceTags(), c.transferSyntax);

    DicomPyramidInstance instance(host, ID, true);
    // Construction leaves the header alone, so an instance whose compression is never asked for
    // does not cost this request.
    EXPECT_EQ(0u, host.CountCalls("GET", "/instances/" + ID + "/header"));

    EXPECT_EQ(c.compression, instance.GetImageCompression(host));
    // The second call is answered from the value kept in the instance, as the header count below
    // confirms.
    EXPECT_EQ(c.compression, instance.GetImageCompression(host));
    EXPECT_EQ(1u, host.CountCalls("GET", "/instances/" + ID + "/header"));

    // The compression is never written back to the metadata.
    std::string document;
    ASSERT_TRUE(host.LookupResource(document, MetadataUri(ID)));
    // The stored number is the same in every case, whatever the header said; HasCompression tells
    // a reader not to rely on it.
    EXPECT_NE(std::string::npos, document.find("\"HasCompression\":false,\"ImageCompression\":2"));
  }
}

// Only a successful header read is kept. After a failure the next call asks the host again, so one
// instance object can recover once the header becomes readable.
TEST(DicomPyramidInstance, UnsupportedTransferSyntaxFailsAndIsRetried)
{
  FakeMorvaneConnection host;
  AddInstance(host, ID, InstanceTags(), "1.2.840.10008.1.2.4.80");  // JPEG-LS

  DicomPyramidInstance instance(host, ID, true);

  for (size_t attempt = 1; attempt <= 2; attempt++)
  {
    ErrorLogCapture log;
    EXPECT_EQ(Morvane::ErrorCode_NotImplemented,
              CatchCode([&] { instance.GetImageCompression(host); }));
    EXPECT_EQ(1u, log.Count("Unsupported transfer syntax: 1.2.840.10008.1.2.4.80"));
    // The count grows with each attempt, which shows that the failure itself was not remembered.
    EXPECT_EQ(attempt, host.CountCalls("GET", "/instances/" + ID + "/header"));
  }

  // A header without transfer syntax, then a readable one.
  host.SetResource("/instances/" + ID + "/header", "{}");
  EXPECT_EQ(Morvane::ErrorCode_InexistentTag,
            CatchCode([&] { instance.GetImageCompression(host); }));

  // Changes the host only; the existing instance picks up the new header because it still has no
  // compression stored.
  AddInstance(host, ID, InstanceTags(), JPEG_BASELINE);
  EXPECT_EQ(MorvaneWSI::ImageCompression_Jpeg, instance.GetImageCompression(host));
  // Two unsupported reads, one without transfer syntax and one that succeeded.
  EXPECT_EQ(4u, host.CountCalls("GET", "/instances/" + ID + "/header"));
}

// Readers that ask for the compression while the first header read is running wait for it
// instead of reading the header each; a failed read is retried once by the next of them.
TEST(DicomPyramidInstanceConcurrency, FirstReadersShareOneHeaderRead)
{
  struct Case
  {
    bool firstReadFails;
    size_t headerReads;
    unsigned int failures;
  };
  // If the first read succeeds, all six readers share it: 1 read, 0 failures. If it fails, the
  // reader that made it gets the exception, the next one reads again with success, and the others
  // use that result: 2 reads, 1 failure.
  const Case cases[] = {{false, 1, 0}, {true, 2, 1}};
  const unsigned int countReaders = 6;
  const std::string headerUri = "/instances/" + ID + "/header";

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.firstReadFails);
    FakeMorvaneConnection host;
    AddInstance(host, ID, InstanceTags());
    std::string header;
    // Keeps the good header aside, so that the hook can put it back after the simulated failure.
    ASSERT_TRUE(host.LookupResource(header, headerUri));
    DicomPyramidInstance instance(host, ID, true);
    if (c.firstReadFails)
    {
      host.SetFailure(headerUri, Morvane::ErrorCode_NetworkProtocol);
    }

    // The first header read waits until every reader is about to ask (bounded: a reader that
    // blocks before asking would otherwise hang the test).
    std::mutex mutex;
    std::condition_variable changed;
    unsigned int arrived = 0;
    unsigned int headerCalls = 0;
    host.SetGetHook(
        [&](const std::string& uri)
        {
          if (uri != headerUri)
          {
            return;
          }
          std::unique_lock<std::mutex> lock(mutex);
          // The counter is guarded by the mutex held here. Waiting releases that mutex, which lets
          // the readers register their arrival while the first read is held up.
          if (++headerCalls == 1)
          {
            changed.wait_for(lock, std::chrono::seconds(20),
                             [&] { return arrived == countReaders; });
          }
          else
          {
            // The hook runs before the host answers, so this same second read already succeeds.
            host.SetResource(headerUri, header);  // lifts the failure
          }
        });

    std::atomic<unsigned int> failures(0);
    // Counts wrong answers apart from exceptions, so that a failed read cannot hide a bad value.
    // The workers only count, and the checks run after they are joined.
    std::atomic<unsigned int> wrong(0);
    std::vector<std::thread> readers;
    for (unsigned int r = 0; r < countReaders; r++)
    {
      readers.emplace_back(
          [&]
          {
            {
              // Released before the compression is asked for: the hook locks the same mutex in the
              // thread that reads the header, and would deadlock if it were still held.
              std::lock_guard<std::mutex> lock(mutex);
              arrived++;
            }
            changed.notify_all();
            try
            {
              if (instance.GetImageCompression(host) != MorvaneWSI::ImageCompression_Jpeg)
              {
                wrong++;
              }
            }
            catch (Morvane::MorvaneException&)
            {
              failures++;
            }
          });
    }
    for (std::thread& t : readers)
    {
      t.join();
    }
    // The hook refers to the mutex and counters of this pass, which are destroyed before the host
    // is.
    host.SetGetHook(nullptr);

    EXPECT_EQ(c.headerReads, host.CountCalls("GET", headerUri));
    EXPECT_EQ(c.failures, failures.load());
    EXPECT_EQ(0u, wrong.load());
  }
}

// The metadata is only a cache, so failing to read it is no error; the tags are indispensable, and
// their failure reaches the caller with its own code.
TEST(DicomPyramidInstance, HostErrorsOtherThanTheMetadataPassThrough)
{
  FakeMorvaneConnection host;
  AddInstance(host, ID, InstanceTags());

  // A failing metadata read only means "not cached".
  host.SetFailure(MetadataUri(ID), Morvane::ErrorCode_InternalError);
  EXPECT_NO_THROW(DicomPyramidInstance(host, ID, true));

  // The builds from here on have the cache off, so the failing metadata plays no part in them.
  host.SetFailure("/instances/" + ID + "/tags", Morvane::ErrorCode_NotEnoughMemory);
  EXPECT_EQ(Morvane::ErrorCode_NotEnoughMemory,
            CatchCode([&] { DicomPyramidInstance(host, ID, false); }));

  host.RemoveResource("/instances/" + ID + "/tags");
  // Valid JSON but not an object: the request succeeds, and the content is what gets refused.
  host.SetResource("/instances/" + ID + "/tags", "[]");
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CatchCode([&] { DicomPyramidInstance(host, ID, false); }));
}
