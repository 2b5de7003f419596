// Load with faults: many clients read tiles, pyramids, IIIF documents and frames of several
// series while others upload new instances into those series, so that their pyramids are dropped
// and built again all along; bad requests and corrupt frames are mixed in. Every answer must be
// complete and well-formed, and the store must hold every upload afterwards.
//
// The load lasts MORVANE_LOAD_SECONDS seconds (MORVANE_LOAD_DEFAULT_SECONDS when unset).

#include "framework/core/Toolbox.h"
#include "tests/robustness/AnswerChecks.h"
#include "tests/robustness/DicomRewriting.h"
#include "tests/robustness/PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using MorvaneFixtures::Compression;
using MorvaneFixtures::GeneratedSeries;
using MorvaneFixtures::InstanceRole;
using MorvaneFixtures::Photometric;
using MorvaneFixtures::SeriesDescription;
using MorvaneFixtures::TileRecord;
using RobustnessTests::Reply;
using Clock = std::chrono::steady_clock;

// Describe gives the generated series this tile width and height, and the readers expect tile
// answers of that size.
const unsigned TILE_SIZE = 64;
const unsigned READERS = 6;
// Also the stride in RunUploader: uploader 0 takes the uploads 0, 2, 4 and so on, uploader 1 takes
// 1, 3, 5.
const unsigned UPLOADERS = 2;
const unsigned COPIES_PER_SERIES = 40;  // extra instances uploaded into each series

// atoi gives 0 for text that is no number, so "abc", "0" and "-5" fall back to the default like an
// unset or empty variable.
unsigned GetLoadSeconds()
{
  const char* value = getenv("MORVANE_LOAD_SECONDS");
  if (value != nullptr && *value != '\0')
  {
    const int seconds = atoi(value);
    if (seconds > 0)
    {
      return static_cast<unsigned>(seconds);
    }
  }
  return MORVANE_LOAD_DEFAULT_SECONDS;
}

// What went wrong, from any thread: counted, and the first few kept to be shown.
class Findings
{
 public:
  // Called from the reader and uploader threads. The count goes on after 20 texts are kept, so a
  // load that fails thousands of times still gives a short report with the true total.
  void Add(const std::string& what)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count_++;
    if (first_.size() < 20)
    {
      first_.push_back(what);
    }
  }

  size_t GetCount() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

  std::string Describe() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& line : first_)
    {
      text += line + "\n";
    }
    return text;
  }

 private:
  // Guards both fields below; mutable so that the const methods can lock it.
  mutable std::mutex mutex_;
  size_t count_ = 0;
  std::vector<std::string> first_;
};

// One series of the load. Some of its instances are held back and uploaded while the load runs:
// the coarsest level of a whole-slide series (a level appears) and the second half of a split
// level (tiles appear); then copies of a thumbnail or of a plain instance under new UIDs.
struct Slide
{
  // Must not be resized once MakeSlides has filled it: heldBack and the tile records refer to its
  // instances by index, and the uploads point at their bytes.
  GeneratedSeries generated;
  std::string seriesId;
  bool wholeSlide = true;
  bool corrupt = false;                           // its frames are noise
  std::vector<std::string> instanceIds;           // the host's, by instance index
  std::vector<size_t> heldBack;                   // indexes into generated.instances
  // Set by the uploader threads and read by the readers without a lock. An array behind a pointer,
  // because std::atomic can be neither copied nor moved, which a growing vector would need.
  std::unique_ptr<std::atomic<bool>[]> uploaded;  // by instance index: acknowledged upload
  std::vector<std::string> copies;                // files of the extra instances
  unsigned initialFrames = 0;                     // plain series: frames before the load

  bool IsHeldBack(size_t instance) const
  {
    for (size_t index : heldBack)
    {
      if (index == instance)
      {
        return true;
      }
    }
    return false;
  }

  // Whether the instance is in the host for sure; false while its upload may still be on its way.
  bool IsStored(size_t instance) const
  {
    // The flag matters for held-back instances alone; the others are stored before the threads
    // start, and their flags stay false.
    return !IsHeldBack(instance) || uploaded[instance].load();
  }

  unsigned GetLevelCount() const { return static_cast<unsigned>(generated.levels.size()); }

  // Whether the level is in the host's pyramid for sure: one of its instances is stored.
  bool HasLevel(unsigned level) const
  {
    // One stored instance is enough: a level split over two files exists once the first half is
    // stored, though tiles of the other half may still be missing.
    for (size_t i = 0; i < generated.instances.size(); i++)
    {
      if (generated.instances[i].role == InstanceRole::Level &&
          generated.instances[i].level == level && IsStored(i))
      {
        return true;
      }
    }
    return false;
  }
};

// Callers change single fields of the result. The name prefix matters to MakeSlides, which
// recognises the corrupt series by its full name.
SeriesDescription Describe(const std::string& name, Compression compression,
                           Photometric photometric)
{
  SeriesDescription d;
  d.name = "load-" + name;
  d.compression = compression;
  d.photometric = photometric;
  d.tileWidth = TILE_SIZE;
  d.tileHeight = TILE_SIZE;
  d.thumbnail = true;
  return d;
}

