// The IIIF side of the plugin: image information and tiles of whole-slide pyramids (Image
// API 3), manifests of series (Presentation API 3), and single frames of any instance.

#include "viewer/IIIF.h"

#include <boost/math/special_functions/round.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SerializationToolbox.h"
#include "framework/core/Toolbox.h"
#include "framework/images/Image.h"
#include "framework/images/ImageProcessing.h"
#include "host-plugin/MorvanePluginCppWrapper.h"
#include "viewer/RouteRegistration.h"
#include "wsi/DicomPyramidCache.h"
#include "wsi/RawTile.h"

namespace
{
// DICOM class of whole-slide microscopy images. ServeIIIFManifest compares the first instance of a
// series with it to choose between one canvas for the pyramid and one canvas per frame.
const char* const WSI_SOP_CLASS_UID = "1.2.840.10008.5.1.4.1.1.77.1.6";
const char* const IMAGE_API_CONTEXT = "http://iiif.io/api/image/3/context.json";
const char* const IMAGE_API_PROTOCOL = "http://iiif.io/api/image";
const char* const PRESENTATION_API_CONTEXT = "http://iiif.io/api/presentation/3/context.json";

// Prefix of the identifiers written in the answers. Paths such as "tiles/" are appended to it
// directly, so it must end with a slash.
std::string iiifPublicUrl_;
// Consulted by ServeIIIFTiledImageInfo alone: it shortens the list of advertised levels, while
// tile requests are still matched against all the levels of the pyramid.
bool iiifForcePowersOfTwoScaleFactors_ = false;

// Builds the members that pyramids and single frames share; the callers add "tiles" and, for a
// pyramid, "sizes". The level 0 profile tells clients to keep to the advertised sizes and tiles,
// which matters because the tile route refuses rotations and other qualities or formats.
Json::Value MakeImageInformation(const std::string& id, unsigned width, unsigned height)
{
  Json::Value info;
  info["@context"] = IMAGE_API_CONTEXT;
  info["protocol"] = IMAGE_API_PROTOCOL;
  info["profile"] = "level0";
  info["type"] = "ImageService3";
  info["id"] = id;
  info["width"] = width;
  info["height"] = height;
  return info;
}

// The list holds a single entry, so one tile size has to serve for all the scale factors. This is
// why a pyramid whose tile size varies is refused before this is called.
Json::Value MakeTiles(unsigned width, unsigned height, const Json::Value& scaleFactors)
{
  Json::Value tile;
  tile["width"] = width;
  tile["height"] = height;
  tile["scaleFactors"] = scaleFactors;

  Json::Value tiles = Json::arrayValue;
  tiles.append(tile);
  return tiles;
}

// Describes the pyramid to a client. Tile sizes are checked over all levels first, then each level
// is either listed with its scale factor or dropped with a warning. A dropped level does not fail
// the request. The cache locker is held to the end, as the pyramid is read throughout.
void ServeIIIFTiledImageInfo(_MorvanePluginRestOutput_t* output, const char*,
                             const MorvanePluginHttpRequest* request)
{
  const std::string seriesId = MorvanePlugins::GetIdentifierCapture(request, 0);
  LOG(INFO) << "IIIF: Image API call to whole-slide pyramid of series " << seriesId;

  MorvaneWSI::DicomPyramidCache::Locker locker(seriesId);
  const MorvaneWSI::DicomPyramid& pyramid = locker.GetPyramid();

  if (pyramid.GetLevelCount() == 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }

  const unsigned tileWidth = pyramid.GetTileWidth(0);
  const unsigned tileHeight = pyramid.GetTileHeight(0);
  // Square tiles are also what lets the tile route read a size of "256," as 256x256.
  if (tileWidth != tileHeight)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_IncompatibleImageFormat,
                                    "IIIF doesn't support non-isotropic tile sizes", true);
  }
  // Starts at 1 because level 0 is the reference for the comparison.
  for (unsigned level = 1; level < pyramid.GetLevelCount(); level++)
  {
    if (pyramid.GetTileWidth(level) != tileWidth || pyramid.GetTileHeight(level) != tileHeight)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_IncompatibleImageFormat,
                                      "IIIF doesn't support levels with varying tile sizes", true);
    }
  }

  const unsigned totalWidth = pyramid.GetLevelWidth(0);
  const unsigned totalHeight = pyramid.GetLevelHeight(0);

  Json::Value sizes = Json::arrayValue;
  Json::Value scaleFactors = Json::arrayValue;
  // The next power of two to accept. It advances only when a level is kept: with factors 1, 3, 2
  // and the option set, 3 is dropped while 2 is awaited, and 2 is then kept.
  unsigned expectedFactor = 1;
  std::vector<Json::Value> listedSizes;

  for (unsigned level = 0; level < pyramid.GetLevelCount(); level++)
  {
    const unsigned width = pyramid.GetLevelWidth(level);
    const unsigned height = pyramid.GetLevelHeight(level);

    // A scale factor is written as an integer, so a level must divide the full size in both
    // directions. A full width of 1000 with a level width of 300 leaves a remainder of 100, and
    // the level is dropped.
    if (totalWidth % width != 0 || totalHeight % height != 0)
    {
      LOG(WARNING) << "IIIF - Dropping level " << level << " of series " << seriesId
                   << ", as the full width/height (" << totalWidth << "x" << totalHeight
                   << ") of the image is not an integer multiple of the level width/height (" << width
                   << "x" << height << ")";
      continue;
    }

    const unsigned factor = totalWidth / width;
    if (iiifForcePowersOfTwoScaleFactors_ && factor != expectedFactor)
    {
      LOG(WARNING) << "IIIF - Dropping level " << level << " of series " << seriesId
                   << ", as it doesn't follow the powers-of-two pattern";
      continue;
    }

    Json::Value size;
    size["width"] = width;
    size["height"] = height;
    listedSizes.push_back(size);
    scaleFactors.append(factor);
    expectedFactor *= 2;
  }

  // The levels were collected from level 0 on, and are listed here in reverse. For widths 4096,
  // 2048 and 1024 the sizes read 1024, 2048, 4096, while the scale factors keep the order 1, 2, 4.
  for (auto it = listedSizes.rbegin(); it != listedSizes.rend(); ++it)
  {
    sizes.append(*it);
  }

  // Clients append "/info.json" or a region to this identifier, so its path must stay in step with
  // the tile routes registered in InitializeIIIF.
  Json::Value info = MakeImageInformation(iiifPublicUrl_ + "tiles/" + seriesId, totalWidth, totalHeight);
  info["sizes"] = sizes;
  info["tiles"] = MakeTiles(tileWidth, tileHeight, scaleFactors);

  MorvanePlugins::AnswerJson(info, output);
}

