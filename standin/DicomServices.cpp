/*
 * Turns DICOM files held in memory into JSON and builds DICOM files from JSON, on top of DCMTK.
 * DicomToJson parses the buffer, makes the full form in every case and derives the requested form
 * from it. CreateDicom goes the other way: FillItem puts the JSON tags into the dataset,
 * InsertPixels sets the pixel elements when there is an image, the default class and the UIDs fill
 * gaps, and WriteToMemory serializes last. The helpers share no state, since each call works on
 * its own DcmFileFormat.
 */
#include "standin/DicomServices.h"

#include "framework/core/DicomTag.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "standin/DicomJson.h"
#include "standin/ImageServices.h"
#include "standin/ServiceDispatcher.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstring>
#include <vector>

namespace MorvaneStandin
{

namespace
{

// The dataset itself is depth 0, so items nested 32 deep are accepted and a 33rd level throws,
// which bounds the recursion of FillItem.
const unsigned int MAX_SEQUENCE_DEPTH = 32;

// The hexadecimal form is tried first; only a key that does not parse as one is looked up in the
// DCMTK dictionary by name.
DcmTag FindTag(const std::string& key)
{
  Morvane::DicomTag parsed(0, 0);
  if (Morvane::DicomTag::ParseHexadecimal(parsed, key.c_str()))
  {
    // DcmTag takes the value representation from the dictionary here, and that decides which kind
    // of element the insertions create.
    return DcmTag(parsed.GetGroup(), parsed.GetElement());
  }
  DcmTag tag;
  if (DcmTag::findTagFromName(key.c_str(), tag).bad())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownDicomTag, "Unknown DICOM tag: " + key,
                                    false);
  }
  return tag;
}

void Check(const OFCondition& status, const std::string& what)
{
  if (status.bad())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat, what + ": " + status.text(),
                                    false);
  }
}

// A "data:<type>;base64,<bytes>" text, decoded; false for any other text.
bool DecodeDataUri(std::string& target, const std::string& value)
{
  static const std::string MARKER = ";base64,";
  // A text shorter than five characters is compared as far as it goes, so it is merely unequal and
  // takes this exit.
  if (value.compare(0, 5, "data:") != 0)
  {
    return false;
  }
  // For "data:text/plain;base64,QUJD" the marker is at 15 and the payload starts at 15 + 8 = 23,
  // which decodes to "ABC".
  size_t marker = value.find(MARKER);
  if (marker == std::string::npos)
  {
    return false;
  }
  Morvane::Toolbox::DecodeBase64(target, value.substr(marker + MARKER.size()));
  return true;
}

// The kind of each JSON value picks the insertion: null gives an element without a value, a string
// a text or bytes, an array a sequence whose items are filled by recursion. Numbers, booleans and
// bare objects throw. An exception leaves the item partly filled, so the caller must drop the
// whole file, as CreateDicom does with its local one.
void FillItem(DcmItem& item, const Json::Value& tags, MorvanePluginCreateDicomFlags flags,
              unsigned int depth)
{
  if (!tags.isObject())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadJson,
                                    "The tags must be given as a JSON object", false);
  }
  if (depth > MAX_SEQUENCE_DEPTH)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadJson, "Sequences nested too deeply",
                                    false);
  }

  for (auto it = tags.begin(); it != tags.end(); ++it)
  {
    const DcmTag tag = FindTag(it.name());
    const Json::Value& value = *it;

    if (value.isNull())
    {
      Check(item.insertEmptyElement(tag), "Cannot add " + it.name());
    }
    else if (value.isString())
    {
      std::string text = value.asString();
      std::string decoded;
      // Without the flag a text that looks like a data URI is stored literally; with it, a text
      // that is not one still goes to the branch below.
      if ((flags & MorvanePluginCreateDicomFlags_DecodeDataUriScheme) &&
          DecodeDataUri(decoded, text))
      {
        Check(item.putAndInsertUint8Array(tag, reinterpret_cast<const Uint8*>(decoded.data()),
                                          static_cast<unsigned long>(decoded.size())),
              "Cannot add " + it.name());
      }
      else
      {
        // A backslash in the text separates values, so a single JSON string can fill an element of
        // several values.
        Check(item.putAndInsertOFStringArray(tag, OFString(text.c_str(), text.size())),
              "Cannot add " + it.name());
      }
    }
    else if (value.isArray())
    {
      // Only adding an item creates the sequence below, so without this step an empty array would
      // leave no trace of the tag.
      if (value.empty())
      {
        Check(item.insertEmptyElement(tag), "Cannot add " + it.name());
      }
      for (Json::Value::ArrayIndex i = 0; i < value.size(); i++)
      {
        DcmItem* child = nullptr;
        // The first call creates the sequence and later ones append to it, which keeps the items
        // in the order of the array. The item belongs to the dataset and must not be deleted here.
        Check(item.findOrCreateSequenceItem(tag, child, -2 /* a new item at the end */),
              "Cannot add an item to " + it.name());
        FillItem(*child, value[i], flags, depth + 1);
      }
    }
    else
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_CreateDicomNotString,
                                      "The value of " + it.name() + " is not a string", false);
    }
  }
}

