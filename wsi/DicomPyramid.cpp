/*
 * Builds the levels of a series in a fixed order: read and filter the instances, sort them by
 * decreasing width, check that they fit together, then group equal widths. Later calls check the
 * level number and pass on to that level, which downloads tiles through the connection given at
 * construction. The connection is held by reference and must outlive the pyramid. An empty
 * instance list fails the construction, so the format getters can use the first instance without a
 * test.
 */
#include "wsi/DicomPyramid.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

#include <algorithm>

namespace MorvaneWSI
{
namespace
{
// True for the image types of the thumbnail and overview instances, whose
// third value names the flavour of the image.
bool IsThumbnailOrOverview(const std::string& imageType)
{
  // For example, "DERIVED\PRIMARY\THUMBNAIL\RESAMPLED" splits into four values and the third one
  // matches. A type with fewer than three values counts as an ordinary image, and the comparison
  // is exact, case included.
  std::vector<std::string> values;
  Morvane::Toolbox::TokenizeString(values, imageType, '\\');
  return values.size() >= 3 && (values[2] == "THUMBNAIL" || values[2] == "OVERVIEW");
}
}  // namespace

DicomPyramid::DicomPyramid(MorvaneTolva::IMorvaneConnection& connection,
                           const std::string& seriesId, bool useCache)
    : connection_(connection),
      seriesId_(seriesId),
      backgroundRed_(255),
      backgroundGreen_(255),
      backgroundBlue_(255)
{
  // Members own what they hold, so a throw below deletes every instance
  // and level made so far.
  RegisterInstances(seriesId, useCache);

  // Must come before the check and the grouping: both take instances_[0] as the widest, and the
  // grouping only compares neighbours, so equal widths have to be adjacent.
  std::sort(instances_.begin(), instances_.end(), Comparator());

  Check(seriesId);

  for (size_t i = 0; i < instances_.size(); i++)
  {
    // Widths 4000, 2000, 2000, 1000 give three levels, the second made of two instances. The first
    // instance always opens a level, so back() has something to return.
    if (i > 0 && instances_[i]->GetTotalWidth() == instances_[i - 1]->GetTotalWidth())
    {
      levels_.back()->AddInstance(*instances_[i]);
    }
    else
    {
      levels_.push_back(std::make_unique<DicomPyramidLevel>(*instances_[i]));
    }
  }
}

DicomPyramid::~DicomPyramid()
{
  Clear();
}

void DicomPyramid::Clear()
{
  // Levels point into the instances: drop them first.
  levels_.clear();
  instances_.clear();
}

void DicomPyramid::RegisterInstances(const std::string& seriesId, bool useCache)
{
  Json::Value series;
  MorvaneTolva::IMorvaneConnection::RestApiGet(series, connection_, "/series/" + seriesId);

  if (series.type() != Json::objectValue || !series.isMember("Instances") ||
      series["Instances"].type() != Json::arrayValue)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NetworkProtocol);
  }

  const Json::Value& ids = series["Instances"];
  // All identifiers are verified before the first instance is read, so a malformed answer fails
  // without any instance request.
  for (Json::ArrayIndex i = 0; i < ids.size(); i++)
  {
    if (ids[i].type() != Json::stringValue)
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_NetworkProtocol);
    }
  }

  for (Json::ArrayIndex i = 0; i < ids.size(); i++)
  {
    const std::string id = ids[i].asString();

    std::unique_ptr<DicomPyramidInstance> instance;
    // A MorvaneException of any code costs only this instance; an exception of another type ends
    // the whole construction.
    try
    {
      instance = std::make_unique<DicomPyramidInstance>(connection_, id, useCache);
    }
    catch (Morvane::MorvaneException&)
    {
      LOG(ERROR) << "Skipping a DICOM instance that is not part of a whole-slide image: " << id;
      continue;
    }

    // Dropped before its colour is looked at, so a thumbnail or overview cannot set the background
    // of the slide.
    if (IsThumbnailOrOverview(instance->GetImageType()))
    {
      continue;
    }

    // The test is required, since the colour getters throw when the instance has none. This runs
    // before the sort, so the order that decides between several colours is that of the series
    // answer, not that of the widths.
    if (instance->HasBackgroundColor())
    {
      backgroundRed_ = instance->GetBackgroundRed();
      backgroundGreen_ = instance->GetBackgroundGreen();
      backgroundBlue_ = instance->GetBackgroundBlue();
    }

    instances_.push_back(std::move(instance));
  }
}