// Size in level-0 pixels covered by one tile of a level, computed in single precision.
unsigned GetPhysicalTileWidth(const MorvaneWSI::ITiledPyramid& pyramid, unsigned level)
{
  // The quotient need not be whole, hence the rounding: a tile of 256 on a level of width 333
  // under a full width of 1000 covers 768.77 pixels, taken as 769. The tile route compares regions
  // with this rounded value.
  return boost::math::iround(static_cast<float>(pyramid.GetTileWidth(level)) *
                             static_cast<float>(pyramid.GetLevelWidth(0)) /
                             static_cast<float>(pyramid.GetLevelWidth(level)));
}

unsigned GetPhysicalTileHeight(const MorvaneWSI::ITiledPyramid& pyramid, unsigned level)
{
  return boost::math::iround(static_cast<float>(pyramid.GetTileHeight(level)) *
                             static_cast<float>(pyramid.GetLevelHeight(0)) /
                             static_cast<float>(pyramid.GetLevelHeight(level)));
}

// A number written without a fraction part that fits in 32 bits; the JSON library would also take
// 3.0 as an integer.
bool IsJsonInteger(const Json::Value& value)
{
  // The range check lets the caller use asInt() without an exception: 3000000000 is an integer to
  // the library, but is refused here.
  return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}

