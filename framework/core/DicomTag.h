/*
 * Defines the tag value type and a vocabulary of named constants built from it. A tag is just two
 * 16-bit numbers, and all comparisons derive from those numbers alone, so a named constant and a
 * tag parsed from text are interchangeable as keys. Text enters through ParseHexadecimal() and
 * leaves through Format() or FormatStream(); only the form with a comma and no parentheses
 * survives a round trip. Nothing changes a tag in place except assignment, so values can be shared
 * freely between containers.
 */
#pragma once

#include "framework/core/Enumerations.h"

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

namespace Morvane
{

// A DICOM attribute tag: a group and an element number. A plain value,
// ordered by group then element (both unsigned), so that ordered containers
// keyed by tags visit them in the order of a dataset.
class DicomTag
{
 public:
  // There is no default constructor, so a caller of ParseHexadecimal() must give its tag some
  // initial value, and a map with tags as values cannot create them through operator[].
  constexpr DicomTag(uint16_t group, uint16_t element) : group_(group), element_(element) {}

  constexpr uint16_t GetGroup() const { return group_; }

  constexpr uint16_t GetElement() const { return element_; }

  // Private tags have an odd group number.
  constexpr bool IsPrivate() const { return (group_ % 2) == 1; }

  constexpr bool operator<(const DicomTag& other) const
  {
    // The element only decides within one group: (0008,1030) comes before (0010,0010) although its
    // element is larger. Being a strict order, it makes std::set treat two tags as duplicates
    // exactly when both numbers match.
    return group_ < other.group_ || (group_ == other.group_ && element_ < other.element_);
  }

  constexpr bool operator<=(const DicomTag& other) const
  {
    // Differs from operator< only in accepting an equal element, so that a tag is not greater than
    // itself.
    return group_ < other.group_ || (group_ == other.group_ && element_ <= other.element_);
  }

  // Negating the opposite comparison is valid because the order is total: of two different tags,
  // one is always the smaller.
  constexpr bool operator>(const DicomTag& other) const { return !(*this <= other); }

  constexpr bool operator>=(const DicomTag& other) const { return !(*this < other); }

  constexpr bool operator==(const DicomTag& other) const
  {
    // Agrees with operator<: two tags are equal exactly when neither is less than the other.
    return group_ == other.group_ && element_ == other.element_;
  }

  constexpr bool operator!=(const DicomTag& other) const { return !(*this == other); }

  // "gggg,eeee" in lower-case hexadecimal (nine characters).
  std::string Format() const;

  // Writes "(gggg,eeee)" in lower-case hexadecimal; the stream's format
  // flags are restored afterwards.
  std::ostream& FormatStream(std::ostream& o) const;

  // Reads "ggggeeee" or "gggg,eeee" / "gggg-eeee" (hexadecimal digits of
  // either case, nothing else). On success overwrites tag and returns true;
  // otherwise leaves tag unchanged and returns false.
  static bool ParseHexadecimal(DicomTag& tag, const char* value);

  // Inserts into target the attributes of the Patient, General Study,
  // General Series or SOP Common module; target is not cleared first. A
  // module outside the enumeration throws ParameterOutOfRange and leaves
  // target unchanged.
  static void AddTagsForModule(std::set<DicomTag>& target, DicomModule module);

