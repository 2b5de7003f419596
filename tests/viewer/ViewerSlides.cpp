/*
 * Builds the named test slides on first request and keeps them for the life of the process.
 * GetSlide looks a name up in a mutex-guarded map and, on a miss, runs Generate, which picks a
 * standard description, an adjusted single series, or several one-level parts joined under one
 * series UID. A part's position in such a list becomes its number, which ends up inside its
 * instance UIDs.
 */
#include "tests/viewer/ViewerSlides.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace ViewerTests
{
namespace
{
const char* const STUDY_UID_ = "2.25.4242000001";

// One single-level part of a joined series: its level 0 is the level of the joined pyramid.
MorvaneFixtures::SeriesDescription MakePart(const std::string& name, const std::string& seriesUid,
                                            unsigned width, unsigned height, unsigned tileSize)
{
  MorvaneFixtures::SeriesDescription d;
  d.name = name;
  d.studyInstanceUid = STUDY_UID_;
  d.seriesInstanceUid = seriesUid;
  d.seriesDescription = seriesUid;
  d.width = width;
  d.height = height;
  d.tileWidth = tileSize;
  d.tileHeight = tileSize;
  d.levelCount = 1;
  return d;
}

// The generator derives instance UIDs from the series UID, so the parts of one series would
// share them: the last digit of each part's instance UIDs is set to the part's number, in place,
// so that nothing else in the file moves.
void MakeInstanceUidsUnique(MorvaneFixtures::GeneratedSeries& part, size_t number)
{
  for (MorvaneFixtures::InstanceRecord& instance : part.instances)
  {
    std::string uid = instance.sopInstanceUid;
    // Only one digit is replaced, so number has to stay between 0 and 9: for part 2, a UID ending
    // in 1 then ends in 2.
    uid.back() = static_cast<char>('0' + number);
    // The search goes on behind the text just written. When the new digit equals the old one,
    // searching again from the same place would find the same match forever.
    for (size_t at = instance.bytes.find(instance.sopInstanceUid); at != std::string::npos;
         at = instance.bytes.find(instance.sopInstanceUid, at + uid.size()))
    {
      instance.bytes.replace(at, uid.size(), uid);
    }
    instance.sopInstanceUid = uid;
  }
}

Slide MakeJoined(const std::string& name, const std::string& seriesUid,
                 const std::vector<std::vector<unsigned>>& levels)
{
  // The eleventh part would be number 10, and '0' + 10 is the character ':', which is not a digit
  // and cannot stand in a UID.
  if (levels.size() > 10)
  {
    throw std::invalid_argument("at most ten parts");
  }
  Slide slide;
  for (size_t i = 0; i < levels.size(); i++)
  {
    // An entry is read as width, height and tile size without a bounds check, so it needs all
    // three: {192, 96, 64} gives 3 columns and 2 rows of tiles.
    slide.parts.push_back(MorvaneFixtures::MakeSeries(MakePart(
        name + "-" + std::to_string(i), seriesUid, levels[i][0], levels[i][1], levels[i][2])));
    MakeInstanceUidsUnique(slide.parts.back(), i);
  }
  return slide;
}

Slide MakeOne(const MorvaneFixtures::SeriesDescription& description)
{
  Slide slide;
  slide.parts.push_back(MorvaneFixtures::MakeSeries(description));
  return slide;
}

MorvaneFixtures::SeriesDescription MakeOwnSeries(const std::string& name)
{
  MorvaneFixtures::SeriesDescription d;
  d.name = name;
  d.studyInstanceUid = STUDY_UID_;
  return d;
}

Slide Generate(const std::string& name)
{
  // Standard names are looked up first, so a standard series would win over a name handled below.
  const std::vector<std::string> standard = MorvaneFixtures::GetStandardSeriesNames();
  if (std::find(standard.begin(), standard.end(), name) != standard.end())
  {
    return MakeOne(MorvaneFixtures::GetStandardDescription(name));
  }

  if (name == "levels-1-2-3-4-x")
  {
    return MakeJoined(name, "2.25.4242000002",
                      {{384, 192, 64}, {192, 96, 64}, {128, 64, 64}, {96, 48, 64}, {80, 40, 64}});
  }
  if (name == "levels-1-4-16")
  {
    return MakeJoined(name, "2.25.4242000003", {{512, 256, 64}, {128, 64, 64}, {32, 16, 64}});
  }
  if (name == "varying-tiles")
  {
    return MakeJoined(name, "2.25.4242000004", {{256, 128, 64}, {128, 64, 128}});
  }
  if (name == "four-levels")
  {
    MorvaneFixtures::SeriesDescription d = MakeOwnSeries(name);
    // The width goes 300, 150, 75 and then 38, as 37.5 is rounded up; 300 / 38 is not whole.
    d.levelCount = 4;
    return MakeOne(d);
  }
  if (name == "jpeg-grey")
  {
    MorvaneFixtures::SeriesDescription d = MakeOwnSeries(name);
    d.photometric = MorvaneFixtures::Photometric::Monochrome2;
    d.tiling = MorvaneFixtures::Tiling::Sparse;
    d.missingTiles = [](unsigned level, unsigned column, unsigned row)
    { return level == 2 && column == 1 && row == 0; };
    return MakeOne(d);
  }
  if (name == "sparse-coarsest")
  {
    MorvaneFixtures::SeriesDescription d = MakeOwnSeries(name);
    d.tiling = MorvaneFixtures::Tiling::Sparse;
    d.missingTiles = [](unsigned level, unsigned column, unsigned row)
    { return level == 2 && column == 1 && row == 0; };
    return MakeOne(d);
  }
  if (name == "change-base")
  {
    MorvaneFixtures::SeriesDescription d = MakeOwnSeries(name);
    // "change-extra" repeats this series UID, which is what puts both into the same series of the
    // host. Change them together.
    d.seriesInstanceUid = "2.25.4242000005";
    d.levelCount = 2;
    return MakeOne(d);
  }
  if (name == "change-extra")
  {
    // A quarter of 300 x 200, so it continues the two halving levels of "change-base".
    return MakeJoined(name, "2.25.4242000005", {{75, 50, 64}});
  }
  if (name == "plain-no-study")
  {
    MorvaneFixtures::SeriesDescription d = MorvaneFixtures::GetStandardDescription("not-wsi");
    d.name = name;
    d.studyInstanceUid = "2.25.4242000006";
    d.seriesInstanceUid.clear();
    d.seriesDescription = "Plain";
    d.studyDate.clear();
    d.studyDescription.clear();
    d.plainInstances = {{MorvaneFixtures::Photometric::Monochrome2, 1}};
    return MakeOne(d);
  }
  throw std::invalid_argument("no test slide named " + name);
}
}  // namespace

const Slide& GetSlide(const std::string& name)
{
  static std::mutex mutex;
  // Entries are not replaced or removed, so a returned reference stays valid after the lock is
  // released.
  static std::map<std::string, std::unique_ptr<Slide>> slides;

  // Held during generation too, so two threads asking for one name build it once. Generate must
  // not call GetSlide, as this mutex is not recursive.
  std::lock_guard<std::mutex> lock(mutex);
  // A new name gets a null entry here. If Generate throws, the null stays and the next call tries
  // again.
  std::unique_ptr<Slide>& slide = slides[name];
  if (!slide)
  {
    slide.reset(new Slide(Generate(name)));
  }
  return *slide;
}
}  // namespace ViewerTests
