/*
 * Describes one whole-slide DICOM instance: pixel format, tile and total sizes, the grid position
 * of each frame and an optional background colour. The constructor first tries the JSON entry
 * stored with the instance on the host, through Deserialize(); failing that, Load() derives the
 * fields from the tags and Serialize() writes a new entry. Both routes pass CheckGeometry() before
 * filling frames_, which is indexed by frame number. The compression is not part of the tag read:
 * it is fetched from the file header on first request, guarded by a mutex and an atomic flag.
 */
#include "wsi/DicomPyramidInstance.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SerializationToolbox.h"
#include "framework/core/Toolbox.h"
#include "wsi/ColorSpaces.h"
#include "wsi/DicomDatasetReader.h"
#include "wsi/FullMorvaneDataset.h"

#include <json/value.h>

#include <limits>

namespace MorvaneWSI
{
namespace
{
// Appended to the URI of the instance; the constructor reads and writes the cached description at
// this one place.
const char* const METADATA_URI = "/metadata/4201";
const char* const WHOLE_SLIDE_SOP_CLASS = "1.2.840.10008.5.1.4.1.1.77.1.6";

// Marks a frame whose tags place it off the tile grid; no valid tile column
// can reach it, since a column is below a 32-bit count of tiles.
const uint32_t NO_LOCATION = std::numeric_limits<uint32_t>::max();

// The most tiles that one instance may hold. The tile index of a level and
// the cached description grow with the declared grid, whatever the file
// really stores: a few bytes declaring a huge grid must not cost the host
// gigabytes. 2^22 tiles of 256 x 256 pixels cover some ten times the
// largest slides scanned.
const uint64_t MAX_TILE_COUNT = 1u << 22;

// Shared by Serialize() and Deserialize(). Changing a key affects the entries already stored: they
// no longer supply that field. For the background colour, whose absence is accepted, the colour
// would be lost without an error.
const char* const KEY_FRAMES = "Frames";
const char* const KEY_HAS_COMPRESSION = "HasCompression";
const char* const KEY_IMAGE_COMPRESSION = "ImageCompression";
const char* const KEY_PIXEL_FORMAT = "PixelFormat";
const char* const KEY_TILE_WIDTH = "TileWidth";
const char* const KEY_TILE_HEIGHT = "TileHeight";
const char* const KEY_TOTAL_WIDTH = "TotalWidth";
const char* const KEY_TOTAL_HEIGHT = "TotalHeight";
const char* const KEY_PHOTOMETRIC = "PhotometricInterpretation";
const char* const KEY_IMAGE_TYPE = "ImageType";
const char* const KEY_BACKGROUND_COLOR = "BackgroundColor";

void ThrowBadFileFormat()
{
  throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
}

// The error code passed in covers an absent tag only. A malformed or negative value throws from
// the reader, with the reader's own codes.
unsigned int ReadMandatoryUnsigned(const MorvaneTolva::DicomDatasetReader& reader,
                                   const Morvane::DicomTag& tag, Morvane::ErrorCode absent)
{
  unsigned int value;
  if (!reader.GetUnsignedIntegerValue(value, Morvane::DicomPath(tag)))
  {
    throw Morvane::MorvaneException(absent);
  }
  return value;
}

// Follows the path to item "frame" of the per-frame sequence, counted from 0, then to the first
// item of its plane position. A frame without a position makes the whole instance fail, unlike one
// whose position is merely off the grid.
int ReadFramePosition(const MorvaneTolva::DicomDatasetReader& reader, size_t frame,
                      const Morvane::DicomTag& tag)
{
  int value;
  if (!reader.GetIntegerValue(
          value, Morvane::DicomPath(DICOM_TAG_PER_FRAME_FUNCTIONAL_GROUPS_SEQUENCE, frame,
                                    DICOM_TAG_PLANE_POSITION_SLIDE_SEQUENCE, 0, tag)))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InexistentTag);
  }
  return value;
}