void AnswerJpeg(_MorvanePluginRestOutput_t* output, const Morvane::ImageAccessor& image)
{
  std::string jpeg;
  MorvaneWSI::RawTile::Encode(jpeg, image, Morvane::MimeType_Jpeg);
  MorvanePlugins::AnswerString(jpeg, Morvane::EnumerationToString(Morvane::MimeType_Jpeg), output);
}

// Answers a "full" region by pasting the tiles of the last level onto one canvas. The JPEG string
// is declared outside the slot's block so that it outlives the canvas and can be sent once the
// slot is free.
void ServeFullImage(_MorvanePluginRestOutput_t* output, const std::string& seriesId)
{
  MorvaneWSI::DicomPyramidCache::Locker locker(seriesId);
  MorvaneWSI::DicomPyramid& pyramid = locker.GetPyramid();

  if (pyramid.GetLevelCount() == 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }

  // Level 0 is the full-size image; taking the last level instead keeps the canvas and the number
  // of tiles to decode small when the levels shrink.
  const unsigned level = pyramid.GetLevelCount() - 1;
  const unsigned width = pyramid.GetLevelWidth(level);
  const unsigned height = pyramid.GetLevelHeight(level);
  const unsigned tileWidth = pyramid.GetTileWidth(level);
  const unsigned tileHeight = pyramid.GetTileHeight(level);

  // The cache's mutex no longer bounds the compositions: each holds a transcoder slot from its
  // canvas to its encoding, so that their memory is bounded by the slots, not by the requests.
  std::string jpeg;
  {
    Morvane::Semaphore::Locker slot(MorvaneWSI::RawTile::GetTranscoderSemaphore());

    // Grey slides are composed in grey; a tile of another format is converted onto the canvas.
    const Morvane::PixelFormat format =
        (pyramid.GetPixelFormat() == Morvane::PixelFormat_Grayscale8
             ? Morvane::PixelFormat_Grayscale8
             : Morvane::PixelFormat_RGB24);
    Morvane::Image canvas(format, width, height, false);
    // Tiles without content are skipped below, so their area keeps this white.
    Morvane::ImageProcessing::Set(canvas, 255, 255, 255, 255);

    // Rounded up so that a partial last column counts: a width of 600 with tiles of 256 gives (600
    // + 255) / 256 = 3 columns.
    const unsigned countX = (width + tileWidth - 1) / tileWidth;
    const unsigned countY = (height + tileHeight - 1) / tileHeight;
    for (unsigned ty = 0; ty < countY; ty++)
    {
      for (unsigned tx = 0; tx < countX; tx++)
      {
        bool isEmpty = false;
        std::unique_ptr<Morvane::ImageAccessor> tile(pyramid.DecodeTile(isEmpty, level, tx, ty));
        if (isEmpty || tile.get() == nullptr)
        {
          continue;
        }

        const unsigned x = tx * tileWidth;
        const unsigned y = ty * tileHeight;
        // Tiles of the last column and row can reach past the image. With a width of 600 and tiles
        // of 256, the third tile starts at 512 and only its first 88 columns are pasted; without
        // this the target region would leave the canvas.
        const unsigned w = std::min(width - x, tileWidth);
        const unsigned h = std::min(height - y, tileHeight);

        Morvane::ImageAccessor source, target;
        tile->GetRegion(source, 0, 0, w, h);
        // The target is a view into the canvas, so the conversion writes straight into the final
        // image.
        canvas.GetRegion(target, x, y, w, h);
        Morvane::ImageProcessing::Convert(target, source);
      }
    }

    // The slot is already held by this block, hence the variant made for that case.
    MorvaneWSI::RawTile::EncodeHoldingSlot(jpeg, canvas, Morvane::MimeType_Jpeg);
  }

  // The slot and the canvas are given back before the host takes the answer.
  MorvanePlugins::AnswerString(jpeg, Morvane::EnumerationToString(Morvane::MimeType_Jpeg), output);
}


