/*
 * Takes a DICOM file held in a string, changes its dataset or its stored frames in memory, and
 * gives the rewritten file back as another string. The rewriting functions share one path: parse,
 * change, then serialise in the transfer syntax the file came in. Frame rewriting branches on that
 * syntax, since encapsulated frames are separate sequence items while native ones are equal slices
 * of one buffer. A DCMTK call whose failure reaches Check ends the rewriting with
 * std::runtime_error.
 */
#include "tests/robustness/DicomRewriting.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace RobustnessTests
{
namespace
{
void Check(const OFCondition& status, const std::string& what)
{
  if (status.bad())
  {
    throw std::runtime_error(what + ": " + status.text());
  }
}

void Read(DcmFileFormat& format, const std::string& file)
{
  DcmInputBufferStream stream;
  stream.setBuffer(file.data(), static_cast<offile_off_t>(file.size()));
  // The whole file is already in the buffer, so the end of the stream is declared at once;
  // otherwise the parser could stop and wait for more input.
  stream.setEos();
  format.transferInit();
  const OFCondition status = format.read(stream);
  format.transferEnd();
  Check(status, "cannot read the file");
  Check(format.loadAllDataIntoMemory(), "cannot read the file");
}

std::string Write(DcmFileFormat& format, E_TransferSyntax syntax)
{
  std::string result;
  std::vector<char> buffer(1 << 20);
  DcmOutputBufferStream stream(buffer.data(), static_cast<offile_off_t>(buffer.size()));
  format.transferInit();
  OFCondition status;
  // A full buffer makes write() stop with EC_StreamNotifyClient; each round empties the buffer and
  // continues where the last one stopped. A file of 2.5 MiB takes about three rounds.
  // transferInit() stays outside the loop because it would restart the writing from the beginning.
  do
  {
    // EWM_createNewMeta derives the file meta header from the dataset, so a SOP Instance UID
    // changed there reaches the header too.
    status = format.write(stream, syntax, EET_ExplicitLength, nullptr, EGL_recalcGL, EPD_noChange,
                          0, 0, 0, EWM_createNewMeta);
    void* data = nullptr;
    offile_off_t length = 0;
    stream.flushBuffer(data, length);
    result.append(static_cast<const char*>(data), static_cast<size_t>(length));
  } while (status == EC_StreamNotifyClient);
  format.transferEnd();
  Check(status, "cannot write the file");
  return result;
}

Uint16 GetUint16(DcmDataset& dataset, const DcmTagKey& tag)
{
  Uint16 value = 0;
  Check(dataset.findAndGetUint16(tag, value), "missing " + tag.toString());
  return value;
}

void RewriteEncapsulated(DcmDataset& dataset, E_TransferSyntax syntax, unsigned frames,
                         const FrameChange& change)
{
  DcmElement* element = nullptr;
  Check(dataset.findAndGetElement(DCM_PixelData, element), "no pixel data");
  DcmPixelData* pixelData = dynamic_cast<DcmPixelData*>(element);
  DcmPixelSequence* sequence = nullptr;
  // One item per frame plus the offset table: 3 frames need 4 items. With frames split over
  // several fragments, the item number would no longer give the frame.
  if (pixelData == nullptr ||
      pixelData->getEncapsulatedRepresentation(syntax, nullptr, sequence).bad() ||
      sequence == nullptr || sequence->card() != frames + 1)
  {
    throw std::runtime_error("the frames must be stored as one fragment each");
  }

  // Item 0 is the offset table: emptied, as the new frames have other sizes.
  for (unsigned long i = 0; i <= frames; i++)
  {
    DcmPixelItem* item = nullptr;
    Check(sequence->getItem(item, i), "cannot read a fragment");
    std::string changed;
    if (i > 0)
    {
      Uint8* data = nullptr;
      Check(item->getUint8Array(data), "cannot read a fragment");
      // A copy, because putUint8Array below replaces the value that data points to.
      const std::string stored(reinterpret_cast<const char*>(data), item->getLength());
      changed = change(static_cast<unsigned>(i - 1), stored);
      // DICOM items have an even length: 7 bytes are stored as 8, ending in a zero byte.
      if (changed.size() % 2 != 0)
      {
        changed.push_back('\0');
      }
    }
    Check(item->putUint8Array(reinterpret_cast<const Uint8*>(changed.data()),
                              static_cast<unsigned long>(changed.size())),
          "cannot write a fragment");
  }
}

void RewriteNative(DcmDataset& dataset, unsigned frames, const FrameChange& change)
{
  // Bytes per frame: 48 rows of 64 columns with 3 samples of 8 bits make 9216.
  const size_t frameSize =
      static_cast<size_t>(GetUint16(dataset, DCM_Rows)) * GetUint16(dataset, DCM_Columns) *
      GetUint16(dataset, DCM_SamplesPerPixel) * (GetUint16(dataset, DCM_BitsAllocated) / 8);
  const Uint8* data = nullptr;
  unsigned long length = 0;
  Check(dataset.findAndGetUint8Array(DCM_PixelData, data, &length), "no native pixel data");
  if (length < frameSize * frames)
  {
    throw std::runtime_error("the pixel data is shorter than its frames");
  }

  // Built completely before the dataset is changed, as data points into its present value. Bytes
  // after the last frame are dropped.
  std::string all;
  for (unsigned frame = 0; frame < frames; frame++)
  {
    all += change(frame,
                  std::string(reinterpret_cast<const char*>(data) + frame * frameSize, frameSize));
  }
  Check(dataset.putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(all.data()),
                                       static_cast<unsigned long>(all.size())),
        "cannot write the pixel data");
}
}  // namespace

