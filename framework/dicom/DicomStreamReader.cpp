/*
 * Reads a DICOM file from a stream block by block and reports its elements to a visitor. Consume
 * is a state machine: a handler takes the block scheduled before it, then schedules the next one
 * and sets the state that will receive it, so block size and state must be changed together. The
 * order is preamble, meta header, then tags with their lengths and values. Dataset elements are
 * reported only at the top level; the content of sequences is stepped over while sequenceDepth_
 * counts the nesting. PixelDataVisitor uses this to find where the pixel data starts.
 */
#include "framework/dicom/DicomStreamReader.h"

#include "framework/core/MorvaneException.h"
#include "framework/dicom/DicomElementHeaders.h"

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>

namespace Morvane
{
namespace
{
// 128 bytes of preamble, 4 of magic word and 12 of group length element, which is an 8-byte header
// and a 4-byte value.
const size_t PREAMBLE_BLOCK_SIZE = 144;
const size_t TAG_BLOCK_SIZE = 8;
const size_t LENGTH_BLOCK_SIZE = 4;
const uint32_t UNDEFINED_LENGTH = 0xffffffffu;

const DicomTag ITEM(0xfffe, 0xe000);
const DicomTag ITEM_DELIMITATION(0xfffe, 0xe00d);
const DicomTag SEQUENCE_DELIMITATION(0xfffe, 0xe0dd);

// The VRs whose values are padded to an even length with a blank or a NUL.
bool IsPaddedText(ValueRepresentation vr)
{
  switch (vr)
  {
    case ValueRepresentation_AE:
    case ValueRepresentation_AS:
    case ValueRepresentation_CS:
    case ValueRepresentation_DS:
    case ValueRepresentation_IS:
    case ValueRepresentation_LO:
    case ValueRepresentation_LT:
    case ValueRepresentation_PN:
    case ValueRepresentation_SH:
    case ValueRepresentation_ST:
    case ValueRepresentation_UI:
    case ValueRepresentation_UT:
      return true;
    default:
      return false;
  }
}

// In place: a value may be the size of a whole frame.
void RemovePadByte(std::string& value, ValueRepresentation vr)
{
  // Takes off one byte at most. A UN value is left alone, which covers the elements of an implicit
  // VR dataset, since they are all read as UN.
  if (IsPaddedText(vr) && !value.empty() && (value.back() == '\0' || value.back() == ' '))
  {
    value.pop_back();
  }
}

// Syntaxes whose dataset is compressed as a whole: read as plain explicit
// little endian they would give garbage.
bool IsDeflated(DicomTransferSyntax syntax)
{
  return (syntax == DicomTransferSyntax_DeflatedLittleEndianExplicit ||
          syntax == DicomTransferSyntax_JPIPReferencedDeflate);
}

[[noreturn]] void ThrowBadFileFormat()
{
  throw MorvaneException(ErrorCode_BadFileFormat);
}
}  // namespace

// Records the offset and VR of the top-level pixel data element and stops the reader once the tags
// reach or pass it. The reader announces the transfer syntax before the first dataset element, so
// it is known when the VR is chosen.
class DicomStreamReader::PixelDataVisitor : public IVisitor
{
 public:
  PixelDataVisitor()
      : hasPixelData_(false),
        pixelDataOffset_(0),
        pixelDataVR_(ValueRepresentation_UN),
        transferSyntax_(DicomTransferSyntax_LittleEndianImplicit)
  {
  }

  void VisitMetaHeaderTag(const DicomTag&, const ValueRepresentation&, const std::string&) override
  {
  }

  void VisitTransferSyntax(DicomTransferSyntax transferSyntax) override
  {
    transferSyntax_ = transferSyntax;
  }

