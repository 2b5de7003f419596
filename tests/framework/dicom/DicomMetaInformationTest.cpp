/*
 * Checks how the meta-information at the start of a DICOM file is recognised and read, from the
 * whole header down to single elements. A file has 128 bytes of preamble, the letters DICM, and
 * then the elements of group 0002, led by the group length. Well-formed files are made from a text
 * dump by another toolkit, while ExplicitElement and MetaHeader build headers whose lengths and
 * bytes can be wrong on purpose. The return value, the state of the map and the read position are
 * checked separately, because a failure can leave them in different states.
 */
#include "framework/dicom/DicomMap.h"

#include "tests/framework/core/LogCapture.h"
#include "tests/framework/dicom/DcmtkFiles.h"
#include "tests/framework/dicom/DicomBytes.h"
#include "tests/framework/dicom/TestSupport.h"

#include <gtest/gtest.h>

using Morvane::DicomMap;
using Morvane::DicomTag;
using MorvaneTests::CatchMorvane;
using MorvaneTests::ExplicitElement;
using MorvaneTests::MetaHeader;

namespace
{
// The dump has no element of group 0002. The media storage UIDs read back below correspond to its
// class and instance UIDs of group 0008.
const char* const DUMP =
    "(0008,0016) UI =SecondaryCaptureImageStorage\n"
    "(0008,0018) UI [1.2.3.4.5.6]\n"
    "(0010,0010) PN [Doe^John]\n";

}  // namespace

TEST(DicomMetaInformation, ReadsTheMetaInformationThatAnotherToolkitWrote)
{
  const std::string dicom = MorvaneTests::WriteDicomFromDump(DUMP, "+te");
  ASSERT_TRUE(DicomMap::IsDicomFile(dicom.data(), dicom.size()));

  DicomMap meta;
  // A successful parse empties the map first, so this tag must be gone afterwards.
  meta.SetValue(Morvane::DICOM_TAG_PATIENT_NAME, "stale", false);
  ASSERT_TRUE(DicomMap::ParseDicomMetaInformation(meta, dicom.data(), dicom.size()));

  EXPECT_FALSE(meta.HasTag(Morvane::DICOM_TAG_PATIENT_NAME));
  // The group length steers the parsing but is not stored as a value.
  EXPECT_FALSE(meta.HasTag(DicomTag(0x0002, 0x0000)));
  const Morvane::DicomValue& syntax = meta.GetValue(Morvane::DICOM_TAG_TRANSFER_SYNTAX_UID);
  EXPECT_TRUE(syntax.IsString());
  // This UID has 19 characters and is padded with a zero byte to an even length in the file. The
  // padding must not show up in the value.
  EXPECT_EQ("1.2.840.10008.1.2.1", syntax.GetContent());
  EXPECT_EQ("1.2.840.10008.5.1.4.1.1.7",
            meta.GetValue(Morvane::DICOM_TAG_MEDIA_STORAGE_SOP_CLASS_UID).GetContent());
  EXPECT_EQ("1.2.3.4.5.6",
            meta.GetValue(Morvane::DICOM_TAG_MEDIA_STORAGE_SOP_INSTANCE_UID).GetContent());
  const Morvane::DicomValue& version = meta.GetValue(DicomTag(0x0002, 0x0001));
  // The version is an OB element, so it stays two raw bytes and is not turned into text.
  EXPECT_TRUE(version.IsBinary());
  EXPECT_EQ(std::string("\x00\x01", 2), version.GetContent());

  // The implicit-VR dataset does not change the meta-information's encoding.
  const std::string implicit = MorvaneTests::WriteDicomFromDump(DUMP, "+ti");
  // The same map is used again, and the expected UID differs from the first one, so a value left
  // over from the previous file would be noticed.
  ASSERT_TRUE(DicomMap::ParseDicomMetaInformation(meta, implicit.data(), implicit.size()));
  EXPECT_EQ("1.2.840.10008.1.2",
            meta.GetValue(Morvane::DICOM_TAG_TRANSFER_SYNTAX_UID).GetContent());
}