// A coordinate of the cached frame list: written without a fraction part (the JSON library would
// also take 1.0 as an unsigned integer).
bool IsFrameCoordinate(const Json::Value& value)
{
  // isUInt() also tests the range, so -1 and 4294967296 are refused here and asUInt() cannot throw
  // on a value that passed.
  return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isUInt();
}

// Implicit and explicit little endian both hold plain pixels. The syntax ending in 4.50 is
// baseline JPEG; those ending in 4.90 and 4.91 are the lossless-only and the general form of JPEG
// 2000. Any other syntax throws, so the caller never gets a default for it.
ImageCompression LookupCompression(const std::string& transferSyntax)
{
  if (transferSyntax == "1.2.840.10008.1.2" || transferSyntax == "1.2.840.10008.1.2.1")
  {
    return ImageCompression_None;
  }
  else if (transferSyntax == "1.2.840.10008.1.2.4.50")
  {
    return ImageCompression_Jpeg;
  }
  else if (transferSyntax == "1.2.840.10008.1.2.4.90" || transferSyntax == "1.2.840.10008.1.2.4.91")
  {
    return ImageCompression_Jpeg2000;
  }
  else
  {
    LOG(ERROR) << "Unsupported transfer syntax: " << transferSyntax;
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented);
  }
}
}  // namespace

DicomPyramidInstance::DicomPyramidInstance(MorvaneTolva::IMorvaneConnection& connection,
                                           const std::string& instanceId, bool useCache)
    : instanceId_(instanceId),
      hasCompression_(false),
      compression_(ImageCompression_None),
      format_(Morvane::PixelFormat_Grayscale8),
      tileWidth_(0),
      tileHeight_(0),
      totalWidth_(0),
      totalHeight_(0),
      photometric_(Morvane::PhotometricInterpretation_Unknown),
      hasBackgroundColor_(false),
      backgroundRed_(0),
      backgroundGreen_(0),
      backgroundBlue_(0)
{
  const std::string metadataUri = "/instances/" + instanceId + METADATA_URI;

  // The early return is reached only when the whole entry was accepted. A failure part-way leaves
  // some fields set, which Load() then overwrites or resets.
  if (useCache)
  {
    try
    {
      std::string content;
      connection.RestApiGet(content, metadataUri);
      Deserialize(content);
      return;
    }
    catch (Morvane::MorvaneException&)
    {
      // Absent or unusable entry: derive the description from the tags
      // and store a fresh entry.
    }
    catch (Json::Exception&)
    {
      // The same: the JSON library refuses a number out of range by
      // throwing its own exception.
    }
  }

  // Outside the try block: an error in the tags themselves leaves the constructor, and
  // DicomPyramid then skips the instance.
  Load(connection, instanceId);

  if (useCache)
  {
    // Load() has just lowered the compression flag, so an entry written here says that the
    // compression is not known. An instance restored from it still reads the header on first
    // request.
    std::string content, answer;
    Serialize(content);
    connection.RestApiPut(answer, metadataUri, content);
  }
}

void DicomPyramidInstance::CheckGeometry() const
{
  // Zero has to be refused before anything else, since Load() takes quotients and remainders by
  // these sizes.
  if (tileWidth_ == 0 || tileHeight_ == 0)
  {
    ThrowBadFileFormat();
  }

  // Widened before multiplying: a grid of 65536 x 65536 would wrap to 0 in 32 bits and pass the
  // limit. A grid of 2048 x 2048 is exactly 2^22 tiles and is still accepted.
  const uint64_t count = static_cast<uint64_t>(GetTileCountX()) * GetTileCountY();
  if (count > MAX_TILE_COUNT)
  {
    LOG(ERROR) << "Grid of " << count << " tiles in instance: " << instanceId_;
    ThrowBadFileFormat();
  }
}