// Describes the image in the dataset and stores its pixels. It runs after FillItem, so these
// values replace the ones the JSON gave for the same tags.
void InsertPixels(DcmDataset& dataset, const Morvane::ImageAccessor& image)
{
  unsigned int samples, bits;
  const char* photometric;
  switch (image.GetFormat())
  {
    case Morvane::PixelFormat_Grayscale8:
      samples = 1;
      bits = 8;
      photometric = "MONOCHROME2";
      break;
    case Morvane::PixelFormat_Grayscale16:
      samples = 1;
      bits = 16;
      photometric = "MONOCHROME2";
      break;
    case Morvane::PixelFormat_RGB24:
      samples = 3;
      bits = 8;
      photometric = "RGB";
      break;
    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_IncompatibleImageFormat,
                                      "Only grey images of 8 or 16 bits and RGB images can be "
                                      "stored as DICOM",
                                      false);
  }

  // Bytes of one row without padding: 100 pixels take 100 * 3 * 8 / 8 = 300 bytes in RGB24 and 100
  // * 1 * 16 / 8 = 200 in Grayscale16.
  const size_t rowSize = static_cast<size_t>(image.GetWidth()) * samples * bits / 8;
  std::vector<uint8_t> pixels(rowSize * image.GetHeight());
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    // Rows are fetched one by one because the image may pad them, while the rows of DICOM pixel
    // data follow each other without gaps.
    memcpy(pixels.data() + y * rowSize, image.GetConstRow(y), rowSize);
  }

  Check(dataset.putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(samples)), "Pixels");
  Check(dataset.putAndInsertString(DCM_PhotometricInterpretation, photometric), "Pixels");
  Check(dataset.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(image.GetHeight())), "Pixels");
  Check(dataset.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(image.GetWidth())), "Pixels");
  Check(dataset.putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(bits)), "Pixels");
  Check(dataset.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(bits)), "Pixels");
  // The highest bit is counted from zero: 7 for 8 bits, 15 for 16.
  Check(dataset.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(bits - 1)), "Pixels");
  Check(dataset.putAndInsertUint16(DCM_PixelRepresentation, 0), "Pixels");
  // Planar configuration only applies to several samples per pixel; 0 says that they are
  // interleaved, as the rows copied above are.
  if (samples == 3)
  {
    Check(dataset.putAndInsertUint16(DCM_PlanarConfiguration, 0), "Pixels");
  }
  if (bits == 16)
  {
    // The length is counted in 16-bit words, so 400 bytes are passed as 200, and DCMTK takes care
    // of the byte order of the words when it writes.
    Check(dataset.putAndInsertUint16Array(DCM_PixelData,
                                          reinterpret_cast<const Uint16*>(pixels.data()),
                                          static_cast<unsigned long>(pixels.size() / 2)),
          "Pixels");
  }
  else
  {
    Check(dataset.putAndInsertUint8Array(DCM_PixelData, pixels.data(),
                                         static_cast<unsigned long>(pixels.size())),
          "Pixels");
  }
}

// Serializes through a buffer of 1 MiB. A write that fills it returns EC_StreamNotifyClient; the
// buffer is then drained and the same write called again, so a file of 2.5 MiB needs at least
// three passes.
void WriteToMemory(std::string& target, DcmFileFormat& dicom)
{
  target.clear();
  std::vector<char> chunk(1024 * 1024);
  DcmOutputBufferStream stream(chunk.data(), static_cast<offile_off_t>(chunk.size()));
  // The dataset remembers between calls how far it has been written, so this must run once before
  // the loop and not inside it.
  dicom.transferInit();
  OFCondition status;
  do
  {
    // The meta information is created anew from the dataset, so the SOP class and instance UIDs
    // must be in place before this call.
    status = dicom.write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr,
                         EGL_recalcGL, EPD_noChange, 0, 0, 0, EWM_createNewMeta);
    void* data = nullptr;
    offile_off_t length = 0;
    stream.flushBuffer(data, length);
    // The bytes still lie in the chunk, which the next pass overwrites, so they are copied now.
    target.append(static_cast<const char*>(data), static_cast<size_t>(length));
  } while (status == EC_StreamNotifyClient);
  dicom.transferEnd();
  // The loop ends on success and on any real error alike; only this check tells them apart.
  Check(status, "Cannot write the DICOM file");
}