std::string RewriteDataset(const std::string& file, const std::function<void(DcmDataset&)>& change)
{
  DcmFileFormat format;
  Read(format, file);
  DcmDataset& dataset = *format.getDataset();
  const E_TransferSyntax syntax = dataset.getOriginalXfer();
  change(dataset);
  return Write(format, syntax);
}

std::string RewriteFrames(const std::string& file, const FrameChange& change)
{
  DcmFileFormat format;
  Read(format, file);
  DcmDataset& dataset = *format.getDataset();
  const E_TransferSyntax syntax = dataset.getOriginalXfer();

  Sint32 frames = 1;
  dataset.findAndGetSint32(DCM_NumberOfFrames, frames);
  if (frames < 1)
  {
    throw std::runtime_error("no frames");
  }

  if (DcmXfer(syntax).isEncapsulated())
  {
    RewriteEncapsulated(dataset, syntax, static_cast<unsigned>(frames), change);
  }
  else
  {
    RewriteNative(dataset, static_cast<unsigned>(frames), change);
  }
  return Write(format, syntax);
}

std::string SetBitsAllocated(const std::string& file, uint16_t bits)
{
  return RewriteDataset(
      file, [bits](DcmDataset& dataset)
      { Check(dataset.putAndInsertUint16(DCM_BitsAllocated, bits), "cannot set Bits Allocated"); });
}

std::string SetSopInstanceUid(const std::string& file, const std::string& uid)
{
  return RewriteDataset(file,
                        [&uid](DcmDataset& dataset)
                        {
                          Check(dataset.putAndInsertString(DCM_SOPInstanceUID, uid.c_str()),
                                "cannot set the SOP Instance UID");
                        });
}

// Seeded afresh on each call, so the same size and seed give the same bytes; callers can compute
// the expected noise again instead of keeping it.
std::string MakeNoise(size_t size, uint32_t seed)
{
  std::mt19937 generator(seed);
  std::string noise(size, '\0');
  for (char& c : noise)
  {
    c = static_cast<char>(generator() & 0xff);
  }
  return noise;
}
}  // namespace RobustnessTests
