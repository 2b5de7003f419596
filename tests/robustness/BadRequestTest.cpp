// Bad requests through the stand-in host over real HTTP: each gets the status of its error code,
// and the host goes on serving the next request.

#include "tests/robustness/AnswerChecks.h"
#include "tests/robustness/DicomRewriting.h"
#include "tests/robustness/PluginHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using MorvaneFixtures::Compression;
using MorvaneFixtures::GeneratedSeries;
using MorvaneFixtures::Photometric;
using MorvaneFixtures::SeriesDescription;
using RobustnessTests::IsError;
using RobustnessTests::IsImage;
using RobustnessTests::Reply;
using RobustnessTests::StoredSeries;

// Admitted by every identifier pattern, held by no host.
const char* const ABSENT_ID = "0123abcd-0123abcd-0123abcd-0123abcd-0123abcd";

// One bad request and the answer it must get: the error of `code`, or else `status` with
// `check` run on the answer.
struct Case
{
  std::string name;
  std::string path;
  httplib::Headers headers;
  // Success means that no error is expected. Run branches on this value and reads status and check
  // in that case alone.
  Morvane::ErrorCode code = Morvane::ErrorCode_Success;
  int status = 0;
  // May be empty, and Run then compares the status only.
  std::function<::testing::AssertionResult(const Reply&)> check;
};

// Leaves status at 0 and check empty, which is fine because Run judges such a case by its code
// through IsError. The code must not be Success, or Run would expect the status 0.
Case Refused(const std::string& name, const std::string& path, Morvane::ErrorCode code,
             const httplib::Headers& headers = httplib::Headers())
{
  Case c;
  c.name = name;
  c.path = path;
  c.headers = headers;
  c.code = code;
  return c;
}

// Leaves code at Success, which sends Run to the comparison of status and check. Checks made by
// Image and JsonDocument demand a 200 themselves, so they fit no other status.
Case Answered(const std::string& name, const std::string& path, int status,
              std::function<::testing::AssertionResult(const Reply&)> check,
              const httplib::Headers& headers = httplib::Headers())
{
  Case c;
  c.name = name;
  c.path = path;
  c.headers = headers;
  c.status = status;
  c.check = check;
  return c;
}

// An empty value still makes an Accept entry, so Accept("") is not the same as passing no headers.
httplib::Headers Accept(const std::string& value)
{
  return {{"Accept", value}};
}

std::function<::testing::AssertionResult(const Reply&)> Image(const std::string& type,
                                                              unsigned width, unsigned height)
{
  // Captures by value, because the returned function runs long after the arguments of this call
  // are gone.
  return [=](const Reply& reply) { return IsImage(reply, type, width, height); };
}

// Compares the whole body, which shows that a stored frame went out without being decoded and
// encoded again. The failure message gives sizes instead of the binary contents.
std::function<::testing::AssertionResult(const Reply&)> Bytes(const std::string& type,
                                                              const std::string& body)
{
  return [=](const Reply& reply) -> ::testing::AssertionResult
  {
    if (reply.contentType != type || reply.body != body)
    {
      return ::testing::AssertionFailure()
             << "expected the stored " << body.size() << " bytes as \"" << type << "\", got "
             << reply.body.size() << " bytes as \"" << reply.contentType << "\"";
    }
    return ::testing::AssertionSuccess();
  };
}

// Asks only for a 200 JSON answer that parses; the document itself is dropped.
std::function<::testing::AssertionResult(const Reply&)> JsonDocument()
{
  return [](const Reply& reply)
  {
    Json::Value document;
    return RobustnessTests::IsJson(reply, document);
  };
}

// Tests the body alone. The status is compared by Run before this is called.
std::function<::testing::AssertionResult(const Reply&)> NoBody()
{
  return [](const Reply& reply) -> ::testing::AssertionResult
  {
    if (!reply.body.empty())
    {
      return ::testing::AssertionFailure()
             << "expected no body, got " << reply.body.size() << " bytes";
    }
    return ::testing::AssertionSuccess();
  };
}

// A one-level whole-slide series, 300 x 200 in 64 x 64 tiles: frame i lies at (i % 5, i / 5).
SeriesDescription OneLevel(const std::string& name, Compression compression,
                           Photometric photometric)
{
  // The size and the tile size are not set here, so they come from the defaults of
  // SeriesDescription. 300 / 64 rounds up to 5 columns and 200 / 64 to 4 rows, which makes 20
  // frames, numbered 0 to 19; frame 7 lies at (2, 1). The tests below count on these numbers.
  SeriesDescription d;
  d.name = name;
  d.compression = compression;
  d.photometric = photometric;
  d.levelCount = 1;
  return d;
}

// A stored JPEG cut in the middle of its scan, at an even length as fragments have.
std::string CutInScan(const std::string& stored)
{
  // Keeps three fifths of the bytes and clears the lowest bit of the length: 1005 bytes give 603,
  // then 602.
  return stored.substr(0, (stored.size() * 3 / 5) & ~static_cast<size_t>(1));
}

// A second part of the series of `first`: the same study and series, instances of its own.
GeneratedSeries MakeSecondPart(const GeneratedSeries& first, SeriesDescription d)
{
  // d is a copy, so the caller's description keeps its own identifiers. Taking over both UIDs is
  // what puts the two parts into one series on the host.
  d.studyInstanceUid = first.studyInstanceUid;
  d.seriesInstanceUid = first.seriesInstanceUid;
  GeneratedSeries part = MorvaneFixtures::MakeSeries(d);
  for (size_t i = 0; i < part.instances.size(); i++)
  {
    part.instances[i].bytes = RobustnessTests::SetSopInstanceUid(
        part.instances[i].bytes, part.instances[i].sopInstanceUid + ".2" + std::to_string(i));
  }
  return part;
}

