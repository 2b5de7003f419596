/*
 * Carries one stored tile from the pyramid to a REST answer. The constructor copies the tile's
 * properties and takes its bytes, so later steps no longer need the pyramid. Answer sends the
 * bytes as they are when the requested format matches, and otherwise decodes, re-encodes and
 * sends. The public entry points take a slot of the shared transcoder semaphore and leave the work
 * to the Internal methods, which take none; the semaphore must therefore be initialized before any
 * transcoding.
 */
#include "wsi/RawTile.h"

#include "framework/core/MorvaneException.h"
#include "framework/images/Image.h"
#include "framework/images/ImageProcessing.h"
#include "framework/images/JpegReader.h"
#include "framework/images/PngWriter.h"
#include "host-plugin/MorvanePluginCppWrapper.h"
#include "wsi/ImageToolbox.h"
#include "wsi/Jpeg2000Reader.h"

#include <memory>
#include <mutex>

namespace MorvaneWSI
{
namespace
{
// Null before initialization and after finalization; GetTranscoderSemaphore turns that state into
// BadSequenceOfCalls.
std::unique_ptr<Morvane::Semaphore> transcoderSemaphore_;

ImageCompression GetCompressionOfMimeType(Morvane::MimeType type)
{
  switch (type)
  {
    case Morvane::MimeType_Jpeg:
      return ImageCompression_Jpeg;
    case Morvane::MimeType_Jpeg2000:
      return ImageCompression_Jpeg2000;
    case Morvane::MimeType_Png:
      return ImageCompression_Png;
    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
}

// Hands the whole answer to the host; the host's result is not acted upon.
void AnswerBody(_MorvanePluginRestOutput_t* output, const char* body, size_t size,
                Morvane::MimeType type)
{
  _MorvanePluginContext_t* context = MorvanePlugins::GetGlobalContext();

  _MorvanePluginAnswerBuffer params;
  params.output = output;
  params.answer = body;
  params.answerSize = static_cast<uint32_t>(size);
  params.mimeType = Morvane::EnumerationToString(type);
  context->callService(context, _MorvanePluginService_AnswerString, &params);
}
}  // namespace

RawTile::RawTile(ITiledPyramid& pyramid, unsigned int level, unsigned int tileX, unsigned int tileY)
    : isEmpty_(true),
      format_(pyramid.GetPixelFormat()),
      tileWidth_(pyramid.GetTileWidth(level)),
      tileHeight_(pyramid.GetTileHeight(level)),
      photometric_(pyramid.GetPhotometricInterpretation()),
      compression_(ImageCompression_Unknown)
{
  isEmpty_ = !pyramid.ReadRawTileBytes(tile_, compression_, level, tileX, tileY);
  // Drops anything the read may have left behind, so an empty tile keeps no host memory.
  if (isEmpty_)
  {
    tile_.Clear();
  }
}

ImageCompression RawTile::GetCompression() const
{
  if (isEmpty_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }
  return compression_;
}

// Expects the caller to hold a transcoder slot and the tile to be non-empty. The caller owns the
// returned image. Compressions without a case here, PNG among them, end in NotImplemented.
Morvane::ImageAccessor* RawTile::DecodeInternal()
{
  switch (compression_)
  {
    case ImageCompression_None:
    {
      // 64-bit arithmetic: a wrapped product could accept a short buffer.
      const uint64_t bytesPerPixel = Morvane::GetBytesPerPixel(format_);
      // The size must match exactly, since the image below reads tile_ directly: a 256 x 256 RGB24
      // tile needs 256 * 256 * 3 = 196608 bytes, with rows of 768 bytes.
      if (static_cast<uint64_t>(tileWidth_) * tileHeight_ * bytesPerPixel != tile_.GetSize())
      {
        throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat);
      }

      std::unique_ptr<Morvane::ImageAccessor> image(new Morvane::ImageAccessor);
      image->AssignReadOnly(format_, tileWidth_, tileHeight_,
                            static_cast<unsigned int>(tileWidth_ * bytesPerPixel), tile_.GetData());
      return image.release();
    }

    case ImageCompression_Jpeg2000:
    {
      std::unique_ptr<Jpeg2000Reader> reader(new Jpeg2000Reader);
      reader->ReadFromMemory(tile_.GetData(), tile_.GetSize());
      // For YBR_ICT the reader's pixels are converted in place, so callers receive RGB; with other
      // interpretations the decoded samples stay as they are.
      if (photometric_ == Morvane::PhotometricInterpretation_YBR_ICT)
      {
        ImageToolbox::ConvertJpegYCbCrToRgb(*reader);
      }
      return reader.release();
    }

    case ImageCompression_Jpeg:
    {
      std::unique_ptr<Morvane::JpegReader> reader(new Morvane::JpegReader);
      reader->ReadFromMemory(tile_.GetData(), tile_.GetSize());
      return reader.release();
    }

    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented);
  }
}

