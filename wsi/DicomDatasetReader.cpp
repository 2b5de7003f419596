/*
 * Typed reads of one dataset, in which an absent tag and a malformed value take different routes:
 * absence comes back as false, as the caller's default or as InexistentTag, while a number that
 * does not parse throws BadFileFormat. The signed and floating-point readers share one template
 * and differ only in the parser they hand it. The unsigned reader goes through the signed one and
 * adds a sign test.
 */
#include "wsi/DicomDatasetReader.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/SerializationToolbox.h"

namespace MorvaneTolva
{
namespace
{
// Reads the stripped text of a tag and converts it with "parse", which
// applies the whole-text rules of the serialization toolbox.
template <typename T, typename Parser>
bool ReadNumber(T& target, const IDicomDataset& dataset, const Morvane::DicomPath& path,
                Parser parse)
{
  std::string text;
  if (!dataset.GetStringValue(text, path))
  {
    return false;
  }

  // The parser fills a local, so the caller's target changes only once the whole text has been
  // converted.
  T value;
  if (!parse(value, text))
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
  }

  target = value;
  return true;
}
}  // namespace

std::string DicomDatasetReader::GetStringValue(const Morvane::DicomPath& path,
                                               const std::string& defaultValue) const
{
  std::string value;
  if (dataset_.GetStringValue(value, path))
  {
    return value;
  }
  else
  {
    return defaultValue;
  }
}

std::string DicomDatasetReader::GetMandatoryStringValue(const Morvane::DicomPath& path) const
{
  std::string value;
  if (dataset_.GetStringValue(value, path))
  {
    return value;
  }
  else
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InexistentTag);
  }
}

bool DicomDatasetReader::GetIntegerValue(int& target, const Morvane::DicomPath& path) const
{
  return ReadNumber(target, dataset_, path,
                    [](int& value, const std::string& text)
                    { return Morvane::SerializationToolbox::ParseInteger32(value, text); });
}

bool DicomDatasetReader::GetUnsignedIntegerValue(unsigned int& target,
                                                 const Morvane::DicomPath& path) const
{
  // The value passes through an int, so the largest result is that of a signed integer. A text of
  // "-1" parses and is then refused as ParameterOutOfRange, whereas "abc" already fails as
  // BadFileFormat in the signed read.
  int value;
  if (!GetIntegerValue(value, path))
  {
    return false;
  }

  if (value < 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }

  target = static_cast<unsigned int>(value);
  return true;
}

bool DicomDatasetReader::GetFloatValue(float& target, const Morvane::DicomPath& path) const
{
  return ReadNumber(target, dataset_, path,
                    [](float& value, const std::string& text)
                    { return Morvane::SerializationToolbox::ParseFloat(value, text); });
}

bool DicomDatasetReader::GetDoubleValue(double& target, const Morvane::DicomPath& path) const
{
  return ReadNumber(target, dataset_, path,
                    [](double& value, const std::string& text)
                    { return Morvane::SerializationToolbox::ParseDouble(value, text); });
}
}  // namespace MorvaneTolva
