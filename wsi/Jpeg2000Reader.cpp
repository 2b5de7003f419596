/*
 * Decodes JPEG 2000 data with OpenJPEG and exposes the result as an image with interleaved
 * channels. The file and string overloads end in the pointer overload, which recognises the
 * format, feeds the library through callbacks over the caller's bytes, and checks the header
 * before it decodes. The library returns one plane of integers per component; IsSupportedComponent
 * filters these planes and CopyChannel weaves them into the pixels. Library objects sit in
 * unique_ptrs with their own deleters, so each throw releases them. The reader's own image is
 * replaced as the last step.
 */
#include "wsi/Jpeg2000Reader.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <new>

#include <openjpeg.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/images/DecodedImageSize.h"
#include "framework/images/ImageProcessing.h"

namespace MorvaneWSI
{
namespace
{
const uint8_t JP2_RFC3745_HEADER[] = {0x00, 0x00, 0x00, 0x0c, 0x6a, 0x50,
                                      0x20, 0x20, 0x0d, 0x0a, 0x87, 0x0a};
const uint8_t JP2_HEADER[] = {0x0d, 0x0a, 0x87, 0x0a};
const uint8_t J2K_HEADER[] = {0xff, 0x4f, 0xff, 0x51};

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

// The bytes stay the caller's: the stream only walks over them.
struct OpenJpegInput
{
  const uint8_t* data;
  size_t size;
  // Stays between 0 and "size": each callback clamps its move, so "size - position" cannot wrap.
  size_t position;
};

OPJ_SIZE_T ReadCallback(void* buffer, OPJ_SIZE_T count, void* userData)
{
  OpenJpegInput& input = *reinterpret_cast<OpenJpegInput*>(userData);
  if (input.position >= input.size)
  {
    // OpenJPEG takes -1 from a read callback as the end of the stream; returning 0 would not tell
    // it that.
    return static_cast<OPJ_SIZE_T>(-1);
  }

  // A read near the end is cut short: with 10 bytes left and 64 asked for, 10 are copied and 10 is
  // returned.
  const size_t n = std::min<size_t>(count, input.size - input.position);
  memcpy(buffer, input.data + input.position, n);
  input.position += n;
  return n;
}

OPJ_OFF_T SkipCallback(OPJ_OFF_T count, void* userData)
{
  OpenJpegInput& input = *reinterpret_cast<OpenJpegInput*>(userData);
  // Backward skips are refused, which also makes the cast to an unsigned type below valid.
  if (input.position >= input.size || count < 0)
  {
    return -1;
  }

  const size_t n = std::min<size_t>(static_cast<uint64_t>(count), input.size - input.position);
  input.position += n;
  return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL SeekCallback(OPJ_OFF_T offset, void* userData)
{
  OpenJpegInput& input = *reinterpret_cast<OpenJpegInput*>(userData);
  if (offset < 0)
  {
    return OPJ_FALSE;
  }

  // A target past the end parks the position at the end and reports failure; a seek to exactly
  // "size" succeeds.
  input.position = std::min<size_t>(static_cast<uint64_t>(offset), input.size);
  return static_cast<uint64_t>(offset) <= input.size ? OPJ_TRUE : OPJ_FALSE;
}

void ThrowLibraryError(const char* what)
{
  throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError,
                                  std::string("Cannot decode a JPEG 2000 image: ") + what, false);
}

bool IsSupportedComponent(const opj_image_comp_t& component, unsigned int width,
                          unsigned int height)
{
  // The component must cover the image exactly once its subsampling is undone: for a width of 256,
  // w = 128 with dx = 2 passes, since 128 * 2 = 256. The products are taken in 64 bits so that
  // they cannot wrap into a false match. Requiring 8 unsigned bits is what allows CopyChannel to
  // narrow the samples to bytes.
  return (component.x0 == 0 && component.y0 == 0 && component.dx != 0 && component.dy != 0 &&
          static_cast<uint64_t>(component.w) * component.dx == width &&
          static_cast<uint64_t>(component.h) * component.dy == height && component.prec == 8 &&
          component.sgnd == 0);
}

// Writes component "c" into byte "channel" of every pixel of "target".
void CopyChannel(Morvane::ImageAccessor& target, const opj_image_comp_t& component,
                 unsigned int channel)
{
  const unsigned int bytesPerPixel = target.GetBytesPerPixel();
  const unsigned int width = target.GetWidth();
  const unsigned int height = target.GetHeight();

  if (component.w == width && component.h == height)
  {
    // The library's samples are packed without row padding, so "p" runs on from row to row, while
    // "q" restarts at each row because the target may be padded. For channel 1 of RGB24, "q"
    // visits bytes 1, 4, 7 and so on.
    const OPJ_INT32* p = component.data;
    for (unsigned int y = 0; y < height; y++)
    {
      uint8_t* q = reinterpret_cast<uint8_t*>(target.GetRow(y)) + channel;
      for (unsigned int x = 0; x < width; x++, p++, q += bytesPerPixel)
      {
        *q = static_cast<uint8_t>(*p);
      }
    }
  }
  else
  {
    // A subsampled plane is first copied to a grayscale image, because Resize works on images,
    // then enlarged to full size and finally interleaved like a full plane.
    Morvane::Image small(Morvane::PixelFormat_Grayscale8, component.w, component.h, false);
    const OPJ_INT32* p = component.data;
    for (unsigned int y = 0; y < component.h; y++)
    {
      uint8_t* q = reinterpret_cast<uint8_t*>(small.GetRow(y));
      for (unsigned int x = 0; x < component.w; x++, p++)
      {
        q[x] = static_cast<uint8_t>(*p);
      }
    }

    Morvane::Image resized(Morvane::PixelFormat_Grayscale8, width, height, false);
    Morvane::ImageProcessing::Resize(resized, small);

    for (unsigned int y = 0; y < height; y++)
    {
      const uint8_t* r = reinterpret_cast<const uint8_t*>(resized.GetConstRow(y));
      uint8_t* q = reinterpret_cast<uint8_t*>(target.GetRow(y)) + channel;
      for (unsigned int x = 0; x < width; x++, q += bytesPerPixel)
      {
        *q = r[x];
      }
    }
  }
}
}  // namespace

Jpeg2000Format Jpeg2000Reader::DetectFormatFromMemory(const void* data, size_t size)
{
  // The longest signature sets this minimum, so none of the comparisons below can read past the
  // data.
  if (size < sizeof(JP2_RFC3745_HEADER))
  {
    return Jpeg2000Format_Unknown;
  }

  if (memcmp(data, JP2_RFC3745_HEADER, sizeof(JP2_RFC3745_HEADER)) == 0 ||
      memcmp(data, JP2_HEADER, sizeof(JP2_HEADER)) == 0)
  {
    return Jpeg2000Format_JP2;
  }
  else if (memcmp(data, J2K_HEADER, sizeof(J2K_HEADER)) == 0)
  {
    return Jpeg2000Format_J2K;
  }
  else
  {
    return Jpeg2000Format_Unknown;
  }
}

void Jpeg2000Reader::ReadFromMemory(const void* data, size_t size)
{
  const Jpeg2000Format format = DetectFormatFromMemory(data, size);
  if (format == Jpeg2000Format_Unknown)
  {
    ThrowLibraryError("not a JPEG 2000 stream");
  }

  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  parameters.decod_format = (format == Jpeg2000Format_JP2 ? 1 : 0);
  parameters.cod_format = 11;

  // The codec must match the detected format: OpenJPEG uses separate decoders for the JP2
  // container and the bare codestream.
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(
      opj_create_decompress(format == Jpeg2000Format_JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec || !opj_setup_decoder(codec.get(), &parameters))
  {
    ThrowLibraryError("cannot create the decoder");
  }

  // Declared before the stream, so that it is destroyed after it; the stream keeps a pointer to
  // this object.
  OpenJpegInput input;
  input.data = reinterpret_cast<const uint8_t*>(data);
  input.size = size;
  input.position = 0;

  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(size, OPJ_TRUE));
  if (!stream)
  {
    ThrowLibraryError("cannot create the input stream");
  }

  // The null argument is the function that would free the user data: "input" lives on the stack
  // and must not be freed by the library.
  opj_stream_set_user_data(stream.get(), &input, nullptr);
  opj_stream_set_user_data_length(stream.get(), size);
  opj_stream_set_read_function(stream.get(), ReadCallback);
  opj_stream_set_skip_function(stream.get(), SkipCallback);
  opj_stream_set_seek_function(stream.get(), SeekCallback);

  std::unique_ptr<opj_image_t, ImageDeleter> image;
  {
    opj_image_t* header = nullptr;
    const bool ok = opj_read_header(stream.get(), codec.get(), &header);
    // Taken over before the result is tested, so that a header object left by a failed read is
    // freed too.
    image.reset(header);
    if (!ok || !image)
    {
      ThrowLibraryError("bad header");
    }
  }

  // The sizes below are unsigned differences; reversed corners would wrap to huge values.
  if (image->x1 < image->x0 || image->y1 < image->y0)
  {
    ThrowLibraryError("bad image area");
  }

  const unsigned int width = image->x1 - image->x0;
  const unsigned int height = image->y1 - image->y0;

  // Refuse a declared size that cannot be held before the library allocates it.
  {
    unsigned int pitch;
    size_t total;
    Morvane::Internals::ComputeDecodedImageSize(pitch, total, width, height,
                                                std::max<unsigned int>(1, image->numcomps));
  }

  // Four zeros ask for the whole image. The calls depend on each other in this order, and the
  // first failure stops the chain.
  if (!opj_set_decode_area(codec.get(), image.get(), 0, 0, 0, 0) ||
      !opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get()))
  {
    ThrowLibraryError("the library refuses the stream");
  }

