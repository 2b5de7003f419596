#pragma once

#include "framework/core/DicomTag.h"
#include "framework/core/Enumerations.h"
#include "framework/dicom/StreamBlockReader.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <istream>
#include <string>

namespace Morvane
{
// Reads a DICOM file (preamble, "DICM", meta-information, dataset) from a
// stream block by block and reports to a visitor the meta-information
// elements, the transfer syntax and every top-level dataset element, with
// its position in the file. Only one block (an element header, a length or
// one value) is held at a time, and a value reaches the visitor without a
// copy. A stream that has nothing more for now ends Consume, which resumes
// the reading when called again. The content of a UN element of undefined
// length is read in implicit VR little endian, as the standard encodes it.
class DicomStreamReader
{
 public:
  class IVisitor : public boost::noncopyable
  {
   public:
    virtual ~IVisitor() = default;

    // Every element of group 0002, its value less one pad byte.
    virtual void VisitMetaHeaderTag(const DicomTag& tag, const ValueRepresentation& vr,
                                    const std::string& value) = 0;

    virtual void VisitTransferSyntax(DicomTransferSyntax transferSyntax) = 0;

    // A top-level element, its value less one pad byte. A long-form
    // explicit-VR element is first announced with an empty value as soon as
    // its length is known. fileOffset is the position of its tag. Returns
    // false to end the reading.
    virtual bool VisitDatasetTag(const DicomTag& tag, const ValueRepresentation& vr,
                                 const std::string& value, bool isLittleEndian,
                                 uint64_t fileOffset) = 0;
  };

  explicit DicomStreamReader(std::istream& stream);

  DicomStreamReader(const DicomStreamReader&) = delete;
  DicomStreamReader& operator=(const DicomStreamReader&) = delete;

  // Reads as long as the stream gives blocks, until the end of the dataset,
  // a visitor's refusal, or the first top-level element at or after
  // untilTag (which is not visited). A malformed file, an unknown transfer
  // syntax or a deflated one throws.
  void Consume(IVisitor& visitor, const DicomTag& untilTag);
  void Consume(IVisitor& visitor);

  bool IsDone() const { return state_ == State_Done; }

  // The offset in the stream just after the last block handled.
  uint64_t GetProcessedBytes() const { return reader_.GetProcessedBytes(); }

  bool IsLittleEndian() const { return transferSyntax_ != DicomTransferSyntax_BigEndianExplicit; }

  // The offset of the Pixel Data element's tag in an in-memory file and the
  // VR it is stored with; false when the file holds none.
  static bool LookupPixelDataOffset(uint64_t& offset, ValueRepresentation& vr,
                                    const std::string& dicom);
  static bool LookupPixelDataOffset(uint64_t& offset, ValueRepresentation& vr, const void* buffer,
                                    size_t size);

 private:
  enum State
  {
    State_Preamble = 0,
    State_MetaHeader = 1,
    State_DatasetTag = 2,
    State_SequenceExplicitLength = 3,
    State_SequenceExplicitValue = 4,
    State_DatasetExplicitLength = 5,
    State_DatasetValue = 6,
    State_Done = 7
  };

  class PixelDataVisitor;

  // The byte order of dataset blocks: little endian inside a UN of undefined
  // length, the file's otherwise.
  bool IsBlockLittleEndian() const;

  uint16_t ReadUnsigned16(const std::string& block, size_t offset) const;
  uint32_t ReadUnsigned32(const std::string& block, size_t offset) const;

  // The element becomes the one awaited when it lies at the top level.
  void SetPending(const DicomTag& tag, ValueRepresentation vr, uint64_t offset);

  // Undefined: the next element header; otherwise the body, in that state.
  void ScheduleByLength(uint32_t length, State stateIfDefined);

  void HandlePreamble(const std::string& block);
  void HandleMetaHeader(IVisitor& visitor, const std::string& block);
  void HandleDatasetTag(const std::string& block, const DicomTag& untilTag);
  void HandleSequenceExplicitLength(const std::string& block);
  void HandleSequenceExplicitValue();
  void HandleDatasetExplicitLength(IVisitor& visitor, const std::string& block);
  void HandleDatasetExplicitLength(uint32_t length);
  // Removes the value's pad byte in place before the visit.
  void HandleDatasetValue(IVisitor& visitor, std::string& block);

  StreamBlockReader reader_;
  State state_;
  DicomTransferSyntax transferSyntax_;
  DicomTag pendingTag_;
  ValueRepresentation pendingVR_;
  uint64_t pendingOffset_;
  uint32_t sequenceDepth_;
  ValueRepresentation lengthVR_;  // Of the long-form element whose length is awaited, at any depth
  uint32_t implicitDepth_;  // From this depth on, inside a UN of undefined length; 0 outside one
};
}  // namespace Morvane