void RawTile::EncodeInternal(std::string& target, const Morvane::ImageAccessor& image,
                             Morvane::MimeType type)
{
  // The type is checked here, which in Answer comes after decoding: an unsupported type fails only
  // once the tile has been decoded.
  ImageToolbox::EncodeTile(target, image, GetCompressionOfMimeType(type), 90);
}

void RawTile::Answer(_MorvanePluginRestOutput_t* output, Morvane::MimeType type)
{
  if (isEmpty_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }

  // This path takes no slot and so works even without a semaphore. A PNG request never matches, so
  // it always goes through decoding.
  if ((type == Morvane::MimeType_Jpeg && compression_ == ImageCompression_Jpeg) ||
      (type == Morvane::MimeType_Jpeg2000 && compression_ == ImageCompression_Jpeg2000))
  {
    AnswerBody(output, tile_.GetData(), tile_.GetSize(), type);
    return;
  }

  std::string encoded;

  {
    // One slot covers both steps, hence the Internal variants: calling Decode or Encode here would
    // ask for a second slot while holding the first, and with a single slot the thread would wait
    // for itself.
    Morvane::Semaphore::Locker slot(GetTranscoderSemaphore());
    std::unique_ptr<Morvane::ImageAccessor> decoded(DecodeInternal());
    EncodeInternal(encoded, *decoded, type);
  }

  // Sent once the slot is free again, so that a slow host does not hold it.
  AnswerBody(output, encoded.data(), encoded.size(), type);
}

Morvane::ImageAccessor* RawTile::Decode()
{
  if (isEmpty_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }

  Morvane::Semaphore::Locker slot(GetTranscoderSemaphore());
  return DecodeInternal();
}

void RawTile::Encode(std::string& target, const Morvane::ImageAccessor& image,
                     Morvane::MimeType type)
{
  Morvane::Semaphore::Locker slot(GetTranscoderSemaphore());
  EncodeInternal(target, image, type);
}

// The previous semaphore is destroyed, so no thread may hold or await a slot during this call. The
// same goes for finalization.
void RawTile::InitializeTranscoderSemaphore(unsigned int maxThreads)
{
  transcoderSemaphore_ = std::make_unique<Morvane::Semaphore>(maxThreads);
}

void RawTile::FinalizeTranscoderSemaphore()
{
  transcoderSemaphore_.reset();
}

Morvane::Semaphore& RawTile::GetTranscoderSemaphore()
{
  if (!transcoderSemaphore_)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_BadSequenceOfCalls);
  }
  return *transcoderSemaphore_;
}

void RawTile::AnswerBackgroundTile(_MorvanePluginRestOutput_t* output, unsigned int width,
                                   unsigned int height)
{
  // The cache is shared by all requests, and these four variables are read and written only under
  // the mutex.
  static std::mutex mutex;
  static std::string cachedTile;
  static unsigned int cachedWidth = 0;
  static unsigned int cachedHeight = 0;

  std::string tile;

  {
    std::lock_guard<std::mutex> lock(mutex);

    // The empty check covers the first call. Only one size is kept: requests for 256 x 256, 512 x
    // 512 and 256 x 256 again encode three times.
    if (cachedTile.empty() || cachedWidth != width || cachedHeight != height)
    {
      Morvane::Image image(Morvane::PixelFormat_RGBA32, width, height, false);
      Morvane::ImageProcessing::Set(image, 255, 255, 255, 0);

      Morvane::PngWriter writer;
      std::string encoded;
      Morvane::IImageWriter::WriteToMemory(writer, encoded, image);

      // Kept only once complete, so that a failed encoding is not served.
      cachedTile.swap(encoded);
      cachedWidth = width;
      cachedHeight = height;
    }

    // Copied under the lock because another thread may replace the cache as soon as it is
    // released; the answer is then sent without blocking other requests.
    tile = cachedTile;
  }

  AnswerBody(output, tile.data(), tile.size(), Morvane::MimeType_Png);
}
}  // namespace MorvaneWSI
