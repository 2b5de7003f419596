/*
 * Turns one stored frame into an 8-bit image and encodes such images as JPEG or PNG. Render checks
 * the frame number, then takes one of two paths by transfer syntax: JPEG 2000 frames are read
 * through the instance's frame index and decoded on their own, while the others go through DCMTK's
 * DicomImage, built from the memory buffer or the file path. DCMTK needs its decoders registered
 * first, so Render does this itself. Both paths return an image the caller owns, with failures
 * raised as MorvaneException.
 */
#include "standin/FrameRenderer.h"

#include "framework/core/MorvaneException.h"
#include "framework/images/JpegWriter.h"
#include "framework/images/PngWriter.h"
#include "standin/DicomJson.h"
#include "standin/Jpeg2000Decoder.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmimage/diregist.h>  // colour models of DicomImage
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <cstring>
#include <mutex>

namespace MorvaneStandin
{

namespace
{

// The first UID is the lossless-only syntax, the second also permits lossy data. The
// multi-component JPEG 2000 syntaxes do not match and so go to DicomImage.
bool IsJpeg2000(const std::string& transferSyntax)
{
  return transferSyntax == "1.2.840.10008.1.2.4.90" || transferSyntax == "1.2.840.10008.1.2.4.91";
}

std::unique_ptr<Morvane::Image> RenderJpeg2000(const StoredInstance& instance, unsigned int frame)
{
  std::string encoded;
  instance.GetFrames().ReadFrame(encoded, instance.GetFile(), frame);
  std::unique_ptr<Morvane::Image> image = Jpeg2000Decoder::Decode(encoded);

  std::string photometric;
  DicomJson::LookupString(photometric, instance.GetTags(), "0028,0004");
  // The decoder sees only the codestream, so the inversion that DicomImage would apply is done
  // here: a stored 0 becomes 255 and 200 becomes 55. Images of another pixel format are left as
  // decoded.
  if (photometric == "MONOCHROME1" && image->GetFormat() == Morvane::PixelFormat_Grayscale8)
  {
    for (unsigned int y = 0; y < image->GetHeight(); y++)
    {
      uint8_t* row = static_cast<uint8_t*>(image->GetRow(y));
      for (unsigned int x = 0; x < image->GetWidth(); x++)
      {
        row[x] = static_cast<uint8_t>(255 - row[x]);
      }
    }
  }
  return image;
}

std::unique_ptr<Morvane::Image> CopyOutput(DicomImage& dicom)
{
  if (dicom.isMonochrome())
  {
    // The window must be chosen before the output is requested, since it sets how stored values
    // map to 8 bits. Without the minimum-maximum window, a 12-bit frame using only values 0 to 500
    // would come out almost black.
    if (dicom.getWindowCount() > 0)
    {
      dicom.setWindow(0);
    }
    else if (dicom.getDepth() > 8)
    {
      dicom.setMinMaxWindow();
    }
  }

  const bool color = !dicom.isMonochrome();
  const unsigned int width = static_cast<unsigned int>(dicom.getWidth());
  const unsigned int height = static_cast<unsigned int>(dicom.getHeight());
  const unsigned int channels = color ? 3 : 1;
  // Frame 0 is the first frame loaded into this DicomImage, not the first of the file, as Render
  // loads just the requested one. The last argument asks for interleaved samples, as RGB24 needs.
  // The buffer belongs to the DicomImage, hence the copy below.
  const void* pixels = dicom.getOutputData(8, 0, 0);
  if (pixels == nullptr ||
      dicom.getOutputDataSize(8) < static_cast<unsigned long>(width) * height * channels)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat, "Cannot render the frame",
                                    false);
  }

  std::unique_ptr<Morvane::Image> image(new Morvane::Image(
      color ? Morvane::PixelFormat_RGB24 : Morvane::PixelFormat_Grayscale8, width, height, false));
  // The source rows are packed while the target is addressed through GetRow: for an RGB image 100
  // pixels wide, row 2 starts at source byte 600.
  for (unsigned int y = 0; y < height; y++)
  {
    memcpy(image->GetRow(y), static_cast<const uint8_t*>(pixels) + y * width * channels,
           width * channels);
  }
  return image;
}

}  // namespace

void FrameRenderer::RegisterCodecs()
{
  // Registration changes DCMTK's global codec list. Concurrent first callers wait here until all
  // three decoders are in place.
  static std::once_flag once;
  std::call_once(once,
                 []()
                 {
                   DJDecoderRegistration::registerCodecs();
                   DJLSDecoderRegistration::registerCodecs();
                   DcmRLEDecoderRegistration::registerCodecs();
                 });
}

std::unique_ptr<Morvane::Image> FrameRenderer::Render(const StoredInstance& instance,
                                                      unsigned int frame)
{
  if (frame >= instance.GetNumberOfFrames())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
  }

  RegisterCodecs();

  if (IsJpeg2000(instance.GetTransferSyntax()))
  {
    // The index may hold fewer frames than the instance declares, for example when pixel data is
    // absent. Without this check ReadFrame would throw ParameterOutOfRange instead.
    if (frame >= instance.GetFrames().GetFrameCount())
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
    }
    return RenderJpeg2000(instance, frame);
  }

  const unsigned long flags = CIF_UsePartialAccessToPixelData;
  std::unique_ptr<DicomImage> dicom;
  DcmFileFormat loaded;  // keeps the dataset of an uploaded file alive for the image
  const StoredFile& file = instance.GetFile();
  if (file.IsInMemory())
  {
    DcmInputBufferStream stream;
    stream.setBuffer(file.GetMemory()->data(), static_cast<offile_off_t>(file.GetMemory()->size()));
    // Marks the buffer as the whole input, so the parser does not expect more data to follow.
    stream.setEos();
    loaded.transferInit();
    OFCondition status = loaded.read(stream);
    loaded.transferEnd();
    if (status.bad())
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat, status.text(), false);
    }
    dicom.reset(new DicomImage(&loaded, EXS_Unknown, flags, frame, 1));
  }
  else
  {
    dicom.reset(new DicomImage(file.GetPath().c_str(), flags, frame, 1));
  }

  // DicomImage reports failure through its status rather than by throwing, so it must be checked
  // before any pixels are requested.
  switch (dicom->getStatus())
  {
    case EIS_Normal:
      return CopyOutput(*dicom);
    case EIS_NotSupportedValue:
    case EIS_InvalidValue:
      throw Morvane::MorvaneException(
          Morvane::ErrorCode_NotImplemented,
          std::string("Cannot render the frame: ") + DicomImage::getString(dicom->getStatus()),
          false);
    default:
      throw Morvane::MorvaneException(
          Morvane::ErrorCode_BadFileFormat,
          std::string("Cannot render the frame: ") + DicomImage::getString(dicom->getStatus()),
          false);
  }
}

void FrameRenderer::Encode(std::string& target, const Morvane::ImageAccessor& image, bool jpeg)
{
  if (jpeg)
  {
    Morvane::JpegWriter writer;
    writer.SetQuality(90);
    Morvane::IImageWriter::WriteToMemory(writer, target, image);
  }
  else
  {
    Morvane::PngWriter writer;
    Morvane::IImageWriter::WriteToMemory(writer, target, image);
  }
}

}  // namespace MorvaneStandin
