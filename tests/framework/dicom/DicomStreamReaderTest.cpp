/*
 * Tests that the DICOM reader reports the right elements, values, byte order and offsets however
 * the bytes arrive, and that the block reader beneath such reading enforces its order of calls.
 * Input comes from DCMTK tools, a pydicom script, the fixture generator or elements assembled by
 * hand. For accepted files, ReadFile drives a RecordingVisitor over the bytes at once and then in
 * small steps, and demands identical visits. CheckAgainstListing then compares those visits with
 * an independent listing, after which the tests look at single values through VisitsOf and
 * ValueOf. Early stops, refused files and truncated input are fed to the reader directly, because
 * ReadFile expects the whole input to be consumed.
 */
#include "framework/dicom/DicomStreamReader.h"

#include "tests/common/SystemPython.h"
#include "tests/fixtures/SlideFixtures.h"
#include "tests/framework/core/LogCapture.h"
#include "tests/framework/dicom/DcmtkFiles.h"
#include "tests/framework/dicom/DicomBytes.h"
#include "tests/framework/dicom/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using Morvane::DicomStreamReader;
using Morvane::DicomTag;
using Morvane::StreamBlockReader;
using MorvaneTests::CatchMorvane;
using MorvaneTests::ExplicitElement;
using MorvaneTests::Part10File;

namespace
{
const char* const EXPLICIT_LITTLE = "1.2.840.10008.1.2.1";
const char* const IMPLICIT_LITTLE = "1.2.840.10008.1.2";

// Attributes of every kind of text, a sequence and 16-bit native pixels.
const char* const GREY16_DUMP =
    "(0008,0005) CS [ISO_IR 100]\n"
    "(0008,0016) UI =SecondaryCaptureImageStorage\n"
    "(0008,0018) UI [1.2.3.4.5.6]\n"
    "(0008,0020) DA [20240105]\n"
    "(0008,0060) CS [OT]\n"
    "(0008,1115) SQ (Sequence with undefined length #=1)\n"
    "  (fffe,e000) na (Item with undefined length #=1)\n"
    "    (0008,1150) UI [1.2.3.9]\n"
    "  (fffe,e00d) na (ItemDelimitationItem)\n"
    "(fffe,e0dd) na (SequenceDelimitationItem)\n"
    "(0010,0010) PN [Doe^John]\n"
    "(0010,0020) LO [P1]\n"
    "(0010,1010) AS [045Y]\n"
    "(0018,0050) DS [0.5]\n"
    "(0020,000d) UI [1.2.3]\n"
    "(0020,000e) UI [1.2.3.4]\n"
    "(0020,0013) IS [7]\n"
    "(0028,0002) US 1\n"
    "(0028,0004) CS [MONOCHROME2]\n"
    "(0028,0010) US 2\n"
    "(0028,0011) US 2\n"
    "(0028,0100) US 16\n"
    "(0028,0101) US 16\n"
    "(0028,0102) US 15\n"
    "(0028,0103) US 0\n"
    "(7fe0,0010) OW 0001\\0002\\0ffe\\0800\n";

// 8-bit pixels, for the compressing tools.
std::string Grey8Dump()
{
  // Builds 64 backslash-separated hex bytes for an 8 by 8 image: a ramp 00, 04, 08 and so on up to
  // fc (63 * 4 = 252). The first byte gets no separator, since a leading backslash would denote an
  // empty first value.
  std::string pixels;
  for (int i = 0; i < 64; i++)
  {
    char hex[8];
    snprintf(hex, sizeof(hex), "%s%02x", i == 0 ? "" : "\\", (i * 4) & 0xff);
    pixels += hex;
  }
  return "(0008,0016) UI =SecondaryCaptureImageStorage\n"
         "(0008,0018) UI [1.2.3.4.5.7]\n"
         "(0010,0010) PN [Doe^Jane]\n"
         "(0028,0002) US 1\n"
         "(0028,0004) CS [MONOCHROME2]\n"
         "(0028,0010) US 8\n"
         "(0028,0011) US 8\n"
         "(0028,0100) US 8\n"
         "(0028,0101) US 8\n"
         "(0028,0102) US 7\n"
         "(0028,0103) US 0\n"
         "(7fe0,0010) OB " +
         pixels + "\n";
}

// One callback of the visitor, flattened so that the three kinds share a single ordered list and
// their relative order can be checked. Fields that a callback doesn't supply hold fixed fillers:
// meta and syntax visits have offset 0 and littleEndian true, which say nothing about the file.
struct Visit
{
  std::string kind;  // "meta", "syntax" or "dataset"
  DicomTag tag;
  // For a "syntax" visit this holds the transfer syntax cast to this enum, so compare it as an
  // integer and don't print it as a representation.
  Morvane::ValueRepresentation vr;
  std::string value;
  bool littleEndian;
  uint64_t offset;

  // Compares every field, offset and byte order included, so comparing two visit lists also
  // catches a reader that finds the right values at the wrong positions.
  bool operator==(const Visit& other) const
  {
    return (kind == other.kind && tag == other.tag && vr == other.vr && value == other.value &&
            littleEndian == other.littleEndian && offset == other.offset);
  }
};

// Used by the test framework's failure messages. It prints the size of the value rather than its
// bytes, since pixel data are binary and may be long.
std::ostream& operator<<(std::ostream& o, const Visit& v)
{
  return o << v.kind << " " << v.tag.Format() << " " << v.vr << " [" << v.value.size()
           << " bytes] at " << v.offset;
}

// Keeps each callback in order of arrival. It accepts everything unless a test sets stopAt, and it
// records the visit before refusing it, so the refused tag still appears in the list.
class RecordingVisitor : public DicomStreamReader::IVisitor
{
 public:
  std::vector<Visit> visits;
  DicomTag stopAt = DicomTag(0xffff, 0xffff);  // the visit of this tag returns false