void DicomPyramidInstance::Load(MorvaneTolva::IMorvaneConnection& connection,
                                const std::string& instanceId)
{
  using Morvane::DicomPath;

  // A cached entry refused in the middle of its frame list leaves the earlier frames behind, and
  // the loops below append.
  frames_.clear();

  MorvaneTolva::FullMorvaneDataset dataset(connection, "/instances/" + instanceId + "/tags");
  MorvaneTolva::DicomDatasetReader reader(dataset);

  // Tested first, so an instance of another kind is refused before the tags that only matter for
  // slides are asked for.
  if (reader.GetMandatoryStringValue(DicomPath(Morvane::DICOM_TAG_SOP_CLASS_UID)) !=
          WHOLE_SLIDE_SOP_CLASS ||
      reader.GetMandatoryStringValue(DicomPath(Morvane::DICOM_TAG_MODALITY)) != "SM")
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }

  // A cached entry that failed half-way may have set these.
  hasCompression_ = false;
  compression_ = ImageCompression_None;

  const std::string photometric = Morvane::Toolbox::StripSpaces(
      reader.GetMandatoryStringValue(DicomPath(Morvane::DICOM_TAG_PHOTOMETRIC_INTERPRETATION)));
  photometric_ = Morvane::StringToPhotometricInterpretation(photometric.c_str());
  // Palette samples are indexes into a lookup table rather than colours, and nothing here carries
  // that table along.
  if (photometric_ == Morvane::PhotometricInterpretation_Palette)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented,
                                    "Unsupported photometric interpretation: " + photometric, true);
  }

  const unsigned int bitsStored = ReadMandatoryUnsigned(reader, Morvane::DICOM_TAG_BITS_STORED,
                                                        Morvane::ErrorCode_InexistentTag);
  const unsigned int samplesPerPixel = ReadMandatoryUnsigned(
      reader, Morvane::DICOM_TAG_SAMPLES_PER_PIXEL, Morvane::ErrorCode_InexistentTag);
  const unsigned int pixelRepresentation = ReadMandatoryUnsigned(
      reader, Morvane::DICOM_TAG_PIXEL_REPRESENTATION, Morvane::ErrorCode_InexistentTag);

  // Two layouts are accepted, both of unsigned 8-bit samples: one sample per pixel or three. A
  // 12-bit grayscale image, for instance, ends in NotImplemented.
  if (pixelRepresentation == 0 && bitsStored == 8 && samplesPerPixel == 1)
  {
    format_ = Morvane::PixelFormat_Grayscale8;
  }
  else if (pixelRepresentation == 0 && bitsStored == 8 && samplesPerPixel == 3)
  {
    format_ = Morvane::PixelFormat_RGB24;
  }
  else
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented, "Unsupported pixel format",
                                    true);
  }

  // Columns and Rows give the size of one frame, which is one tile; the total pixel matrix gives
  // the size of the whole level. Columns is the width and Rows the height.
  tileWidth_ =
      ReadMandatoryUnsigned(reader, Morvane::DICOM_TAG_COLUMNS, Morvane::ErrorCode_BadFileFormat);
  tileHeight_ =
      ReadMandatoryUnsigned(reader, Morvane::DICOM_TAG_ROWS, Morvane::ErrorCode_BadFileFormat);
  totalWidth_ = ReadMandatoryUnsigned(reader, DICOM_TAG_TOTAL_PIXEL_MATRIX_COLUMNS,
                                      Morvane::ErrorCode_BadFileFormat);
  totalHeight_ = ReadMandatoryUnsigned(reader, DICOM_TAG_TOTAL_PIXEL_MATRIX_ROWS,
                                       Morvane::ErrorCode_BadFileFormat);
  const unsigned int countFrames = ReadMandatoryUnsigned(
      reader, Morvane::DICOM_TAG_NUMBER_OF_FRAMES, Morvane::ErrorCode_BadFileFormat);

  // Must precede the frame lists: it rules out a division by zero and bounds the grid before
  // memory is reserved for it.
  CheckGeometry();

  imageType_ = reader.GetStringValue(DicomPath(DICOM_TAG_IMAGE_TYPE), "");

  size_t countItems;
  // With this sequence each frame states its own position, so tiles may come in any order or be
  // missing. Without it, the frames are taken to fill the whole grid.
  if (dataset.GetSequenceSize(countItems,
                              DicomPath(DICOM_TAG_PER_FRAME_FUNCTIONAL_GROUPS_SEQUENCE)))
  {
    if (countItems != countFrames)
    {
      LOG(ERROR) << "Mismatch between the number of frames in instance: " << instanceId;
      ThrowBadFileFormat();
    }

    frames_.reserve(countItems);

    for (size_t i = 0; i < countItems; i++)
    {
      const int column =
          ReadFramePosition(reader, i, DICOM_TAG_COLUMN_POSITION_IN_TOTAL_IMAGE_PIXEL_MATRIX);
      const int row =
          ReadFramePosition(reader, i, DICOM_TAG_ROW_POSITION_IN_TOTAL_IMAGE_PIXEL_MATRIX);

      // Positions count from 1; wrapping keeps the arithmetic defined for
      // any signed input and makes a position of 0 fail the range test.
      const uint32_t x = static_cast<uint32_t>(column) - 1u;
      const uint32_t y = static_cast<uint32_t>(row) - 1u;

      // With tiles of 256 x 256, column 513 and row 257 give x = 512 and y = 256, hence tile (2,
      // 1) if the image is large enough. Column 300 gives 299, whose remainder of 43 puts the
      // frame off the grid.
      if (column >= 1 && row >= 1 && x % tileWidth_ == 0 && y % tileHeight_ == 0 &&
          x < totalWidth_ && y < totalHeight_)
      {
        frames_.push_back(std::make_pair(x / tileWidth_, y / tileHeight_));
      }
      else
      {
        LOG(ERROR) << "Frame " << i << " with unexpected tile location (" << x << "," << y
                   << ") in instance: " << instanceId;
        // The entry is kept as a placeholder: the position in frames_ is the frame number, so
        // leaving one out would shift all later frames.
        frames_.push_back(std::make_pair(NO_LOCATION, NO_LOCATION));
      }
    }
  }
  else
  {
    const uint32_t countX = GetTileCountX();
    const uint32_t countY = GetTileCountY();

    // CheckGeometry() guarantees that the product is small.
    if (countFrames != countX * countY)
    {
      LOG(ERROR) << "Mismatch between the number of frames in instance: " << instanceId;
      ThrowBadFileFormat();
    }

    frames_.reserve(countFrames);

    for (unsigned int i = 0; i < countFrames; i++)
    {
      // Row by row from the top left: with 4 tiles across, frame 6 is at column 2, row 1. An empty
      // grid requires 0 frames, so the loop does not run when countX is 0.
      frames_.push_back(std::make_pair(i % countX, i / countX));
    }
  }

  std::string cielab;
  LABColor lab;
  // The colour is optional, so an absent or malformed value is not an error and only leaves the
  // instance without one. The text "65535\32896\32896" means L* = 100, a* = 0, b* = 0, which is
  // the D65 white and becomes 255 in all three bytes.
  if (dataset.GetStringValue(cielab, DicomPath(DICOM_TAG_RECOMMENDED_ABSENT_PIXEL_CIELAB)) &&
      LABColor::DecodeDicomRecommendedAbsentPixelCIELab(lab, cielab))
  {
    const XYZColor xyz(lab);
    const sRGBColor srgb(xyz);
    const RGBColor rgb(srgb);
    hasBackgroundColor_ = true;
    backgroundRed_ = rgb.GetRed();
    backgroundGreen_ = rgb.GetGreen();
    backgroundBlue_ = rgb.GetBlue();
  }
}