// Splits at every comma, empty pieces kept, into views of the text; false when it does not
// hold exactly "count" pieces.
bool SplitAtCommas(std::string_view* pieces, size_t count, std::string_view text)
{
  size_t found = 0;
  size_t start = 0;
  for (;;)
  {
    // Checked before the write, so that a text with too many commas cannot run past the caller's
    // array. On false, some pieces may already have been filled in.
    if (found == count)
    {
      return false;
    }
    const size_t comma = text.find(',', start);
    // Without a further comma, the length is npos and the piece runs to the end of the text.
    // "256," thus gives "256" and then an empty piece, since a start equal to the text's size is
    // valid for substr().
    pieces[found++] = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (comma == std::string_view::npos)
    {
      // Too few pieces end here: "0,0,512" yields three, which is not the four of a region.
      return found == count;
    }
    start = comma + 1;
  }
}

// As SerializationToolbox::ParseUnsignedInteger32; plain digits, which cannot leave the range
// when there are at most nine, are read in place, as every tile request gives them.
bool ParseUnsigned32(uint32_t& target, std::string_view text)
{
  // Nine digits reach at most 999999999, below the 32-bit limit of 4294967295, so the loop further
  // down needs no overflow check. Ten digits could exceed it and take the slower path.
  bool plain = (!text.empty() && text.size() <= 9);
  for (size_t i = 0; plain && i < text.size(); i++)
  {
    plain = (text[i] >= '0' && text[i] <= '9');
  }
  // Empty texts, signs, spaces and longer numbers are left to the toolbox, which alone decides
  // whether they are accepted; only this path pays for a string copy.
  if (!plain)
  {
    return Morvane::SerializationToolbox::ParseUnsignedInteger32(target, std::string(text));
  }

  target = 0;
  for (char digit : text)
  {
    target = target * 10 + static_cast<uint32_t>(digit - '0');
  }
  return true;
}