// Describes the series first, then generates them in one loop that corrupts frames, picks the
// instances to hold back and prepares the copies. This happens before the load starts, so it takes
// no time from it. Slides are held by pointer, so their addresses stay valid as the vector grows.
std::vector<std::unique_ptr<Slide>> MakeSlides()
{
  std::vector<SeriesDescription> descriptions;
  descriptions.push_back(Describe("jpeg", Compression::Jpeg, Photometric::YbrFull422));
  descriptions.back().tiling = MorvaneFixtures::Tiling::Sparse;
  // Level 0 is stored in two files; the loop below holds back the one whose name ends in -b.dcm.
  descriptions.back().splitLevels = {0};
  descriptions.push_back(Describe("jpeg-rgb", Compression::Jpeg, Photometric::Rgb));
  descriptions.back().width = 256;
  descriptions.back().height = 192;
  descriptions.push_back(
      Describe("j2k-grey", Compression::Jpeg2000Lossless, Photometric::Monochrome2));
  descriptions.back().tiling = MorvaneFixtures::Tiling::Sparse;
  // Picks a diagonal pattern: tile 1/0 gives 1 and is left out, while 0/0 gives 0 and 2/0 gives 2,
  // so both stay. Readers expect a transparent tile in the gaps.
  descriptions.back().missingTiles = [](unsigned level, unsigned column, unsigned row)
  { return level == 0 && (column + row) % 4 == 1; };
  descriptions.push_back(Describe("j2k-rgb", Compression::Jpeg2000, Photometric::Rgb));
  descriptions.back().width = 200;
  descriptions.back().height = 150;
  descriptions.push_back(Describe("raw", Compression::Raw, Photometric::Rgb));
  descriptions.back().tiling = MorvaneFixtures::Tiling::Sparse;
  descriptions.back().splitLevels = {1};
  descriptions.push_back(Describe("noise", Compression::Jpeg, Photometric::YbrFull422));
  // With a single level nothing counts as a coarsest level to hold back, and without a thumbnail
  // there is no model to copy, so the corrupt series gets no copies during the load.
  descriptions.back().levelCount = 1;
  descriptions.back().thumbnail = false;

  SeriesDescription plain = Describe("plain", Compression::Raw, Photometric::Monochrome2);
  plain.kind = MorvaneFixtures::SeriesKind::Plain;
  plain.width = 64;
  plain.height = 48;
  plain.levelCount = 1;
  plain.thumbnail = false;
  // The 3 returns as the factor in the upper bound that ReadManifest allows; the two have to
  // change together.
  plain.plainInstances = {{Photometric::Monochrome2, 1}, {Photometric::Rgb, 3}};
  descriptions.push_back(plain);

  std::vector<std::unique_ptr<Slide>> slides;
  for (const SeriesDescription& description : descriptions)
  {
    std::unique_ptr<Slide> slide(new Slide);
    slide->generated = MorvaneFixtures::MakeSeries(description);
    slide->wholeSlide = (description.kind == MorvaneFixtures::SeriesKind::WholeSlide);
    // Describe has put "load-" before the name. Under another name the series would keep its
    // intact frames and be checked like the others.
    slide->corrupt = (description.name == "load-noise");
    const size_t count = slide->generated.instances.size();
    // Before C++20 this leaves the flags without a value, so the loop below sets each one to
    // false.
    slide->uploaded.reset(new std::atomic<bool>[count]);
    // Computed from the UIDs before anything is stored, so that request paths can be built in
    // advance; the test compares it with what the host reports.
    slide->seriesId = MorvaneStandin::StoredInstance::ComputeSeriesId(
        slide->generated.studyInstanceUid, slide->generated.seriesInstanceUid);

    const MorvaneFixtures::InstanceRecord* model = nullptr;
    for (size_t i = 0; i < count; i++)
    {
      slide->uploaded[i] = false;
      MorvaneFixtures::InstanceRecord& instance = slide->generated.instances[i];
      slide->instanceIds.push_back(MorvaneStandin::StoredInstance::ComputeInstanceId(
          instance.studyInstanceUid, instance.seriesInstanceUid, instance.sopInstanceUid));
      slide->initialFrames += instance.frameCount;
      if (slide->corrupt)
      {
        // The noise has the size of the frame it replaces and the frame number as its seed, which
        // lets the tile records below get their bytes without reading the file again.
        instance.bytes = RobustnessTests::RewriteFrames(
            instance.bytes, [](unsigned frame, const std::string& stored)
            { return RobustnessTests::MakeNoise(stored.size(), frame); });
      }

      // In a pyramid of 3 levels this is level 2. A series with one level has no such instance, as
      // holding it back would leave no level to read at the start.
      const bool coarsest = (instance.role == InstanceRole::Level && slide->GetLevelCount() > 1 &&
                             instance.level + 1 == slide->GetLevelCount());
      // The length is tested first: with a shorter name, size() - 6 would wrap around to a huge
      // position.
      const bool secondHalf =
          (instance.fileName.size() > 6 &&
           instance.fileName.compare(instance.fileName.size() - 6, 6, "-b.dcm") == 0);
      if (coarsest || secondHalf)
      {
        slide->heldBack.push_back(i);
      }
      if (instance.role == InstanceRole::Thumbnail || instance.role == InstanceRole::Plain)
      {
        // The last match is kept. The pointer stays valid because the instances are not resized
        // while the copies are made.
        model = &instance;
      }
    }

    if (slide->corrupt)
    {
      // One instance: frame numbers name the tiles.
      for (TileRecord& tile : slide->generated.tiles)
      {
        // Pass-through tiles and raw frames are compared with these bytes, so the records must
        // follow the corrupted file.
        tile.stored = RobustnessTests::MakeNoise(tile.stored.size(), tile.frame);
      }
    }

    // For a model UID ending in .5 the copies end in .5.90, .5.91 and so on up to .5.939, so no
    // two of them are the same instance. Without a model the loop does not run.
    for (unsigned copy = 0; model != nullptr && copy < COPIES_PER_SERIES; copy++)
    {
      slide->copies.push_back(RobustnessTests::SetSopInstanceUid(
          model->bytes, model->sopInstanceUid + ".9" + std::to_string(copy)));
    }
    slides.push_back(std::move(slide));
  }
  return slides;
}

