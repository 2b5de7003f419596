#pragma once

// The codec libraries called directly, with the settings the tile road uses (JPEG through
// libjpeg with its defaults and a quality, PNG through libpng with its defaults, JPEG 2000
// codestreams through OpenJPEG): the reference that the tile road's transcoding is measured
// against. Pixels are packed rows of 8-bit grey (one component) or RGB (three). The inputs of
// the benchmarks are valid, so a library error aborts the program.

#include <string>

namespace MorvaneBench
{
// A decoded image: width x height pixels of `components` bytes, rows packed.
struct BarePixels
{
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int components = 0;
  std::string data;
};

void BareDecodeJpeg(BarePixels& target, const std::string& jpeg);

void BareDecodeJpeg2000(BarePixels& target, const std::string& codestream);

void BareEncodeJpeg(std::string& target, const void* pixels, unsigned int width,
                    unsigned int height, unsigned int components, int quality);

void BareEncodePng(std::string& target, const void* pixels, unsigned int width, unsigned int height,
                   unsigned int components);

// Lossless JPEG 2000 codestream of RGB pixels (components must be 3), one quality layer.
void BareEncodeJpeg2000(std::string& target, const void* pixels, unsigned int width,
                        unsigned int height, unsigned int components);
}  // namespace MorvaneBench
