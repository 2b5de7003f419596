// bench_make_series FOLDER COUNT: writes COUNT small whole-slide series (1024 x 1024 pixels, three
// levels of 256 x 256 tiles) into subfolders of FOLDER, for the memory check. Every series has
// UIDs of its own; two in three store JPEG tiles (passed through), one in three JPEG 2000 tiles
// (transcoded).

#include "tests/fixtures/SlideFixtures.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
  const int count = (argc == 3 ? atoi(argv[2]) : 0);
  if (count <= 0)
  {
    std::cerr << "usage: bench_make_series FOLDER COUNT\n";
    return 2;
  }

  try
  {
    for (int i = 0; i < count; i++)
    {
      MorvaneFixtures::SeriesDescription description;
      description.name = "bench-series-" + std::to_string(i);
      if (i % 3 == 2)
      {
        description.compression = MorvaneFixtures::Compression::Jpeg2000;
        description.photometric = MorvaneFixtures::Photometric::Rgb;
      }
      description.width = 1024;
      description.height = 1024;
      description.tileWidth = 256;
      description.tileHeight = 256;
      description.levelCount = 3;
      description.keepPixels = false;
      MorvaneFixtures::WriteSeries(description, std::string(argv[1]) + "/" + description.name);
    }
  }
  catch (std::exception& e)
  {
    std::cerr << "bench_make_series: " << e.what() << "\n";
    return 1;
  }
  std::cout << count << " series written into " << argv[1] << "\n";
  return 0;
}