// JSON bodies are quoted up to 300 bytes, since they can be read in a report; other answers are
// described by their size alone.
std::string DescribeReply(const Reply& reply)
{
  return "status " + std::to_string(reply.status) + " \"" + reply.contentType + "\" " +
         std::to_string(reply.body.size()) + " bytes" +
         (reply.contentType == "application/json" ? ": " + reply.body.substr(0, 300) : "");
}

// The reading side: one client, one random sequence, requests of every kind in turn.
class Reader
{
 public:
  // Connects its own client and seeds its own generator, so the readers share neither. The slides
  // and findings are held by reference and must outlive the reader.
  Reader(const RobustnessTests::PluginHost& host, const std::vector<std::unique_ptr<Slide>>& slides,
         Findings& findings, unsigned seed)
      : client_(host.Connect()), slides_(slides), findings_(findings), random_(seed)
  {
  }

  void Run(Clock::time_point deadline, std::atomic<size_t>* counts)
  {
    // The kinds take turns: 3 turns in 10 read a tile, and turn 13 is kind 3, a pyramid. The
    // deadline is looked at between turns, so a request under way is finished. The picks do not
    // depend on the answers, so a seed gives the same picks again with the same standard library.
    for (unsigned turn = 0; Clock::now() < deadline; turn++)
    {
      const unsigned kind = turn % KIND_COUNT;
      const Slide& slide = *slides_[Pick(slides_.size())];
      switch (kind)
      {
        case 0:
        case 1:
        case 2:
          ReadTile(slide);
          break;
        case 3:
          ReadPyramid(slide);
          break;
        case 4:
          ReadIiifInformation(slide);
          break;
        case 5:
          ReadIiifTile(slide);
          break;
        case 6:
          ReadIiifFullImage(slide);
          break;
        case 7:
          ReadManifest(slide);
          break;
        case 8:
          ReadFrame(slide);
          break;
        default:
          SendBadRequest(slide);
          break;
      }
      // Counted for the kind chosen here, even where the method turned to another request, as
      // ReadTile does for a plain series.
      counts[kind]++;
    }
  }

  // Also the size of the counts array in the test. Run handles 0 to 8 by case and leaves 9 to the
  // default, so a new kind needs a larger number here and a case there.
  static const unsigned KIND_COUNT = 10;