  void VisitMetaHeaderTag(const DicomTag& tag, const Morvane::ValueRepresentation& vr,
                          const std::string& value) override
  {
    visits.push_back(Visit{"meta", tag, vr, value, true, 0});
  }

  void VisitTransferSyntax(Morvane::DicomTransferSyntax syntax) override
  {
    // The syntax is stored in the vr field; tests cast it back to int to compare it with a
    // DicomTransferSyntax value.
    visits.push_back(Visit{"syntax", DicomTag(0, 0),
                           static_cast<Morvane::ValueRepresentation>(syntax), "", true, 0});
  }

  bool VisitDatasetTag(const DicomTag& tag, const Morvane::ValueRepresentation& vr,
                       const std::string& value, bool isLittleEndian, uint64_t fileOffset) override
  {
    visits.push_back(Visit{"dataset", tag, vr, value, isLittleEndian, fileOffset});
    return tag != stopAt;
  }
};

// The dataset visits of one tag.
std::vector<Visit> VisitsOf(const std::vector<Visit>& visits, const DicomTag& tag)
{
  std::vector<Visit> result;
  for (const Visit& v : visits)
  {
    if (v.kind == "dataset" && v.tag == tag)
    {
      result.push_back(v);
    }
  }
  return result;
}

// A stream buffer over bytes that arrive piecemeal: its owner makes more of them readable.
class GrowingBuffer : public std::streambuf
{
 public:
  // Starts with an empty get area, so the first read meets the end of the stream. The default
  // underflow of std::streambuf supplies nothing more, hence bytes appear only through
  // MakeReadable.
  explicit GrowingBuffer(const std::string& data) : data_(data)
  {
    char* base = &data_[0];
    setg(base, base, base);
  }

  // Count is the total readable from the start, not an increment. It must not exceed the size of
  // the data nor fall below what was already read, or the get pointer would lie outside its area.
  void MakeReadable(size_t count)
  {
    char* base = &data_[0];
    // Passing gptr() back keeps the read position; restarting at base would deliver consumed bytes
    // a second time.
    setg(base, gptr(), base + count);
  }