// Serves one tile in three stages: the request is parsed, the tile is located and read under the
// cache's lock, and the answer is encoded or passed on after the lock is released. Parameters are
// validated before the pyramid is opened, so a malformed request costs no cache access.
void ServeIIIFTiledImageTile(_MorvanePluginRestOutput_t* output, const char*,
                             const MorvanePluginHttpRequest* request)
{
  const std::string seriesId = MorvanePlugins::GetIdentifierCapture(request, 0);
  // Views into the request's own captures, without copies; they are valid only while the host
  // keeps the request, that is, during this call.
  const std::string_view region(request->captures[1]);
  const std::string_view size(request->captures[2]);
  const std::string_view rotation(request->captures[3]);
  const std::string_view quality(request->captures[4]);
  const std::string_view format(request->captures[5]);

  {
    // Written whole in one buffer and handed to the host's log as the tile route does: a log
    // stream, or a chain of temporaries, per request costs more than the rest of a
    // passed-through tile's handling.
    std::string line;
    // The fixed texts below add up to 85 characters, so the extra 96 let the line be built with
    // one allocation.
    line.reserve(seriesId.size() + region.size() + size.size() + rotation.size() + quality.size() +
                 format.size() + 96);
    line.append("IIIF: Image API call to tile of series ").append(seriesId);
    line.append(": region=").append(region).append("; size=").append(size);
    line.append("; rotation=").append(rotation).append("; quality=").append(quality);
    line.append("; format=").append(format);
    MorvanePlugins::LogInfo(line);
  }

  if (rotation != "0")
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented,
                                    "IIIF - Unsupported rotation: " + std::string(rotation), true);
  }
  if (quality != "default")
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented,
                                    "IIIF - Unsupported quality: " + std::string(quality), true);
  }
  if (format != "jpg")
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented,
                                    "IIIF - Unsupported format: " + std::string(format), true);
  }

  // Must come before the size is parsed: the manifest links to "full/max", and "max" would fail as
  // a number. For this region the size is not looked at.
  if (region == "full")
  {
    ServeFullImage(output, seriesId);
    return;
  }

  std::string_view tokens[4];
  uint32_t x, y, w, h;
  // The conditions stop at the first failure, so the four numbers are all set once this test has
  // been passed.
  if (!SplitAtCommas(tokens, 4, region) || !ParseUnsigned32(x, tokens[0]) ||
      !ParseUnsigned32(y, tokens[1]) || !ParseUnsigned32(w, tokens[2]) ||
      !ParseUnsigned32(h, tokens[3]))
  {
    throw Morvane::MorvaneException(
        Morvane::ErrorCode_NotImplemented,
        "IIIF - Invalid (x,y,width,height) region, found: " + std::string(region), true);
  }

  uint32_t cropWidth, cropHeight;
  bool ok = (SplitAtCommas(tokens, 2, size) && ParseUnsigned32(cropWidth, tokens[0]));
  if (ok)
  {
    // A size of "256," gives the width only, and the height is taken as equal, in line with the
    // square tiles that info.json requires.
    if (tokens[1].empty())
    {
      cropHeight = cropWidth;
    }
    else
    {
      ok = ParseUnsigned32(cropHeight, tokens[1]);
    }
  }
  if (!ok)
  {
    throw Morvane::MorvaneException(
        Morvane::ErrorCode_NotImplemented,
        "IIIF - Invalid (width,height) crop, found: " + std::string(size), true);
  }

  // Declared outside the locked block so that both outlive it. The optional allows the raw tile to
  // be built only once the level is known.
  std::optional<MorvaneWSI::RawTile> rawTile;
  std::unique_ptr<Morvane::ImageAccessor> decoded;
  unsigned tileWidth, tileHeight;

  {
    MorvaneWSI::DicomPyramidCache::Locker locker(seriesId);
    MorvaneWSI::DicomPyramid& pyramid = locker.GetPyramid();

    const uint64_t totalWidth = pyramid.GetLevelWidth(0);
    const uint64_t totalHeight = pyramid.GetLevelHeight(0);

    bool found = false;
    unsigned level = 0;
    unsigned physicalWidth = 0, physicalHeight = 0;
    // The request names no level, so it is deduced from the region: the first level, from the
    // full-size one on, whose tile grid fits is taken. With tiles of 256 and level widths and
    // heights of 4096, 2048 and 1024, a tile covers 256, 512 and 1024 pixels. The region
    // "1024,0,1024,1024" is too wide for the first two and matches the third. The zero tests come
    // first because they guard the remainders.
    for (; level < pyramid.GetLevelCount(); level++)
    {
      physicalWidth = GetPhysicalTileWidth(pyramid, level);
      physicalHeight = GetPhysicalTileHeight(pyramid, level);
      // 64-bit sums: x + w must not wrap around for regions near the 32-bit limit.
      if (physicalWidth != 0 && physicalHeight != 0 && x % physicalWidth == 0 &&
          y % physicalHeight == 0 && w <= physicalWidth && h <= physicalHeight &&
          static_cast<uint64_t>(x) + w <= totalWidth && static_cast<uint64_t>(y) + h <= totalHeight)
      {
        found = true;
        break;
      }
    }

    if (!found)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_BadRequest,
                                      "IIIF - Cannot locate the level of interest", true);
    }

    tileWidth = pyramid.GetTileWidth(level);
    tileHeight = pyramid.GetTileHeight(level);
    if (cropWidth > tileWidth)
    {
      throw Morvane::MorvaneException(
          Morvane::ErrorCode_BadRequest,
          "IIIF - Request for a cropping that is too large for the tile size", true);
    }
    // No image can be encoded without pixels: this is the client's error, not the encoder's.
    if (cropWidth == 0 || cropHeight == 0)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_BadRequest,
                                      "IIIF - Request for an empty cropping", true);
    }

    // The divisions are exact, as the search accepted only multiples: x = 1024 with a covered
    // width of 1024 is column 1.
    rawTile.emplace(pyramid, level, x / physicalWidth, y / physicalHeight);

    // Pixels are needed only to cut a smaller piece out of a tile. A request for the whole tile
    // leaves "decoded" null, which is how the code after the block tells the two cases apart.
    if (!rawTile->IsEmpty() && (cropWidth < tileWidth || cropHeight < tileHeight))
    {
      decoded.reset(rawTile->Decode());
    }
  }

  if (decoded.get() != nullptr)
  {
    // Measured on the decoded image itself, before the region is taken from it. It also catches a
    // height beyond the tile, since only the width was compared above.
    if (decoded->GetWidth() < cropWidth || decoded->GetHeight() < cropHeight)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_BadRequest,
                                      "IIIF - Asking to crop outside of the tile size", true);
    }

    // The raw tile stays alive until here: an uncompressed tile's image views its bytes.
    Morvane::ImageAccessor cropped;
    decoded->GetRegion(cropped, 0, 0, cropWidth, cropHeight);
    AnswerJpeg(output, cropped);
  }
  else if (rawTile->IsEmpty())
  {
    // An empty tile has no pixels to crop, so a background of the requested size is produced
    // instead.
    if (cropWidth < tileWidth || cropHeight < tileHeight)
    {
      // As for a stored tile: the crop stays within the tile, else any height asked would be
      // allocated and encoded.
      if (cropHeight > tileHeight)
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_BadRequest,
                                        "IIIF - Asking to crop outside of the tile size", true);
      }
      MorvaneWSI::RawTile::AnswerBackgroundTile(output, cropWidth, cropHeight);
    }
    else
    {
      MorvaneWSI::RawTile::AnswerBackgroundTile(output, tileWidth, tileHeight);
    }
  }
  else
  {
    // The whole tile is wanted, so the raw tile answers by itself and nothing is decoded in this
    // function.
    rawTile->Answer(output, Morvane::MimeType_Jpeg);
  }
}