 private:
  // Gives 0 to count - 1, both included. The count must be at least 1, since 0 - 1 would wrap
  // around.
  size_t Pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }

  Reply Get(const std::string& path, const httplib::Headers& headers = httplib::Headers())
  {
    return RobustnessTests::Get(*client_, path, headers);
  }

  void Fail(const std::string& path, const std::string& what)
  {
    findings_.Add("GET " + path + ": " + what);
  }

  // Checks a decoded image answer; a tile position is also read back from the label.
  void CheckImage(const std::string& path, const Reply& reply, const std::string& type,
                  unsigned width, unsigned height, const TileRecord* label)
  {
    // The tests form one chain, so an answer gives at most one finding, and the size and label are
    // looked at after decoding has succeeded.
    RobustnessTests::DecodedAnswer decoded;
    std::string error;
    if (reply.status != 200 || reply.contentType != type)
    {
      Fail(path, "expected a \"" + type + "\" image, got " + DescribeReply(reply));
    }
    else if (!RobustnessTests::DecodeAnswer(decoded, error, reply))
    {
      Fail(path, error);
    }
    else if (decoded.width != width || decoded.height != height)
    {
      Fail(path,
           "decodes to " + std::to_string(decoded.width) + "x" + std::to_string(decoded.height));
    }
    else if (label != nullptr && width >= MorvaneFixtures::TILE_LABEL_WIDTH &&
             height >= MorvaneFixtures::TILE_LABEL_HEIGHT &&
             (!decoded.label || decoded.label->level != label->level ||
              decoded.label->column != label->column || decoded.label->row != label->row))
    {
      // Reached when the label cannot be read or names another position. Images smaller than the
      // label skip this test, which leaves narrow edge tiles and crops with the size test.
      Fail(path, "the image is not the tile asked for");
    }
  }

  // Used for tiles that the series lacks, or lacks for now: they are expected as PNG whatever
  // format was asked.
  void CheckTransparent(const std::string& path, const Reply& reply, unsigned width,
                        unsigned height)
  {
    RobustnessTests::DecodedAnswer decoded;
    std::string error;
    if (reply.status != 200 || reply.contentType != "image/png" ||
        !RobustnessTests::DecodeAnswer(decoded, error, reply) || !decoded.transparent ||
        decoded.width != width || decoded.height != height)
    {
      Fail(path, "expected a transparent PNG, got " + DescribeReply(reply));
    }
  }

  void CheckError(const std::string& path, const Reply& reply, Morvane::ErrorCode code)
  {
    const ::testing::AssertionResult result = RobustnessTests::IsError(reply, code);
    if (!result)
    {
      Fail(path, result.message());
    }
  }

  // Answers the question without recording a finding; callers use it to decide what to expect
  // while an upload may be under way.
  bool IsTransparentPng(const Reply& reply)
  {
    RobustnessTests::DecodedAnswer decoded;
    std::string error;
    return reply.status == 200 && reply.contentType == "image/png" &&
           RobustnessTests::DecodeAnswer(decoded, error, reply) && decoded.transparent;
  }

  // A tile of any level, asked in any format; while its instance or its level may still be on
  // the way, the answer of the pyramid without it is accepted too.
  void ReadTile(const Slide& slide)
  {
    if (!slide.wholeSlide)
    {
      // A plain series has no pyramid to take a tile from, so the turn is spent on a frame.
      return ReadFrame(slide);
    }
    const unsigned level = static_cast<unsigned>(Pick(slide.GetLevelCount()));
    const MorvaneFixtures::LevelRecord& geometry = slide.generated.levels[level];
    const unsigned x = static_cast<unsigned>(Pick(geometry.tilesX));
    const unsigned y = static_cast<unsigned>(Pick(geometry.tilesY));
    const std::string path = "/wsi/tiles/" + slide.seriesId + "/" + std::to_string(level) + "/" +
                             std::to_string(x) + "/" + std::to_string(y);

    // The null entry sends no Accept header. The number passed to Pick is the length of this list.
    static const char* const ACCEPT[] = {nullptr, "image/jpeg", "image/png", "image/jp2", "*/*"};
    const char* accept = ACCEPT[Pick(5)];
    httplib::Headers headers;
    if (accept != nullptr)
    {
      headers.emplace("Accept", accept);
    }

    // What is stored for sure is read before the request goes out.
    const TileRecord* tile = slide.generated.FindTile(level, x, y);
    // The order matters: an upload acknowledged after this line can only make the answer more
    // complete, which is accepted. Read after the request, the flag could demand a tile that was
    // not there when the host answered.
    const bool tileSure = (tile != nullptr && slide.IsStored(tile->instance));
    const bool levelSure = slide.HasLevel(level);

    const Reply reply = Get(path, headers);

    // Once an instance of the level is acknowledged, this refusal is no longer accepted and goes
    // on to the checks below, which report it.
    if (!levelSure && RobustnessTests::IsError(reply, Morvane::ErrorCode_ParameterOutOfRange))
    {
      return;  // the level is not there yet
    }
    // A position without a tile record must be transparent. A tile whose upload is not
    // acknowledged may be transparent or already there; in the second case it has to pass the full
    // checks below.
    if (tile == nullptr || (!tileSure && IsTransparentPng(reply)))
    {
      return CheckTransparent(path, reply, TILE_SIZE, TILE_SIZE);
    }

    const Compression compression = slide.generated.description.compression;
    std::string type = (accept == nullptr || std::string(accept) == "*/*")
                           ? (compression == Compression::Jpeg ? "image/jpeg" : "image/png")
                           : accept;
    // When the format asked is the one stored, the answer must be the stored bytes themselves.
    // This holds for noise too, as nothing has to be decoded; asked as PNG, the same noise must
    // give an internal error.
    const bool passThrough =
        (type == "image/jpeg" && compression == Compression::Jpeg) ||
        (type == "image/jp2" &&
         (compression == Compression::Jpeg2000 || compression == Compression::Jpeg2000Lossless));

    if (passThrough)
    {
      if (reply.status != 200 || reply.contentType != type || reply.body != tile->stored)
      {
        Fail(path, "expected the stored bytes, got " + DescribeReply(reply));
      }
    }
    else if (slide.corrupt)
    {
      CheckError(path, reply, Morvane::ErrorCode_InternalError);
    }
    else
    {
      CheckImage(path, reply, type, TILE_SIZE, TILE_SIZE, tile);
    }
  }

  void ReadPyramid(const Slide& slide)
  {
    const std::string path = "/wsi/pyramids/" + slide.seriesId;
    // Read before the request for the same reason as the flags in ReadTile.
    const bool coarsestSure = slide.wholeSlide && slide.HasLevel(slide.GetLevelCount() - 1);
    const Reply reply = Get(path);
    if (!slide.wholeSlide)
    {
      return CheckError(path, reply, Morvane::ErrorCode_UnknownResource);
    }

    Json::Value pyramid;
    const ::testing::AssertionResult json = RobustnessTests::IsJson(reply, pyramid);
    if (!json)
    {
      return Fail(path, json.message());
    }

    // The coarsest level may be on its way.
    const unsigned count = pyramid["Sizes"].size();
    // With 3 levels, 3 is right at any time and 2 only while the coarsest one is not acknowledged.
    // The coarsest level has the highest number, so its absence does not shift the levels compared
    // below.
    if (count != slide.GetLevelCount() && (coarsestSure || count + 1 != slide.GetLevelCount()))
    {
      return Fail(path, "holds " + std::to_string(count) + " levels");
    }
    for (unsigned level = 0; level < count; level++)
    {
      const MorvaneFixtures::LevelRecord& expected = slide.generated.levels[level];
      if (pyramid["Sizes"][level][0].asUInt() != expected.width ||
          pyramid["Sizes"][level][1].asUInt() != expected.height ||
          pyramid["TilesSizes"][level][0].asUInt() != TILE_SIZE ||
          pyramid["TilesCount"][level][0].asUInt() != expected.tilesX)
      {
        return Fail(path, "wrong level " + std::to_string(level) + ": " + reply.body);
      }
    }
  }

  void ReadIiifInformation(const Slide& slide)
  {
    const std::string path = "/wsi/iiif/tiles/" + slide.seriesId + "/info.json";
    const Reply reply = Get(path);
    if (!slide.wholeSlide)
    {
      return CheckError(path, reply, Morvane::ErrorCode_UnknownResource);
    }
    Json::Value info;
    const ::testing::AssertionResult json = RobustnessTests::IsJson(reply, info);
    if (!json)
    {
      return Fail(path, json.message());
    }
    // Needs no allowance for uploads under way: level 0 is at most held back by half, so its width
    // is known from the start, and just the first scale factor is compared.
    if (info["width"].asUInt() != slide.generated.levels[0].width ||
        info["tiles"][0]["width"].asUInt() != TILE_SIZE || info["tiles"][0]["scaleFactors"][0] != 1)
    {
      Fail(path, "wrong document: " + reply.body);
    }
  }

  // A tile of level 0 through IIIF, whole or cropped.
  void ReadIiifTile(const Slide& slide)
  {
    if (!slide.wholeSlide)
    {
      return ReadFrame(slide);
    }
    const MorvaneFixtures::LevelRecord& geometry = slide.generated.levels[0];
    const unsigned x = static_cast<unsigned>(Pick(geometry.tilesX));
    const unsigned y = static_cast<unsigned>(Pick(geometry.tilesY));
    // Tiles at the right and bottom edges are cut to the image: in a level 200 wide, column 3
    // starts at 192 and is 8 wide instead of 64.
    const unsigned w = std::min(TILE_SIZE, geometry.width - x * TILE_SIZE);
    const unsigned h = std::min(TILE_SIZE, geometry.height - y * TILE_SIZE);
    // About half of the requests ask for half the width, so a full tile of 64 gives an answer 32
    // wide.
    const unsigned crop = (Pick(2) == 0 ? w : w / 2);
    const std::string path = "/wsi/iiif/tiles/" + slide.seriesId + "/" +
                             std::to_string(x * TILE_SIZE) + "," + std::to_string(y * TILE_SIZE) +
                             "," + std::to_string(w) + "," + std::to_string(h) + "/" +
                             std::to_string(crop) + "," + std::to_string(h) + "/0/default.jpg";

    const TileRecord* tile = slide.generated.FindTile(0, x, y);
    const bool tileSure = (tile != nullptr && slide.IsStored(tile->instance));
    // True for a half width and for a cut edge tile alike. It is false just for a full 64x64
    // answer, which can be served as stored.
    const bool cropped = (crop < TILE_SIZE || h < TILE_SIZE);
    const Reply reply = Get(path);

    if (tile == nullptr || (!tileSure && IsTransparentPng(reply)))
    {
      return CheckTransparent(path, reply, cropped ? crop : TILE_SIZE, cropped ? h : TILE_SIZE);
    }
    // Noise fails as soon as the tile has to be decoded. A whole tile of a JPEG series needs no
    // decoding and goes on to the comparison of bytes below.
    if (slide.corrupt && (cropped || slide.generated.description.compression != Compression::Jpeg))
    {
      return CheckError(path, reply, Morvane::ErrorCode_InternalError);
    }
    if (!cropped && slide.generated.description.compression == Compression::Jpeg)
    {
      if (reply.status != 200 || reply.body != tile->stored)
      {
        Fail(path, "expected the stored bytes, got " + DescribeReply(reply));
      }
      return;
    }
    CheckImage(path, reply, "image/jpeg", cropped ? crop : TILE_SIZE, cropped ? h : TILE_SIZE,
               tile);
  }

  // The coarsest level in one JPEG, grey for a grey pyramid; corrupt frames are refused.
  void ReadIiifFullImage(const Slide& slide)
  {
    const std::string path = "/wsi/iiif/tiles/" + slide.seriesId + "/full/max/0/default.jpg";
    const unsigned last = slide.GetLevelCount() - 1;
    // Taken before the request, so that an upload finishing meanwhile does not make an earlier,
    // smaller image look wrong.
    const bool coarsestSure = slide.wholeSlide && slide.HasLevel(last);
    const Reply reply = Get(path);
    if (!slide.wholeSlide)
    {
      return CheckError(path, reply, Morvane::ErrorCode_UnknownResource);
    }
    if (slide.corrupt)
    {
      return CheckError(path, reply, Morvane::ErrorCode_InternalError);
    }
    const MorvaneFixtures::LevelRecord& coarsest = slide.generated.levels[last];
    // The test of last keeps last - 1 from wrapping around. While the coarsest level is not
    // acknowledged, an image with exactly the size of the level before it is accepted; other
    // answers have to match the coarsest level.
    if (!coarsestSure && last > 0)
    {
      const MorvaneFixtures::LevelRecord& before = slide.generated.levels[last - 1];
      RobustnessTests::DecodedAnswer decoded;
      std::string error;
      if (reply.status == 200 && RobustnessTests::DecodeAnswer(decoded, error, reply) &&
          decoded.width == before.width && decoded.height == before.height)
      {
        return;  // the coarsest level is not there yet
      }
    }
    // No label is given, as the image shows a whole level rather than one tile.
    CheckImage(path, reply, "image/jpeg", coarsest.width, coarsest.height, nullptr);
  }

  void ReadManifest(const Slide& slide)
  {
    const std::string path = "/wsi/iiif/series/" + slide.seriesId + "/manifest.json";
    const Reply reply = Get(path);
    Json::Value manifest;
    const ::testing::AssertionResult json = RobustnessTests::IsJson(reply, manifest);
    if (!json)
    {
      return Fail(path, json.message());
    }
    // A whole-slide series is one canvas, while a plain series is counted by frames. Copies arrive
    // during the load, so the count may lie anywhere from initialFrames to initialFrames + 40 * 3,
    // that is up to 120 more.
    const Json::Value& items = manifest["items"];
    if (slide.wholeSlide)
    {
      if (items.size() != 1 || items[0]["width"].asUInt() != slide.generated.levels[0].width)
      {
        Fail(path, "wrong canvas: " + reply.body.substr(0, 300));
      }
    }
    else if (items.size() < slide.initialFrames ||
             items.size() > slide.initialFrames + COPIES_PER_SERIES * 3 ||
             items[0]["width"].asUInt() != slide.generated.description.width)
    {
      Fail(path, "holds " + std::to_string(items.size()) + " canvases");
    }
  }

  // A frame of a stored instance: its stored bytes from the host and, for a plain series, its
  // information and its rendering through IIIF.
  void ReadFrame(const Slide& slide)
  {
    const TileRecord& tile = slide.generated.tiles[Pick(slide.generated.tiles.size())];
    if (!slide.IsStored(tile.instance))
    {
      // Nothing is known for sure about an unacknowledged instance, so no request is sent; Run
      // still counts the turn.
      return;
    }
    const std::string& instance = slide.instanceIds[tile.instance];
    const std::string frame = std::to_string(tile.frame);

    const std::string raw = "/instances/" + instance + "/frames/" + frame + "/raw";
    const Reply reply = Get(raw);
    // This holds for the corrupt series as well, since its tile records carry the noise.
    if (reply.status != 200 || reply.body != tile.stored)
    {
      Fail(raw, "expected the stored bytes, got " + DescribeReply(reply));
    }

    if (!slide.wholeSlide)
    {
      const std::string image =
          "/wsi/iiif/frames/" + instance + "/" + frame + "/full/max/0/default.jpg";
      CheckImage(image, Get(image), "image/jpeg", slide.generated.description.width,
                 slide.generated.description.height, nullptr);

      const std::string info = "/wsi/iiif/frames/" + instance + "/" + frame + "/info.json";
      const Reply answer = Get(info);
      Json::Value document;
      const ::testing::AssertionResult json = RobustnessTests::IsJson(answer, document);
      if (!json || document["width"].asUInt() != slide.generated.description.width)
      {
        Fail(info, "wrong document: " + DescribeReply(answer));
      }
    }
  }

  void SendBadRequest(const Slide& slide)
  {
    // The first three requests must give their error for whichever slide was picked, plain and
    // corrupt ones included: an unknown series, a negative column and a rotation by 90 degrees.
    switch (Pick(4))
    {
      case 0:
      {
        const std::string path = "/wsi/pyramids/0123abcd-0123abcd-0123abcd-0123abcd-0123abcd";
        return CheckError(path, Get(path), Morvane::ErrorCode_UnknownResource);
      }
      case 1:
      {
        const std::string path = "/wsi/tiles/" + slide.seriesId + "/0/-1/0";
        return CheckError(path, Get(path), Morvane::ErrorCode_ParameterOutOfRange);
      }
      case 2:
      {
        const std::string path =
            "/wsi/iiif/tiles/" + slide.seriesId + "/0,0,64,64/64,64/90/default.jpg";
        return CheckError(path, Get(path), Morvane::ErrorCode_NotImplemented);
      }
      default:
      {
        // A stored tile asked in a format that no one serves.
        const TileRecord* tile = slide.generated.FindTile(0, 0, 0);
        // The tile has to be there for the answer to depend on the format alone. For a plain
        // series or a tile not yet acknowledged nothing is sent.
        if (slide.wholeSlide && tile != nullptr && slide.IsStored(tile->instance))
        {
          const std::string path = "/wsi/tiles/" + slide.seriesId + "/0/0/0";
          const Reply reply = Get(path, {{"Accept", "image/webp"}});
          if (reply.status != 406 || !reply.body.empty())
          {
            Fail(path, "expected 406 without body, got " + DescribeReply(reply));
          }
        }
        return;
      }
    }
  }

  std::unique_ptr<httplib::Client> client_;
  const std::vector<std::unique_ptr<Slide>>& slides_;
  Findings& findings_;
  std::mt19937 random_;
};