 private:
  // Own copy of the bytes. The get area points into it, so it must not be resized or reassigned
  // after construction.
  std::string data_;
};

// Reads the whole file at once.
void ReadWhole(RecordingVisitor& visitor, const std::string& dicom, bool& done, uint64_t& processed)
{
  std::istringstream stream(dicom);
  DicomStreamReader reader(stream);
  reader.Consume(visitor);
  done = reader.IsDone();
  processed = reader.GetProcessedBytes();
}

// Feeds the file "step" bytes at a time, as a network stream would, clearing the stream's state
// between the calls.
void ReadPiecewise(RecordingVisitor& visitor, const std::string& dicom, size_t step, bool& done,
                   uint64_t& processed)
{
  GrowingBuffer buffer(dicom);
  std::istream stream(&buffer);
  DicomStreamReader reader(stream);
  // Starts at 0 so that the reader also meets a stream with no bytes at all. With 10 bytes and a
  // step of 7, the passes see 0, 7 and then 10 bytes, as the count of 14 is capped to the size.
  for (size_t available = 0; !reader.IsDone(); available += step)
  {
    buffer.MakeReadable(std::min(available, dicom.size()));
    // The previous pass ran into the end of the data and left the stream's end and failure bits
    // set; without this, later reads would fail even though more bytes are there.
    stream.clear();
    reader.Consume(visitor);
    // Checked after Consume, so the last bytes are read before leaving. Reaching the end of a file
    // doesn't make the reader done, so this exit is what ends the loop for an ordinary file.
    if (available >= dicom.size())
    {
      break;
    }
  }
  done = reader.IsDone();
  processed = reader.GetProcessedBytes();
}

// The visits of the file, checked to be the same whether the file is read at once or piecewise.
std::vector<Visit> ReadFile(const std::string& dicom)
{
  // The single-pass reading is the reference for the piecewise ones and the result handed to the
  // caller. The file must be one that the reader accepts to its last byte.
  RecordingVisitor whole;
  bool done = false;
  uint64_t processed = 0;
  ReadWhole(whole, dicom, done, processed);
  // The end of the stream leaves the reader waiting for more.
  EXPECT_FALSE(done);
  // Skipped content counts as processed too: sequences and fragments yield no visits of their own,
  // yet the total must equal the file size.
  EXPECT_EQ(dicom.size(), processed);

  // A step of 1 interrupts the reader at each byte boundary, inside tags, lengths and values
  // alike; a step of 7 makes the pieces straddle fields of 2, 4 and 8 bytes.
  for (size_t step : {1, 7})
  {
    // Names the step in failure messages, since both passes share the same assertions.
    SCOPED_TRACE(step);
    RecordingVisitor piecewise;
    bool piecewiseDone = false;
    uint64_t piecewiseProcessed = 0;
    ReadPiecewise(piecewise, dicom, step, piecewiseDone, piecewiseProcessed);
    EXPECT_FALSE(piecewiseDone);
    EXPECT_EQ(processed, piecewiseProcessed);
    EXPECT_EQ(whole.visits, piecewise.visits);
  }
  return whole.visits;
}

// Decodes one 16-bit half of a tag independently of the reader. The bytes 28 00 give 0x0028 in
// little endian and 0x2800 in big endian. Both offset and offset + 1 must lie inside the file.
uint16_t ReadTagNumber(const std::string& dicom, uint64_t offset, bool littleEndian)
{
  // The cast to unsigned matters where char is signed: a byte such as 0xe0 would otherwise extend
  // its sign into the high bits of the result.
  const uint8_t a = static_cast<uint8_t>(dicom[offset]);
  const uint8_t b = static_cast<uint8_t>(dicom[offset + 1]);
  return littleEndian ? static_cast<uint16_t>(a | (b << 8)) : static_cast<uint16_t>((a << 8) | b);
}

// The visits agree with the elements that dcmdump lists, and each offset points at its tag.
// dcmdump lists a UN element of undefined length as the sequence it reads in it; the reader
// announces it like any long-form element: unknownSequences names those the file holds.
void CheckAgainstListing(const std::vector<Visit>& visits, const std::string& dicom,
                         const std::set<std::string>& unknownSequences = {})
{
  // The expected lists hold tags in file order, so the final comparisons catch missing, extra and
  // reordered elements, not just wrong ones.
  std::vector<MorvaneTests::ListedElement> meta;
  std::vector<MorvaneTests::ListedElement> dataset;
  MorvaneTests::ListTopLevelElements(meta, dataset, dicom);

  std::vector<std::string> expectedMeta;
  for (const MorvaneTests::ListedElement& e : meta)
  {
    // The group length is consumed by the reader but not passed to the visitor, so it is taken out
    // of the expectation.
    if (e.tag != "0002,0000")
    {
      expectedMeta.push_back(e.tag);
    }
  }
  std::vector<std::string> expectedDataset;
  for (const MorvaneTests::ListedElement& e : dataset)
  {
    // Sequences, items and delimiters are listed by dcmdump but not announced here. This fits
    // explicit files and implicit ones with undefined lengths; an implicit sequence of defined
    // length is visited as a plain value, so such a file can't be checked with this function.
    if ((e.vr != "SQ" || unknownSequences.count(e.tag) != 0) && e.tag.compare(0, 4, "fffe") != 0)
    {
      expectedDataset.push_back(e.tag);
    }
  }

  std::vector<std::string> visitedMeta;
  std::vector<std::string> visitedDataset;
  for (const Visit& v : visits)
  {
    if (v.kind == "meta")
    {
      visitedMeta.push_back(v.tag.Format());
    }
    else if (v.kind == "dataset")
    {
      // A long-form element is announced before its value: one entry per element.
      if (visitedDataset.empty() || visitedDataset.back() != v.tag.Format())
      {
        visitedDataset.push_back(v.tag.Format());
      }
      // The offset must lead to the tag itself, not to the length or value. It is decoded in the
      // byte order the visit claims, so a wrong littleEndian flag fails here as well.
      EXPECT_EQ(v.tag.GetGroup(), ReadTagNumber(dicom, v.offset, v.littleEndian)) << v;
      EXPECT_EQ(v.tag.GetElement(), ReadTagNumber(dicom, v.offset + 2, v.littleEndian)) << v;
    }
  }
  EXPECT_EQ(expectedMeta, visitedMeta);
  EXPECT_EQ(expectedDataset, visitedDataset);
}

// Takes the last visit of the tag, because a long-form element is first announced with an empty
// value and then visited with the real one. The marker text tells a tag that was never visited
// from one whose value is empty.
std::string ValueOf(const std::vector<Visit>& visits, const DicomTag& tag)
{
  const std::vector<Visit> found = VisitsOf(visits, tag);
  return found.empty() ? "(not visited)" : found.back().value;
}

// Reads the little-endian value of the group length element (0002,0000). It starts at 140: 128
// bytes of preamble, 4 of magic, 4 of tag, 2 of VR and 2 of length. The group's remaining elements
// begin at 144, so 144 plus this value is the start of the dataset.
uint32_t GroupLength(const std::string& dicom)
{
  return (static_cast<uint8_t>(dicom[140]) | (static_cast<uint8_t>(dicom[141]) << 8) |
          (static_cast<uint8_t>(dicom[142]) << 16) |
          (static_cast<uint32_t>(static_cast<uint8_t>(dicom[143])) << 24));
}
}  // namespace

// A fresh reader behaves as if a block of zero bytes were scheduled: the first Read succeeds and
// empties the caller's string. From then on, each Schedule must be followed by one successful Read
// before the next Schedule, and the other way round.
TEST(StreamBlockReader, SchedulingRules)
{
  std::istringstream stream("abcdef");
  StreamBlockReader reader(stream);
  std::string block = "former";
  EXPECT_TRUE(reader.Read(block));
  EXPECT_EQ("", block);

  reader.Schedule(4);
  // The block of 4 is still pending, so a second request is refused. The Read that follows shows
  // that the refused call left the pending size at 4.
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchMorvane([&] { reader.Schedule(2); }).GetErrorCode());
  EXPECT_TRUE(reader.Read(block));
  EXPECT_EQ("abcd", block);
  EXPECT_EQ(4u, reader.GetProcessedBytes());
  // The block was already delivered and nothing new is scheduled, so this is an error rather than
  // another empty success.
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchMorvane([&] { reader.Read(block); }).GetErrorCode());

  // Just "ef" is left, one byte short. An incomplete block leaves both the caller's string and the
  // processed count as they were.
  reader.Schedule(3);
  EXPECT_FALSE(reader.Read(block));
  EXPECT_EQ("abcd", block);
  EXPECT_EQ(4u, reader.GetProcessedBytes());
}

// A declared length costs memory only as its bytes arrive: a terabyte announced by ten bytes of
// data is no allocation failure.
TEST(StreamBlockReader, AllocatesAsDataArrive)
{
  std::istringstream stream("0123456789");
  StreamBlockReader reader(stream);
  // 1 << 40 bytes is a terabyte; the cast widens the 1 before the shift, which would overflow an
  // int.
  reader.Schedule(size_t(1) << 40);
  std::string block;
  EXPECT_FALSE(reader.Read(block));
  // The ten bytes present belong to an unfinished block, and progress is counted in finished
  // blocks.
  EXPECT_EQ(0u, reader.GetProcessedBytes());
}

