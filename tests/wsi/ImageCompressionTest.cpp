/*
 * Pins the numeric values of the compression enumeration and their texts, so that renumbering or
 * reordering them is noticed.
 */
#include "wsi/ImageCompression.h"

#include "tests/wsi/FakeMorvaneConnection.h"

#include <gtest/gtest.h>

TEST(ImageCompression, TextsOfThePersistedNumbers)
{
  const char* texts[] = {"Unknown", "Raw image", "DICOM", "PNG", "JPEG", "JPEG2000", "TIFF"};
  for (int value = 1; value <= 7; value++)
  {
    EXPECT_STREQ(texts[value - 1],
                 MorvaneWSI::EnumerationToString(static_cast<MorvaneWSI::ImageCompression>(value)));
  }

  EXPECT_EQ(2, MorvaneWSI::ImageCompression_None);
  EXPECT_EQ(5, MorvaneWSI::ImageCompression_Jpeg);
  EXPECT_EQ(6, MorvaneWSI::ImageCompression_Jpeg2000);

  // 0 and 8 are the direct neighbours of the valid range 1 to 7; they must throw, not return some
  // default text.
  for (int value : {0, 8, -1})
  {
    EXPECT_EQ(
        Morvane::ErrorCode_ParameterOutOfRange,
        WsiTests::CatchCode(
            [&] {
              MorvaneWSI::EnumerationToString(static_cast<MorvaneWSI::ImageCompression>(value));
            }));
  }
}