ImageCompression DicomPyramidInstance::GetImageCompression(
    MorvaneTolva::IMorvaneConnection& connection)
{
  // The usual path, without the mutex. The acquire pairs with the release below, so a thread that
  // sees the flag raised also sees the value written before it.
  if (hasCompression_.load(std::memory_order_acquire))
  {
    return compression_;
  }

  // The first readers of the instance wait for one header read instead of each making their
  // own; a failure leaves the flag down, so the next reader tries again.
  std::lock_guard<std::mutex> lock(compressionMutex_);
  // Tested again because another thread may have done the read while this one waited. The mutex
  // already orders the two, so a relaxed load is enough.
  if (!hasCompression_.load(std::memory_order_relaxed))
  {
    // The transfer syntax belongs to the file meta information, not to the data set, hence this
    // separate request.
    MorvaneTolva::FullMorvaneDataset header(connection, "/instances/" + instanceId_ + "/header");
    MorvaneTolva::DicomDatasetReader reader(header);

    const std::string transferSyntax = Morvane::Toolbox::StripSpaces(
        reader.GetMandatoryStringValue(Morvane::DicomPath(Morvane::DICOM_TAG_TRANSFER_SYNTAX_UID)));

    // The order matters: the value is written before the flag is raised, and an unsupported syntax
    // throws before either changes.
    compression_ = LookupCompression(transferSyntax);
    hasCompression_.store(true, std::memory_order_release);
  }

  return compression_;
}