struct Upload
{
  // Not const, since the uploader sets the slide's flag. Both pointers lead into the slides, which
  // must stay in place until the threads are joined.
  Slide* slide;
  size_t instance;  // index of a held-back instance, or SIZE_MAX for a copy
  const std::string* file;
};

// Uploads its share of the files over HTTP at their planned times, spread over the load.
void RunUploader(const RobustnessTests::PluginHost& host, const std::vector<Upload>& uploads,
                 unsigned first, Clock::time_point start, std::chrono::milliseconds duration,
                 Findings& findings, std::mutex& mutex, std::vector<std::string>& uploadedIds)
{
  std::unique_ptr<httplib::Client> client = host.Connect();
  // With 200 uploads in 20 seconds, upload 0 goes out at 3 s, upload 100 at 10.5 s and upload 199
  // at about 17.9 s. A time already past causes no wait, so a late uploader catches up.
  for (size_t i = first; i < uploads.size(); i += UPLOADERS)
  {
    // From 15 % to 90 % of the load: readers see the series before, during and after.
    std::this_thread::sleep_until(start + duration * 15 / 100 +
                                  duration * 75 / 100 * i / uploads.size());

    const Upload& upload = uploads[i];
    httplib::Result result = client->Post("/instances", *upload.file, "application/dicom");
    Json::Value answer;
    if (!result || result->status != 200 || !Morvane::Toolbox::ReadJson(answer, result->body) ||
        answer["Status"].asString() != "Success" ||
        answer["ParentSeries"].asString() != upload.slide->seriesId)
    {
      findings.Add("POST /instances: " + (result
                                              ? std::to_string(result->status) + " " + result->body
                                              : std::string("no answer")));
      // The flag stays false, so readers keep tolerating the absence. The ID is not recorded
      // either, so the comparison of counts at the end of the test fails too.
      continue;
    }
    if (upload.instance != SIZE_MAX)
    {
      // Set after the host has acknowledged the instance; from here on, readers no longer accept
      // answers without it.
      upload.slide->uploaded[upload.instance] = true;
    }
    // Taken after the request, so the uploaders do not wait for each other's transfers.
    std::lock_guard<std::mutex> lock(mutex);
    uploadedIds.push_back(answer["ID"].asString());
  }
}
}  // namespace