 private:
  // Not const, so that tags can be assigned, as ParseHexadecimal() does on success.
  uint16_t group_;
  uint16_t element_;
};

// The named tags. Compile-time constants, so that static tables of other
// translation units may be built from them whatever the order of
// initialisation.
inline constexpr DicomTag DICOM_TAG_ACCESSION_NUMBER(0x0008, 0x0050);
// Identifies the instance itself; the series and study identifiers below name the levels above it.
inline constexpr DicomTag DICOM_TAG_SOP_INSTANCE_UID(0x0008, 0x0018);
inline constexpr DicomTag DICOM_TAG_PATIENT_ID(0x0010, 0x0020);
inline constexpr DicomTag DICOM_TAG_SERIES_INSTANCE_UID(0x0020, 0x000e);
// Sorts just before the series identifier, 000d against 000e.
inline constexpr DicomTag DICOM_TAG_STUDY_INSTANCE_UID(0x0020, 0x000d);
// Has the highest group of the constants here, so an ordered container visits it after all the
// others.
inline constexpr DicomTag DICOM_TAG_PIXEL_DATA(0x7fe0, 0x0010);
// Group 0002 belongs to the file header, not to the dataset proper. Its value tells how the
// dataset that follows is encoded.
inline constexpr DicomTag DICOM_TAG_TRANSFER_SYNTAX_UID(0x0002, 0x0010);
inline constexpr DicomTag DICOM_TAG_IMAGE_INDEX(0x0054, 0x1330);
inline constexpr DicomTag DICOM_TAG_INSTANCE_NUMBER(0x0020, 0x0013);
inline constexpr DicomTag DICOM_TAG_NUMBER_OF_SLICES(0x0054, 0x0081);
inline constexpr DicomTag DICOM_TAG_NUMBER_OF_TIME_SLICES(0x0054, 0x0101);
// The value is stored as decimal text, unlike the binary numbers of Rows and Columns.
inline constexpr DicomTag DICOM_TAG_NUMBER_OF_FRAMES(0x0028, 0x0008);
inline constexpr DicomTag DICOM_TAG_CARDIAC_NUMBER_OF_IMAGES(0x0018, 0x1090);
inline constexpr DicomTag DICOM_TAG_IMAGES_IN_ACQUISITION(0x0020, 0x1002);
inline constexpr DicomTag DICOM_TAG_PATIENT_NAME(0x0010, 0x0010);
inline constexpr DicomTag DICOM_TAG_ENCAPSULATED_DOCUMENT(0x0042, 0x0011);
inline constexpr DicomTag DICOM_TAG_STUDY_DESCRIPTION(0x0008, 0x1030);
inline constexpr DicomTag DICOM_TAG_SERIES_DESCRIPTION(0x0008, 0x103e);
inline constexpr DicomTag DICOM_TAG_MODALITY(0x0008, 0x0060);
inline constexpr DicomTag DICOM_TAG_SOP_CLASS_UID(0x0008, 0x0016);
// The header's copies of the SOP class and instance identifiers. They are separate attributes from
// those of group 0008, so a lookup of one does not find the other.
inline constexpr DicomTag DICOM_TAG_MEDIA_STORAGE_SOP_CLASS_UID(0x0002, 0x0002);
inline constexpr DicomTag DICOM_TAG_MEDIA_STORAGE_SOP_INSTANCE_UID(0x0002, 0x0003);
inline constexpr DicomTag DICOM_TAG_DEIDENTIFICATION_METHOD(0x0012, 0x0063);
inline constexpr DicomTag DICOM_TAG_NUMBER_OF_TEMPORAL_POSITIONS(0x0020, 0x0105);
inline constexpr DicomTag DICOM_TAG_TEMPORAL_POSITION_IDENTIFIER(0x0020, 0x0100);
// Group 0000 holds the command elements of network messages, which are not part of a stored
// dataset.
inline constexpr DicomTag DICOM_TAG_MESSAGE_ID(0x0000, 0x0110);
// Tells how the text values of the dataset are encoded, so it has to be known before names or
// descriptions are converted.
inline constexpr DicomTag DICOM_TAG_SPECIFIC_CHARACTER_SET(0x0008, 0x0005);
// Used in queries to select the level, such as STUDY or SERIES; it describes the request and not
// an image.
inline constexpr DicomTag DICOM_TAG_QUERY_RETRIEVE_LEVEL(0x0008, 0x0052);
inline constexpr DicomTag DICOM_TAG_MODALITIES_IN_STUDY(0x0008, 0x0061);
inline constexpr DicomTag DICOM_TAG_RETRIEVE_AE_TITLE(0x0008, 0x0054);
inline constexpr DicomTag DICOM_TAG_INSTANCE_AVAILABILITY(0x0008, 0x0056);
// Columns is the width and Rows the height. Rows has the smaller element number, so height comes
// before width in tag order.
inline constexpr DicomTag DICOM_TAG_COLUMNS(0x0028, 0x0011);
inline constexpr DicomTag DICOM_TAG_ROWS(0x0028, 0x0010);
inline constexpr DicomTag DICOM_TAG_SAMPLES_PER_PIXEL(0x0028, 0x0002);
// The three bit attributes work together: 12-bit samples in 16-bit words have 16 allocated, 12
// stored and 11 as the high bit.
inline constexpr DicomTag DICOM_TAG_BITS_ALLOCATED(0x0028, 0x0100);
inline constexpr DicomTag DICOM_TAG_BITS_STORED(0x0028, 0x0101);
inline constexpr DicomTag DICOM_TAG_HIGH_BIT(0x0028, 0x0102);
// 0 means unsigned samples and 1 two's complement, so the same bits read as different values
// depending on it.
inline constexpr DicomTag DICOM_TAG_PIXEL_REPRESENTATION(0x0028, 0x0103);
// Matters only with more than one sample per pixel: 0 interleaves the channels, 1 stores them
// plane by plane.
inline constexpr DicomTag DICOM_TAG_PLANAR_CONFIGURATION(0x0028, 0x0006);
inline constexpr DicomTag DICOM_TAG_PHOTOMETRIC_INTERPRETATION(0x0028, 0x0004);
// Six direction cosines, first along a row and then along a column. Together with the position of
// the first pixel below, they place a slice in space.
inline constexpr DicomTag DICOM_TAG_IMAGE_ORIENTATION_PATIENT(0x0020, 0x0037);
inline constexpr DicomTag DICOM_TAG_IMAGE_POSITION_PATIENT(0x0020, 0x0032);
inline constexpr DicomTag DICOM_TAG_LARGEST_IMAGE_PIXEL_VALUE(0x0028, 0x0107);
inline constexpr DicomTag DICOM_TAG_SMALLEST_IMAGE_PIXEL_VALUE(0x0028, 0x0106);
// Dates and times are separate attributes, so a full moment needs both tags of a pair, here 0022
// and 0032.
inline constexpr DicomTag DICOM_TAG_ACQUISITION_DATE(0x0008, 0x0022);
inline constexpr DicomTag DICOM_TAG_ACQUISITION_TIME(0x0008, 0x0032);
inline constexpr DicomTag DICOM_TAG_CONTENT_DATE(0x0008, 0x0023);
inline constexpr DicomTag DICOM_TAG_CONTENT_TIME(0x0008, 0x0033);
inline constexpr DicomTag DICOM_TAG_INSTANCE_CREATION_DATE(0x0008, 0x0012);
inline constexpr DicomTag DICOM_TAG_INSTANCE_CREATION_TIME(0x0008, 0x0013);
inline constexpr DicomTag DICOM_TAG_PATIENT_BIRTH_DATE(0x0010, 0x0030);
inline constexpr DicomTag DICOM_TAG_PATIENT_BIRTH_TIME(0x0010, 0x0032);
inline constexpr DicomTag DICOM_TAG_SERIES_DATE(0x0008, 0x0021);
inline constexpr DicomTag DICOM_TAG_SERIES_TIME(0x0008, 0x0031);
inline constexpr DicomTag DICOM_TAG_STUDY_DATE(0x0008, 0x0020);
inline constexpr DicomTag DICOM_TAG_STUDY_TIME(0x0008, 0x0030);
// Gives the offset for the times in the dataset, which otherwise carry no zone unless a value
// states its own.
inline constexpr DicomTag DICOM_TAG_TIMEZONE_OFFSET_FROM_UTC(0x0008, 0x0201);
inline constexpr DicomTag DICOM_TAG_SERIES_TYPE(0x0054, 0x1000);
inline constexpr DicomTag DICOM_TAG_REQUESTED_PROCEDURE_DESCRIPTION(0x0032, 0x1060);
inline constexpr DicomTag DICOM_TAG_INSTITUTION_NAME(0x0008, 0x0080);
inline constexpr DicomTag DICOM_TAG_REQUESTING_PHYSICIAN(0x0032, 0x1032);
inline constexpr DicomTag DICOM_TAG_REFERRING_PHYSICIAN_NAME(0x0008, 0x0090);
inline constexpr DicomTag DICOM_TAG_OPERATOR_NAME(0x0008, 0x1070);
inline constexpr DicomTag DICOM_TAG_PERFORMED_PROCEDURE_STEP_DESCRIPTION(0x0040, 0x0254);
inline constexpr DicomTag DICOM_TAG_IMAGE_COMMENTS(0x0020, 0x4000);
inline constexpr DicomTag DICOM_TAG_ACQUISITION_DEVICE_PROCESSING_DESCRIPTION(0x0018, 0x1400);
inline constexpr DicomTag DICOM_TAG_ACQUISITION_DEVICE_PROCESSING_CODE(0x0018, 0x1401);
inline constexpr DicomTag DICOM_TAG_CASSETTE_ORIENTATION(0x0018, 0x1402);
inline constexpr DicomTag DICOM_TAG_CASSETTE_SIZE(0x0018, 0x1403);
inline constexpr DicomTag DICOM_TAG_CONTRAST_BOLUS_AGENT(0x0018, 0x0010);
inline constexpr DicomTag DICOM_TAG_STUDY_ID(0x0020, 0x0010);
inline constexpr DicomTag DICOM_TAG_SERIES_NUMBER(0x0020, 0x0011);
inline constexpr DicomTag DICOM_TAG_PATIENT_SEX(0x0010, 0x0040);
inline constexpr DicomTag DICOM_TAG_LATERALITY(0x0020, 0x0060);
inline constexpr DicomTag DICOM_TAG_BODY_PART_EXAMINED(0x0018, 0x0015);
inline constexpr DicomTag DICOM_TAG_SEQUENCE_NAME(0x0018, 0x0024);
inline constexpr DicomTag DICOM_TAG_PROTOCOL_NAME(0x0018, 0x1030);
inline constexpr DicomTag DICOM_TAG_VIEW_POSITION(0x0018, 0x5101);
inline constexpr DicomTag DICOM_TAG_MANUFACTURER(0x0008, 0x0070);
inline constexpr DicomTag DICOM_TAG_STATION_NAME(0x0008, 0x1010);
inline constexpr DicomTag DICOM_TAG_PATIENT_ORIENTATION(0x0020, 0x0020);
inline constexpr DicomTag DICOM_TAG_PATIENT_COMMENTS(0x0010, 0x4000);
inline constexpr DicomTag DICOM_TAG_PATIENT_SPECIES_DESCRIPTION(0x0010, 0x2201);
inline constexpr DicomTag DICOM_TAG_STUDY_COMMENTS(0x0032, 0x4000);
inline constexpr DicomTag DICOM_TAG_OTHER_PATIENT_IDS(0x0010, 0x1000);
// The frame-specific attributes of a multi-frame image are nested inside this sequence, so a
// search of the top level alone misses them.
inline constexpr DicomTag DICOM_TAG_PER_FRAME_FUNCTIONAL_GROUP_SEQUENCE(0x5200, 0x9230);
inline constexpr DicomTag DICOM_TAG_PIXEL_VALUE_TRANSFORMATION_SEQUENCE(0x0028, 0x9145);
inline constexpr DicomTag DICOM_TAG_FRAME_VOI_LUT_SEQUENCE(0x0028, 0x9132);
inline constexpr DicomTag DICOM_TAG_ACQUISITION_NUMBER(0x0020, 0x0012);
// Its value is itself a tag, naming the attribute that tells successive frames apart, such as the
// offset vector below.
inline constexpr DicomTag DICOM_TAG_FRAME_INCREMENT_POINTER(0x0028, 0x0009);
inline constexpr DicomTag DICOM_TAG_GRID_FRAME_OFFSET_VECTOR(0x3004, 0x000c);
// Two values: the distance between rows comes first, then the distance between columns.
inline constexpr DicomTag DICOM_TAG_PIXEL_SPACING(0x0028, 0x0030);
// Applied after the slope: a stored 1000 with slope 1 and intercept -1024 becomes -24.
inline constexpr DicomTag DICOM_TAG_RESCALE_INTERCEPT(0x0028, 0x1052);
inline constexpr DicomTag DICOM_TAG_RESCALE_SLOPE(0x0028, 0x1053);
inline constexpr DicomTag DICOM_TAG_SLICE_THICKNESS(0x0018, 0x0050);
// Needs the width below to be meaningful: a center of 40 with a width of 400 shows roughly -160 to
// 240.
inline constexpr DicomTag DICOM_TAG_WINDOW_CENTER(0x0028, 0x1050);
inline constexpr DicomTag DICOM_TAG_WINDOW_WIDTH(0x0028, 0x1051);
// A factor: stored samples are multiplied by it to obtain the dose.
inline constexpr DicomTag DICOM_TAG_DOSE_GRID_SCALING(0x3004, 0x000e);
// The table entries of one channel. They can only be read with the matching descriptor of group
// element 11xx.
inline constexpr DicomTag DICOM_TAG_RED_PALETTE_COLOR_LOOKUP_TABLE_DATA(0x0028, 0x1201);
inline constexpr DicomTag DICOM_TAG_GREEN_PALETTE_COLOR_LOOKUP_TABLE_DATA(0x0028, 0x1202);
inline constexpr DicomTag DICOM_TAG_BLUE_PALETTE_COLOR_LOOKUP_TABLE_DATA(0x0028, 0x1203);
// Three numbers: entry count, first mapped pixel value and bits per entry. A count of 0 stands for
// 65536 entries.
inline constexpr DicomTag DICOM_TAG_RED_PALETTE_COLOR_LOOKUP_TABLE_DESCRIPTOR(0x0028, 0x1101);
inline constexpr DicomTag DICOM_TAG_GREEN_PALETTE_COLOR_LOOKUP_TABLE_DESCRIPTOR(0x0028, 0x1102);
inline constexpr DicomTag DICOM_TAG_BLUE_PALETTE_COLOR_LOOKUP_TABLE_DESCRIPTOR(0x0028, 0x1103);
inline constexpr DicomTag DICOM_TAG_CONTOUR_DATA(0x3006, 0x0050);
inline constexpr DicomTag DICOM_TAG_CINE_RATE(0x0018, 0x0040);
// Counts over a patient, study or series are computed by a server for query answers, and their
// values change as instances arrive or go.
inline constexpr DicomTag DICOM_TAG_NUMBER_OF_PATIENT_RELATED_STUDIES(0x0020, 0x1200);
inline constexpr DicomTag DICOM_TAG_NUMBER_OF_PATIENT_RELATED_SERIES(0x0020, 0x1202);
inline constexpr DicomTag DICOM_TAG_NUMBER_OF_PATIENT_RELATED_INSTANCES(0x0020, 0x1204);
inline constexpr DicomTag DICOM_TAG_NUMBER_OF_STUDY_RELATED_SERIES(0x0020, 0x1206);
inline constexpr DicomTag DICOM_TAG_NUMBER_OF_STUDY_RELATED_INSTANCES(0x0020, 0x1208);
inline constexpr DicomTag DICOM_TAG_NUMBER_OF_SERIES_RELATED_INSTANCES(0x0020, 0x1209);
inline constexpr DicomTag DICOM_TAG_SOP_CLASSES_IN_STUDY(0x0008, 0x0062);
inline constexpr DicomTag DICOM_TAG_REFERENCED_IMAGE_SEQUENCE(0x0008, 0x1140);
// Points to an instance from within a dataset. The similarly named tag ending in IN_FILE belongs
// to directory records and has a different number.
inline constexpr DicomTag DICOM_TAG_REFERENCED_SOP_INSTANCE_UID(0x0008, 0x1155);
inline constexpr DicomTag DICOM_TAG_SOURCE_IMAGE_SEQUENCE(0x0008, 0x2112);
// The frame an image itself uses; the two tags of group 3006 below refer to frames from other
// structures and must not be swapped with it.
inline constexpr DicomTag DICOM_TAG_FRAME_OF_REFERENCE_UID(0x0020, 0x0052);
inline constexpr DicomTag DICOM_TAG_REFERENCED_FRAME_OF_REFERENCE_UID(0x3006, 0x0024);
inline constexpr DicomTag DICOM_TAG_RELATED_FRAME_OF_REFERENCE_UID(0x3006, 0x00c2);
inline constexpr DicomTag DICOM_TAG_CURRENT_REQUESTED_PROCEDURE_EVIDENCE_SEQUENCE(0x0040, 0xa375);
inline constexpr DicomTag DICOM_TAG_REFERENCED_SERIES_SEQUENCE(0x0008, 0x1115);
inline constexpr DicomTag DICOM_TAG_REFERENCED_FRAME_OF_REFERENCE_SEQUENCE(0x3006, 0x0010);
inline constexpr DicomTag DICOM_TAG_RT_REFERENCED_STUDY_SEQUENCE(0x3006, 0x0012);
inline constexpr DicomTag DICOM_TAG_RT_REFERENCED_SERIES_SEQUENCE(0x3006, 0x0014);
// Group 0004 occurs in the directory file of a DICOM medium, where records are linked by byte
// offsets.
inline constexpr DicomTag DICOM_TAG_DIRECTORY_RECORD_TYPE(0x0004, 0x1430);
// Links to the next record of the same level, while the lower-level offset below descends to the
// children; 0 ends the chain.
inline constexpr DicomTag DICOM_TAG_OFFSET_OF_THE_NEXT_DIRECTORY_RECORD(0x0004, 0x1400);
inline constexpr DicomTag DICOM_TAG_OFFSET_OF_REFERENCED_LOWER_LEVEL_DIRECTORY_ENTITY(0x0004,
                                                                                      0x1420);
inline constexpr DicomTag DICOM_TAG_REFERENCED_SOP_INSTANCE_UID_IN_FILE(0x0004, 0x1511);
// Holds the path as several components, one per directory level, and not as one string with
// separators.
inline constexpr DicomTag DICOM_TAG_REFERENCED_FILE_ID(0x0004, 0x1500);
inline constexpr DicomTag DICOM_TAG_RETRIEVE_URL(0x0008, 0x1190);

}  // namespace Morvane