TEST(DicomMetaInformation, RecognisesTheFileByItsMagic)
{
  // One byte less than the 128 of the preamble plus the 4 of the magic, so the check must fail
  // without reading past the end.
  std::string buffer(131, '\0');
  EXPECT_FALSE(DicomMap::IsDicomFile(buffer.data(), buffer.size()));
  buffer = std::string(128, '\0') + "DICM";
  EXPECT_TRUE(DicomMap::IsDicomFile(buffer.data(), buffer.size()));

  DicomMap meta;
  meta.SetValue(Morvane::DICOM_TAG_PATIENT_NAME, "kept", false);
  // The magic is right but no group length follows. The parse fails after the map was emptied, so
  // the old tag is lost.
  EXPECT_FALSE(DicomMap::ParseDicomMetaInformation(meta, buffer.data(), buffer.size()));
  EXPECT_EQ(0u, meta.GetSize());

  meta.SetValue(Morvane::DICOM_TAG_PATIENT_NAME, "kept", false);
  // Byte 130 is the C of DICM. Without the magic the parse fails before it touches the map, which
  // is why the tag survives here and not above.
  buffer[130] = 'X';
  EXPECT_FALSE(DicomMap::ParseDicomMetaInformation(meta, buffer.data(), buffer.size()));
  EXPECT_EQ(1u, meta.GetSize());
}