// One host and one set of stored series serve the whole suite, as storing them for each test would
// repeat the same work. The tests therefore share state: whatever one of them changes in the host
// is seen by those that run after it.
class BadRequests : public ::testing::Test
{
 protected:
  static void SetUpTestSuite()
  {
    // Both objects must exist before the first Store, which uses the host and writes its result
    // into the map.
    host_ = new RobustnessTests::PluginHost;
    series_ = new std::map<std::string, StoredSeries>;

    // Run depends on "jpeg-sparse", whose tile (0, 0) of level 0 is its good request, so this
    // series must stay intact.
    for (const char* name : {"jpeg-sparse", "j2k-grey", "raw-rgb", "not-wsi"})
    {
      Store(name, MorvaneFixtures::MakeSeries(MorvaneFixtures::GetStandardDescription(name)));
    }

    SeriesDescription oblong = OneLevel("oblong-tiles", Compression::Jpeg, Photometric::Rgb);
    // Tiles of 64 x 48. IiifRefusedForms expects the IIIF information of this series to be refused
    // because the tiles are not square.
    oblong.tileHeight = 48;
    Store("oblong-tiles", MorvaneFixtures::MakeSeries(oblong));

    // Two levels whose tiles differ: 256 x 256 in 64-pixel tiles, 128 x 128 in 48-pixel ones.
    SeriesDescription varying = OneLevel("varying-tiles", Compression::Jpeg, Photometric::Rgb);
    varying.width = 256;
    varying.height = 256;
    // The large level is generated before the same description is changed for the small one. The
    // levels have 4 x 4 tiles and, as 128 / 48 rounds up, 3 x 3 tiles.
    const GeneratedSeries large = MorvaneFixtures::MakeSeries(varying);
    varying.width = 128;
    varying.height = 128;
    varying.tileWidth = 48;
    varying.tileHeight = 48;
    StoreParts("varying-tiles", {large, MakeSecondPart(large, varying)});

    StoreCorruptSeries();
    StoreSeriesThatDoNotNest();
  }

  // One-level series whose stored frames do not hold what their tags say.
  static void StoreCorruptSeries()
  {
    using RobustnessTests::MakeNoise;
    // The name is left empty on purpose: StoreRewritten files each series under its description's
    // name, so every use below must set one of its own, or it would replace an earlier series.
    const SeriesDescription jpeg = OneLevel("", Compression::Jpeg, Photometric::YbrFull422);

    // Frame 0 stops in its scan, frame 1 in its header.
    SeriesDescription d = jpeg;
    d.name = "truncated-jpeg";
    StoreWithFrames(
        d,
        [](unsigned frame, const std::string& stored) {
          // Frames from 2 on stay as generated. The cut in the scan still leaves something to
          // decode, while 20 bytes do not reach the end of the header; CorruptFrames expects an
          // image from the first and an error from the second.
          return frame == 0 ? CutInScan(stored) : frame == 1 ? stored.substr(0, 20) : stored;
        });

    d.name = "noise-jpeg";
    // Every frame keeps its length and is filled from its own number. CorruptFrames rebuilds the
    // bytes of frame 3 by calling MakeNoise with the same length and 3, so both places must agree.
    StoreWithFrames(d, [](unsigned frame, const std::string& stored)
                    { return MakeNoise(stored.size(), frame); });

    d.name = "empty-jpeg";
    // Frame 0 becomes a frame of no bytes, and the others are kept.
    StoreWithFrames(d, [](unsigned frame, const std::string& stored)
                    { return frame == 0 ? std::string() : stored; });

    // Frame 0 is noise, frame 1 stops halfway.
    d = OneLevel("noise-j2k", Compression::Jpeg2000Lossless, Photometric::Rgb);
    StoreWithFrames(d,
                    [](unsigned frame, const std::string& stored)
                    {
                      // The 7 is repeated in CorruptFrames, which rebuilds this noise to compare
                      // it with the answer.
                      return frame == 0   ? MakeNoise(stored.size(), 7)
                             : frame == 1 ? stored.substr(0, stored.size() / 2)
                                          : stored;
                    });

    // Two bytes per sample announced for one-byte samples: every frame is twice its size.
    d = OneLevel("raw-bits16", Compression::Raw, Photometric::Rgb);
    // The pixel data keeps its length while each frame is announced at twice its size, so the
    // bytes of 20 frames amount to 10. That is why CorruptFrames finds frame 0 with the wrong size
    // and frame 15 missing.
    StoreRewritten(
        d, [](const std::string& file) { return RobustnessTests::SetBitsAllocated(file, 16); });

    // The pixel data ends in the middle of its last frame (19).
    d = OneLevel("raw-short", Compression::Raw, Photometric::Rgb);
    // Frame 19 is the last of 20, at column 4 and row 3. Cutting it leaves the frames before it
    // whole, and CorruptFrames asks for frame 18 to show that.
    StoreWithFrames(d, [](unsigned frame, const std::string& stored)
                    { return frame == 19 ? stored.substr(0, stored.size() / 2) : stored; });
  }