  if (image->x0 != 0 || image->y0 != 0 || image->numcomps == 0 || image->comps == nullptr)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented);
  }

  for (unsigned int c = 0; c < image->numcomps; c++)
  {
    if (!IsSupportedComponent(image->comps[c], width, height))
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented);
    }
  }

  // One component gives grayscale and three give RGB; two, or four as with an alpha channel, are
  // refused.
  Morvane::PixelFormat pixelFormat;
  if (image->numcomps == 1)
  {
    pixelFormat = Morvane::PixelFormat_Grayscale8;
  }
  else if (image->numcomps == 3)
  {
    pixelFormat = Morvane::PixelFormat_RGB24;
  }
  else
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented);
  }

  // CopyChannel reads the samples without a test of its own, so missing planes must be caught
  // before it runs.
  for (unsigned int c = 0; c < image->numcomps; c++)
  {
    if (image->comps[c].data == nullptr)
    {
      ThrowLibraryError("no samples decoded");
    }
  }

  // Decoding goes into a local image, so that an exception up to this point leaves the previous
  // image and view untouched.
  std::unique_ptr<Morvane::Image> decoded(new Morvane::Image(pixelFormat, width, height, false));
  for (unsigned int c = 0; c < image->numcomps; c++)
  {
    CopyChannel(*decoded, image->comps[c], c);
  }

  // The view must be reassigned right after this: the reset frees the old pixels, to which the
  // accessor still points until AssignWritable.
  image_.reset(decoded.release());
  AssignWritable(pixelFormat, width, height, image_->GetPitch(), image_->GetBuffer());
}

void Jpeg2000Reader::ReadFromMemory(const std::string& content)
{
  if (content.empty())
  {
    ThrowLibraryError("empty stream");
  }

  ReadFromMemory(content.data(), content.size());
}

void Jpeg2000Reader::ReadFromFile(const std::string& path)
{
  std::string content;
  Morvane::SystemToolbox::ReadFile(content, path);
  ReadFromMemory(content);
}
}  // namespace MorvaneWSI