TEST(DicomMetaInformation, GroupLengths)
{
  DicomMap meta;
  // A group without further elements is valid and gives an empty map.
  const std::string empty = MetaHeader("");
  EXPECT_TRUE(DicomMap::ParseDicomMetaInformation(meta, empty.data(), empty.size()));
  EXPECT_EQ(0u, meta.GetSize());

  // The element takes 28 bytes: 4 for the tag, 2 for the vr, 2 for the length and 20 for the UID
  // with its padding.
  const std::string uid =
      ExplicitElement(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1\0", 20));
  // The header declares 29 bytes where 28 follow, so the group would end beyond the buffer. It is
  // refused before the complete UID element is stored.
  const std::string beyond = MetaHeader(uid, uid.size() + 1);
  EXPECT_FALSE(DicomMap::ParseDicomMetaInformation(meta, beyond.data(), beyond.size()));
  EXPECT_EQ(0u, meta.GetSize());

  // An element that starts inside the group and ends past its declared end is still read.
  const std::string second = ExplicitElement(0x0002, 0x0012, "UI", "1.2.3.4");
  const std::string overlapping = MetaHeader(uid + second, uid.size() + second.size() - 2);
  EXPECT_TRUE(DicomMap::ParseDicomMetaInformation(meta, overlapping.data(), overlapping.size()));
  EXPECT_EQ(2u, meta.GetSize());
  EXPECT_EQ("1.2.840.10008.1.2.1",
            meta.GetValue(Morvane::DICOM_TAG_TRANSFER_SYNTAX_UID).GetContent());
  EXPECT_EQ("1.2.3.4", meta.GetValue(DicomTag(0x0002, 0x0012)).GetContent());

  // The group length has to be a UL value of 4 bytes. With 2 bytes it cannot be used, and the
  // parse fails.
  const std::string badLength = std::string(128, '\0') + "DICM" +
                                ExplicitElement(0x0002, 0x0000, "UL", std::string("\x01\x00", 2));
  EXPECT_FALSE(DicomMap::ParseDicomMetaInformation(meta, badLength.data(), badLength.size()));
}

TEST(DicomMetaInformation, ValueRules)
{
  struct Case
  {
    // A std::string and not a C string, because headers and values contain zero bytes.
    std::string element;
    bool valid;
  };
  // An age is three digits and a capital unit, so "045Y" passes while "45Y " and "045y" do not. US
  // takes exactly 2 bytes and FD accepts 8 but not 4. LO is valid up to 64 characters, which the
  // pair of 64 and 65 pins down, and 17 are too many for CS.
  const Case cases[] = {
      {ExplicitElement(0x0010, 0x1010, "AS", "045Y"), true},
      {ExplicitElement(0x0010, 0x1010, "AS", "45Y "), false},
      {ExplicitElement(0x0010, 0x1010, "AS", "045y"), false},
      {ExplicitElement(0x0028, 0x0010, "US", std::string("\x01\x00", 2)), true},
      {ExplicitElement(0x0028, 0x0010, "US", std::string(4, '\x01')), false},
      {ExplicitElement(0x0010, 0x0020, "LO", std::string(64, 'a')), true},
      {ExplicitElement(0x0010, 0x0020, "LO", std::string(65, 'a')), false},
      {ExplicitElement(0x0008, 0x0060, "CS", std::string(17, 'A')), false},
      {ExplicitElement(0x0018, 0x0050, "FD", std::string(8, '\0')), true},
      {ExplicitElement(0x0018, 0x0050, "FD", std::string(4, '\0')), false},
      {ExplicitElement(0x0002, 0x0001, "OB", std::string("\x00\x01", 2)), true},
  };

  for (const Case& c : cases)
  {
    // The two vr letters stand right after the 4 bytes of the tag, so they label the case.
    SCOPED_TRACE(c.element.substr(4, 2));
    DicomTag tag(0, 0);
    Morvane::ValueRepresentation vr;
    std::string value;
    size_t position = 0;
    // A false result has two meanings that the position tells apart: here it has moved past the
    // element, so reading could go on, while for truncated input it stays where it was.
    EXPECT_EQ(c.valid,
              Morvane::ReadNextTag(tag, vr, value, c.element.data(), c.element.size(), position));
    // A broken rule still reads the whole element.
    EXPECT_EQ(c.element.size(), position);
  }
}

TEST(DicomMetaInformation, ReadNextTagOnShortAndMalformedInput)
{
  DicomTag tag(0, 0);
  Morvane::ValueRepresentation vr;
  std::string value = "untouched";
  size_t position = 0;

  const std::string element = ExplicitElement(0x0010, 0x0010, "PN", "DOE ");
  // The element has 12 bytes, 8 of header and 4 of value, and each shorter length from 0 to 11 is
  // tried. This cuts it inside the tag, the vr, the length and the value.
  for (size_t size = 0; size < element.size(); size++)
  {
    SCOPED_TRACE(size);
    position = 0;
    EXPECT_FALSE(Morvane::ReadNextTag(tag, vr, value, element.data(), size, position));
    // Nothing is consumed when the element is incomplete, and the value is left alone too, as the
    // check after the loop shows.
    EXPECT_EQ(0u, position);
  }
  EXPECT_EQ("untouched", value);

  // The length field is checked against the buffer before the value is copied.
  const std::string huge = ExplicitElement(0x7fe0, 0x0010, "OB", "ab", 0xfffffff0u);
  position = 0;
  // The header announces 4294967280 bytes and two are there.
  EXPECT_FALSE(Morvane::ReadNextTag(tag, vr, value, huge.data(), huge.size(), position));

  std::string reserved = ExplicitElement(0x7fe0, 0x0010, "OB", "ab");
  // OB uses the long header form, where two reserved bytes at offsets 6 and 7 stand between the vr
  // and a 32-bit length. They must be zero.
  reserved[6] = 1;
  position = 0;
  EXPECT_FALSE(Morvane::ReadNextTag(tag, vr, value, reserved.data(), reserved.size(), position));

  const std::string uid =
      ExplicitElement(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1\0", 20));
  position = 0;
  // The stored length is 20, but the value comes back with 19 characters, because the padding zero
  // of the UID is removed.
  ASSERT_TRUE(Morvane::ReadNextTag(tag, vr, value, uid.data(), uid.size(), position));
  EXPECT_EQ(DicomTag(0x0002, 0x0010), tag);
  EXPECT_EQ(Morvane::ValueRepresentation_UI, vr);
  EXPECT_EQ("1.2.840.10008.1.2.1", value);

  Morvane::LogCapture log;
  const std::string unknown = ExplicitElement(0x0002, 0x0010, "XX", "ab");
  position = 0;
  // An unknown vr throws where the other malformed inputs return false, so callers have to handle
  // both. The DICOMweb reader of DicomMap logs the same sentence and keeps the value.
  const Morvane::MorvaneException e = CatchMorvane(
      [&] { Morvane::ReadNextTag(tag, vr, value, unknown.data(), unknown.size(), position); });
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  // The details are a C string, so one side is made a std::string to compare the text and not the
  // pointers.
  EXPECT_EQ(std::string("Unsupported value representation encountered: XX"), e.GetDetails());
}