  // Series of two instances each, which cannot form one pyramid.
  static void StoreSeriesThatDoNotNest()
  {
    // The name is the key under which both parts are stored together; InstancesThatDoNotNest looks
    // the series up by the same name.
    struct Pair
    {
      const char* name;
      SeriesDescription first;
      SeriesDescription second;
    };
    std::vector<Pair> pairs;

    SeriesDescription a = OneLevel("", Compression::Jpeg, Photometric::YbrFull422);
    SeriesDescription b = a;
    // Against 300 x 200, a width of 150 would suit a lower level but a height of 400 would not, so
    // neither instance can lie below the other.
    b.width = 150;
    b.height = 400;
    pairs.push_back({"narrower-but-taller", a, b});

    b = OneLevel("", Compression::Jpeg2000Lossless, Photometric::Monochrome2);
    // Exactly half of 300 x 200, so the sizes would nest. What does not fit is a grey image below
    // one in colour.
    b.width = 150;
    b.height = 100;
    pairs.push_back({"grey-below-colour", a, b});

    // Starting again from a drops the grey format, the compression and the sizes of the pair
    // before; without this they would carry over.
    b = a;
    b.height = 100;
    pairs.push_back({"same-width-other-height", a, b});

    b = a;
    // The image size stays equal, but 300 / 96 rounds up to 4 columns where the first part has 5,
    // so the two grids cannot be merged into one level.
    b.tileWidth = 96;
    pairs.push_back({"same-size-other-tiles", a, b});

    // Here size and tiles agree, and the conflict is that each tile position is filled by both
    // instances.
    pairs.push_back({"same-tiles-twice", a, a});

    for (Pair& pair : pairs)
    {
      // The two parts get names of their own for generation, while the pair's plain name stays the
      // key of the stored series.
      pair.first.name = std::string(pair.name) + "-1";
      pair.second.name = std::string(pair.name) + "-2";
      // The first part has to be generated before the second, which copies its study and series
      // UIDs.
      const GeneratedSeries first = MorvaneFixtures::MakeSeries(pair.first);
      StoreParts(pair.name, {first, MakeSecondPart(first, pair.second)});
    }
  }

  static void TearDownTestSuite()
  {
    // Frees what SetUpTestSuite allocated. The pointers are cleared so that none is left pointing
    // at a deleted object.
    delete series_;
    delete host_;
    series_ = nullptr;
    host_ = nullptr;
  }

  // The map entry joins the generated data with the identifiers given by the host, so tests can
  // build paths and know the expected bytes. A name used twice replaces the earlier entry.
  static void Store(const std::string& name, const GeneratedSeries& generated)
  {
    (*series_)[name] = host_->Store(generated);
  }

  // The parts share one entry, because they form one series on the host.
  static void StoreParts(const std::string& name, const std::vector<GeneratedSeries>& parts)
  {
    (*series_)[name] = host_->StoreParts(parts);
  }

  // The series of `description` with every stored file passed through `rewrite`.
  static void StoreRewritten(const SeriesDescription& description,
                             const std::function<std::string(const std::string&)>& rewrite)
  {
    // Only the file bytes pass through rewrite. The tile records of generated still hold the
    // frames as they were before, so a test that wants the corrupt bytes has to apply the same
    // change to a record, as CorruptFrames does.
    GeneratedSeries generated = MorvaneFixtures::MakeSeries(description);
    for (MorvaneFixtures::InstanceRecord& instance : generated.instances)
    {
      instance.bytes = rewrite(instance.bytes);
    }
    Store(description.name, generated);
  }

  static void StoreWithFrames(const SeriesDescription& description,
                              const RobustnessTests::FrameChange& change)
  {
    // Capturing change by reference is enough here, since StoreRewritten is done with the lambda
    // before it returns.
    StoreRewritten(description, [&change](const std::string& file)
                   { return RobustnessTests::RewriteFrames(file, change); });
  }

  // Uses at(), so a misspelt name throws instead of adding an empty series to the map.
  static const StoredSeries& GetSeries(const std::string& name) { return series_->at(name); }

  static std::string Id(const std::string& name) { return GetSeries(name).seriesId; }

  // Runs every case, then a good request: the host must answer it as if nothing happened.
  static void Run(const std::vector<Case>& cases)
  {
    const StoredSeries& good = GetSeries("jpeg-sparse");
    const MorvaneFixtures::TileRecord* goodTile = good.generated.FindTile(0, 0, 0);
    // Ends Run before any request is made, as goodTile is read after each case. An ASSERT leaves
    // only this function, and the calling test goes on.
    ASSERT_NE(nullptr, goodTile);
    const std::string goodPath = "/wsi/tiles/" + good.seriesId + "/0/0/0";

    // The same client carries the bad and the good requests, in turn.
    std::unique_ptr<httplib::Client> client = host_->Connect();
    for (const Case& c : cases)
    {
      // The path is shortened because VeryLongPaths sends some of up to 20000 characters, which
      // would drown the trace.
      SCOPED_TRACE(c.name + ": GET " + c.path.substr(0, 200));
      const Reply reply = RobustnessTests::Get(*client, c.path, c.headers);
      if (c.code != Morvane::ErrorCode_Success)
      {
        EXPECT_TRUE(IsError(reply, c.code));
      }
      else
      {
        // An EXPECT, so that the check below still runs and adds its own message when the status
        // is wrong.
        EXPECT_EQ(c.status, reply.status) << reply.body.substr(0, 400);
        if (c.check)
        {
          EXPECT_TRUE(c.check(reply));
        }
      }

      // Sent after each case and not once at the end, so that the trace names the very request
      // after which the host stopped answering properly.
      const Reply next = RobustnessTests::Get(*client, goodPath);
      EXPECT_EQ(200, next.status) << "the host stopped serving";
      // Comparing inside EXPECT_TRUE keeps the bytes of the JPEG out of the failure message.
      EXPECT_TRUE(next.body == goodTile->stored) << "the host stopped serving";
    }
  }

  static RobustnessTests::PluginHost* host_;
  static std::map<std::string, StoredSeries>* series_;
};

RobustnessTests::PluginHost* BadRequests::host_ = nullptr;
std::map<std::string, StoredSeries>* BadRequests::series_ = nullptr;
}  // namespace

