/*
 * Turns the image attributes of a DICOM map into checked numbers for the readers of pixels. The
 * constructor reads most attributes inside one try block, then rejects depths, layouts and bit
 * positions that do not fit together. The other methods derive sizes and memory formats from the
 * stored fields without going back to the map. One-bit images follow a separate path: they have no
 * whole number of bytes per value, so that size is kept as 0 and GetFrameSize counts bits instead.
 */
#include "framework/dicom/DicomImageInformation.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "framework/dicom/DicomMap.h"

#include <limits>

namespace Morvane
{
namespace
{
const char* const RT_STRUCTURE_SET_STORAGE = "1.2.840.10008.5.1.4.1.1.481.3";

// Compares the trimmed, upper-cased text with the table. An absent tag or a term outside the table
// gives Unknown instead of an error, which leaves the decision to ExtractPixelFormat.
PhotometricInterpretation ReadPhotometricInterpretation(const DicomMap& values)
{
  struct Term
  {
    const char* text;
    PhotometricInterpretation value;
  };
  static const Term terms[] = {
      {"ARGB", PhotometricInterpretation_ARGB},
      {"CMYK", PhotometricInterpretation_CMYK},
      {"HSV", PhotometricInterpretation_HSV},
      {"MONOCHROME1", PhotometricInterpretation_Monochrome1},
      {"MONOCHROME2", PhotometricInterpretation_Monochrome2},
      {"PALETTE COLOR", PhotometricInterpretation_Palette},
      {"RGB", PhotometricInterpretation_RGB},
      {"YBR_FULL", PhotometricInterpretation_YBRFull},
      {"YBR_FULL_422", PhotometricInterpretation_YBRFull422},
      {"YBR_PARTIAL_420", PhotometricInterpretation_YBRPartial420},
      {"YBR_PARTIAL_422", PhotometricInterpretation_YBRPartial422},
      {"YBR_ICT", PhotometricInterpretation_YBR_ICT},
      {"YBR_RCT", PhotometricInterpretation_YBR_RCT},
  };

  std::string text;
  if (values.LookupStringValue(text, DICOM_TAG_PHOTOMETRIC_INTERPRETATION, false))
  {
    // Code strings are padded with a blank to an even length.
    text = Toolbox::StripSpaces(text);
    Toolbox::ToUpperCase(text);
    for (const Term& term : terms)
    {
      if (text == term.text)
      {
        return term.value;
      }
    }
  }
  return PhotometricInterpretation_Unknown;
}

uint32_t ReadRequiredDimension(const DicomMap& values, const DicomTag& tag)
{
  uint32_t result;
  // GetValue throws when the tag is absent, so a missing dimension and one that does not parse
  // both end in the constructor's catch block.
  if (!values.GetValue(tag).ParseFirstUnsignedInteger(result))
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
  return result;
}

// Absent and unparsable values are not told apart: both give the default.
uint32_t ReadOptional(const DicomMap& values, const DicomTag& tag, uint32_t defaultValue)
{
  uint32_t result;
  return values.ParseUnsignedInteger32(result, tag) ? result : defaultValue;
}

// a × b, or false when the product does not fit in 64 bits.
bool MultiplyChecked(uint64_t& result, uint64_t a, uint64_t b)
{
  // Dividing the limit by a detects the overflow without causing it. A zero a is let through
  // first, as it would divide by zero and its product is always 0.
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
  {
    return false;
  }
  result = a * b;
  return true;
}
}  // namespace

DicomImageInformation::DicomImageInformation(const DicomMap& values)
{
  std::string sopClassUid;
  // A structure set only causes a warning; the reading below still decides whether the object can
  // be built.
  if (values.LookupStringValue(sopClassUid, DICOM_TAG_SOP_CLASS_UID, false) &&
      Toolbox::StripSpaces(sopClassUid) == RT_STRUCTURE_SET_STORAGE)
  {
    LOG(WARNING) << "Morvane::DicomImageInformation() should not be applied to SOP Class UID: "
                 << Toolbox::StripSpaces(sopClassUid);
  }

  uint32_t planarConfiguration = 0;
  uint32_t pixelRepresentation = 0;

  // Whatever goes wrong while the attributes are read means that this image
  // is not handled.
  try
  {
    photometric_ = ReadPhotometricInterpretation(values);
    width_ = ReadRequiredDimension(values, DICOM_TAG_COLUMNS);
    height_ = ReadRequiredDimension(values, DICOM_TAG_ROWS);

    if (!values.ParseUnsignedInteger32(bitsAllocated_, DICOM_TAG_BITS_ALLOCATED))
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }

    samplesPerPixel_ = ReadOptional(values, DICOM_TAG_SAMPLES_PER_PIXEL, 1);

    if (values.ParseUnsignedInteger32(bitsStored_, DICOM_TAG_BITS_STORED))
    {
      if (bitsStored_ > bitsAllocated_)
      {
        // Like the other errors in this block, this one reaches the caller as NotImplemented.
        throw MorvaneException(ErrorCode_BadFileFormat);
      }
    }
    else
    {
      bitsStored_ = bitsAllocated_;
    }

    // Without a High Bit the stored bits are taken to start at bit 0: 12 bits stored give a high
    // bit of 11 and a shift of 0.
    highBit_ = ReadOptional(values, DICOM_TAG_HIGH_BIT, bitsStored_ - 1);
    pixelRepresentation = ReadOptional(values, DICOM_TAG_PIXEL_REPRESENTATION, 0);

    // The planar layout means nothing for a single sample, so the tag is not read then and
    // isPlanar_ ends up false.
    if (samplesPerPixel_ >= 2)
    {
      planarConfiguration = ReadOptional(values, DICOM_TAG_PLANAR_CONFIGURATION, 0);
    }
  }
  catch (...)
  {
    throw MorvaneException(ErrorCode_NotImplemented);
  }

