/*
 * Decodes a JPEG 2000 frame held in memory with OpenJPEG and renders it as 8-bit pixels. Decode
 * chooses the codec from the leading bytes, then feeds the library through read, skip and seek
 * callbacks that share one MemorySource. The calls have a fixed order: codec set-up, stream,
 * header, decoding, end of decompression. The components are checked before any sample is read,
 * because the pixel loop and ToByte divide, subtract and shift by their fields without testing
 * them again.
 */
#include "standin/Jpeg2000Decoder.h"

#include "framework/core/MorvaneException.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>

namespace MorvaneStandin
{

namespace
{

struct MemorySource
{
  const uint8_t* data;
  OPJ_SIZE_T size;
  // Stays between 0 and size; the subtractions in the callbacks rely on it, since OPJ_SIZE_T is
  // unsigned.
  OPJ_SIZE_T offset;
};

OPJ_SIZE_T ReadSource(void* buffer, OPJ_SIZE_T count, void* userData)
{
  MemorySource& source = *static_cast<MemorySource*>(userData);
  if (source.offset >= source.size)
  {
    // OpenJPEG takes -1, not 0, as the end of the stream.
    return static_cast<OPJ_SIZE_T>(-1);
  }
  // A short read is fine: with 10 bytes left and 64 asked for, 10 are copied and the next call
  // reports the end.
  OPJ_SIZE_T available = std::min(count, source.size - source.offset);
  memcpy(buffer, source.data + source.offset, available);
  source.offset += available;
  return available;
}

OPJ_OFF_T SkipSource(OPJ_OFF_T count, void* userData)
{
  MemorySource& source = *static_cast<MemorySource*>(userData);
  if (count < 0)
  {
    // Clamped at the start: from offset 5, a skip of -8 moves to 0 and returns -5.
    OPJ_SIZE_T back = std::min(static_cast<OPJ_SIZE_T>(-count), source.offset);
    source.offset -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  OPJ_SIZE_T forward = std::min(static_cast<OPJ_SIZE_T>(count), source.size - source.offset);
  source.offset += forward;
  return static_cast<OPJ_OFF_T>(forward);
}

OPJ_BOOL SeekSource(OPJ_OFF_T position, void* userData)
{
  MemorySource& source = *static_cast<MemorySource*>(userData);
  // A position equal to size is accepted: it is the end, where the next read returns -1.
  if (position < 0 || static_cast<OPJ_SIZE_T>(position) > source.size)
  {
    return OPJ_FALSE;
  }
  source.offset = static_cast<OPJ_SIZE_T>(position);
  return OPJ_TRUE;
}

// Drops the library's messages; failures reach Decode through return values instead.
void Quiet(const char*, void*) {}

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

[[noreturn]] void ThrowUndecodable()
{
  throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat,
                                  "Cannot decode a JPEG 2000 frame", false);
}

uint8_t ToByte(const opj_image_comp_t& component, OPJ_INT32 value)
{
  if (component.sgnd)
  {
    // Moves the signed range up to start at zero: for 12 bits, -2048..2047 becomes 0..4095.
    value += 1 << (component.prec - 1);
  }
  if (component.prec > 8)
  {
    // Keeps the 8 most significant bits: a 12-bit 4095 becomes 255, and 2048 becomes 128.
    value >>= (component.prec - 8);
  }
  else if (component.prec < 8)
  {
    value <<= (8 - component.prec);
  }
  // Clamps samples that lie outside their declared precision, which the cast would otherwise wrap.
  return static_cast<uint8_t>(std::max(0, std::min(255, static_cast<int>(value))));
}

}  // namespace

std::unique_ptr<Morvane::Image> Jpeg2000Decoder::Decode(const std::string& encoded)
{
  static const uint8_t JP2_SIGNATURE[] = {0x00, 0x00, 0x00, 0x0c, 0x6a, 0x50, 0x20, 0x20};
  // The size is tested first so that memcmp never reads past a short string; whatever lacks the
  // signature is tried as a bare codestream.
  const bool isJp2 = encoded.size() >= sizeof(JP2_SIGNATURE) &&
                     memcmp(encoded.data(), JP2_SIGNATURE, sizeof(JP2_SIGNATURE)) == 0;

  std::unique_ptr<opj_codec_t, CodecDeleter> codec(
      opj_create_decompress(isJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec)
  {
    ThrowUndecodable();
  }
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_info_handler(codec.get(), Quiet, nullptr);

  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters))
  {
    ThrowUndecodable();
  }

  // Points into the caller's string without copying it, and is declared before the stream so that
  // it outlives it.
  MemorySource source{reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(), 0};
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(
      opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!stream)
  {
    ThrowUndecodable();
  }
  // No free function is given, because the source is a local variable.
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), encoded.size());
  opj_stream_set_read_function(stream.get(), ReadSource);
  opj_stream_set_skip_function(stream.get(), SkipSource);
  opj_stream_set_seek_function(stream.get(), SeekSource);

  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw))
  {
    ThrowUndecodable();
  }
  std::unique_ptr<opj_image_t, ImageDeleter> decoded(raw);
  if (!opj_decode(codec.get(), stream.get(), decoded.get()) ||
      !opj_end_decompress(codec.get(), stream.get()))
  {
    ThrowUndecodable();
  }

  // The upper bounds are exclusive, so they must exceed the lower ones, or the unsigned width and
  // height below would be zero or wrap.
  if (decoded->numcomps == 0 || decoded->x1 <= decoded->x0 || decoded->y1 <= decoded->y0)
  {
    ThrowUndecodable();
  }
  for (OPJ_UINT32 c = 0; c < decoded->numcomps; c++)
  {
    const opj_image_comp_t& component = decoded->comps[c];
    // A precision of 1 to 31 keeps the shifts in ToByte within a 32-bit integer.
    if (component.data == nullptr || component.prec == 0 || component.prec > 31 ||
        component.dx == 0 || component.dy == 0 || component.w == 0 || component.h == 0)
    {
      ThrowUndecodable();
    }
  }

  // With two components only the first is shown, as grey; components after the third are ignored.
  const unsigned int channels = decoded->numcomps >= 3 ? 3 : 1;
  const unsigned int width = decoded->x1 - decoded->x0;
  const unsigned int height = decoded->y1 - decoded->y0;
  std::unique_ptr<Morvane::Image> image(new Morvane::Image(
      channels == 3 ? Morvane::PixelFormat_RGB24 : Morvane::PixelFormat_Grayscale8, width, height,
      false));

  for (unsigned int y = 0; y < height; y++)
  {
    uint8_t* row = static_cast<uint8_t*>(image->GetRow(y));
    for (unsigned int x = 0; x < width; x++)
    {
      for (unsigned int c = 0; c < channels; c++)
      {
        const opj_image_comp_t& component = decoded->comps[c];
        // Subsampled components are stretched: each sample covers dx x dy pixels.
        OPJ_UINT32 cx = std::min<OPJ_UINT32>(x / component.dx, component.w - 1);
        // The clamp keeps the last rows inside the component: with dy 2 and h 2, y 4 gives 2,
        // lowered to 1.
        OPJ_UINT32 cy = std::min<OPJ_UINT32>(y / component.dy, component.h - 1);
        row[x * channels + c] = ToByte(component, component.data[cy * component.w + cx]);
      }
    }
  }
  return image;
}

}  // namespace MorvaneStandin