// Every case expects UnknownResource, whether the identifier is absent, names a resource of
// another level, or the path fits no route. A client thus sees one kind of answer for anything
// that is not there.
TEST_F(BadRequests, UnknownSeriesAndInstances)
{
  // A std::string, because a literal and a const char* cannot be joined with +.
  const std::string absent = ABSENT_ID;
  // This instance identifier is used where a series is expected, and the series identifier below
  // where an instance is expected. Both exist in the host, so the refusal is due to their level
  // and not to their absence.
  const std::string instance = GetSeries("jpeg-sparse").instanceIds[0];
  const std::string plain = Id("not-wsi");
  const std::string plainInstance = GetSeries("not-wsi").instanceIds[0];

  // The frame number 12345678901234567890 is far beyond 32 bits and still expects UnknownResource,
  // like frame 7. Tile numbers of that size behave differently: TileNumbers expects BadFileFormat
  // for them.
  Run({
      // Identifiers of the patterns' form that the host lacks.
      Refused("pyramid of an absent series", "/wsi/pyramids/" + absent,
              Morvane::ErrorCode_UnknownResource),
      Refused("tile of an absent series", "/wsi/tiles/" + absent + "/0/0/0",
              Morvane::ErrorCode_UnknownResource),
      Refused("IIIF information of an absent series", "/wsi/iiif/tiles/" + absent + "/info.json",
              Morvane::ErrorCode_UnknownResource),
      Refused("IIIF tile of an absent series",
              "/wsi/iiif/tiles/" + absent + "/0,0,64,64/64,64/0/default.jpg",
              Morvane::ErrorCode_UnknownResource),
      Refused("IIIF full image of an absent series",
              "/wsi/iiif/tiles/" + absent + "/full/max/0/default.jpg",
              Morvane::ErrorCode_UnknownResource),
      Refused("manifest of an absent series", "/wsi/iiif/series/" + absent + "/manifest.json",
              Morvane::ErrorCode_UnknownResource),
      Refused("frame information of an absent instance",
              "/wsi/iiif/frames/" + absent + "/0/info.json", Morvane::ErrorCode_UnknownResource),
      Refused("frame image of an absent instance",
              "/wsi/iiif/frames/" + absent + "/0/full/max/0/default.jpg",
              Morvane::ErrorCode_UnknownResource),
      Refused("a lone hyphen as series", "/wsi/pyramids/-", Morvane::ErrorCode_UnknownResource),
      // Identifiers of the wrong level.
      Refused("pyramid of an instance", "/wsi/pyramids/" + instance,
              Morvane::ErrorCode_UnknownResource),
      Refused("manifest of an instance", "/wsi/iiif/series/" + instance + "/manifest.json",
              Morvane::ErrorCode_UnknownResource),
      Refused("frame image of a series", "/wsi/iiif/frames/" + plain + "/0/full/max/0/default.jpg",
              Morvane::ErrorCode_UnknownResource),
      // A series with no whole-slide instance.
      Refused("pyramid of a series that is not whole-slide", "/wsi/pyramids/" + plain,
              Morvane::ErrorCode_UnknownResource),
      Refused("tile of a series that is not whole-slide", "/wsi/tiles/" + plain + "/0/0/0",
              Morvane::ErrorCode_UnknownResource),
      Refused("IIIF information of a series that is not whole-slide",
              "/wsi/iiif/tiles/" + plain + "/info.json", Morvane::ErrorCode_UnknownResource),
      // Frames beyond the instance's.
      Refused("frame image beyond the frames",
              "/wsi/iiif/frames/" + plainInstance + "/7/full/max/0/default.jpg",
              Morvane::ErrorCode_UnknownResource),
      Refused("frame image of a number longer than any frame count",
              "/wsi/iiif/frames/" + plainInstance + "/12345678901234567890/full/max/0/default.jpg",
              Morvane::ErrorCode_UnknownResource),
      // Paths that no route admits.
      Refused("series in capitals", "/wsi/pyramids/0123ABCD-0123ABCD-0123ABCD-0123ABCD-0123ABCD",
              Morvane::ErrorCode_UnknownResource),
      Refused("empty series", "/wsi/pyramids/", Morvane::ErrorCode_UnknownResource),
      Refused("tile without row", "/wsi/tiles/" + Id("jpeg-sparse") + "/0/0",
              Morvane::ErrorCode_UnknownResource),
      Refused("unknown web file", "/wsi/app/other.html", Morvane::ErrorCode_UnknownResource),
  });
}

// Tells apart the stages at which a number can fail. Text that the route does not admit, such as
// "+1", is UnknownResource; text that is admitted but is no 32-bit integer is BadFileFormat; a
// negative number or a level past the last is ParameterOutOfRange. A column or row past the grid
// is BadFileFormat again, so 0/-1/0 and 0/5/0 get different codes. The limits are tried from both
// sides: -2147483648 still parses and is refused as negative, while -2147483649 does not parse.
TEST_F(BadRequests, TileNumbers)
{
  const std::string tiles = "/wsi/tiles/" + Id("jpeg-sparse") + "/";
  // Level 0 is 5 x 4 tiles of 64 x 64; tile (1, 0) is not stored; there are three levels.
  Run({
      Refused("negative level", tiles + "-1/0/0", Morvane::ErrorCode_ParameterOutOfRange),
      Refused("negative column", tiles + "0/-1/0", Morvane::ErrorCode_ParameterOutOfRange),
      Refused("negative row", tiles + "0/0/-1", Morvane::ErrorCode_ParameterOutOfRange),
      Refused("smallest number", tiles + "0/-2147483648/0", Morvane::ErrorCode_ParameterOutOfRange),
      Refused("digits then a hyphen", tiles + "0/1-/0", Morvane::ErrorCode_BadFileFormat),
      Refused("two numbers", tiles + "0/1-2/0", Morvane::ErrorCode_BadFileFormat),
      Refused("a lone hyphen", tiles + "-/0/0", Morvane::ErrorCode_BadFileFormat),
      Refused("two hyphens", tiles + "0/--1/0", Morvane::ErrorCode_BadFileFormat),
      Refused("above the 32-bit range", tiles + "0/2147483648/0", Morvane::ErrorCode_BadFileFormat),
      Refused("below the 32-bit range", tiles + "0/-2147483649/0",
              Morvane::ErrorCode_BadFileFormat),
      Refused("ten digits", tiles + "9999999999/0/0", Morvane::ErrorCode_BadFileFormat),
      Refused("level one past the last", tiles + "3/0/0", Morvane::ErrorCode_ParameterOutOfRange),
      Refused("largest level", tiles + "2147483647/0/0", Morvane::ErrorCode_ParameterOutOfRange),
      Refused("column one past the grid", tiles + "0/5/0", Morvane::ErrorCode_BadFileFormat),
      Refused("row one past the grid", tiles + "0/0/4", Morvane::ErrorCode_BadFileFormat),
      Refused("largest column", tiles + "0/2147483647/0", Morvane::ErrorCode_BadFileFormat),
      Refused("largest row", tiles + "1/0/2147483647", Morvane::ErrorCode_BadFileFormat),
      Refused("a sign the pattern does not admit", tiles + "0/+1/0",
              Morvane::ErrorCode_UnknownResource),
      // Forms that are numbers after all.
      Answered("minus zero", tiles + "0/-0/0", 200,
               Bytes("image/jpeg", GetSeries("jpeg-sparse").generated.FindTile(0, 0, 0)->stored)),
      Answered("leading zeros", tiles + "00/0003/000", 200,
               Bytes("image/jpeg", GetSeries("jpeg-sparse").generated.FindTile(0, 3, 0)->stored)),
      Answered("a tile no frame holds", tiles + "0/1/0", 200, Image("image/png", 64, 64)),
  });
}