  bool VisitDatasetTag(const DicomTag& tag, const ValueRepresentation& vr, const std::string&, bool,
                       uint64_t fileOffset) override
  {
    if (tag == DICOM_TAG_PIXEL_DATA)
    {
      hasPixelData_ = true;
      pixelDataOffset_ = fileOffset;

      // An implicit VR file does not state the VR, so OW is taken; the uncompressed explicit
      // syntaxes keep the VR that was read; the remaining ones give OB whatever the element says.
      switch (transferSyntax_)
      {
        case DicomTransferSyntax_LittleEndianImplicit:
          pixelDataVR_ = ValueRepresentation_OW;
          break;
        case DicomTransferSyntax_LittleEndianExplicit:
        case DicomTransferSyntax_BigEndianExplicit:
          pixelDataVR_ = vr;
          break;
        default:
          pixelDataVR_ = ValueRepresentation_OB;
          break;
      }
    }

    // Stops at the first element at or after the pixel data.
    return tag < DICOM_TAG_PIXEL_DATA;
  }

  static bool LookupPixelDataOffset(uint64_t& offset, ValueRepresentation& vr, std::istream& stream)
  {
    PixelDataVisitor visitor;

    {
      DicomStreamReader reader(stream);
      reader.Consume(visitor);
    }

    if (!visitor.hasPixelData_)
    {
      return false;
    }

    // Checks that the offset points at the tag itself.
    stream.clear();
    // The offset was counted from where the reader began, so the stream must have been handed over
    // at its very start for this seek to land on the tag.
    stream.seekg(static_cast<std::streamoff>(visitor.pixelDataOffset_), std::ios::beg);
    char tag[4];
    stream.read(tag, sizeof(tag));
    if (stream.gcount() != 4)
    {
      return false;
    }

    // Brings the big endian bytes 7f e0 00 10 to the order e0 7f 10 00 tested below.
    if (visitor.transferSyntax_ == DicomTransferSyntax_BigEndianExplicit)
    {
      std::swap(tag[0], tag[1]);
      std::swap(tag[2], tag[3]);
    }

    if (static_cast<uint8_t>(tag[0]) == 0xe0 && static_cast<uint8_t>(tag[1]) == 0x7f &&
        static_cast<uint8_t>(tag[2]) == 0x10 && static_cast<uint8_t>(tag[3]) == 0x00)
    {
      // The outputs are written only here, so a false result leaves them unchanged.
      offset = visitor.pixelDataOffset_;
      vr = visitor.pixelDataVR_;
      return true;
    }
    return false;
  }