TEST(LoadWithFaults, ServesWhileInstancesArrive)
{
  const std::chrono::milliseconds duration(1000 * GetLoadSeconds());
  std::vector<std::unique_ptr<Slide>> slides = MakeSlides();

  RobustnessTests::PluginHost host(READERS + UPLOADERS + 4);
  std::vector<Upload> uploads;
  // Held-back instances enter the list before the copies and so are uploaded first, from 15 % of
  // the load on. The others are stored directly, without HTTP, before the readers start.
  for (std::unique_ptr<Slide>& slide : slides)
  {
    for (size_t i = 0; i < slide->generated.instances.size(); i++)
    {
      if (slide->IsHeldBack(i))
      {
        uploads.push_back({slide.get(), i, &slide->generated.instances[i].bytes});
      }
      else
      {
        const MorvaneStandin::StoreStatus status =
            host.GetHost().StoreInstance(slide->generated.instances[i].bytes);
        // The readers build their paths from the computed IDs, so a difference has to stop the
        // test before the load.
        ASSERT_EQ(slide->seriesId, status.series);
        ASSERT_EQ(slide->instanceIds[i], status.instance);
      }
    }
  }
  // Copy 0 of each series comes before copy 1 of the next round, which spreads the changes over
  // the series instead of finishing one after the other. A series without copies is passed over.
  for (unsigned copy = 0; copy < COPIES_PER_SERIES; copy++)
  {
    for (std::unique_ptr<Slide>& slide : slides)
    {
      if (copy < slide->copies.size())
      {
        uploads.push_back({slide.get(), SIZE_MAX, &slide->copies[copy]});
      }
    }
  }

  // This and the next three variables are shared by the threads, so they are declared before them
  // and read after the threads are joined.
  Findings findings;
  std::atomic<size_t> counts[Reader::KIND_COUNT] = {};
  std::mutex uploadedMutex;
  std::vector<std::string> uploadedIds;

  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < READERS; i++)
  {
    // The index is captured by value because the loop goes on changing it; what is captured by
    // reference outlives the threads.
    threads.emplace_back(
        [&, i]()
        {
          Reader reader(host, slides, findings, 1000 + i);
          reader.Run(start + duration, counts);
        });
  }
  for (unsigned i = 0; i < UPLOADERS; i++)
  {
    threads.emplace_back(
        [&, i]()
        { RunUploader(host, uploads, i, start, duration, findings, uploadedMutex, uploadedIds); });
  }
  // The checks below rely on the threads having ended: uploadedIds is read there without its
  // mutex, and the pyramids must have stopped changing.
  for (std::thread& thread : threads)
  {
    thread.join();
  }

  EXPECT_EQ(0u, findings.GetCount()) << findings.Describe();
  for (unsigned kind = 0; kind < Reader::KIND_COUNT; kind++)
  {
    // Keeps a load that hardly ran from passing: a duration too short for a request of each kind
    // fails here.
    EXPECT_GT(counts[kind].load(), 0u) << "requests of kind " << kind;
  }

  // The store holds every upload, in its series.
  ASSERT_EQ(uploads.size(), uploadedIds.size());
  const MorvaneStandin::DicomStore& store = host.GetHost().GetStore();
  for (const std::string& id : uploadedIds)
  {
    EXPECT_TRUE(store.LookupInstance(id) != nullptr) << id;
  }
  for (const std::unique_ptr<Slide>& slide : slides)
  {
    SCOPED_TRACE(slide->generated.description.name);
    std::vector<std::string> children;
    ASSERT_TRUE(store.LookupChildren(children, Morvane::ResourceType_Series, slide->seriesId));
    // Counts what was stored directly together with what was uploaded, so a lost instance and a
    // doubled one both show.
    EXPECT_EQ(slide->generated.instances.size() + slide->copies.size(), children.size());

    if (!slide->wholeSlide)
    {
      continue;
    }

    // Once the uploads are over, the pyramid is that of every instance: all its levels, every
    // instance described, and the tiles of the held-back instances served.
    Json::Value pyramid;
    ASSERT_TRUE(RobustnessTests::IsJson(host.Get("/wsi/pyramids/" + slide->seriesId), pyramid));
    EXPECT_EQ(slide->GetLevelCount(), pyramid["Sizes"].size());
    for (const std::string& child : children)
    {
      std::string description;
      // Metadata 4201 on an instance is taken as the sign that a build has read it. The pyramid
      // request above has to come first, as the last uploads may have arrived after the last
      // reader asked for this series.
      EXPECT_TRUE(store.LookupInstance(child)->LookupMetadata(description, "4201"))
          << "instance " << child << " was never read into a pyramid";
    }
    for (size_t instance : slide->heldBack)
    {
      for (const TileRecord& tile : slide->generated.tiles)
      {
        if (tile.instance == instance)
        {
          // None of the series is stored as PNG, so the host has to decode the frame rather than
          // pass its bytes on.
          const Reply reply =
              host.Get("/wsi/tiles/" + slide->seriesId + "/" + std::to_string(tile.level) + "/" +
                           std::to_string(tile.column) + "/" + std::to_string(tile.row),
                       {{"Accept", "image/png"}});
          EXPECT_TRUE(RobustnessTests::IsImage(reply, "image/png", TILE_SIZE, TILE_SIZE))
              << "tile " << tile.level << "/" << tile.column << "/" << tile.row;
          // One tile for each held-back instance is enough, so the search stops at the first.
          break;
        }
      }
    }
  }
}