// A header without an acceptable type gives 406 and no body. Types are matched as written, so
// "image/png;q=0.9" and "IMAGE/PNG" are not recognised, whereas blanks around a piece and empty
// pieces do no harm, as the last case shows. The control-byte case passes a length of 10: nine
// characters of "image/png" and the byte after them.
TEST_F(BadRequests, AcceptHeaders)
{
  const std::string stored = "/wsi/tiles/" + Id("jpeg-sparse") + "/0/0/0";
  // Column 1 of row 0 is the position that the sparse series leaves without a frame.
  const std::string absent = "/wsi/tiles/" + Id("jpeg-sparse") + "/0/1/0";
  Run({
      Answered("image/webp", stored, 406, NoBody(), Accept("image/webp")),
      Answered("a quality value", stored, 406, NoBody(), Accept("image/png;q=0.9")),
      Answered("capitals", stored, 406, NoBody(), Accept("IMAGE/PNG")),
      Answered("only commas", stored, 406, NoBody(), Accept(",,,")),
      Answered("blanks and commas", stored, 406, NoBody(), Accept(" , ,")),
      Answered("only blanks", stored, 406, NoBody(), Accept("   ")),
      Answered("an empty value", stored, 406, NoBody(), Accept("")),
      Answered("text types", stored, 406, NoBody(), Accept("text/html, text/plain")),
      Answered("a wildcard of another type", stored, 406, NoBody(), Accept("text/*")),
      Answered("many unknown types", stored, 406, NoBody(),
               Accept(
                   []
                   {
                     // Builds "image/x-0, image/x-1, " and so on up to 499, about 6400 characters
                     // ending in a comma and a blank, with no type that the plugin knows.
                     std::string value;
                     for (int i = 0; i < 500; i++)
                     {
                       value += "image/x-" + std::to_string(i) + ", ";
                     }
                     return value;
                   }())),
      // A control byte is no part of a header value: the host's parser refuses the request.
      Answered("control bytes", stored, 400, NoBody(), Accept(std::string("image/png\x01", 10))),
      Answered("eight-bit bytes", stored, 406, NoBody(), Accept("image/\xe9\xe8")),
      // A tile that no frame holds is the transparent tile, whatever the request accepts.
      Answered("unacceptable, on a tile no frame holds", absent, 200, Image("image/png", 64, 64),
               Accept("image/webp")),
      // Among unknown pieces, one known piece is enough.
      Answered("a known type after unknown ones", stored, 200, Image("image/png", 64, 64),
               Accept("text/html, ,image/webp, image/png ")),
  });
}