bool DicomPyramidInstance::HasFrameLocation(size_t frame) const
{
  // Testing one half is enough, since the marker is stored in both halves at once. The frame
  // number is not checked and must be below the number of frames.
  return frames_[frame].first != NO_LOCATION;
}

uint8_t DicomPyramidInstance::GetBackgroundRed() const
{
  // Without this test, an instance that has no colour would be reported with the initial zeros,
  // which is black. Callers ask HasBackgroundColor() first.
  if (!hasBackgroundColor_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }
  return backgroundRed_;
}

uint8_t DicomPyramidInstance::GetBackgroundGreen() const
{
  if (!hasBackgroundColor_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }
  return backgroundGreen_;
}

uint8_t DicomPyramidInstance::GetBackgroundBlue() const
{
  if (!hasBackgroundColor_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }
  return backgroundBlue_;
}

void DicomPyramidInstance::Deserialize(const std::string& content)
{
  namespace Serialization = Morvane::SerializationToolbox;

  Json::Value json;
  MorvaneTolva::IMorvaneConnection::ParseJson(json, content);

  if (json.type() != Json::objectValue || !json.isMember(KEY_FRAMES) ||
      json[KEY_FRAMES].type() != Json::arrayValue)
  {
    ThrowBadFileFormat();
  }

  // When the entry says true, GetImageCompression() returns the stored compression and never reads
  // the header.
  hasCompression_ = Serialization::ReadBoolean(json, KEY_HAS_COMPRESSION);
  // Only numbers of the enumeration may be held in it: any other is undefined.
  const int compression = Serialization::ReadInteger(json, KEY_IMAGE_COMPRESSION);
  if (compression < ImageCompression_Unknown || compression > ImageCompression_Tiff)
  {
    ThrowBadFileFormat();
  }
  compression_ = static_cast<ImageCompression>(compression);
  format_ = static_cast<Morvane::PixelFormat>(Serialization::ReadInteger(json, KEY_PIXEL_FORMAT));
  tileWidth_ = Serialization::ReadUnsignedInteger(json, KEY_TILE_WIDTH);
  tileHeight_ = Serialization::ReadUnsignedInteger(json, KEY_TILE_HEIGHT);
  totalWidth_ = Serialization::ReadUnsignedInteger(json, KEY_TOTAL_WIDTH);
  totalHeight_ = Serialization::ReadUnsignedInteger(json, KEY_TOTAL_HEIGHT);
  photometric_ = Morvane::StringToPhotometricInterpretation(
      Serialization::ReadString(json, KEY_PHOTOMETRIC).c_str());
  imageType_ = Serialization::ReadString(json, KEY_IMAGE_TYPE);

  // The stored numbers go through the same limits as those of the tags, before the grid they
  // describe is used to judge the frames.
  CheckGeometry();

  const uint32_t countX = GetTileCountX();
  const uint32_t countY = GetTileCountY();

  const Json::Value& frames = json[KEY_FRAMES];
  frames_.clear();
  frames_.reserve(frames.size());

  for (Json::ArrayIndex i = 0; i < frames.size(); i++)
  {
    const Json::Value& frame = frames[i];
    // A list such as [[0,0],[],[1,0]] restores three frames, the middle one without a location, so
    // the frame numbers are the same as when the entry was written.
    if (frame.type() == Json::arrayValue && frame.size() == 0)
    {
      frames_.push_back(
          std::make_pair(NO_LOCATION, NO_LOCATION));  // written for a frame off the grid
    }
    else if (frame.type() == Json::arrayValue && frame.size() == 2 && IsFrameCoordinate(frame[0]) &&
             IsFrameCoordinate(frame[1]) && frame[0].asUInt() < countX &&
             frame[1].asUInt() < countY)
    {
      // A location outside the grid would make the whole series unreadable
      // for as long as the entry lives, so such an entry is not used.
      frames_.push_back(std::make_pair(frame[0].asUInt(), frame[1].asUInt()));
    }
    else
    {
      ThrowBadFileFormat();
    }
  }

  // Cleared last, after every step that can refuse the entry, so an entry without a colour gives
  // an instance without one.
  hasBackgroundColor_ = false;

  if (json.isMember(KEY_BACKGROUND_COLOR))
  {
    const Json::Value& color = json[KEY_BACKGROUND_COLOR];
    // A colour of another shape is ignored instead of refusing the entry. Serialize() writes
    // values of 0 to 255, which the mask leaves unchanged.
    if (color.type() == Json::arrayValue && color.size() == 3 && color[0].isUInt() &&
        color[1].isUInt() && color[2].isUInt())
    {
      hasBackgroundColor_ = true;
      backgroundRed_ = static_cast<uint8_t>(color[0].asUInt() & 0xffu);
      backgroundGreen_ = static_cast<uint8_t>(color[1].asUInt() & 0xffu);
      backgroundBlue_ = static_cast<uint8_t>(color[2].asUInt() & 0xffu);
    }
  }
}