// An instance that arrives while the series' pyramid is being built from the instances before it:
// the pyramid built then must not outlive the request that built it, or the series would be shown
// without the new instance until the next change.
TEST(LoadWithFaults, InstanceArrivingDuringABuildIsShown)
{
  SeriesDescription description = Describe("during-build", Compression::Jpeg, Photometric::Rgb);
  const GeneratedSeries series = MorvaneFixtures::MakeSeries(description);
  const MorvaneFixtures::InstanceRecord* coarsest = nullptr;
  const MorvaneFixtures::InstanceRecord* thumbnail = nullptr;
  for (const MorvaneFixtures::InstanceRecord& instance : series.instances)
  {
    if (instance.role == InstanceRole::Level && instance.level + 1 == series.levels.size())
    {
      coarsest = &instance;
    }
    if (instance.role == InstanceRole::Thumbnail)
    {
      thumbnail = &instance;
    }
  }
  // Both are needed below: the coarsest level as the late arrival, the thumbnail as the model of
  // the copies.
  ASSERT_TRUE(coarsest != nullptr && thumbnail != nullptr);

  // Many instances described for the first time make the build long enough to arrive during it.
  RobustnessTests::PluginHost host;
  std::string seriesId;
  for (const MorvaneFixtures::InstanceRecord& instance : series.instances)
  {
    // Compared by address: the coarsest level is left out here and uploaded while the build runs.
    if (&instance != coarsest)
    {
      seriesId = host.GetHost().StoreInstance(instance.bytes).series;
    }
  }
  for (unsigned copy = 0; copy < 400; copy++)
  {
    // The suffixes run from .80 to .8399, so the host gets 400 different instances.
    host.GetHost().StoreInstance(RobustnessTests::SetSopInstanceUid(
        thumbnail->bytes, thumbnail->sopInstanceUid + ".8" + std::to_string(copy)));
  }
  // The children as they are before the coarsest level arrives; the first one is watched below to
  // see the build begin.
  std::vector<std::string> before;
  ASSERT_TRUE(
      host.GetHost().GetStore().LookupChildren(before, Morvane::ResourceType_Series, seriesId));

  std::atomic<bool> built(false);
  Reply first;
  std::thread builder(
      [&]()
      {
        // The answer is stored before the flag is set, so a true flag means that the first request
        // is over. The answer itself is read after the join.
        first = host.Get("/wsi/pyramids/" + seriesId);
        built = true;
      });

  // The build has read the series once its first instance is described.
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
  std::string cached;
  // Polls once a millisecond. The limit of 60 seconds keeps the test from hanging if the instance
  // is never described.
  while (!host.GetHost().GetStore().LookupInstance(before[0])->LookupMetadata(cached, "4201") &&
         Clock::now() < limit)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::unique_ptr<httplib::Client> client = host.Connect();
  httplib::Result stored = client->Post("/instances", coarsest->bytes, "application/dicom");
  // Read before the join, after which it would be true in any case. A false flag here means that
  // the upload was acknowledged while the first request was still unanswered.
  const bool arrivedDuringBuild = !built;
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a
  // std::thread that was not joined ends the whole program.
  builder.join();
  ASSERT_TRUE(stored);
  ASSERT_EQ(200, stored->status);
  Json::Value pyramid;
  ASSERT_TRUE(RobustnessTests::IsJson(first, pyramid));
  if (!arrivedDuringBuild)
  {
    // With the build over first, the situation was not reached, and a pass or a failure would say
    // nothing about it.
    GTEST_SKIP() << "the build ended before the instance arrived";
  }

  ASSERT_TRUE(RobustnessTests::IsJson(host.Get("/wsi/pyramids/" + seriesId), pyramid));
  // The coarsest level must be counted by now. A kept pyramid built from the earlier instances
  // would be one level short.
  EXPECT_EQ(series.levels.size(), pyramid["Sizes"].size());
}