// Two codes separate the refusals of tile requests. NotImplemented is for forms that are not
// supported or do not parse, such as a rotation, a percentage or a number beyond 32 bits.
// BadRequest is for four well-formed numbers that match no tile, or for a crop larger than the
// tile. IncompatibleImageFormat concerns the series itself, when its tiles cannot be described in
// the IIIF information.
TEST_F(BadRequests, IiifRefusedForms)
{
  const std::string base = "/wsi/iiif/tiles/" + Id("jpeg-sparse") + "/";
  // Paths are put together as base, region, size and tail, where tail holds the rotation, quality
  // and format that are accepted. Each case changes one of these pieces, so the refusal can be
  // traced to it.
  const std::string region = base + "0,0,64,64/";
  const std::string tail = "/0/default.jpg";
  // Level 0 is 300 x 200 in tiles of 64; levels 1 and 2 cover 128 and 256 pixels per tile.
  Run({
      Refused("rotation", region + "64,64/90/default.jpg", Morvane::ErrorCode_NotImplemented),
      Refused("mirrored", region + "64,64/!0/default.jpg", Morvane::ErrorCode_NotImplemented),
      Refused("quality", region + "64,64/0/color.jpg", Morvane::ErrorCode_NotImplemented),
      Refused("format", region + "64,64/0/default.png", Morvane::ErrorCode_NotImplemented),
      Refused("format spelt long", region + "64,64/0/default.jpeg",
              Morvane::ErrorCode_NotImplemented),
      Refused("region of three numbers", base + "0,0,64/64,64" + tail,
              Morvane::ErrorCode_NotImplemented),
      Refused("region of five numbers", base + "0,0,64,64,64/64,64" + tail,
              Morvane::ErrorCode_NotImplemented),
      Refused("region with an empty number", base + "0,,64,64/64,64" + tail,
              Morvane::ErrorCode_NotImplemented),
      Refused("region of letters", base + "a,b,c,d/64,64" + tail,
              Morvane::ErrorCode_NotImplemented),
      Refused("region square", base + "square/64,64" + tail, Morvane::ErrorCode_NotImplemented),
      Refused("region in percent", base + "pct:0,0,50,50/64,64" + tail,
              Morvane::ErrorCode_NotImplemented),
      Refused("region beyond 32 bits", base + "4294967296,0,64,64/64,64" + tail,
              Morvane::ErrorCode_NotImplemented),
      Refused("size max", region + "max" + tail, Morvane::ErrorCode_NotImplemented),
      Refused("size full", region + "full" + tail, Morvane::ErrorCode_NotImplemented),
      Refused("size kept in ratio", region + "!64,64" + tail, Morvane::ErrorCode_NotImplemented),
      Refused("size in percent", region + "pct:50" + tail, Morvane::ErrorCode_NotImplemented),
      Refused("size of one number", region + "64" + tail, Morvane::ErrorCode_NotImplemented),
      Refused("size without width", region + ",64" + tail, Morvane::ErrorCode_NotImplemented),
      Refused("size of three numbers", region + "64,64,64" + tail,
              Morvane::ErrorCode_NotImplemented),
      Refused("size beyond 32 bits", region + "4294967296,64" + tail,
              Morvane::ErrorCode_NotImplemented),
      Refused("region off the tiles", base + "1,0,64,64/64,64" + tail,
              Morvane::ErrorCode_BadRequest),
      Refused("region past the right edge", base + "256,0,64,64/64,64" + tail,
              Morvane::ErrorCode_BadRequest),
      Refused("region larger than every tile", base + "0,0,512,512/64,64" + tail,
              Morvane::ErrorCode_BadRequest),
      Refused("region at the 32-bit limit", base + "4294967295,4294967295,1,1/1,1" + tail,
              Morvane::ErrorCode_BadRequest),
      Refused("region of zero size at the limit", base + "4294967040,0,0,0/64,64" + tail,
              Morvane::ErrorCode_BadRequest),
      Refused("crop wider than the tile", region + "65,65" + tail, Morvane::ErrorCode_BadRequest),
      Refused("crop higher than the tile", region + "32,100" + tail, Morvane::ErrorCode_BadRequest),
      Refused("information of oblong tiles", "/wsi/iiif/tiles/" + Id("oblong-tiles") + "/info.json",
              Morvane::ErrorCode_IncompatibleImageFormat),
      Refused("information of levels with other tiles",
              "/wsi/iiif/tiles/" + Id("varying-tiles") + "/info.json",
              Morvane::ErrorCode_IncompatibleImageFormat),
      // The edges that are served.
      Answered("region at the right edge", base + "256,64,44,64/44,64" + tail, 200,
               Image("image/jpeg", 44, 64)),
      Answered("region on a tile no frame holds", base + "64,0,64,64/32,32" + tail, 200,
               Image("image/png", 32, 32)),
      Answered("square crop", region + "32," + tail, 200, Image("image/jpeg", 32, 32)),
      // The coarsest of three levels of 512 x 384.
      Answered("full image of a grey slide",
               "/wsi/iiif/tiles/" + Id("j2k-grey") + "/full/max/0/default.jpg", 200,
               Image("image/jpeg", 128, 96)),
  });
}

// Covers both sides of the host's limit on the path length. Below it, a long path must get the
// same error or answer as a short one of its kind; above it, the host answers 414 itself.
TEST_F(BadRequests, VeryLongPaths)
{
  const std::string series = Id("jpeg-sparse");
  // Long, but within what the host serves.
  const std::string longId(1900, 'a');
  // Leading zeros do not change a number, so zeros + "3" is column 3 and "-" + zeros + "1" is -1,
  // refused as negative. The same length in sevens does not fit 32 bits and fails to parse.
  const std::string zeros(1900, '0');
  // "/wsi/pyramids/" has 14 characters, so 2049 - 14 more make a path of 2049, one past a limit of
  // 2048. The long region is refused for having three numbers, not for its length. The case of
  // 20000 characters passes no check, so only its status is compared.
  Run({
      Refused("a long series", "/wsi/pyramids/" + longId, Morvane::ErrorCode_UnknownResource),
      Refused("a long series of a tile", "/wsi/tiles/" + longId + "/0/0/0",
              Morvane::ErrorCode_UnknownResource),
      Refused("a long instance", "/wsi/iiif/frames/" + longId + "/0/info.json",
              Morvane::ErrorCode_UnknownResource),
      Refused("a long number", "/wsi/tiles/" + series + "/0/" + std::string(1900, '7') + "/0",
              Morvane::ErrorCode_BadFileFormat),
      Refused("a long negative number", "/wsi/tiles/" + series + "/0/-" + zeros + "1/0",
              Morvane::ErrorCode_ParameterOutOfRange),
      Refused("a long region",
              "/wsi/iiif/tiles/" + series + "/" + zeros + ",0,64/64,64/0/default.jpg",
              Morvane::ErrorCode_NotImplemented),
      Refused("a long host path", "/series/" + longId + "/ordered-slices",
              Morvane::ErrorCode_UnknownResource),
      Answered("a number with many leading zeros", "/wsi/tiles/" + series + "/0/" + zeros + "3/0",
               200,
               Bytes("image/jpeg", GetSeries("jpeg-sparse").generated.FindTile(0, 3, 0)->stored)),
      Answered("a region with many leading zeros",
               "/wsi/iiif/tiles/" + series + "/" + zeros + "0,0,64,64/64,64/0/default.jpg", 200,
               Image("image/jpeg", 64, 64)),
      // Longer than the host serves. Matching routes on a path of 6000 characters overflowed the
      // stack of the serving thread in sanitizer builds, killing the host.
      Answered("a path one past the host's limit", "/wsi/pyramids/" + std::string(2049 - 14, 'a'),
               414, NoBody()),
      Answered("a path of 6000 characters", "/wsi/pyramids/" + std::string(6000, 'a'), 414,
               NoBody()),
      Answered("a tile path of 6000 characters",
               "/wsi/tiles/" + series + "/0/0/" + zeros + std::string(4100, '0') + "0", 414,
               NoBody()),
      Answered("a path longer than a request line", "/wsi/pyramids/" + std::string(20000, 'a'), 414,
               nullptr),
  });
}