// A block larger than the first room made for it, arriving in pieces of a TCP segment's size.
TEST(StreamBlockReader, BlockArrivingInPieces)
{
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); i++)
  {
    // Multiplying by 7 alone would repeat every 256 bytes and hide a piece misplaced by that
    // distance; the slowly growing i / 251 breaks the repetition.
    data[i] = static_cast<char>(i * 7 + i / 251);
  }
  // The extra four bytes form a second block, used to check that the first one ends exactly where
  // it should.
  GrowingBuffer buffer(data + "next");
  std::istream stream(&buffer);
  StreamBlockReader reader(stream);
  reader.Schedule(data.size());

  std::string block;
  size_t available = 0;
  // Each pass first checks that the block is still incomplete, starting with no bytes at all, and
  // then releases more. 200000 bytes take 137 pieces: 136 of 1460 and a last one of 1440. The loop
  // leaves without reading after that piece, so the Read below is the one that completes the
  // block.
  while (available < data.size())
  {
    ASSERT_FALSE(reader.Read(block));
    available = std::min(available + 1460, data.size());
    buffer.MakeReadable(available);
    stream.clear();
  }
  ASSERT_TRUE(reader.Read(block));
  // Compared inside EXPECT_TRUE so that a failure doesn't print 200000 bytes twice.
  EXPECT_TRUE(block == data);
  EXPECT_EQ(data.size(), reader.GetProcessedBytes());

  reader.Schedule(4);
  buffer.MakeReadable(data.size() + 4);
  stream.clear();
  ASSERT_TRUE(reader.Read(block));
  EXPECT_EQ("next", block);
}

// pydicom writes a UN element of undefined length with its content in implicit VR little endian,
// as the standard says, here the items of a private sequence: an item of undefined length holding
// a nested sequence of undefined length, then an item of defined length; and the same again
// inside an item of an explicit sequence. More elements and the pixel data follow.
TEST(DicomStreamReader, UnknownElementOfUndefinedLengthWrittenByPydicom)
{
  const std::string dicom = MorvaneTests::RunSystemPython(
      "import sys\n"
      "from pydicom.dataset import Dataset, FileMetaDataset\n"
      "from pydicom.sequence import Sequence\n"
      "from pydicom.dataelem import DataElement\n"
      "from pydicom.filebase import DicomBytesIO\n"
      "from pydicom.filewriter import write_sequence\n"
      "from pydicom.uid import ExplicitVRLittleEndian\n"
      "inner = Dataset()\n"
      "inner.CodeValue = 'inner'\n"
      "first = Dataset()\n"
      "first.CodeValue = 'abc'\n"
      "first.CodeMeaning = 'a value longer than its explicit VR short form would be read'\n"
      "first.add(DataElement(0x0040A730, 'SQ', Sequence([inner]), is_undefined_length=True))\n"
      "first.is_undefined_length_sequence_item = True\n"
      "second = Dataset()\n"
      "second.PatientID = 'XYZ'\n"
      "content = DicomBytesIO()\n"
      "content.is_little_endian = True\n"
      "content.is_implicit_VR = True\n"
      "write_sequence(content, DataElement(0x00091010, 'SQ', Sequence([first, second])),\n"
      "               ['iso8859'])\n"
      "def unknown():\n"
      "  return DataElement(0x00091010, 'UN', content.getvalue(), is_undefined_length=True)\n"
      "request = Dataset()\n"
      "request.add_new(0x00090010, 'LO', 'MORVANE TEST')\n"
      "request.add(unknown())\n"
      "request.RequestedProcedureID = 'R1'\n"
      "request.is_undefined_length_sequence_item = True\n"
      "ds = Dataset()\n"
      "ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.7'\n"
      "ds.SOPInstanceUID = '1.2.3.4.5'\n"
      "ds.add_new(0x00090010, 'LO', 'MORVANE TEST')\n"
      "ds.add(unknown())\n"
      "ds.add_new(0x00091011, 'UN', b'\\x01\\x02\\x03\\x04')\n"
      "ds.PatientName = 'Doe^Jane'\n"
      "ds.add(DataElement(0x00400275, 'SQ', Sequence([request]), is_undefined_length=True))\n"
      "ds.Rows = 2\n"
      "ds.Columns = 2\n"
      "ds.BitsAllocated = 16\n"
      "ds.BitsStored = 16\n"
      "ds.HighBit = 15\n"
      "ds.PixelRepresentation = 0\n"
      "ds.SamplesPerPixel = 1\n"
      "ds.PhotometricInterpretation = 'MONOCHROME2'\n"
      "ds.add(DataElement(0x7FE00010, 'OW', b'\\x01\\x00\\x02\\x00\\x03\\x00\\x04\\x00'))\n"
      "ds.file_meta = FileMetaDataset()\n"
      "ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID\n"
      "ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID\n"
      "ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian\n"
      "ds.is_little_endian = True\n"
      "ds.is_implicit_VR = False\n"
      "ds.save_as(sys.argv[1], write_like_original=False)\n");

  const std::vector<Visit> visits = ReadFile(dicom);
  // The named element is listed as a sequence by dcmdump, so it would be dropped from the
  // expectation without this exception.
  CheckAgainstListing(visits, dicom, {"0009,1010"});

  // Announced once, with an empty value; its content is not visited.
  const std::vector<Visit> unknown = VisitsOf(visits, DicomTag(0x0009, 0x1010));
  ASSERT_EQ(1u, unknown.size());
  EXPECT_EQ(Morvane::ValueRepresentation_UN, unknown[0].vr);
  EXPECT_EQ("", unknown[0].value);
  // (0008,0100) is the CodeValue inside the unknown element's items, and (0040,1001) the
  // RequestedProcedureID inside the explicit sequence. Seeing either would mean that nested
  // content leaked out as top-level elements.
  EXPECT_EQ("(not visited)", ValueOf(visits, DicomTag(0x0008, 0x0100)));
  EXPECT_EQ("(not visited)", ValueOf(visits, DicomTag(0x0040, 0x1001)));

  EXPECT_EQ(std::string("\x01\x02\x03\x04"), ValueOf(visits, DicomTag(0x0009, 0x1011)));
  EXPECT_EQ("Doe^Jane", ValueOf(visits, Morvane::DICOM_TAG_PATIENT_NAME));
  EXPECT_EQ("MONOCHROME2", ValueOf(visits, Morvane::DICOM_TAG_PHOTOMETRIC_INTERPRETATION));
  // The explicit length of 8 is needed because the bytes contain zeros, at which the one-argument
  // constructor would stop.
  EXPECT_EQ(std::string("\x01\x00\x02\x00\x03\x00\x04\x00", 8),
            ValueOf(visits, Morvane::DICOM_TAG_PIXEL_DATA));

  uint64_t offset = 0;
  Morvane::ValueRepresentation vr = Morvane::ValueRepresentation_NotSupported;
  ASSERT_TRUE(DicomStreamReader::LookupPixelDataOffset(offset, vr, dicom));
  // The pixel data come last: a 12-byte header (4 of tag, 2 of VR, 2 reserved, 4 of length) and
  // four 16-bit pixels. The reported offset is that of the tag, not of the first pixel.
  EXPECT_EQ(dicom.size() - 12 - 8, offset);
  EXPECT_EQ(Morvane::ValueRepresentation_OW, vr);
}