  // An absent tag means one frame, while a present one that does not parse is an error rather than
  // a default.
  if (values.HasTag(DICOM_TAG_NUMBER_OF_FRAMES))
  {
    if (!values.ParseUnsignedInteger32(numberOfFrames_, DICOM_TAG_NUMBER_OF_FRAMES))
    {
      throw MorvaneException(ErrorCode_NotImplemented);
    }
  }
  else
  {
    numberOfFrames_ = 1;
  }

  // The checks from here on come after the try block, so their own error codes and messages reach
  // the caller.
  if (bitsAllocated_ != 1 && bitsAllocated_ != 8 && bitsAllocated_ != 16 && bitsAllocated_ != 24 &&
      bitsAllocated_ != 32)
  {
    throw MorvaneException(
        ErrorCode_IncompatibleImageFormat,
        "Image not supported: " + std::to_string(bitsAllocated_) + " bits allocated", true);
  }

  if (numberOfFrames_ == 0)
  {
    throw MorvaneException(ErrorCode_IncompatibleImageFormat, "Image not supported (no frames)",
                           true);
  }

  if (planarConfiguration >= 2)
  {
    throw MorvaneException(
        ErrorCode_IncompatibleImageFormat,
        "Image not supported: planar configuration is " + std::to_string(planarConfiguration),
        true);
  }

  if (samplesPerPixel_ == 0)
  {
    throw MorvaneException(ErrorCode_IncompatibleImageFormat,
                           "Image not supported: samples per pixel is 0", true);
  }

  if (bitsStored_ == 1)
  {
    if (bitsAllocated_ != 1)
    {
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
    // Rows must fill whole bytes, because the pixel accessor takes width / 8 as the distance
    // between rows.
    if (width_ % 8 != 0)
    {
      throw MorvaneException(ErrorCode_BadFileFormat,
                             "Bad number of columns for a black-and-white image", true);
    }
    bytesPerValue_ = 0;
  }
  else
  {
    bytesPerValue_ = bitsAllocated_ / 8;
  }

  // The stored bits must lie inside the allocated ones, or the shift and the
  // masks of the pixel readers would be meaningless.
  if (static_cast<uint64_t>(highBit_) + 1 < bitsStored_ || highBit_ >= bitsAllocated_)
  {
    throw MorvaneException(ErrorCode_BadFileFormat,
                           "Bad high bit: " + std::to_string(highBit_) + ", with " +
                               std::to_string(bitsStored_) + " bits stored in " +
                               std::to_string(bitsAllocated_) + " bits allocated",
                           true);
  }

  isPlanar_ = (planarConfiguration != 0);
  isSigned_ = (pixelRepresentation != 0);
}

DicomImageInformation* DicomImageInformation::Clone() const
{
  return new DicomImageInformation(*this);
}

size_t DicomImageInformation::GetBytesPerValue() const
{
  if (bitsStored_ == 1)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls,
                           "This call is incompatible with black-and-white images", true);
  }
  return static_cast<size_t>(bytesPerValue_);
}