// Reads the first value of a "gggg,eeee" member of a /tags?short document as a number.
bool LookupDimension(uint32_t& target, const Json::Value& tags, const char* tag)
{
  // The type is tested before asString(), which throws on arrays and objects. A missing or
  // malformed tag therefore gives false, and the callers turn that into an unknown resource.
  return (tags.isObject() && tags.isMember(tag) && tags[tag].isString() &&
          Morvane::SerializationToolbox::ParseFirstUnsignedInteger32(target, tags[tag].asString()));
}

// Describes one frame as an image made of a single tile. The size comes from the instance's tags,
// so it is the same for all its frames, and the frame number is not checked against the instance
// here.
void ServeIIIFFrameInfo(_MorvanePluginRestOutput_t* output, const char*, const MorvanePluginHttpRequest* request)
{
  const std::string instanceId = MorvanePlugins::GetIdentifierCapture(request, 0);
  const std::string frame = MorvanePlugins::GetNumberCapture(request, 1);
  LOG(INFO) << "IIIF: Image API call to manifest of instance " << instanceId << " at frame " << frame;

  Json::Value tags;
  if (!MorvanePlugins::RestApiGet(tags, "/instances/" + instanceId + "/tags?short", false))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }

  uint32_t width, height;
  // In DICOM, 0028,0011 is the number of columns and 0028,0010 the number of rows; swapping them
  // would transpose images that are not square.
  if (!LookupDimension(width, tags, "0028,0011") || !LookupDimension(height, tags, "0028,0010"))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }

  // The tile is as large as the frame, so 1 is the only factor there is.
  Json::Value scaleFactors = Json::arrayValue;
  scaleFactors.append(1);

  Json::Value info = MakeImageInformation(iiifPublicUrl_ + "frames/" + instanceId + "/" + frame, width, height);
  info["tiles"] = MakeTiles(width, height, scaleFactors);

  MorvanePlugins::AnswerJson(info, output);
}

// Delegates the rendering to the host's preview route and forwards its bytes unchanged.
void ServeIIIFFrameImage(_MorvanePluginRestOutput_t* output, const char*, const MorvanePluginHttpRequest* request)
{
  const std::string instanceId = MorvanePlugins::GetIdentifierCapture(request, 0);
  const std::string frame = MorvanePlugins::GetNumberCapture(request, 1);
  LOG(INFO) << "IIIF: Image API call to JPEG of instance " << instanceId << " at frame " << frame;

  std::map<std::string, std::string> headers;
  // Asks the preview route for JPEG, the type that is declared in the answer below.
  headers["Accept"] = "image/jpeg";

  std::string jpeg;
  if (!MorvanePlugins::RestApiGetString(jpeg, "/instances/" + instanceId + "/frames/" + frame + "/preview",
                                        headers, false))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }

  MorvanePlugins::AnswerString(jpeg, "image/jpeg", output);
}