TEST(DicomStreamReader, ExplicitLittleEndianFileOfAnotherToolkit)
{
  const std::string dicom = MorvaneTests::WriteDicomFromDump(GREY16_DUMP, "+te");
  const std::vector<Visit> visits = ReadFile(dicom);
  CheckAgainstListing(visits, dicom);

  // Six meta elements, the transfer syntax, then the dataset.
  ASSERT_GE(visits.size(), 8u);
  // Index 3 is the transfer syntax UID (0002,0010), which comes after (0002,0001), (0002,0002) and
  // (0002,0003). Its 19 characters are stored with a zero pad byte that the visitor doesn't see.
  EXPECT_EQ("meta", visits[3].kind);
  EXPECT_EQ(Morvane::DICOM_TAG_TRANSFER_SYNTAX_UID, visits[3].tag);
  EXPECT_EQ("1.2.840.10008.1.2.1", visits[3].value);
  EXPECT_EQ(Morvane::ValueRepresentation_UI, visits[3].vr);
  const Visit& syntax = visits[6];
  EXPECT_EQ("syntax", syntax.kind);
  EXPECT_EQ(Morvane::DicomTransferSyntax_LittleEndianExplicit, static_cast<int>(syntax.vr));

  // The first dataset element lies just after the meta-information.
  EXPECT_EQ(144u + GroupLength(dicom), visits[7].offset);

  EXPECT_EQ("1.2.3.4.5.6", ValueOf(visits, Morvane::DICOM_TAG_SOP_INSTANCE_UID));
  EXPECT_EQ("MONOCHROME2", ValueOf(visits, Morvane::DICOM_TAG_PHOTOMETRIC_INTERPRETATION));
  EXPECT_EQ("Doe^John", ValueOf(visits, Morvane::DICOM_TAG_PATIENT_NAME));
  // Numbers are handed over as raw file bytes: 2 rows arrive as 02 00, and decoding them is left
  // to the visitor, which gets the byte order for that purpose.
  EXPECT_EQ(std::string("\x02\x00", 2), ValueOf(visits, Morvane::DICOM_TAG_ROWS));
  EXPECT_EQ("(not visited)", ValueOf(visits, DicomTag(0x0008, 0x1115)));
  EXPECT_EQ("(not visited)", ValueOf(visits, DicomTag(0x0008, 0x1150)));

  // The pixel data, of the long form, are announced empty before their value.
  const std::vector<Visit> pixels = VisitsOf(visits, Morvane::DICOM_TAG_PIXEL_DATA);
  ASSERT_EQ(2u, pixels.size());
  EXPECT_EQ("", pixels[0].value);
  EXPECT_EQ(Morvane::ValueRepresentation_OW, pixels[0].vr);
  // The dump's words 0001, 0002, 0ffe and 0800 with their low bytes first.
  EXPECT_EQ(std::string("\x01\x00\x02\x00\xfe\x0f\x00\x08", 8), pixels[1].value);
  // Announcement and value describe the same element, so both carry the offset of its tag.
  EXPECT_EQ(pixels[0].offset, pixels[1].offset);
  EXPECT_EQ(dicom.size() - 12 - 8, pixels[0].offset);
}

