#pragma once

// The fixture series that the plugin's tests store into the host, generated once per process.

#include <string>
#include <vector>

#include "tests/fixtures/SlideFixtures.h"

namespace ViewerTests
{
// One series of the host. Most are one generated series; a few join several generated series
// under one series UID, so that their level sizes are free (the generator only halves).
struct Slide
{
  std::vector<MorvaneFixtures::GeneratedSeries> parts;

  const MorvaneFixtures::GeneratedSeries& GetMain() const { return parts.front(); }
};

// The slide of that name, generated on first use. Names: every standard series of the fixture
// generator, and
//   "levels-1-2-3-4-x"  level widths 384, 192, 128, 96 and 80 (factors 1, 2, 3, 4 and a level
//                       that does not divide the image), 64 x 64 JPEG tiles
//   "levels-1-4-16"     level widths 512, 128 and 32, 64 x 64 JPEG tiles
//   "varying-tiles"     level 0 in 64 x 64 tiles, level 1 in 128 x 128 tiles
//   "four-levels"       300 x 200 in four halving levels: the last, 38 wide, divides nothing
//   "jpeg-grey"         as "sparse-coarsest", in grey
//   "sparse-coarsest"   300 x 200, three levels, the coarsest lacking its tile (1, 0)
//   "change-base"       300 x 200, two levels; "change-extra" is a third level of the same
//                       series, stored later by the tests of the change callback
//   "plain-no-study"    a series that is not whole-slide, without study date or description
// Throws std::invalid_argument for another name.
const Slide& GetSlide(const std::string& name);
}  // namespace ViewerTests
