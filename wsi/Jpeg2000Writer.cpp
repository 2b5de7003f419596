/*
 * Encodes 8-bit grayscale or RGB pixels as a raw JPEG 2000 codestream with OpenJPEG.
 * WriteToMemoryInternal sets the parameters, splits the interleaved pixels into one integer plane
 * per component, then runs the encoder, whose output WriteCallback collects in a chunked buffer.
 * The buffer is flattened into the target once the compression has ended, so an earlier failure
 * leaves the target as it was. Deleters release the library objects on each way out.
 */
#include "wsi/Jpeg2000Writer.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>

#include <openjpeg.h>

#include "framework/core/ChunkedBuffer.h"
#include "framework/core/MorvaneException.h"

namespace MorvaneWSI
{
namespace
{
struct CodecDeleter
{
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};

struct StreamDeleter
{
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};

struct ImageDeleter
{
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

struct OpenJpegOutput
{
  opj_stream_t* stream;
  Morvane::ChunkedBuffer buffer;
  // Carries a failure of the buffer out of the callback, since the library's own result cannot
  // tell it from an encoding error.
  bool failed;
};

OPJ_SIZE_T WriteCallback(void* data, OPJ_SIZE_T count, void* userData)
{
  OpenJpegOutput& output = *reinterpret_cast<OpenJpegOutput*>(userData);

  // Nothing may be thrown through the library: report a short write instead.
  try
  {
    output.buffer.AddChunk(data, count);
    return count;
  }
  catch (...)
  {
    output.failed = true;
    return static_cast<OPJ_SIZE_T>(-1);
  }
}

void ThrowLibraryError(const char* what)
{
  throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError,
                                  std::string("Cannot encode a JPEG 2000 image: ") + what, false);
}

// An empty comment, so that the library writes no text of its own.
char EMPTY_COMMENT_[] = "";
}  // namespace

void Jpeg2000Writer::WriteToMemoryInternal(std::string& target, unsigned int width,
                                           unsigned int height, unsigned int pitch,
                                           Morvane::PixelFormat format, const void* buffer)
{
  unsigned int components;
  OPJ_COLOR_SPACE colorSpace;
  switch (format)
  {
    case Morvane::PixelFormat_RGB24:
      components = 3;
      colorSpace = OPJ_CLRSPC_SRGB;
      break;
    case Morvane::PixelFormat_Grayscale8:
      components = 1;
      colorSpace = OPJ_CLRSPC_GRAY;
      break;
    default:
      throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }

  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.cp_comment = EMPTY_COMMENT_;
  // Makes the library allocate the layers by the compression ratios in tcp_rates, which both
  // branches below fill in.
  parameters.cp_disto_alloc = 1;

  // The library refuses more wavelet levels than the image can be halved:
  // small images get fewer resolutions than the default, never a failure.
  const unsigned int smallest = std::min(width, height);
  // For a smallest side of 20 and 6 resolutions, 20 >> 5 is 0, so one is dropped; 20 >> 4 is 1 and
  // the loop stops at 5. At least one resolution remains, even for an empty image.
  while (parameters.numresolution > 1 && (smallest >> (parameters.numresolution - 1)) == 0)
  {
    parameters.numresolution--;
  }

  if (isLossless_)
  {
    parameters.tcp_numlayers = 1;
    // For OpenJPEG a rate of 0 means no rate limit, so the single layer keeps all the data.
    parameters.tcp_rates[0] = 0;
  }
  else
  {
    // These are compression ratios in falling order, so each layer refines the one before it; the
    // last allows about 10 to 1.
    const float rates[] = {1920, 480, 120, 30, 10};
    parameters.tcp_numlayers = 5;
    for (int i = 0; i < 5; i++)
    {
      parameters.tcp_rates[i] = rates[i];
    }
    parameters.irreversible = 1;
    if (components == 3)
    {
      // The colour transform combines three components, so it is not set for grayscale.
      parameters.tcp_mct = 1;
    }
  }

  opj_image_cmptparm_t componentParameters[3];
  memset(componentParameters, 0, sizeof(componentParameters));
  for (unsigned int c = 0; c < components; c++)
  {
    componentParameters[c].dx = 1;
    componentParameters[c].dy = 1;
    componentParameters[c].w = width;
    componentParameters[c].h = height;
    componentParameters[c].x0 = 0;
    componentParameters[c].y0 = 0;
    componentParameters[c].prec = 8;
    componentParameters[c].sgnd = 0;
  }

  std::unique_ptr<opj_image_t, ImageDeleter> image(
      opj_image_create(components, componentParameters, colorSpace));
  if (!image)
  {
    ThrowLibraryError("cannot create the image");
  }

  image->x0 = 0;
  image->y0 = 0;
  // The creation call does not derive the image area from the components; the encoder needs it set
  // here.
  image->x1 = width;
  image->y1 = height;

  const uint8_t* rows = reinterpret_cast<const uint8_t*>(buffer);
  for (unsigned int c = 0; c < components; c++)
  {
    if (image->comps[c].data == nullptr)
    {
      ThrowLibraryError("cannot create the image");
    }
  }

  for (unsigned int y = 0; y < height; y++)
  {
    // The input advances by its pitch, which may include padding, while the library's planes are
    // packed by width.
    const uint8_t* p = rows + static_cast<uint64_t>(y) * static_cast<uint64_t>(pitch);
    const size_t offset = static_cast<size_t>(y) * width;
    for (unsigned int c = 0; c < components; c++)
    {
      OPJ_INT32* q = image->comps[c].data + offset;
      for (unsigned int x = 0; x < width; x++)
      {
        // For RGB24, the green sample (c = 1) of pixel x = 2 is byte 3 * 2 + 1 = 7 of the row.
        q[x] = p[components * x + c];
      }
    }
  }

  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_compress(OPJ_CODEC_J2K));
  if (!codec || !opj_setup_encoder(codec.get(), &parameters, image.get()))
  {
    ThrowLibraryError("cannot create the encoder");
  }

  // Must outlive the stream, which points to it, and is therefore declared first.
  OpenJpegOutput output;
  output.failed = false;

  std::unique_ptr<opj_stream_t, StreamDeleter> stream(
      opj_stream_default_create(OPJ_FALSE /* output */));
  if (!stream)
  {
    ThrowLibraryError("cannot create the output stream");
  }

  output.stream = stream.get();
  opj_stream_set_user_data(stream.get(), &output, nullptr);
  opj_stream_set_write_function(stream.get(), WriteCallback);

  // The library requires this order, and a failure skips the later calls. The end call writes out
  // the last bytes, so the buffer is complete only after it.
  const bool ok =
      (opj_start_compress(codec.get(), image.get(), stream.get()) &&
       opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get()));

  // Tested before "ok", because a failed write can make the library fail as well, and the lack of
  // memory is the more exact cause to report.
  if (output.failed)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotEnoughMemory);
  }
  else if (!ok)
  {
    ThrowLibraryError("the library fails");
  }

  try
  {
    output.buffer.Flatten(target);
  }
  catch (std::bad_alloc&)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotEnoughMemory);
  }
}
}  // namespace MorvaneWSI