// Converts the same images into several encodings and checks for each the syntax, the byte order,
// the visits and the pixel data lookup. The JPEG baseline case starts from the 8-bit image, the
// others from the 16-bit one.
TEST(DicomStreamReader, EveryTransferSyntaxOfAnotherToolkit)
{
  const std::string explicitFile = MorvaneTests::WriteDicomFromDump(GREY16_DUMP, "+te");
  const std::string grey8 = MorvaneTests::WriteDicomFromDump(Grey8Dump(), "+te");

  struct Case
  {
    const char* name;
    std::string dicom;
    Morvane::DicomTransferSyntax syntax;
    bool littleEndian;
    Morvane::ValueRepresentation pixelVR;  // as the lookup reports it
    bool encapsulated;
  };
  // The implicit case asks for undefined lengths (-e): its sequence would otherwise be visited as
  // one value and disagree with the filtered listing.
  const Case cases[] = {
      {"implicit little endian",
       MorvaneTests::ConvertDicom(DCMCONV_EXECUTABLE, "+ti -e", explicitFile),
       Morvane::DicomTransferSyntax_LittleEndianImplicit, true, Morvane::ValueRepresentation_OW,
       false},
      {"explicit little endian, undefined lengths",
       MorvaneTests::ConvertDicom(DCMCONV_EXECUTABLE, "+te -e", explicitFile),
       Morvane::DicomTransferSyntax_LittleEndianExplicit, true, Morvane::ValueRepresentation_OW,
       false},
      {"explicit big endian", MorvaneTests::ConvertDicom(DCMCONV_EXECUTABLE, "+tb", explicitFile),
       Morvane::DicomTransferSyntax_BigEndianExplicit, false, Morvane::ValueRepresentation_OW,
       false},
      {"RLE", MorvaneTests::ConvertDicom(DCMCRLE_EXECUTABLE, "", explicitFile),
       Morvane::DicomTransferSyntax_RLELossless, true, Morvane::ValueRepresentation_OB, true},
      {"JPEG baseline", MorvaneTests::ConvertDicom(DCMCJPEG_EXECUTABLE, "+eb", grey8),
       Morvane::DicomTransferSyntax_JPEGProcess1, true, Morvane::ValueRepresentation_OB, true},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<Visit> visits = ReadFile(c.dicom);
    CheckAgainstListing(visits, c.dicom);

    bool sawSyntax = false;
    for (const Visit& v : visits)
    {
      if (v.kind == "syntax")
      {
        EXPECT_EQ(c.syntax, static_cast<int>(v.vr));
        sawSyntax = true;
      }
      if (v.kind == "dataset")
      {
        // Applies to dataset visits alone: the meta-information is little endian even in a big
        // endian file.
        EXPECT_EQ(c.littleEndian, v.littleEndian);
      }
    }
    EXPECT_TRUE(sawSyntax);

    const std::vector<Visit> pixels = VisitsOf(visits, Morvane::DICOM_TAG_PIXEL_DATA);
    ASSERT_FALSE(pixels.empty());
    if (c.encapsulated)
    {
      // Announced once; the fragments are skipped.
      ASSERT_EQ(1u, pixels.size());
      EXPECT_EQ("", pixels[0].value);
    }

    uint64_t offset = 0;
    Morvane::ValueRepresentation vr = Morvane::ValueRepresentation_NotSupported;
    ASSERT_TRUE(DicomStreamReader::LookupPixelDataOffset(offset, vr, c.dicom));
    // The lookup must agree with the first visit of the pixel data, which is the announcement
    // where the element has one.
    EXPECT_EQ(pixels[0].offset, offset);
    // In the implicit file the lookup reports OW, although the visitor sees dataset elements of
    // such files as UN.
    EXPECT_EQ(c.pixelVR, vr);
  }
}

TEST(DicomStreamReader, ImplicitValuesKeepTheirPadByte)
{
  // Without -e the converter writes defined lengths, which the sequence check at the end of this
  // test depends on.
  const std::string dicom = MorvaneTests::ConvertDicom(
      DCMCONV_EXECUTABLE, "+ti", MorvaneTests::WriteDicomFromDump(GREY16_DUMP, "+te"));
  const std::vector<Visit> visits = ReadFile(dicom);
  for (const Visit& v : visits)
  {
    if (v.kind == "dataset")
    {
      // Implicit files store no VR, and the reader reports UN instead of deriving one from the
      // tag. Not knowing that a value is text, it also leaves the padding in place.
      EXPECT_EQ(Morvane::ValueRepresentation_UN, v.vr) << v;
    }
  }
  // Eleven characters plus the zero that makes the length even; the length of 12 keeps that zero
  // in the expected string.
  EXPECT_EQ(std::string("1.2.3.4.5.6\0", 12), ValueOf(visits, Morvane::DICOM_TAG_SOP_INSTANCE_UID));
  EXPECT_EQ("MONOCHROME2 ", ValueOf(visits, Morvane::DICOM_TAG_PHOTOMETRIC_INTERPRETATION));
  // A sequence of defined length is read as one value.
  EXPECT_NE("(not visited)", ValueOf(visits, DicomTag(0x0008, 0x1115)));
}

TEST(DicomStreamReader, WholeSlideInstancesOfTheFixtureGenerator)
{
  for (const char* name : {"j2k-grey", "raw-rgb", "jpeg-fragments"})
  {
    SCOPED_TRACE(name);
    const MorvaneFixtures::GeneratedSeries series =
        MorvaneFixtures::MakeSeries(MorvaneFixtures::GetStandardDescription(name));
    const MorvaneFixtures::InstanceRecord& instance = series.instances[0];
    const std::vector<Visit> visits = ReadFile(instance.bytes);
    CheckAgainstListing(visits, instance.bytes);

    uint64_t offset = 0;
    Morvane::ValueRepresentation vr;
    // Exercises the overload taking a pointer and a size, where the other tests pass a string.
    ASSERT_TRUE(DicomStreamReader::LookupPixelDataOffset(offset, vr, instance.bytes.data(),
                                                         instance.bytes.size()));
    if (std::string(name) == "raw-rgb")
    {
      // Native frames fill the rest of the file after the 12-byte header.
      std::string frames;
      for (const MorvaneFixtures::TileRecord& tile : series.tiles)
      {
        // The series may span several files, so only tiles stored in the instance under test are
        // joined, in the order of the list, to form its expected pixel data.
        if (tile.instance == 0)
        {
          frames += tile.stored;
        }
      }
      EXPECT_EQ(instance.bytes.size(), offset + 12 + frames.size());
      EXPECT_EQ(frames, instance.bytes.substr(offset + 12));
      EXPECT_EQ(Morvane::ValueRepresentation_OB, vr);
    }
    else
    {
      // Encapsulated: the undefined length, then the basic offset table's item.
      EXPECT_EQ(std::string("\xff\xff\xff\xff\xfe\xff\x00\xe0", 8),
                instance.bytes.substr(offset + 8, 8));
      EXPECT_EQ(Morvane::ValueRepresentation_OB, vr);
    }
  }
}