// Follows corrupt frames along each way out of the plugin: sent as stored, transcoded, cropped,
// joined into the full image, and rendered by the host. The same frame can succeed on one way and
// fail on another, and the expected code tells which part met the problem.
TEST_F(BadRequests, CorruptFrames)
{
  // Gives the frame as generated, before it was corrupted, because the tile records are not
  // rewritten. Cases that expect corrupt bytes therefore apply CutInScan or MakeNoise again to
  // this result. Frame 19 is looked up at column 19 % 5 = 4 and row 19 / 5 = 3. An empty string
  // stands for a position without a tile.
  auto frame = [](const std::string& name, unsigned index)
  {
    const MorvaneFixtures::TileRecord* tile =
        GetSeries(name).generated.FindTile(0, index % 5, index / 5);
    return tile == nullptr ? std::string() : tile->stored;
  };
  // Uses the same division into column and row as the lookup above, so a frame number means the
  // same frame in both.
  auto tile = [](const std::string& name, unsigned index)
  {
    return "/wsi/tiles/" + Id(name) + "/0/" + std::to_string(index % 5) + "/" +
           std::to_string(index / 5);
  };
  // Takes the frame number as it is, since this route addresses the frames of an instance and not
  // places in a grid. The first instance is enough for the one-level series used here.
  auto frameImage = [](const std::string& name, unsigned index)
  {
    return "/wsi/iiif/frames/" + GetSeries(name).instanceIds[0] + "/" + std::to_string(index) +
           "/full/max/0/default.jpg";
  };
  // The request is the region and the size, or "full/max"; the rest of the path is fixed to an
  // accepted form.
  auto iiif = [](const std::string& name, const std::string& request)
  { return "/wsi/iiif/tiles/" + Id(name) + "/" + request + "/0/default.jpg"; };
  // A stored JPEG needs no decoding when JPEG is wanted, so even noise gives 200; asking for PNG
  // makes the plugin decode it and brings out InternalError. Noise in JPEG 2000 fails without an
  // Accept header, but goes out as stored when image/jp2 is asked for. Frame 19 of "raw-short"
  // shows two routes at odds: the host's rendering reports BadFileFormat, the tile route
  // UnknownResource. The last cases need no pixels, so corrupt frames do not disturb them.
  Run({
      // Stored JPEG asked as JPEG goes out as stored, whatever it holds.
      Answered("JPEG cut in its scan, as stored", tile("truncated-jpeg", 0), 200,
               Bytes("image/jpeg", CutInScan(frame("truncated-jpeg", 0)))),
      Answered("noise, as stored", tile("noise-jpeg", 3), 200,
               Bytes("image/jpeg", RobustnessTests::MakeNoise(frame("noise-jpeg", 3).size(), 3))),
      Answered("empty JPEG, as stored", tile("empty-jpeg", 0), 200, Bytes("image/jpeg", "")),
      Answered("noise as JPEG 2000, as stored", tile("noise-j2k", 0), 200,
               Bytes("image/jp2", RobustnessTests::MakeNoise(frame("noise-j2k", 0).size(), 7)),
               Accept("image/jp2")),
      // The decoder fills the end of a scan cut short; a header cut short does not decode.
      Answered("JPEG cut in its scan, transcoded", tile("truncated-jpeg", 0), 200,
               Image("image/png", 64, 64), Accept("image/png")),
      Refused("JPEG cut in its header, transcoded", tile("truncated-jpeg", 1),
              Morvane::ErrorCode_InternalError, Accept("image/png")),
      Refused("noise, transcoded", tile("noise-jpeg", 0), Morvane::ErrorCode_InternalError,
              Accept("image/png")),
      Refused("noise, transcoded to JPEG 2000", tile("noise-jpeg", 0),
              Morvane::ErrorCode_InternalError, Accept("image/jp2")),
      Refused("empty JPEG, transcoded", tile("empty-jpeg", 0), Morvane::ErrorCode_InternalError,
              Accept("image/png")),
      Refused("noise as JPEG 2000, transcoded", tile("noise-j2k", 0),
              Morvane::ErrorCode_InternalError),
      Refused("noise, cropped through IIIF", iiif("noise-jpeg", "0,0,64,64/32,32"),
              Morvane::ErrorCode_InternalError),
      Refused("JPEG cut in its header, in the full image", iiif("truncated-jpeg", "full/max"),
              Morvane::ErrorCode_InternalError),
      Refused("noise as JPEG 2000, through IIIF", iiif("noise-j2k", "0,0,64,64/64,64"),
              Morvane::ErrorCode_InternalError),
      Refused("JPEG 2000 cut in half, transcoded", tile("noise-j2k", 1),
              Morvane::ErrorCode_InternalError),
      // The host's own rendering fails the same way; its error passes through.
      Refused("frame image of noise", frameImage("noise-jpeg", 0),
              Morvane::ErrorCode_BadFileFormat),
      Refused("frame image of an empty frame", frameImage("empty-jpeg", 0),
              Morvane::ErrorCode_BadFileFormat),
      Refused("frame image past the pixel data", frameImage("raw-short", 19),
              Morvane::ErrorCode_BadFileFormat),
      // Native frames of the wrong size.
      Refused("twice the native size", tile("raw-bits16", 0), Morvane::ErrorCode_BadFileFormat),
      Refused("twice the native size, as JPEG", tile("raw-bits16", 0),
              Morvane::ErrorCode_BadFileFormat, Accept("image/jpeg")),
      Refused("twice the native size, through IIIF", iiif("raw-bits16", "0,0,64,64/64,64"),
              Morvane::ErrorCode_BadFileFormat),
      Refused("twice the native size, cropped", iiif("raw-bits16", "0,0,64,64/32,32"),
              Morvane::ErrorCode_BadFileFormat),
      // The full image decodes through the pyramid, whose raw decoder names a size mismatch.
      Refused("twice the native size, in the full image", iiif("raw-bits16", "full/max"),
              Morvane::ErrorCode_IncompatibleImageSize),
      // Frames that the pixel data does not hold: the host has no such frame.
      Refused("a frame past the pixel data", tile("raw-bits16", 15),
              Morvane::ErrorCode_UnknownResource),
      Refused("the frame that the pixel data cuts", tile("raw-short", 19),
              Morvane::ErrorCode_UnknownResource),
      Answered("the frame before it", tile("raw-short", 18), 200, Image("image/png", 64, 64)),
      // The pyramids themselves are sound.
      Answered("pyramid of a corrupt series", "/wsi/pyramids/" + Id("noise-jpeg"), 200,
               JsonDocument()),
      Answered("information of a corrupt series",
               "/wsi/iiif/tiles/" + Id("raw-bits16") + "/info.json", 200, JsonDocument()),
  });
}

