/*
 * Turns whole images from one memory format into another by driving libjpeg, OpenJPEG and libpng
 * directly. Decoders fill a BarePixels with interleaved rows, whose data and dimensions can go
 * straight into an encoder, which replaces the content of a caller's string. OpenJPEG and libpng
 * move bytes through the small callbacks at the top, while libjpeg uses its own memory source and
 * destination. libjpeg and libpng errors come back through longjmp, OpenJPEG ones as return
 * values, and the checked ones end in Fail. No state survives a call except the caller's target.
 */
#include "bench/BareCodecs.h"

// The functions that call setjmp keep no object with a destructor in their own frame, so
// that a longjmp out of a library skips nothing.

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdint>

#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>

namespace MorvaneBench
{
namespace
{
struct JpegError
{
  // Must stay the first member: libjpeg only knows the address of pub, and JpegErrorExit casts it
  // back to the whole struct.
  jpeg_error_mgr pub;
  jmp_buf buffer;
};

// libjpeg requires that error_exit doesn't return. The jump makes the caller's setjmp return 1,
// which leads to its Fail branch.
void JpegErrorExit(j_common_ptr cinfo)
{
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->buffer, 1);
}

// Doesn't return, so callers carry on after their checks without another exit path.
void Fail(const char* what)
{
  fprintf(stderr, "bare codec call failed: %s\n", what);
  abort();
}

struct MemoryInput
{
  const unsigned char* data;
  size_t size;
  size_t position;
};

// Copies what is left when less than count remains: with size 1000 and position 900, a request for
// 256 bytes yields 100.
OPJ_SIZE_T ReadInput(void* buffer, OPJ_SIZE_T count, void* user)
{
  MemoryInput& input = *static_cast<MemoryInput*>(user);
  // OpenJPEG recognises the end of the stream by -1, not by a count of 0.
  if (input.position >= input.size)
  {
    return static_cast<OPJ_SIZE_T>(-1);
  }
  const size_t n = std::min<size_t>(count, input.size - input.position);
  memcpy(buffer, input.data + input.position, n);
  input.position += n;
  return n;
}

OPJ_OFF_T SkipInput(OPJ_OFF_T count, void* user)
{
  MemoryInput& input = *static_cast<MemoryInput*>(user);
  const size_t n = std::min<size_t>(static_cast<size_t>(count), input.size - input.position);
  input.position += n;
  return static_cast<OPJ_OFF_T>(n);
}

// An offset past the end is clamped to size, so the next ReadInput reports the end of the stream.
OPJ_BOOL SeekInput(OPJ_OFF_T offset, void* user)
{
  MemoryInput& input = *static_cast<MemoryInput*>(user);
  input.position = std::min<size_t>(static_cast<size_t>(offset), input.size);
  return OPJ_TRUE;
}

void AppendPng(png_structp png, png_bytep data, png_size_t length)
{
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

// Returning count tells OpenJPEG that the whole block was taken.
OPJ_SIZE_T AppendCodestream(void* data, OPJ_SIZE_T count, void* user)
{
  reinterpret_cast<std::string*>(user)->append(reinterpret_cast<const char*>(data), count);
  return count;
}
}  // namespace

void BareDecodeJpeg(BarePixels& target, const std::string& jpeg)
{
  jpeg_decompress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = JpegErrorExit;
  // Set before the first libjpeg call that can fail, since jpeg_create_decompress can already
  // raise an error.
  if (setjmp(error.buffer))
  {
    Fail("libjpeg decoding");
  }

  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // The output dimensions and component count are final only once decompression has started.
  target.width = cinfo.output_width;
  target.height = cinfo.output_height;
  target.components = cinfo.output_components;
  const size_t pitch = static_cast<size_t>(target.width) * target.components;
  target.data.resize(pitch * target.height);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the row. For
  // a 256-pixel RGB image the pitch is 768, so row 2 starts at byte 1536. jpeg_finish_decompress
  // raises an error if rows are left unread.
  while (cinfo.output_scanline < cinfo.output_height)
  {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(&target.data[cinfo.output_scanline * pitch]);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

void BareDecodeJpeg2000(BarePixels& target, const std::string& codestream)
{
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  if (codec == nullptr || !opj_setup_decoder(codec, &parameters))
  {
    Fail("OpenJPEG decoder");
  }

  MemoryInput input = {reinterpret_cast<const unsigned char*>(codestream.data()), codestream.size(),
                       0};
  opj_stream_t* stream = opj_stream_create(codestream.size(), OPJ_TRUE);
  // No free function is given because input lives in this frame; it has to outlive the stream.
  opj_stream_set_user_data(stream, &input, nullptr);
  opj_stream_set_user_data_length(stream, codestream.size());
  opj_stream_set_read_function(stream, ReadInput);
  opj_stream_set_skip_function(stream, SkipInput);
  opj_stream_set_seek_function(stream, SeekInput);

  opj_image_t* image = nullptr;
  if (!opj_read_header(stream, codec, &image) || !opj_decode(codec, stream, image) ||
      !opj_end_decompress(codec, stream))
  {
    Fail("OpenJPEG decoding");
  }

  target.width = image->x1 - image->x0;
  target.height = image->y1 - image->y0;
  target.components = image->numcomps;
  const size_t count = static_cast<size_t>(target.width) * target.height;
  target.data.resize(count * target.components);
  // OpenJPEG delivers one plane per component, interleaved here: with three components, sample 2
  // of plane 1 goes to byte 1 + 2 * 3 = 7. Every plane must hold count samples, that is, have the
  // full image resolution.
  for (unsigned int c = 0; c < target.components; c++)
  {
    const OPJ_INT32* source = image->comps[c].data;
    char* pixel = &target.data[c];
    for (size_t i = 0; i < count; i++, pixel += target.components)
    {
      *pixel = static_cast<char>(source[i]);
    }
  }

  opj_image_destroy(image);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
}

void BareEncodeJpeg(std::string& target, const void* pixels, unsigned int width,
                    unsigned int height, unsigned int components, int quality)
{
  jpeg_compress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = JpegErrorExit;
  if (setjmp(error.buffer))
  {
    Fail("libjpeg encoding");
  }

  unsigned char* output = nullptr;
  unsigned long size = 0;
  jpeg_create_compress(&cinfo);
  // Starting from a null buffer, libjpeg allocates the output and may replace it as it grows. The
  // pointer and size are therefore read only after jpeg_finish_compress, and the buffer is
  // released with free.
  jpeg_mem_dest(&cinfo, &output, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = static_cast<int>(components);
  cinfo.in_color_space = (components == 1 ? JCS_GRAYSCALE : JCS_RGB);
  // Derives its settings from in_color_space, so that must be set first. It also sets a default
  // quality, so jpeg_set_quality has to follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t pitch = static_cast<size_t>(width) * components;
  while (cinfo.next_scanline < cinfo.image_height)
  {
    JSAMPROW row =
        const_cast<JSAMPROW>(static_cast<const JSAMPLE*>(pixels) + cinfo.next_scanline * pitch);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  target.assign(reinterpret_cast<const char*>(output), size);
  free(output);
}

void BareEncodePng(std::string& target, const void* pixels, unsigned int width, unsigned int height,
                   unsigned int components)
{
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  // A null png leaves info null too, so the single test below covers both allocations.
  png_infop info = (png == nullptr ? nullptr : png_create_info_struct(png));
  if (info == nullptr)
  {
    Fail("libpng structures");
  }
  // With no error callbacks given, libpng's default handler jumps here; the jump buffer belongs to
  // png, so png must exist first.
  if (setjmp(png_jmpbuf(png)))
  {
    Fail("libpng encoding");
  }

  // AppendPng only appends, so old content would otherwise precede the PNG signature.
  target.clear();
  png_set_write_fn(png, &target, AppendPng, nullptr);
  png_set_IHDR(png, info, width, height, 8,
               components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t pitch = static_cast<size_t>(width) * components;
  for (unsigned int y = 0; y < height; y++)
  {
    png_write_row(png, static_cast<png_const_bytep>(pixels) + y * pitch);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}
void BareEncodeJpeg2000(std::string& target, const void* pixels, unsigned int width,
                        unsigned int height, unsigned int components)
{
  if (components != 3)
  {
    Fail("JPEG 2000 encoding of RGB pixels only");
  }
  const uint8_t* samples = reinterpret_cast<const uint8_t*>(pixels);
  opj_image_cmptparm_t componentParameters[3];
  // Zeroes the fields not set below, giving unsigned samples and an origin at 0, 0.
  memset(componentParameters, 0, sizeof(componentParameters));
  for (int c = 0; c < 3; c++)
  {
    componentParameters[c].dx = 1;
    componentParameters[c].dy = 1;
    componentParameters[c].w = width;
    componentParameters[c].h = height;
    componentParameters[c].prec = 8;
  }

  opj_image_t* image = opj_image_create(3, componentParameters, OPJ_CLRSPC_SRGB);
  // opj_image_create doesn't set the image's extent from the component sizes; the encoder needs
  // it.
  image->x1 = width;
  image->y1 = height;
  // Splits the pixels into planes: pixel 2 comes from samples 6, 7 and 8.
  for (size_t i = 0; i < static_cast<size_t>(width) * height; i++)
  {
    image->comps[0].data[i] = samples[3 * i];
    image->comps[1].data[i] = samples[3 * i + 1];
    image->comps[2].data[i] = samples[3 * i + 2];
  }

  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  char comment[] = "";
  parameters.cp_comment = comment;
  // Allocation by rate with a rate of 0 for the only layer means no data is discarded; with the
  // default reversible transform the result is lossless.
  parameters.cp_disto_alloc = 1;
  parameters.tcp_numlayers = 1;
  parameters.tcp_rates[0] = 0;

  target.clear();
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &parameters, image);
  opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
  opj_stream_set_user_data(stream, &target, nullptr);
  opj_stream_set_write_function(stream, AppendCodestream);
  // The order is fixed: start, encode, end. The first failure skips the remaining calls.
  if (!opj_start_compress(codec, image, stream) || !opj_encode(codec, stream) ||
      !opj_end_compress(codec, stream))
  {
    Fail("OpenJPEG encoding");
  }

  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
}
}  // namespace MorvaneBench