TEST(DicomStreamReader, PadBytesOfHandMadeValues)
{
  const std::string dicom = Part10File(
      EXPLICIT_LITTLE, ExplicitElement(0x0008, 0x0008, "CS", "ORIGINAL  ") +
                           ExplicitElement(0x0008, 0x0012, "DA", "2024010 ") +
                           ExplicitElement(0x0008, 0x0018, "UI", std::string("1.2\0", 4)) +
                           ExplicitElement(0x0008, 0x0050, "SH", "A\0") +
                           ExplicitElement(0x0008, 0x0100, "UC", "abc ") +
                           ExplicitElement(0x0010, 0x0010, "PN", ""));
  const std::vector<Visit> visits = ReadFile(dicom);
  // Two spaces were written and one is gone: at most a single pad byte is removed.
  EXPECT_EQ("ORIGINAL ", ValueOf(visits, DicomTag(0x0008, 0x0008)));
  // Dates keep their trailing space, and so does the UC value below, unlike the CS and UI values.
  EXPECT_EQ("2024010 ", ValueOf(visits, DicomTag(0x0008, 0x0012)));
  EXPECT_EQ("1.2", ValueOf(visits, DicomTag(0x0008, 0x0018)));
  EXPECT_EQ("A", ValueOf(visits, DicomTag(0x0008, 0x0050)));
  EXPECT_EQ("abc ", ValueOf(visits, DicomTag(0x0008, 0x0100)));
  // An empty element is still visited; otherwise ValueOf would return its marker text.
  EXPECT_EQ("", ValueOf(visits, DicomTag(0x0010, 0x0010)));
  EXPECT_EQ("1.2.840.10008.1.2.1", visits[0].value);
}

TEST(DicomStreamReader, StoppingEarly)
{
  const std::string dicom = MorvaneTests::WriteDicomFromDump(GREY16_DUMP, "+te");

  {
    std::istringstream stream(dicom);
    DicomStreamReader reader(stream);
    RecordingVisitor visitor;
    // The second argument is a bound: reading ends before the first tag that is not below it, here
    // the start of group 0028.
    reader.Consume(visitor, DicomTag(0x0028, 0x0000));
    EXPECT_TRUE(reader.IsDone());
    // Shows that reading got as far as group 0020; without it, a reader that stopped at once would
    // pass the loop below.
    EXPECT_FALSE(VisitsOf(visitor.visits, Morvane::DICOM_TAG_STUDY_INSTANCE_UID).empty());
    for (const Visit& v : visitor.visits)
    {
      // Holds for the whole list, since meta tags are in group 0002 and the syntax visit carries
      // (0000,0000).
      EXPECT_LT(v.tag, DicomTag(0x0028, 0x0000)) << v;
    }
  }

  {
    // A visitor refusing the announcement of the pixel data leaves their value unread.
    std::istringstream stream(dicom);
    DicomStreamReader reader(stream);
    RecordingVisitor visitor;
    visitor.stopAt = Morvane::DICOM_TAG_PIXEL_DATA;
    reader.Consume(visitor);
    EXPECT_TRUE(reader.IsDone());
    EXPECT_EQ(1u, VisitsOf(visitor.visits, Morvane::DICOM_TAG_PIXEL_DATA).size());
    // The 12-byte header was consumed to make the announcement; the 8 bytes of pixels were not.
    EXPECT_EQ(dicom.size() - 8, reader.GetProcessedBytes());
  }

  {
    // One byte short of the first 144: preamble, magic and the complete group length element.
    // Nothing is counted as processed until that whole head has arrived, and a short head leaves
    // the reader waiting instead of throwing.
    std::istringstream stream(dicom.substr(0, 143));
    DicomStreamReader reader(stream);
    RecordingVisitor visitor;
    reader.Consume(visitor);
    EXPECT_FALSE(reader.IsDone());
    EXPECT_EQ(0u, reader.GetProcessedBytes());
    EXPECT_TRUE(visitor.visits.empty());
  }
}

