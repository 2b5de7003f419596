/*
 * Pins down how a DICOM tag, a pair of 16-bit group and element numbers, is parsed, written,
 * ordered and classified. Most tests walk a table of inputs with their expected results, naming
 * the row through SCOPED_TRACE so that a failure can be located. Writing is checked both on its
 * own and by parsing the text back. The named constants are compared with their written form, and
 * a map built during static initialisation shows that they can be used before main() starts.
 */
#include "framework/core/DicomTag.h"

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace Morvane
{
namespace
{

TEST(DicomTag, ParseHexadecimalAcceptsBothForms)
{
  // Accepted texts hold four hexadecimal digits for the group and four for the element, joined
  // directly or by a comma or a dash. Letters may be in either case: "aBcD-EfAb" gives group
  // 0xabcd and element 0xefab.
  const struct
  {
    const char* text;
    uint16_t group;
    uint16_t element;
  } cases[] = {
      {"0010,0010", 0x0010, 0x0010}, {"00100010", 0x0010, 0x0010},  {"0010-0010", 0x0010, 0x0010},
      {"7FE0,0010", 0x7fe0, 0x0010}, {"7fe0,0010", 0x7fe0, 0x0010}, {"FFFEE000", 0xfffe, 0xe000},
      {"aBcD-EfAb", 0xabcd, 0xefab}, {"00000000", 0x0000, 0x0000},  {"ffff,ffff", 0xffff, 0xffff},
      {"12345678", 0x1234, 0x5678},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    // Neither number occurs in the table, so a half that the parser failed to write is noticed.
    DicomTag tag(0x1111, 0x2222);
    // Stops at the first refused text, as the numbers compared below would then be meaningless.
    ASSERT_TRUE(DicomTag::ParseHexadecimal(tag, c.text));
    EXPECT_EQ(c.group, tag.GetGroup());
    EXPECT_EQ(c.element, tag.GetElement());
  }
}

TEST(DicomTag, ParseHexadecimalRejectsOtherTexts)
{
  // Several rows have the right length and fail on their content only: "0x100010" has eight
  // characters, but x is no digit, and "0010 0010" has nine with a separator that is not allowed.
  // Surrounding spaces and the parentheses written by FormatStream() are refused too. The last row
  // is split in two literals because a hexadecimal escape takes in all the digits that follow it;
  // it tries a byte above 0x7f, which is negative where char is signed.
  const char* const cases[] = {
      "(0010,0010)",
      "0010,001",
      "0010 0010",
      "0010:0010",
      "0010,0010 ",
      "",
      " 0010,0010",
      "0x100010",
      "0010,00100",
      "001000100",
      "0010,001g",
      "g0100010",
      "0010_0010",
      "0010,,010",
      "0010.0010",
      "\xc1"
      "0100010",
  };

  for (const char* text : cases)
  {
    SCOPED_TRACE(text);
    // A recognisable value, to show that a refused text leaves the target as it was rather than
    // half-parsed or reset.
    DicomTag tag(0x1234, 0x5678);
    EXPECT_FALSE(DicomTag::ParseHexadecimal(tag, text));
    EXPECT_EQ(DicomTag(0x1234, 0x5678), tag);
  }

  DicomTag tag(0x1234, 0x5678);
  // A null text is answered with false, like any other text that is not a tag.
  EXPECT_FALSE(DicomTag::ParseHexadecimal(tag, nullptr));
  EXPECT_EQ(DicomTag(0x1234, 0x5678), tag);
}

TEST(DicomTag, Format)
{
  // The two written forms differ by the parentheses only, and both use lower-case digits padded to
  // four: group 0x0020 and element 0x000d give "0020,000d".
  const struct
  {
    DicomTag tag;
    const char* format;
    const char* stream;
  } cases[] = {
      {DicomTag(0x0000, 0x0110), "0000,0110", "(0000,0110)"},
      {DicomTag(0xfffa, 0xfffa), "fffa,fffa", "(fffa,fffa)"},
      {DicomTag(0x7fe0, 0x0010), "7fe0,0010", "(7fe0,0010)"},
      {DicomTag(0x0020, 0x000d), "0020,000d", "(0020,000d)"},
      {DicomTag(0x0001, 0x0000), "0001,0000", "(0001,0000)"},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(c.format, c.tag.Format());

    // Parsing the text back must return the same tag, which ties Format() to the form without
    // parentheses that the parser accepts.
    DicomTag parsed(0, 0);
    ASSERT_TRUE(DicomTag::ParseHexadecimal(parsed, c.tag.Format().c_str()));
    EXPECT_EQ(c.tag, parsed);

    // The stream writes decimal numbers again afterwards.
    std::ostringstream s;
    // FormatStream() returns the stream, so output can be chained. Had its hexadecimal mode stayed
    // on, the numbers would read "2a ff" instead of "42 255".
    c.tag.FormatStream(s) << 42 << " " << 255;
    EXPECT_EQ(std::string(c.stream) + "42 255", s.str());
  }

  // The tag is written the same whatever flags the caller set, and those flags stay in force
  // after it.
  const struct
  {
    const char* name;
    // Prepares the stream as a caller might before writing a tag.
    std::function<void(std::ostream&)> set;
    const char* after;  // 255 written after the tag
    char fill;          // the stream's fill character after the tag
  } flags[] = {
      {"hex upper case", [](std::ostream& o) { o << std::hex << std::uppercase; }, "FF", ' '},
      {"upper case", [](std::ostream& o) { o << std::uppercase; }, "255", ' '},
      {"show base", [](std::ostream& o) { o << std::hex << std::showbase; }, "0xff", ' '},
      {"upper case and base",
       [](std::ostream& o) { o << std::hex << std::showbase << std::uppercase; }, "0XFF", ' '},
      {"left, filled", [](std::ostream& o) { o << std::left << std::setfill('*'); }, "255", '*'},
  };
  for (const auto& f : flags)
  {
    SCOPED_TRACE(f.name);
    std::ostringstream s;
    f.set(s);
    // The tag must ignore the caller's settings: with left alignment and a star as fill, a group
    // of 0x20 would otherwise come out as "20**" instead of "0020", and with the base shown it
    // would start with "0x". The 255 that follows must obey them, giving "0xff" in the second
    // case.
    DicomTag(0x0020, 0x000d).FormatStream(s) << 255;
    EXPECT_EQ(std::string("(0020,000d)") + f.after, s.str());
    // The fill character is not one of the format flags, so restoring the flags alone would not
    // bring it back; it is compared separately.
    EXPECT_EQ(f.fill, s.fill());
  }
}

TEST(DicomTag, Order)
{
  // The group decides first and the element only between equal groups: (0008,ffff) comes before
  // (0010,0000) despite its larger element. The rows around 0x8000 would come out reversed if the
  // numbers were compared as signed 16-bit values, where 0x8000 is -32768.
  const struct
  {
    DicomTag a;
    DicomTag b;
    int expected;  // -1: a < b, 0: equal, 1: a > b
  } cases[] = {
      {DicomTag(0x0008, 0xffff), DicomTag(0x0010, 0x0000), -1},
      {DicomTag(0x0010, 0x0010), DicomTag(0x0010, 0x0010), 0},
      {DicomTag(0x0010, 0x0020), DicomTag(0x0010, 0x0010), 1},
      {DicomTag(0x7fff, 0x0000), DicomTag(0x8000, 0x0000), -1},  // Unsigned groups
      {DicomTag(0x0000, 0x8000), DicomTag(0x0000, 0x7fff), 1},   // Unsigned elements
      {DicomTag(0xffff, 0x0000), DicomTag(0x0000, 0xffff), 1},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.a.Format() + " " + c.b.Format());
    // All six operators are derived from the one expected sign, so they cannot contradict each
    // other: for -1, the operators <, <= and != must hold and the three others must not.
    EXPECT_EQ(c.expected < 0, c.a < c.b);
    EXPECT_EQ(c.expected <= 0, c.a <= c.b);
    EXPECT_EQ(c.expected > 0, c.a > c.b);
    EXPECT_EQ(c.expected >= 0, c.a >= c.b);
    EXPECT_EQ(c.expected == 0, c.a == c.b);
    EXPECT_EQ(c.expected != 0, c.a != c.b);
  }

  // Ordered containers visit tags by group, then element.
  std::map<DicomTag, int> tags = {{DicomTag(0x0010, 0x0020), 3},
                                  {DicomTag(0x0008, 0x0018), 1},
                                  {DicomTag(0x0010, 0x0010), 2},
                                  {DicomTag(0xfffe, 0xe000), 4}};
  // The map is filled out of order, and each value is the position its key should take, so a visit
  // in sorted order reads 1, 2, 3, 4.
  int expected = 1;
  for (const auto& tag : tags)
  {
    EXPECT_EQ(expected++, tag.second);
  }
}

TEST(DicomTag, IsPrivate)
{
  // A tag is private when its group is odd, whatever its element: 0x0029 and 0xffff are odd, while
  // 0x0028, 0x0000 and 0xfffe are even.
  EXPECT_TRUE(DicomTag(0x0029, 0x0010).IsPrivate());
  EXPECT_TRUE(DicomTag(0xffff, 0x0000).IsPrivate());
  EXPECT_FALSE(DicomTag(0x0028, 0x0010).IsPrivate());
  EXPECT_FALSE(DicomTag(0x0000, 0x0110).IsPrivate());
  EXPECT_FALSE(DicomTag(0xfffe, 0xe000).IsPrivate());
}

// Built during static initialisation: the named constants must already
// hold their values, whatever the order in which translation units start.
const std::map<DicomTag, std::string> staticTable_ = {
    {DICOM_TAG_PATIENT_NAME, "name"},
    {DICOM_TAG_PIXEL_DATA, "pixels"},
};

// Compiles only if the constant and both getters can be evaluated by the compiler. A constant of
// that kind needs no code at start-up, which is what lets the table above use it from another
// translation unit.
static_assert(DICOM_TAG_ROWS.GetGroup() == 0x0028 && DICOM_TAG_ROWS.GetElement() == 0x0010,
              "the named tags are compile-time constants");

TEST(DicomTag, NamedConstants)
{
  // Each constant is paired with its written form rather than with two numbers, so a row can be
  // compared by eye with the usual group,element notation. A new row also needs the count below to
  // be raised.
  const struct
  {
    DicomTag tag;
    const char* format;
  } cases[] = {
      {DICOM_TAG_ACCESSION_NUMBER, "0008,0050"},
      {DICOM_TAG_SOP_INSTANCE_UID, "0008,0018"},
      {DICOM_TAG_PATIENT_ID, "0010,0020"},
      {DICOM_TAG_SERIES_INSTANCE_UID, "0020,000e"},
      {DICOM_TAG_STUDY_INSTANCE_UID, "0020,000d"},
      {DICOM_TAG_PIXEL_DATA, "7fe0,0010"},
      {DICOM_TAG_TRANSFER_SYNTAX_UID, "0002,0010"},
      {DICOM_TAG_IMAGE_INDEX, "0054,1330"},
      {DICOM_TAG_INSTANCE_NUMBER, "0020,0013"},
      {DICOM_TAG_NUMBER_OF_SLICES, "0054,0081"},
      {DICOM_TAG_NUMBER_OF_TIME_SLICES, "0054,0101"},
      {DICOM_TAG_NUMBER_OF_FRAMES, "0028,0008"},
      {DICOM_TAG_CARDIAC_NUMBER_OF_IMAGES, "0018,1090"},
      {DICOM_TAG_IMAGES_IN_ACQUISITION, "0020,1002"},
      {DICOM_TAG_PATIENT_NAME, "0010,0010"},
      {DICOM_TAG_ENCAPSULATED_DOCUMENT, "0042,0011"},
      {DICOM_TAG_STUDY_DESCRIPTION, "0008,1030"},
      {DICOM_TAG_SERIES_DESCRIPTION, "0008,103e"},
      {DICOM_TAG_MODALITY, "0008,0060"},
      {DICOM_TAG_SOP_CLASS_UID, "0008,0016"},
      {DICOM_TAG_MEDIA_STORAGE_SOP_CLASS_UID, "0002,0002"},
      {DICOM_TAG_MEDIA_STORAGE_SOP_INSTANCE_UID, "0002,0003"},
      {DICOM_TAG_DEIDENTIFICATION_METHOD, "0012,0063"},
      {DICOM_TAG_NUMBER_OF_TEMPORAL_POSITIONS, "0020,0105"},
      {DICOM_TAG_TEMPORAL_POSITION_IDENTIFIER, "0020,0100"},
      {DICOM_TAG_MESSAGE_ID, "0000,0110"},
      {DICOM_TAG_SPECIFIC_CHARACTER_SET, "0008,0005"},
      {DICOM_TAG_QUERY_RETRIEVE_LEVEL, "0008,0052"},
      {DICOM_TAG_MODALITIES_IN_STUDY, "0008,0061"},
      {DICOM_TAG_RETRIEVE_AE_TITLE, "0008,0054"},
      {DICOM_TAG_INSTANCE_AVAILABILITY, "0008,0056"},
      {DICOM_TAG_COLUMNS, "0028,0011"},
      {DICOM_TAG_ROWS, "0028,0010"},
      {DICOM_TAG_SAMPLES_PER_PIXEL, "0028,0002"},
      {DICOM_TAG_BITS_ALLOCATED, "0028,0100"},
      {DICOM_TAG_BITS_STORED, "0028,0101"},
      {DICOM_TAG_HIGH_BIT, "0028,0102"},
      {DICOM_TAG_PIXEL_REPRESENTATION, "0028,0103"},
      {DICOM_TAG_PLANAR_CONFIGURATION, "0028,0006"},
      {DICOM_TAG_PHOTOMETRIC_INTERPRETATION, "0028,0004"},
      {DICOM_TAG_IMAGE_ORIENTATION_PATIENT, "0020,0037"},
      {DICOM_TAG_IMAGE_POSITION_PATIENT, "0020,0032"},
      {DICOM_TAG_LARGEST_IMAGE_PIXEL_VALUE, "0028,0107"},
      {DICOM_TAG_SMALLEST_IMAGE_PIXEL_VALUE, "0028,0106"},
      {DICOM_TAG_ACQUISITION_DATE, "0008,0022"},
      {DICOM_TAG_ACQUISITION_TIME, "0008,0032"},
      {DICOM_TAG_CONTENT_DATE, "0008,0023"},
      {DICOM_TAG_CONTENT_TIME, "0008,0033"},
      {DICOM_TAG_INSTANCE_CREATION_DATE, "0008,0012"},
      {DICOM_TAG_INSTANCE_CREATION_TIME, "0008,0013"},
      {DICOM_TAG_PATIENT_BIRTH_DATE, "0010,0030"},
      {DICOM_TAG_PATIENT_BIRTH_TIME, "0010,0032"},
      {DICOM_TAG_SERIES_DATE, "0008,0021"},
      {DICOM_TAG_SERIES_TIME, "0008,0031"},
      {DICOM_TAG_STUDY_DATE, "0008,0020"},
      {DICOM_TAG_STUDY_TIME, "0008,0030"},
      {DICOM_TAG_TIMEZONE_OFFSET_FROM_UTC, "0008,0201"},
      {DICOM_TAG_SERIES_TYPE, "0054,1000"},
      {DICOM_TAG_REQUESTED_PROCEDURE_DESCRIPTION, "0032,1060"},
      {DICOM_TAG_INSTITUTION_NAME, "0008,0080"},
      {DICOM_TAG_REQUESTING_PHYSICIAN, "0032,1032"},
      {DICOM_TAG_REFERRING_PHYSICIAN_NAME, "0008,0090"},
      {DICOM_TAG_OPERATOR_NAME, "0008,1070"},
      {DICOM_TAG_PERFORMED_PROCEDURE_STEP_DESCRIPTION, "0040,0254"},
      {DICOM_TAG_IMAGE_COMMENTS, "0020,4000"},
      {DICOM_TAG_ACQUISITION_DEVICE_PROCESSING_DESCRIPTION, "0018,1400"},
      {DICOM_TAG_ACQUISITION_DEVICE_PROCESSING_CODE, "0018,1401"},
      {DICOM_TAG_CASSETTE_ORIENTATION, "0018,1402"},
      {DICOM_TAG_CASSETTE_SIZE, "0018,1403"},
      {DICOM_TAG_CONTRAST_BOLUS_AGENT, "0018,0010"},
      {DICOM_TAG_STUDY_ID, "0020,0010"},
      {DICOM_TAG_SERIES_NUMBER, "0020,0011"},
      {DICOM_TAG_PATIENT_SEX, "0010,0040"},
      {DICOM_TAG_LATERALITY, "0020,0060"},
      {DICOM_TAG_BODY_PART_EXAMINED, "0018,0015"},
      {DICOM_TAG_SEQUENCE_NAME, "0018,0024"},
      {DICOM_TAG_PROTOCOL_NAME, "0018,1030"},
      {DICOM_TAG_VIEW_POSITION, "0018,5101"},
      {DICOM_TAG_MANUFACTURER, "0008,0070"},
      {DICOM_TAG_STATION_NAME, "0008,1010"},
      {DICOM_TAG_PATIENT_ORIENTATION, "0020,0020"},
      {DICOM_TAG_PATIENT_COMMENTS, "0010,4000"},
      {DICOM_TAG_PATIENT_SPECIES_DESCRIPTION, "0010,2201"},
      {DICOM_TAG_STUDY_COMMENTS, "0032,4000"},
      {DICOM_TAG_OTHER_PATIENT_IDS, "0010,1000"},
      {DICOM_TAG_PER_FRAME_FUNCTIONAL_GROUP_SEQUENCE, "5200,9230"},
      {DICOM_TAG_PIXEL_VALUE_TRANSFORMATION_SEQUENCE, "0028,9145"},
      {DICOM_TAG_FRAME_VOI_LUT_SEQUENCE, "0028,9132"},
      {DICOM_TAG_ACQUISITION_NUMBER, "0020,0012"},
      {DICOM_TAG_FRAME_INCREMENT_POINTER, "0028,0009"},
      {DICOM_TAG_GRID_FRAME_OFFSET_VECTOR, "3004,000c"},
      {DICOM_TAG_PIXEL_SPACING, "0028,0030"},
      {DICOM_TAG_RESCALE_INTERCEPT, "0028,1052"},
      {DICOM_TAG_RESCALE_SLOPE, "0028,1053"},
      {DICOM_TAG_SLICE_THICKNESS, "0018,0050"},
      {DICOM_TAG_WINDOW_CENTER, "0028,1050"},
      {DICOM_TAG_WINDOW_WIDTH, "0028,1051"},
      {DICOM_TAG_DOSE_GRID_SCALING, "3004,000e"},
      {DICOM_TAG_RED_PALETTE_COLOR_LOOKUP_TABLE_DATA, "0028,1201"},
      {DICOM_TAG_GREEN_PALETTE_COLOR_LOOKUP_TABLE_DATA, "0028,1202"},
      {DICOM_TAG_BLUE_PALETTE_COLOR_LOOKUP_TABLE_DATA, "0028,1203"},
      {DICOM_TAG_RED_PALETTE_COLOR_LOOKUP_TABLE_DESCRIPTOR, "0028,1101"},
      {DICOM_TAG_GREEN_PALETTE_COLOR_LOOKUP_TABLE_DESCRIPTOR, "0028,1102"},
      {DICOM_TAG_BLUE_PALETTE_COLOR_LOOKUP_TABLE_DESCRIPTOR, "0028,1103"},
      {DICOM_TAG_CONTOUR_DATA, "3006,0050"},
      {DICOM_TAG_CINE_RATE, "0018,0040"},
      {DICOM_TAG_NUMBER_OF_PATIENT_RELATED_STUDIES, "0020,1200"},
      {DICOM_TAG_NUMBER_OF_PATIENT_RELATED_SERIES, "0020,1202"},
      {DICOM_TAG_NUMBER_OF_PATIENT_RELATED_INSTANCES, "0020,1204"},
      {DICOM_TAG_NUMBER_OF_STUDY_RELATED_SERIES, "0020,1206"},
      {DICOM_TAG_NUMBER_OF_STUDY_RELATED_INSTANCES, "0020,1208"},
      {DICOM_TAG_NUMBER_OF_SERIES_RELATED_INSTANCES, "0020,1209"},
      {DICOM_TAG_SOP_CLASSES_IN_STUDY, "0008,0062"},
      {DICOM_TAG_REFERENCED_IMAGE_SEQUENCE, "0008,1140"},
      {DICOM_TAG_REFERENCED_SOP_INSTANCE_UID, "0008,1155"},
      {DICOM_TAG_SOURCE_IMAGE_SEQUENCE, "0008,2112"},
      {DICOM_TAG_FRAME_OF_REFERENCE_UID, "0020,0052"},
      {DICOM_TAG_REFERENCED_FRAME_OF_REFERENCE_UID, "3006,0024"},
      {DICOM_TAG_RELATED_FRAME_OF_REFERENCE_UID, "3006,00c2"},
      {DICOM_TAG_CURRENT_REQUESTED_PROCEDURE_EVIDENCE_SEQUENCE, "0040,a375"},
      {DICOM_TAG_REFERENCED_SERIES_SEQUENCE, "0008,1115"},
      {DICOM_TAG_REFERENCED_FRAME_OF_REFERENCE_SEQUENCE, "3006,0010"},
      {DICOM_TAG_RT_REFERENCED_STUDY_SEQUENCE, "3006,0012"},
      {DICOM_TAG_RT_REFERENCED_SERIES_SEQUENCE, "3006,0014"},
      {DICOM_TAG_DIRECTORY_RECORD_TYPE, "0004,1430"},
      {DICOM_TAG_OFFSET_OF_THE_NEXT_DIRECTORY_RECORD, "0004,1400"},
      {DICOM_TAG_OFFSET_OF_REFERENCED_LOWER_LEVEL_DIRECTORY_ENTITY, "0004,1420"},
      {DICOM_TAG_REFERENCED_SOP_INSTANCE_UID_IN_FILE, "0004,1511"},
      {DICOM_TAG_REFERENCED_FILE_ID, "0004,1500"},
      {DICOM_TAG_RETRIEVE_URL, "0008,1190"},
  };

  // Fixes the number of rows, so that one lost in an edit is noticed instead of silently going
  // untested.
  ASSERT_EQ(130u, sizeof(cases) / sizeof(cases[0]));
  std::set<DicomTag> distinct;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(c.format, c.tag.Format());
    // The second member of the result is false when the tag is already in the set, so two
    // constants that share one value fail here even if each matches its own row.
    EXPECT_TRUE(distinct.insert(c.tag).second);
  }

  // Had the constants still been zero when the table was built, both keys would have been
  // (0000,0000) and the map would hold a single entry. Stopping here also keeps the lookups below
  // from running on such a table.
  ASSERT_EQ(2u, staticTable_.size());
  // Looked up by number rather than by constant, so the key stored at start-up is compared with a
  // value computed independently of it. at() throws if the key is missing, which also fails the
  // test.
  EXPECT_EQ("name", staticTable_.at(DicomTag(0x0010, 0x0010)));
  EXPECT_EQ("pixels", staticTable_.at(DicomTag(0x7fe0, 0x0010)));
}

}  // namespace
}  // namespace Morvane