// Appends one canvas, nested as the Presentation API wants it: canvas, annotation page,
// annotation, image body, image service. The owner and the number form the identifiers of the
// first three, while the service path must name an image whose info.json is served here.
void AddCanvas(Json::Value& manifest, const std::string& owner, const std::string& servicePath,
               unsigned number, unsigned width, unsigned height, const std::string& canvasLabel)
{
  const std::string p = iiifPublicUrl_ + owner;
  const std::string s = iiifPublicUrl_ + servicePath;
  const std::string n = std::to_string(number);

  Json::Value service;
  service["id"] = s;
  service["type"] = "ImageService3";
  service["profile"] = "level0";

  Json::Value body;
  // This path must match a registered route: the frame route spells it out literally, and the tile
  // route reads it as the region "full".
  body["id"] = s + "/full/max/0/default.jpg";
  body["type"] = "Image";
  body["format"] = "image/jpeg";
  body["width"] = width;
  body["height"] = height;
  // Appending to a member that does not exist yet turns it into an array, which the format
  // requires even for one element.
  body["service"].append(service);

  Json::Value annotation;
  annotation["id"] = p + "/annotation/p" + n + "-image";
  annotation["type"] = "Annotation";
  annotation["motivation"] = "painting";
  // Must equal the canvas identifier set below, as this is what attaches the image to its canvas.
  annotation["target"] = p + "/canvas/p" + n;
  annotation["body"] = body;

  Json::Value page;
  page["id"] = p + "/page/p" + n + "/1";
  page["type"] = "AnnotationPage";
  page["items"].append(annotation);

  Json::Value canvas;
  canvas["id"] = p + "/canvas/p" + n;
  canvas["type"] = "Canvas";
  canvas["width"] = width;
  canvas["height"] = height;
  canvas["label"]["en"].append(canvasLabel);
  canvas["items"].append(page);

  manifest["items"].append(canvas);
}

// Gives an empty string for a missing tag, so a label can always be built. The resource must be an
// object, which ServeIIIFManifest verifies before calling.
std::string GetMainTag(const Json::Value& resource, const char* name)
{
  const Json::Value& tags = resource["MainDicomTags"];
  if (tags.isObject() && tags.isMember(name) && tags[name].isString())
  {
    return tags[name].asString();
  }
  return "";
}