// Each case damages one aspect of a file and expects a precise error code and detail text, so
// changing a message in the reader means changing it here too.
TEST(DicomStreamReader, RefusedFiles)
{
  Morvane::LogCapture log;
  const std::string explicitFile = MorvaneTests::WriteDicomFromDump(GREY16_DUMP, "+te");

  std::string unknownSyntax = explicitFile;
  // Searches for the UID with its zero pad, 20 bytes in all, so that a longer UID starting with
  // the same digits can't match.
  const size_t uid = unknownSyntax.find(std::string("1.2.840.10008.1.2.1\0", 20));
  ASSERT_NE(std::string::npos, uid);
  // Index 18 is the last of the 19 characters, turning the UID into 1.2.840.10008.1.2.9 without
  // changing its length.
  unknownSyntax[uid + 18] = '9';

  std::string badMagic = explicitFile;
  // The magic DICM follows the 128-byte preamble, so this replaces its first letter.
  badMagic[128] = 'X';

  std::string badVR = explicitFile;
  // The first element after the group length starts at 144 and its VR follows the 4-byte tag. Its
  // OB becomes xB, the code quoted in the expected message.
  badVR[144 + 4] = 'x';

  // Items and delimiters have no VR even in explicit files: just a tag and a 32-bit length.
  const std::string item =
      MorvaneTests::Little16(0xfffe) + MorvaneTests::Little16(0xe000) + MorvaneTests::Little32(0);
  const std::string delimitation =
      MorvaneTests::Little16(0xfffe) + MorvaneTests::Little16(0xe0dd) + MorvaneTests::Little32(0);
  std::string reserved = ExplicitElement(0x7fe0, 0x0010, "OB", "ab");
  // Bytes 6 and 7 of a long-form header, after the tag and the VR, are reserved and must be zero.
  reserved[6] = 1;

  struct Case
  {
    const char* name;
    std::string dicom;
    Morvane::ErrorCode code;
    // Compared exactly; an empty string requires an exception without details.
    const char* details;
  };
  const Case cases[] = {
      {"deflated", MorvaneTests::ConvertDicom(DCMCONV_EXECUTABLE, "+td", explicitFile),
       Morvane::ErrorCode_NotImplemented, "Unsupported transfer syntax: 1.2.840.10008.1.2.1.99"},
      {"unknown syntax", unknownSyntax, Morvane::ErrorCode_NotImplemented,
       "Unsupported transfer syntax: 1.2.840.10008.1.2.9"},
      {"no syntax", MorvaneTests::MetaHeader(ExplicitElement(0x0002, 0x0002, "UI", "1.2.3.4\0")),
       Morvane::ErrorCode_BadFileFormat, "DICOM file meta-header without transfer syntax UID"},
      {"empty meta-information", MorvaneTests::MetaHeader(""), Morvane::ErrorCode_BadFileFormat,
       "DICOM file meta-header without transfer syntax UID"},
      {"bad magic", badMagic, Morvane::ErrorCode_BadFileFormat, ""},
      {"unknown VR in the meta-information", badVR, Morvane::ErrorCode_ParameterOutOfRange,
       "Unsupported value representation encountered: xB"},
      {"meta element past its group",
       MorvaneTests::MetaHeader(ExplicitElement(0x0002, 0x0010, "UI", "1.2", 8)),
       Morvane::ErrorCode_BadFileFormat, ""},
      {"bytes left in the meta-information",
       MorvaneTests::MetaHeader(
           ExplicitElement(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2\0", 18)) + "abc"),
       Morvane::ErrorCode_BadFileFormat, ""},
      {"reserved bytes", Part10File(EXPLICIT_LITTLE, reserved), Morvane::ErrorCode_BadFileFormat,
       ""},
      {"delimitation at the top level", Part10File(EXPLICIT_LITTLE, delimitation),
       Morvane::ErrorCode_BadFileFormat, ""},
      {"item at the top level", Part10File(IMPLICIT_LITTLE, item), Morvane::ErrorCode_BadFileFormat,
       ""},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::istringstream stream(c.dicom);
    DicomStreamReader reader(stream);
    RecordingVisitor visitor;
    const Morvane::MorvaneException e = CatchMorvane([&] { reader.Consume(visitor); });
    EXPECT_EQ(c.code, e.GetErrorCode());
    EXPECT_EQ(std::string(c.details), e.GetDetails());
  }
}

TEST(DicomStreamReader, LookupWithoutPixelData)
{
  const std::string dicom =
      Part10File(EXPLICIT_LITTLE, ExplicitElement(0x0010, 0x0010, "PN", "DOE ") +
                                      ExplicitElement(0x7fe1, 0x0010, "OB", "ab"));
  // Arbitrary starting values, different from any expected result, so that the checks below prove
  // that a failed lookup leaves both outputs untouched. The file holds (7fe1,0010), which differs
  // from the pixel data tag by its group alone.
  uint64_t offset = 5;
  Morvane::ValueRepresentation vr = Morvane::ValueRepresentation_AE;
  EXPECT_FALSE(DicomStreamReader::LookupPixelDataOffset(offset, vr, dicom));
  EXPECT_EQ(5u, offset);
  EXPECT_EQ(Morvane::ValueRepresentation_AE, vr);

  const std::string withPixels =
      Part10File(EXPLICIT_LITTLE, ExplicitElement(0x0010, 0x0010, "PN", "DOE ") +
                                      ExplicitElement(0x7fe0, 0x0010, "OW", "abcd"));
  EXPECT_TRUE(DicomStreamReader::LookupPixelDataOffset(offset, vr, withPixels));
  // 12 bytes of header and 4 of value end the file.
  EXPECT_EQ(withPixels.size() - 16, offset);
  EXPECT_EQ(Morvane::ValueRepresentation_OW, vr);
}

// A VR code unknown in the dataset is read in the long form, logged and visited as such.
TEST(DicomStreamReader, UnknownDatasetVRIsVisitedAsNotSupported)
{
  Morvane::LogCapture log;
  const std::string dicom =
      Part10File(EXPLICIT_LITTLE, ExplicitElement(0x0009, 0x1001, "UN", "abcd") +
                                      ExplicitElement(0x0010, 0x0010, "PN", "DOE "));
  std::string renamed = dicom;
  // Finds the VR of the first dataset element. Swapping two letters for two others keeps the
  // long-form header and the length intact, so the rest of the file stays aligned.
  const size_t vr = renamed.find("UN");
  ASSERT_NE(std::string::npos, vr);
  renamed.replace(vr, 2, "ZZ");

  const std::vector<Visit> visits = ReadFile(renamed);
  const std::vector<Visit> unknown = VisitsOf(visits, DicomTag(0x0009, 0x1001));
  // Two visits, announcement and value, show that the element was treated as long form.
  ASSERT_EQ(2u, unknown.size());
  EXPECT_EQ(Morvane::ValueRepresentation_NotSupported, unknown[1].vr);
  EXPECT_EQ("abcd", unknown[1].value);
  // The next element is read correctly, so the unknown code didn't make the reader lose its
  // position.
  EXPECT_EQ("DOE", ValueOf(visits, Morvane::DICOM_TAG_PATIENT_NAME));
  ASSERT_FALSE(log.GetInfoLines().empty());
  // ReadFile reads the file three times with the log captured throughout, so the check looks at
  // the first line and not at the number of lines.
  EXPECT_EQ("Unsupported value representation encountered: ZZ", log.GetInfoLines()[0]);
}