void DicomPyramidInstance::Serialize(std::string& content) const
{
  Json::Value frames = Json::arrayValue;
  // A frame off the grid is written as an empty array: its marker value would fail the grid test
  // of Deserialize() and cost the whole entry.
  for (const auto& location : frames_)
  {
    Json::Value frame = Json::arrayValue;
    if (location.first != NO_LOCATION)
    {
      frame.append(static_cast<Json::UInt>(location.first));
      frame.append(static_cast<Json::UInt>(location.second));
    }
    frames.append(frame);
  }

  Json::Value json = Json::objectValue;
  json[KEY_FRAMES] = frames;
  json[KEY_HAS_COMPRESSION] = hasCompression_.load();
  // These two enumerations are stored as numbers, so renumbering them would change the meaning of
  // existing entries. The photometric interpretation is stored as text.
  json[KEY_IMAGE_COMPRESSION] = static_cast<int>(compression_);
  json[KEY_PIXEL_FORMAT] = static_cast<int>(format_);
  json[KEY_TILE_WIDTH] = static_cast<Json::UInt>(tileWidth_);
  json[KEY_TILE_HEIGHT] = static_cast<Json::UInt>(tileHeight_);
  json[KEY_TOTAL_WIDTH] = static_cast<Json::UInt>(totalWidth_);
  json[KEY_TOTAL_HEIGHT] = static_cast<Json::UInt>(totalHeight_);
  json[KEY_PHOTOMETRIC] = Morvane::EnumerationToString(photometric_);
  json[KEY_IMAGE_TYPE] = imageType_;

  // The key is left out when there is no colour, which Deserialize() reads back as the same state.
  if (hasBackgroundColor_)
  {
    Json::Value color = Json::arrayValue;
    color.append(static_cast<Json::UInt>(backgroundRed_));
    color.append(static_cast<Json::UInt>(backgroundGreen_));
    color.append(static_cast<Json::UInt>(backgroundBlue_));
    json[KEY_BACKGROUND_COLOR] = color;
  }

  Morvane::Toolbox::WriteFastJson(content, json);
}
}  // namespace MorvaneWSI