TEST_F(BadRequests, InstancesThatDoNotNest)
{
  // The names must be those given in StoreSeriesThatDoNotNest, since Id throws on any other. The
  // code depends on the conflict: sizes or pixel formats that cannot follow each other, equal
  // sizes with different tiles, or one tile position held twice.
  const std::vector<std::pair<std::string, Morvane::ErrorCode>> series = {
      {"narrower-but-taller", Morvane::ErrorCode_IncompatibleImageFormat},
      {"grey-below-colour", Morvane::ErrorCode_IncompatibleImageFormat},
      {"same-width-other-height", Morvane::ErrorCode_IncompatibleImageFormat},
      {"same-size-other-tiles", Morvane::ErrorCode_IncompatibleImageSize},
      {"same-tiles-twice", Morvane::ErrorCode_BadFileFormat},
  };

  std::vector<Case> cases;
  // Each series is asked for on five routes, which makes 25 cases. The tile and the region are
  // ones that a sound series would serve, so the error stems from the pyramid, and it has to be
  // the same code on every route.
  for (const auto& item : series)
  {
    const std::string id = Id(item.first);
    cases.push_back(Refused(item.first + ", pyramid", "/wsi/pyramids/" + id, item.second));
    cases.push_back(Refused(item.first + ", tile", "/wsi/tiles/" + id + "/0/0/0", item.second));
    cases.push_back(
        Refused(item.first + ", information", "/wsi/iiif/tiles/" + id + "/info.json", item.second));
    cases.push_back(Refused(item.first + ", IIIF tile",
                            "/wsi/iiif/tiles/" + id + "/0,0,64,64/64,64/0/default.jpg",
                            item.second));
    cases.push_back(Refused(item.first + ", manifest", "/wsi/iiif/series/" + id + "/manifest.json",
                            item.second));
  }
  Run(cases);
}

// Posts bodies that are not complete DICOM files, and checks that each is refused, that none
// leaves an instance behind, and that the host goes on answering.
TEST_F(BadRequests, UploadsThatAreNotInstances)
{
  // A valid file that the host already holds. It supplies the truncated uploads, and at the end it
  // is sent whole.
  const std::string file = GetSeries("jpeg-sparse").generated.instances[0].bytes;
  // The body named "preamble only" has the 128 bytes and the "DICM" mark with which a DICOM file
  // begins, but no data after them, so it passes for a DICOM file only at first sight. The halved
  // file and the 200 bytes go further and then break off.
  const std::vector<std::pair<std::string, std::string>> uploads = {
      {"empty body", ""},
      {"noise", RobustnessTests::MakeNoise(4096, 1)},
      {"preamble only", std::string(128, '\0') + "DICM"},
      {"first half of a file", file.substr(0, file.size() / 2)},
      {"first bytes of a file", file.substr(0, 200)},
  };

  // Counted before the uploads and compared after them, which would reveal a refused body that was
  // stored all the same. The count is relative, as the suite has already stored its own series.
  const size_t before =
      host_->GetHost().GetStore().ListResources(Morvane::ResourceType_Instance).size();
  std::unique_ptr<httplib::Client> client = host_->Connect();
  for (const auto& upload : uploads)
  {
    SCOPED_TRACE(upload.first);
    httplib::Result result = client->Post("/instances", upload.second, "application/dicom");
    // Without an answer the result is empty, and reading it below would be invalid, so the test
    // has to stop here.
    ASSERT_TRUE(result);
    // Copies the answer into the type that IsError takes, because Post gives the HTTP library's
    // own result.
    Reply reply;
    reply.status = result->status;
    reply.contentType = result->get_header_value("Content-Type");
    reply.body = result->body;
    EXPECT_TRUE(IsError(reply, Morvane::ErrorCode_BadFileFormat));
    // Asked after each upload, so that the trace names the body that harmed the host.
    EXPECT_EQ(200, RobustnessTests::Get(*client, "/wsi/pyramids/" + Id("jpeg-sparse")).status);
  }
  EXPECT_EQ(before,
            host_->GetHost().GetStore().ListResources(Morvane::ResourceType_Instance).size());

  // A file already stored is taken again without harm.
  httplib::Result again = client->Post("/instances", file, "application/dicom");
  // As above, the answer must exist before its status and body are read.
  ASSERT_TRUE(again);
  EXPECT_EQ(200, again->status);
  // The status 200 alone would also fit a newly stored file; this text shows that the host
  // recognised the instance as one it holds.
  EXPECT_NE(std::string::npos, again->body.find("AlreadyStored"));
}
