#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "framework/core/TemporaryFile.h"
#include "framework/images/PamReader.h"
#include "tests/common/TestSupport.h"

using namespace Morvane;

using MorvaneTests::RunCommand;

namespace
{
const unsigned int width_ = 65536;
const unsigned int height_ = 65537;  // 4 GiB and one row of raster

// Marked pixels of the raster, the others 0: the ends of the first row, the
// last pixel, and pixels on both sides of the raster offset 2^32.
const struct
{
  unsigned int x;
  unsigned int y;
  uint8_t value;
} marks_[] = {{0, 0, 1}, {65535, 0, 2}, {7, 65535, 5}, {12345, 65536, 3}, {65535, 65536, 4}};

// Writes the PAM file with its raster as a hole but for the marks, so that
// it takes almost no disk.
void WriteSparsePam(const std::string& path)
{
  const std::string header = "P7\nWIDTH " + std::to_string(width_) + "\nHEIGHT " +
                             std::to_string(height_) +
                             "\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_LE(0, fd);
  ASSERT_EQ(static_cast<ssize_t>(header.size()), pwrite(fd, header.data(), header.size(), 0));
  for (const auto& mark : marks_)
  {
    const off_t offset = header.size() + static_cast<off_t>(mark.y) * width_ + mark.x;
    ASSERT_EQ(1, pwrite(fd, &mark.value, 1, offset));
  }
  ASSERT_EQ(0, ftruncate(fd, header.size() + static_cast<off_t>(width_) * height_));
  ASSERT_EQ(0, close(fd));
}
}  // namespace

TEST(PamReader, ReadsFilesOf4GiBOrMore)
{
  TemporaryFile file;
  WriteSparsePam(file.GetPath());

  // Netpbm finds the rows and the mark past 2^32 where the reader must.
  const std::string path = "'" + file.GetPath() + "'";
  const std::string sum = " | pamsumm -sum -brief";
  ASSERT_EQ(file.GetPath() + ": PAM RAW 65536 65537 1 255 GRAYSCALE\n",
            RunCommand("pamfile -machine " + path));
  ASSERT_EQ("3\n", RunCommand("pamcut -top 0 -height 1 " + path + sum));
  ASSERT_EQ("12\n", RunCommand("pamcut -top 65535 -height 2 " + path + sum));
  ASSERT_EQ("3\n", RunCommand("pamcut -left 12345 -top 65536 -width 1 -height 1 " + path + sum));

  PamReader reader(false);
  reader.ReadFromFile(file.GetPath());
  EXPECT_EQ(PixelFormat_Grayscale8, reader.GetFormat());
  EXPECT_EQ(width_, reader.GetWidth());
  EXPECT_EQ(height_, reader.GetHeight());
  EXPECT_EQ(width_, reader.GetPitch());

  for (const auto& mark : marks_)
  {
    EXPECT_EQ(mark.value, static_cast<const uint8_t*>(reader.GetConstRow(mark.y))[mark.x])
        << mark.x << "," << mark.y;
  }

  // The view ends exactly at the end of the content.
  const uint8_t* end = static_cast<const uint8_t*>(reader.GetConstRow(height_ - 1)) + width_;
  EXPECT_EQ(
      reinterpret_cast<const uint8_t*>(reader.GetContent().data()) + reader.GetContent().size(),
      end);
}