// Works in 64 bits and narrows to size_t at the end, so that a size too large for the platform is
// refused rather than cut.
size_t DicomImageInformation::GetFrameSize() const
{
  uint64_t size;

  if (bitsStored_ == 1)
  {
    if (samplesPerPixel_ != 1)
    {
      throw MorvaneException(ErrorCode_IncompatibleImageFormat,
                             "Image not supported (multi-channel black-and-image image)", true);
    }
    // Two 32-bit factors cannot overflow 64 bits. 512 by 512 pixels give 32768 bytes.
    size = static_cast<uint64_t>(width_) * height_ / 8;
  }
  else
  {
    uint64_t pixels;
    // At most 4 bytes times a 32-bit channel count fits in 64 bits, so only the products with
    // width and height need the check. 16-bit RGB at 100 by 50 gives 6 × 100 × 50 = 30000 bytes.
    if (!MultiplyChecked(pixels, bytesPerValue_ * samplesPerPixel_, width_) ||
        !MultiplyChecked(size, pixels, height_))
    {
      throw MorvaneException(ErrorCode_BadFileFormat,
                             "Bad image size: the bytes of one frame overflow", true);
    }
  }

  if (size > std::numeric_limits<size_t>::max())
  {
    throw MorvaneException(ErrorCode_BadFileFormat,
                           "Bad image size: the bytes of one frame overflow", true);
  }
  return static_cast<size_t>(size);
}

// Tries palette, then grey, then colour layouts, and leaves format untouched when it returns
// false.
bool DicomImageInformation::ExtractPixelFormat(PixelFormat& format,
                                               bool ignorePhotometricInterpretation) const
{
  const bool oneChannel = (samplesPerPixel_ == 1);
  const bool threeChannels = (samplesPerPixel_ == 3);

  // A palette image gets an RGB layout even when the photometric interpretation is to be ignored,
  // since this test comes first. Other depths fall through to the tests below.
  if (photometric_ == PhotometricInterpretation_Palette && oneChannel && !isSigned_)
  {
    if (bitsStored_ == 8)
    {
      format = PixelFormat_RGB24;
      return true;
    }
    if (bitsStored_ == 16)
    {
      format = PixelFormat_RGB48;
      return true;
    }
  }

  if (photometric_ == PhotometricInterpretation_Monochrome1 ||
      photometric_ == PhotometricInterpretation_Monochrome2 || ignorePhotometricInterpretation)
  {
    // This case looks at the stored bits and must come before the 16-bit one: 8 bits stored in 16
    // give Grayscale8, while 12 stored in 16 give a 16-bit layout.
    if (bitsStored_ == 8 && oneChannel && !isSigned_)
    {
      format = PixelFormat_Grayscale8;
      return true;
    }
    if (bitsAllocated_ == 32 && oneChannel && !isSigned_)
    {
      format = PixelFormat_Grayscale32;
      return true;
    }
    if (bitsAllocated_ == 16 && oneChannel)
    {
      format = isSigned_ ? PixelFormat_SignedGrayscale16 : PixelFormat_Grayscale16;
      return true;
    }
    if (bitsStored_ == 1)
    {
      if (oneChannel && !isSigned_)
      {
        format = PixelFormat_Grayscale8;
        return true;
      }
      return false;
    }
  }

  const bool colour =
      (photometric_ == PhotometricInterpretation_RGB || ignorePhotometricInterpretation);
  if (threeChannels && colour && !isSigned_)
  {
    if (bitsStored_ == 16)
    {
      format = PixelFormat_RGB48;
      return true;
    }
    if (bitsStored_ == 8)
    {
      format = PixelFormat_RGB24;
      return true;
    }
  }

  return false;
}

ValueRepresentation DicomImageInformation::GuessPixelDataValueRepresentation(
    const DicomTransferSyntax& transferSyntax, unsigned int bitsAllocated)
{
  // Implicit little-endian gives OW at any depth, the two explicit syntaxes listed follow the
  // depth, and every other syntax gives OB.
  switch (transferSyntax)
  {
    case DicomTransferSyntax_LittleEndianImplicit:
      return ValueRepresentation_OW;
    case DicomTransferSyntax_LittleEndianExplicit:
    case DicomTransferSyntax_BigEndianExplicit:
      return bitsAllocated <= 8 ? ValueRepresentation_OB : ValueRepresentation_OW;
    default:
      return ValueRepresentation_OB;
  }
}
}  // namespace Morvane