// Builds the manifest of a series. The first instance decides for the whole series: its class
// selects the kind of manifest and, outside whole-slide imaging, its size is given to all the
// canvases.
void ServeIIIFManifest(_MorvanePluginRestOutput_t* output, const char*, const MorvanePluginHttpRequest* request)
{
  const std::string seriesId = MorvanePlugins::GetIdentifierCapture(request, 0);
  LOG(INFO) << "IIIF: Presentation API call to series " << seriesId;

  Json::Value series, study;
  if (!MorvanePlugins::RestApiGet(series, "/series/" + seriesId, false) ||
      !MorvanePlugins::RestApiGet(study, "/series/" + seriesId + "/study", false))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }
  if (!series.isObject() || !study.isObject())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }

  const Json::Value& instances = series["Instances"];
  if (!instances.isArray() || instances.empty() || !instances[0].isString())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }
  const std::string firstInstance = instances[0].asString();

  Json::Value tags;
  if (!MorvanePlugins::RestApiGet(tags, "/instances/" + firstInstance + "/tags?short", false) ||
      !tags.isObject() || !tags.isMember("0008,0016") || !tags["0008,0016"].isString())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }
  // Spaces around the stored value would otherwise defeat the exact comparison below.
  const std::string sopClassUid = Morvane::Toolbox::StripSpaces(tags["0008,0016"].asString());

  const std::string base = iiifPublicUrl_ + "series/" + seriesId;

  Json::Value manifest;
  manifest["@context"] = PRESENTATION_API_CONTEXT;
  manifest["id"] = base + "/manifest.json";
  manifest["type"] = "Manifest";
  // The separators are written even when a tag is absent: a study without a description leaves an
  // empty part between two of them.
  manifest["label"]["en"].append(GetMainTag(study, "StudyDate") + " - " + GetMainTag(series, "Modality") +
                                 " - " + GetMainTag(study, "StudyDescription") + " - " +
                                 GetMainTag(series, "SeriesDescription"));

  if (sopClassUid == WSI_SOP_CLASS_UID)
  {
    unsigned width, height;
    {
      // The lock covers only the reading of the two sizes, and is released before the JSON is
      // built.
      MorvaneWSI::DicomPyramidCache::Locker locker(seriesId);
      width = locker.GetPyramid().GetLevelWidth(0);
      height = locker.GetPyramid().GetLevelHeight(0);
    }
    manifest["items"] = Json::arrayValue;
    AddCanvas(manifest, seriesId, "tiles/" + seriesId, 1, width, height, "");
  }
  else
  {
    manifest["behavior"].append("individuals");

    uint32_t width, height;
    if (!LookupDimension(width, tags, "0028,0011") || !LookupDimension(height, tags, "0028,0010"))
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
    }

    Json::Value slices;
    if (!MorvanePlugins::RestApiGet(slices, "/series/" + seriesId + "/ordered-slices", false))
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
    }
    if (!slices.isObject() || !slices.isMember("SlicesShort") || !slices["SlicesShort"].isArray())
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
    }

    // Set explicitly so that a series without slices still has an "items" array instead of lacking
    // the member.
    manifest["items"] = Json::arrayValue;
    unsigned number = 1;
    for (const Json::Value& slice : slices["SlicesShort"])
    {
      // Each entry is an instance, its first frame and its number of frames. One malformed entry
      // fails the whole manifest rather than leaving a gap in it.
      if (!slice.isArray() || slice.size() != 3 || !slice[0].isString() ||
          !IsJsonInteger(slice[1]) || !IsJsonInteger(slice[2]))
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
      }

      const std::string instanceId = slice[0].asString();
      // 64-bit bounds: first + count must not overflow.
      const int64_t first = slice[1].asInt();
      const int64_t count = slice[2].asInt();
      // An entry with first frame 0 and count 3 adds the frames 0, 1 and 2; a count of zero or
      // less adds none.
      for (int64_t frame = first; frame < first + count; frame++)
      {
        AddCanvas(manifest, instanceId, "frames/" + instanceId + "/" + std::to_string(frame), number, width,
                  height, "");
        // Runs on across the entries instead of restarting for each instance, so canvas numbers
        // are unique in the manifest.
        number++;
      }
    }
  }

  MorvanePlugins::AnswerJson(manifest, output);
}
}  // namespace

// Sets the prefix before the routes are registered, so that no handler can build an identifier
// without it.
void InitializeIIIF(const std::string& publicUrl)
{
  iiifPublicUrl_ = publicUrl;

  MorvanePlugins::RegisterRoute<ServeIIIFTiledImageInfo>("/wsi/iiif/tiles/([0-9a-f-]+)/info.json");
  // The handler reads the captures by position: series, region, size, rotation, quality, format.
  // Adding or moving a group here shifts those indices. The patterns admit more than the handler
  // supports, which then answers with a specific error.
  MorvanePlugins::RegisterRoute<ServeIIIFTiledImageTile>(
      "/wsi/iiif/tiles/([0-9a-f-]+)/([0-9a-z,:]+)/([0-9a-z,!:]+)/([0-9,!]+)/([a-z]+)\\.([a-z]+)");
  MorvanePlugins::RegisterRoute<ServeIIIFManifest>("/wsi/iiif/series/([0-9a-f-]+)/manifest.json");
  MorvanePlugins::RegisterRoute<ServeIIIFFrameInfo>("/wsi/iiif/frames/([0-9a-f-]+)/([0-9]+)/info.json");
  MorvanePlugins::RegisterRoute<ServeIIIFFrameImage>(
      "/wsi/iiif/frames/([0-9a-f-]+)/([0-9]+)/full/max/0/default.jpg");
}

// Takes effect with the next info.json that is built, since the flag is read for each request.
// Levels left out of that list can still be matched by the tile route.
void SetIIIFForcePowersOfTwoScaleFactors(bool force)
{
  iiifForcePowersOfTwoScaleFactors_ = force;
}