 private:
  bool hasPixelData_;
  uint64_t pixelDataOffset_;
  ValueRepresentation pixelDataVR_;
  DicomTransferSyntax transferSyntax_;
};

DicomStreamReader::DicomStreamReader(std::istream& stream)
    : reader_(stream),
      state_(State_Preamble),
      transferSyntax_(DicomTransferSyntax_LittleEndianImplicit),
      pendingTag_(0x0000, 0x0000),
      pendingVR_(ValueRepresentation_UN),
      pendingOffset_(0),
      sequenceDepth_(0),
      lengthVR_(ValueRepresentation_UN),
      implicitDepth_(0)
{
  // The first block must be scheduled here, as Consume reads before it calls a handler.
  reader_.Schedule(PREAMBLE_BLOCK_SIZE);
}

bool DicomStreamReader::IsBlockLittleEndian() const
{
  return IsLittleEndian() || implicitDepth_ != 0;
}

uint16_t DicomStreamReader::ReadUnsigned16(const std::string& block, size_t offset) const
{
  return DicomElementHeaders::ReadUnsigned16(block.data() + offset, IsBlockLittleEndian());
}

uint32_t DicomStreamReader::ReadUnsigned32(const std::string& block, size_t offset) const
{
  return DicomElementHeaders::ReadUnsigned32(block.data() + offset, IsBlockLittleEndian());
}

void DicomStreamReader::Consume(IVisitor& visitor)
{
  Consume(visitor, DicomTag(0xffff, 0xffff));
}

void DicomStreamReader::Consume(IVisitor& visitor, const DicomTag& untilTag)
{
  std::string block;
  // The state is tested before the read, so a block already scheduled is not fetched after
  // State_Done. The state lives in the object, and a further call goes on from it.
  while (state_ != State_Done && reader_.Read(block))
  {
    switch (state_)
    {
      case State_Preamble:
        HandlePreamble(block);
        break;
      case State_MetaHeader:
        HandleMetaHeader(visitor, block);
        break;
      case State_DatasetTag:
        HandleDatasetTag(block, untilTag);
        break;
      case State_SequenceExplicitLength:
        HandleSequenceExplicitLength(block);
        break;
      case State_SequenceExplicitValue:
        HandleSequenceExplicitValue();
        break;
      case State_DatasetExplicitLength:
        HandleDatasetExplicitLength(visitor, block);
        break;
      case State_DatasetValue:
        HandleDatasetValue(visitor, block);
        break;
      default:
        throw MorvaneException(ErrorCode_InternalError);
    }
  }
}

void DicomStreamReader::HandlePreamble(const std::string& block)
{
  const char* bytes = block.data();
  // The group length element must follow the magic word: tag at 132, VR at 136, length at 138,
  // value at 140. That value is the size of the rest of the meta header, which is then read as one
  // block.
  if (block.compare(128, 4, "DICM") != 0 ||
      DicomElementHeaders::ReadUnsigned16(bytes + 132, true) != 0x0002 ||
      DicomElementHeaders::ReadUnsigned16(bytes + 134, true) != 0x0000 ||
      block.compare(136, 2, "UL") != 0 ||
      DicomElementHeaders::ReadUnsigned16(bytes + 138, true) != 4)
  {
    ThrowBadFileFormat();
  }

  reader_.Schedule(DicomElementHeaders::ReadUnsigned32(bytes + 140, true));
  state_ = State_MetaHeader;
}

void DicomStreamReader::HandleMetaHeader(IVisitor& visitor, const std::string& block)
{
  bool hasTransferSyntax = false;
  size_t pos = 0;

  // pos never exceeds the block size, so the subtraction cannot wrap. The loop stops with fewer
  // than 8 bytes left, and a rest of 1 to 7 bytes is refused after it.
  while (block.size() - pos >= 8)
  {
    const char* element = block.data() + pos;
    const DicomTag tag(DicomElementHeaders::ReadUnsigned16(element, true),
                       DicomElementHeaders::ReadUnsigned16(element + 2, true));
    const ValueRepresentation vr = StringToValueRepresentation(std::string(element + 4, 2), true);

    const bool isShort = DicomElementHeaders::HasShortLength(vr);
    size_t headerSize;
    uint64_t length;
    if (isShort)
    {
      headerSize = 8;
      length = DicomElementHeaders::ReadUnsigned16(element + 6, true);
    }
    else
    {
      if (block.size() - pos < 12 || element[6] != 0 || element[7] != 0)
      {
        ThrowBadFileFormat();
      }
      headerSize = 12;
      length = DicomElementHeaders::ReadUnsigned32(element + 8, true);
    }

    if (headerSize + length > block.size() - pos)
    {
      ThrowBadFileFormat();
    }

    std::string value = block.substr(pos + headerSize, length);
    RemovePadByte(value, vr);

    if (tag.GetGroup() == 0x0002)
    {
      visitor.VisitMetaHeaderTag(tag, vr, value);
    }

    if (tag == DICOM_TAG_TRANSFER_SYNTAX_UID && isShort)
    {
      // The pad byte must be gone by now, or the lookup would be given a UID with a trailing NUL.
      // The member set here decides how the dataset is decoded.
      if (!LookupTransferSyntax(transferSyntax_, value) || IsDeflated(transferSyntax_))
      {
        throw MorvaneException(ErrorCode_NotImplemented, "Unsupported transfer syntax: " + value,
                               true);
      }
      hasTransferSyntax = true;
    }

    pos += headerSize + length;
  }

  if (pos != block.size())
  {
    ThrowBadFileFormat();
  }

  if (!hasTransferSyntax)
  {
    throw MorvaneException(ErrorCode_BadFileFormat,
                           "DICOM file meta-header without transfer syntax UID", true);
  }

  visitor.VisitTransferSyntax(transferSyntax_);
  reader_.Schedule(TAG_BLOCK_SIZE);
  state_ = State_DatasetTag;
}

void DicomStreamReader::HandleDatasetTag(const std::string& block, const DicomTag& untilTag)
{
  // The 8 bytes just read are already counted, so with 408 bytes processed the element starts at
  // 400.
  const uint64_t fileOffset = reader_.GetProcessedBytes() - TAG_BLOCK_SIZE;
  const DicomTag tag(ReadUnsigned16(block, 0), ReadUnsigned16(block, 2));

  // Nested tags are not compared: one may be above untilTag while later top-level tags are still
  // below it.
  if (sequenceDepth_ == 0 && tag >= untilTag)
  {
    state_ = State_Done;
    return;
  }

  if (tag == ITEM)
  {
    // An item belongs inside a sequence; at the top level it would be taken
    // for the value of the element read before it.
    if (sequenceDepth_ == 0)
    {
      ThrowBadFileFormat();
    }

    // An item of undefined length is read element by element.
    ScheduleByLength(ReadUnsigned32(block, 4), State_DatasetValue);
    return;
  }

  if (tag == ITEM_DELIMITATION || tag == SEQUENCE_DELIMITATION)
  {
    // Needing an open sequence also keeps the depth from going below zero.
    if (ReadUnsigned32(block, 4) != 0 || sequenceDepth_ == 0)
    {
      ThrowBadFileFormat();
    }
    if (tag == SEQUENCE_DELIMITATION)
    {
      sequenceDepth_--;
      // Ends implicit decoding on leaving the UN that began it. If that UN opened depth 1, a
      // nested end going from 2 to 1 changes nothing, and its own end, from 1 to 0, clears the
      // mark.
      if (sequenceDepth_ < implicitDepth_)
      {
        implicitDepth_ = 0;
      }
    }
    reader_.Schedule(TAG_BLOCK_SIZE);
    state_ = State_DatasetTag;
    return;
  }

  ValueRepresentation vr;
  if (transferSyntax_ != DicomTransferSyntax_LittleEndianImplicit && implicitDepth_ == 0)
  {
    vr = StringToValueRepresentation(block.substr(4, 2), false);

    if (vr == ValueRepresentation_SQ)
    {
      // Raised before SetPending is called below, which therefore ignores the sequence: a
      // top-level SQ is not reported to the visitor.
      sequenceDepth_++;
      reader_.Schedule(LENGTH_BLOCK_SIZE);
      state_ = State_SequenceExplicitLength;
    }
    else if (DicomElementHeaders::HasShortLength(vr))
    {
      reader_.Schedule(ReadUnsigned16(block, 6));
      state_ = State_DatasetValue;
    }
    else
    {
      if (block[6] != 0 || block[7] != 0)
      {
        ThrowBadFileFormat();
      }
      // Kept apart from pendingVR_, which is not updated inside sequences, because the next
      // handler needs the VR at any depth.
      lengthVR_ = vr;
      reader_.Schedule(LENGTH_BLOCK_SIZE);
      state_ = State_DatasetExplicitLength;
    }
  }
  else
  {
    // Pending before the depth may grow: an element of undefined length is
    // read as a sequence.
    vr = ValueRepresentation_UN;
    SetPending(tag, vr, fileOffset);
    HandleDatasetExplicitLength(ReadUnsigned32(block, 4));
    return;
  }

  SetPending(tag, vr, fileOffset);
}

void DicomStreamReader::SetPending(const DicomTag& tag, ValueRepresentation vr, uint64_t offset)
{
  if (sequenceDepth_ == 0)
  {
    pendingTag_ = tag;
    pendingVR_ = vr;
    pendingOffset_ = offset;
  }
}

void DicomStreamReader::ScheduleByLength(uint32_t length, State stateIfDefined)
{
  // An undefined length gives no block size to schedule, so reading goes on tag by tag until a
  // delimiter closes the element.
  if (length == UNDEFINED_LENGTH)
  {
    reader_.Schedule(TAG_BLOCK_SIZE);
    state_ = State_DatasetTag;
  }
  else
  {
    reader_.Schedule(length);
    state_ = stateIfDefined;
  }
}

void DicomStreamReader::HandleSequenceExplicitLength(const std::string& block)
{
  // The items of a sequence of undefined length are read; a defined body is
  // skipped whole.
  ScheduleByLength(ReadUnsigned32(block, 0), State_SequenceExplicitValue);
}

void DicomStreamReader::HandleSequenceExplicitValue()
{
  // Takes back the step made in HandleDatasetTag: a body skipped whole shows the reader no
  // delimiter that would do it.
  sequenceDepth_--;
  reader_.Schedule(TAG_BLOCK_SIZE);
  state_ = State_DatasetTag;
}

void DicomStreamReader::HandleDatasetExplicitLength(IVisitor& visitor, const std::string& block)
{
  // Taken before the overload below raises the depth, or a top-level element of undefined length
  // would look nested and go unreported.
  const uint32_t depth = sequenceDepth_;
  const uint32_t length = ReadUnsigned32(block, 0);
  HandleDatasetExplicitLength(length);

  // The content of a UN of undefined length is encoded in implicit VR little
  // endian, whatever the transfer syntax (DICOM PS3.5, 6.2.2), down to the
  // sequence delimitation that ends it.
  if (length == UNDEFINED_LENGTH && lengthVR_ == ValueRepresentation_UN && implicitDepth_ == 0)
  {
    implicitDepth_ = sequenceDepth_;
  }

  // Runs before the value is read, so a visitor can stop without loading a large one. It follows
  // the scheduling so that State_Done is the last state set. If the visitor goes on, a defined
  // length brings a second call, from HandleDatasetValue, with the value.
  if (depth == 0 &&
      !visitor.VisitDatasetTag(pendingTag_, pendingVR_, "", IsLittleEndian(), pendingOffset_))
  {
    state_ = State_Done;
  }
}

void DicomStreamReader::HandleDatasetExplicitLength(uint32_t length)
{
  // The items of an element of undefined length are read and skipped.
  if (length == UNDEFINED_LENGTH)
  {
    // Counted like a sequence until the sequence delimiter takes it back. Encapsulated pixel data
    // comes this way, its fragments being items.
    sequenceDepth_++;
  }
  ScheduleByLength(length, State_DatasetValue);
}

void DicomStreamReader::HandleDatasetValue(IVisitor& visitor, std::string& block)
{
  // Item bodies and nested values also arrive here, and are dropped without a visit.
  if (sequenceDepth_ == 0)
  {
    RemovePadByte(block, pendingVR_);
    if (!visitor.VisitDatasetTag(pendingTag_, pendingVR_, block, IsLittleEndian(), pendingOffset_))
    {
      state_ = State_Done;
      return;
    }
  }

  reader_.Schedule(TAG_BLOCK_SIZE);
  state_ = State_DatasetTag;
}

bool DicomStreamReader::LookupPixelDataOffset(uint64_t& offset, ValueRepresentation& vr,
                                              const std::string& dicom)
{
  return LookupPixelDataOffset(offset, vr, dicom.data(), dicom.size());
}

bool DicomStreamReader::LookupPixelDataOffset(uint64_t& offset, ValueRepresentation& vr,
                                              const void* buffer, size_t size)
{
  // The stream reads the caller's memory directly, so the buffer is not copied first.
  boost::iostreams::stream<boost::iostreams::array_source> stream(static_cast<const char*>(buffer),
                                                                  size);
  return PixelDataVisitor::LookupPixelDataOffset(offset, vr, stream);
}
}  // namespace Morvane