void DicomPyramid::Check(const std::string& seriesId) const
{
  if (instances_.empty())
  {
    LOG(ERROR) << "This series does not contain a whole-slide image: " << seriesId;
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }

  // Every other instance is compared with the widest one. With a first instance of 4000 x 3000,
  // one of 2000 x 3500 is refused for its height, and one of 4000 x 2900 because equal widths
  // require equal heights.
  const DicomPyramidInstance& first = *instances_[0];

  for (size_t i = 1; i < instances_.size(); i++)
  {
    const DicomPyramidInstance& other = *instances_[i];
    if (other.GetPixelFormat() != first.GetPixelFormat() ||
        other.GetTotalWidth() > first.GetTotalWidth() ||
        other.GetTotalHeight() > first.GetTotalHeight() ||
        (other.GetTotalWidth() == first.GetTotalWidth() &&
         other.GetTotalHeight() != first.GetTotalHeight()))
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_IncompatibleImageFormat);
    }
  }
}

void DicomPyramid::CheckLevel(size_t level) const
{
  // Levels count from 0, so in a pyramid of three levels the number 3 is the first one refused.
  if (level >= levels_.size())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
}

uint32_t DicomPyramid::GetLevelWidth(unsigned int level) const
{
  CheckLevel(level);
  return levels_[level]->GetTotalWidth();
}

uint32_t DicomPyramid::GetLevelHeight(unsigned int level) const
{
  CheckLevel(level);
  return levels_[level]->GetTotalHeight();
}

uint32_t DicomPyramid::GetTileWidth(unsigned int level) const
{
  CheckLevel(level);
  return levels_[level]->GetTileWidth();
}

uint32_t DicomPyramid::GetTileHeight(unsigned int level) const
{
  CheckLevel(level);
  return levels_[level]->GetTileHeight();
}

bool DicomPyramid::ReadRawTile(std::string& tile, ImageCompression& compression, unsigned int level,
                               unsigned int tileX, unsigned int tileY)
{
  // Both forms of the read share the checks of ReadRawTileBytes(); the string is written only
  // after they have passed, and stays as it was when no frame holds the tile.
  RawBytes bytes;
  if (!ReadRawTileBytes(bytes, compression, level, tileX, tileY))
  {
    return false;
  }
  bytes.ToString(tile);
  return true;
}

bool DicomPyramid::ReadRawTileBytes(RawBytes& tile, ImageCompression& compression,
                                    unsigned int level, unsigned int tileX, unsigned int tileY)
{
  CheckLevel(level);

  Morvane::PixelFormat format;
  if (!levels_[level]->DownloadRawTile(tile, format, compression, connection_, tileX, tileY))
  {
    return false;
  }

  // Each tile returned with true therefore has the format that GetPixelFormat() announces for the
  // whole pyramid. When this throws, the output arguments may already have been written.
  if (format != GetPixelFormat())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
  }

  return true;
}

Morvane::PixelFormat DicomPyramid::GetPixelFormat() const
{
  // The first element exists for as long as the pyramid can be used: Check() refused an empty
  // list, and only the destructor clears it.
  return instances_[0]->GetPixelFormat();
}

Morvane::PhotometricInterpretation DicomPyramid::GetPhotometricInterpretation() const
{
  return instances_[0]->GetPhotometricInterpretation();
}
}  // namespace MorvaneWSI