// An element that is present but empty counts as missing, so a tag given as null in the JSON still
// receives a UID, while a given value is kept.
void AddMissingUid(DcmDataset& dataset, const DcmTagKey& tag, const char* root)
{
  if (!dataset.tagExistsWithValue(tag))
  {
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, root);
    Check(dataset.putAndInsertString(tag, uid), "Cannot add a UID");
  }
}

// Returns false and does not throw, leaving the error to the caller. The stream reads the caller's
// memory directly, so data must stay valid during the call.
bool ReadDicom(DcmFileFormat& dicom, const void* data, uint32_t size)
{
  DcmInputBufferStream stream;
  stream.setBuffer(data, static_cast<offile_off_t>(size));
  // The buffer holds the whole file; without this mark the parser would take its end for a pause
  // and ask for more data.
  stream.setEos();
  dicom.transferInit();
  OFCondition status = dicom.read(stream);
  dicom.transferEnd();
  return status.good();
}

}  // namespace

// The result is set to null before parsing and to the text only at the very end, so a failure in
// between leaves null behind.
void DicomServices::DicomToJson(const _MorvanePluginDicomToJson& record)
{
  if (record.result == nullptr || record.dicomData == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  *record.result = nullptr;

  DcmFileFormat dicom;
  if (!ReadDicom(dicom, record.dicomData, record.dicomSize))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat, "Not a DICOM file", false);
  }
  DcmDataset& dataset = *dicom.getDataset();
  // JSON text is UTF-8, so the strings must be converted before ToFull reads them. Without a
  // declared character set they are passed on as they are.
  if (dataset.tagExists(DCM_SpecificCharacterSet))
  {
    dataset.convertToUTF8();
  }

  // Options starts with its four switches on, so each is assigned from its flag; flags of 0 turn
  // them all off.
  DicomJson::Options options;
  options.includeBinary = (record.flags & MorvanePluginDicomToJsonFlags_IncludeBinary) != 0;
  options.includePrivateTags =
      (record.flags & MorvanePluginDicomToJsonFlags_IncludePrivateTags) != 0;
  options.includeUnknownTags =
      (record.flags & MorvanePluginDicomToJsonFlags_IncludeUnknownTags) != 0;
  options.includePixelData = (record.flags & MorvanePluginDicomToJsonFlags_IncludePixelData) != 0;
  options.maxStringLength = record.maxStringLength;

  // The filters act only here, so they shape the two derived forms as well: a text over
  // maxStringLength is already "Null" when FullToShort sees it.
  Json::Value full;
  DicomJson::ToFull(full, dataset, options);

  Json::Value result;
  switch (record.format)
  {
    case MorvanePluginDicomToJsonFormat_Full:
      result = full;
      break;
    case MorvanePluginDicomToJsonFormat_Short:
      DicomJson::FullToShort(result, full);
      break;
    case MorvanePluginDicomToJsonFormat_Simplify:
      DicomJson::FullToSimplified(result, full);
      break;
    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }

  std::string text;
  Morvane::Toolbox::WriteStyledJson(text, result);
  *record.result = ServiceDispatcher::CopyText(text);
}

// The steps build on each other: tags, then pixels, then defaults for what is still absent, then
// writing. The target is emptied first, so a failure on the way leaves no stale pointer in it.
void DicomServices::CreateDicom(const _MorvanePluginCreateDicom& record)
{
  if (record.target == nullptr || record.json == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NullPointer);
  }
  record.target->data = nullptr;
  record.target->size = 0;

  Json::Value tags;
  if (!Morvane::Toolbox::ReadJson(tags, record.json))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadJson);
  }

  DcmFileFormat dicom;
  DcmDataset& dataset = *dicom.getDataset();
  FillItem(dataset, tags, record.flags, 0);

  if (record.image != nullptr)
  {
    InsertPixels(dataset, ImageServices::GetImage(record.image));
  }

  if (!dataset.tagExistsWithValue(DCM_SOPClassUID))
  {
    Check(dataset.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage),
          "Cannot add the SOP class");
  }
  if (record.flags & MorvanePluginCreateDicomFlags_GenerateIdentifiers)
  {
    AddMissingUid(dataset, DCM_StudyInstanceUID, SITE_STUDY_UID_ROOT);
    AddMissingUid(dataset, DCM_SeriesInstanceUID, SITE_SERIES_UID_ROOT);
    AddMissingUid(dataset, DCM_SOPInstanceUID, SITE_INSTANCE_UID_ROOT);
  }

  std::string content;
  WriteToMemory(content, dicom);
  ServiceDispatcher::FillBuffer(*record.target, content.data(), content.size());
}

}  // namespace MorvaneStandin
