// fuzz_make_seeds <corpus folder>: writes the seed corpora of the fuzz targets, one subfolder
// per target, from the project's own encoders, the fixture series and the answers of a
// stand-in host that serves them with the plugin loaded.

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/images/Image.h"
#include "framework/images/ImageProcessing.h"
#include "framework/images/JpegWriter.h"
#include "framework/images/PngWriter.h"
#include "fuzz/FuzzSupport.h"
#include "wsi/ImageCompression.h"
#include "wsi/Jpeg2000Writer.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <iostream>
#include <string>

namespace
{
// Set once by main before the first seed is written; Write puts it in front of each path.
std::string root_;

void Write(const std::string& target, const std::string& name, const std::string& content)
{
  const std::string folder = root_ + "/" + target;
  // Creates missing parents too, the corpus folder included, and accepts a folder that already
  // exists, so seeds may come in any order.
  boost::filesystem::create_directories(folder);
  Morvane::SystemToolbox::WriteFile(content, folder + "/" + name);
}

// A small image with a gradient, so that encoders have something to code.
std::unique_ptr<Morvane::Image> MakeImage(Morvane::PixelFormat format, unsigned int width,
                                          unsigned int height)
{
  std::unique_ptr<Morvane::Image> image(new Morvane::Image(format, width, height, false));
  // Counts bytes, not pixels: 16 RGB24 pixels give 48. Padding that a row may have after them is
  // left unset.
  const unsigned int rowSize = width * image->GetBytesPerPixel();
  for (unsigned int y = 0; y < height; y++)
  {
    uint8_t* row = static_cast<uint8_t*>(image->GetRow(y));
    for (unsigned int i = 0; i < rowSize; i++)
    {
      // The sum wraps at 256: byte 47 of row 15 is 329 + 195 = 524, stored as 12. Because i steps
      // through bytes, the channels of a pixel differ: the first RGB pixel is 0, 7, 14.
      row[i] = static_cast<uint8_t>(i * 7 + y * 13);
    }
  }
  return image;
}

std::string Encode(Morvane::IImageWriter& writer, const Morvane::ImageAccessor& image)
{
  std::string encoded;
  Morvane::IImageWriter::WriteToMemory(writer, encoded, image);
  return encoded;
}

// A request as a client sends it: "METHOD URI", extra header lines (each ending with CRLF) and
// the body, sized by Content-Length.
std::string HttpRequest(const std::string& line, const std::string& headers = std::string(),
                        const std::string& body = std::string())
{
  // The caller's headers must end with CRLF, because the empty line that closes the head follows
  // them directly. An empty body gets no Content-Length at all, while "text" gets a length of 4.
  return line + " HTTP/1.1\r\nHost: fuzz\r\n" + headers +
         (body.empty() ? std::string()
                       : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
         "\r\n" + body;
}

// Asks the host directly, with no HTTP text in between. Any status but 200 throws, so an error
// answer never ends up as a seed; main reports the exception and exits with 1.
std::string Get(MorvaneStandin::Host& host, const std::string& uri)
{
  const MorvaneStandin::HttpAnswer answer = host.Handle(Morvane::HttpMethod_Get, uri);
  if (answer.status != 200)
  {
    throw std::runtime_error("GET " + uri + " answered " + std::to_string(answer.status));
  }
  return answer.body;
}

// The raw tile header of RawTileFuzzer: compression, format, photometric, width, height, answer.
std::string RawTileHeader(uint8_t compression, Morvane::PixelFormat format, int photometric,
                          unsigned int width, unsigned int height, uint8_t answer)
{
  // Has to mirror how FuzzPyramid reads its input. That class subtracts 2 from the format byte and
  // 1 from the photometric byte, so both are added here, which lets small negative values fit into
  // a byte. Sizes go low byte first: a width of 16 becomes 16, 0, and 300 would become 44, 1. The
  // answer byte indexes the fuzzer's table: 0 is JPEG, 1 is PNG, 2 is JPEG 2000.
  std::string header(8, '\0');
  header[0] = static_cast<char>(compression);
  header[1] = static_cast<char>(format + 2);
  header[2] = static_cast<char>(photometric + 1);
  header[3] = static_cast<char>(width & 0xff);
  header[4] = static_cast<char>(width >> 8);
  header[5] = static_cast<char>(height & 0xff);
  header[6] = static_cast<char>(height >> 8);
  header[7] = static_cast<char>(answer);
  return header;
}

// Needs no host. Each image is encoded once, and the JPEG and JPEG 2000 results serve twice: alone
// for the reader targets, and behind a tile header for the raw tile target. The sizes in those
// headers must match the images made here.
void WriteImageSeeds()
{
  const std::unique_ptr<Morvane::Image> grey = MakeImage(Morvane::PixelFormat_Grayscale8, 16, 8);
  const std::unique_ptr<Morvane::Image> rgb = MakeImage(Morvane::PixelFormat_RGB24, 16, 16);
  const std::unique_ptr<Morvane::Image> rgba = MakeImage(Morvane::PixelFormat_RGBA32, 8, 8);
  const std::unique_ptr<Morvane::Image> grey16 = MakeImage(Morvane::PixelFormat_Grayscale16, 8, 4);

  Morvane::JpegWriter jpeg;
  const std::string jpegGrey = Encode(jpeg, *grey);
  const std::string jpegRgb = Encode(jpeg, *rgb);
  Write("fuzz_jpeg_reader", "grey-16x8.jpg", jpegGrey);
  Write("fuzz_jpeg_reader", "rgb-16x16.jpg", jpegRgb);

  Morvane::PngWriter png;
  Write("fuzz_png_reader", "grey-16x8.png", Encode(png, *grey));
  Write("fuzz_png_reader", "rgb-16x16.png", Encode(png, *rgb));
  Write("fuzz_png_reader", "rgba-8x8.png", Encode(png, *rgba));
  Write("fuzz_png_reader", "grey16-8x4.png", Encode(png, *grey16));

  MorvaneWSI::Jpeg2000Writer lossless(true);
  MorvaneWSI::Jpeg2000Writer lossy(false);
  const std::string j2kGrey = Encode(lossless, *grey);
  const std::string j2kRgb = Encode(lossy, *rgb);
  Write("fuzz_jpeg2000_reader", "grey-16x8-lossless.j2k", j2kGrey);
  Write("fuzz_jpeg2000_reader", "rgb-16x16-lossy.j2k", j2kRgb);

  // An uncompressed tile is the bare pixel buffer: 16 x 8 grey pixels of one byte each are 128
  // bytes when the rows have no padding.
  const std::string rawGrey(static_cast<const char*>(grey->GetConstBuffer()), grey->GetSize());
  Write("fuzz_raw_tile", "none-grey-16x8-as-png",
        RawTileHeader(MorvaneWSI::ImageCompression_None, Morvane::PixelFormat_Grayscale8,
                      Morvane::PhotometricInterpretation_Monochrome2, 16, 8, 1) +
            rawGrey);
  Write("fuzz_raw_tile", "jpeg-rgb-as-j2k",
        RawTileHeader(MorvaneWSI::ImageCompression_Jpeg, Morvane::PixelFormat_RGB24,
                      Morvane::PhotometricInterpretation_YBRFull422, 16, 16, 2) +
            jpegRgb);
  // ICT is the irreversible colour transform of JPEG 2000, so this label goes with the lossy
  // stream and not with the lossless one.
  Write("fuzz_raw_tile", "j2k-rgb-ict-as-jpeg",
        RawTileHeader(MorvaneWSI::ImageCompression_Jpeg2000, Morvane::PixelFormat_RGB24,
                      Morvane::PhotometricInterpretation_YBR_ICT, 16, 16, 0) +
            j2kRgb);
  Write("fuzz_raw_tile", "j2k-grey-as-png",
        RawTileHeader(MorvaneWSI::ImageCompression_Jpeg2000, Morvane::PixelFormat_Grayscale8,
                      Morvane::PhotometricInterpretation_Monochrome2, 16, 8, 1) +
            j2kGrey);

  // The four paths go from simple to loose: one tag, an indexed sequence, a wildcard followed by
  // an index, and tags without parentheses with blanks around the separators and the index.
  Write("fuzz_dicom_path", "top-level", "(0010,0010)");
  Write("fuzz_dicom_path", "indexed", "(0008,1115)[0].(0008,1150)");
  Write("fuzz_dicom_path", "universal", "(0040,a730)[*].(0040,a168)[2].(0008,0100)");
  Write("fuzz_dicom_path", "bare-tags", " 5200,9230 [ 12 ] . 0048,021a[0].0048,021e ");
}

// The loop has to run before the requests below it: the metadata seeds read what building a
// pyramid has cached, and Get throws if that is not there.
void WriteRouteSeeds()
{
  MorvaneFuzz::PluginHost& plugin = MorvaneFuzz::PluginHost::Get();
  MorvaneStandin::Host& host = plugin.GetHost();
  const std::vector<MorvaneFuzz::FuzzSeries>& series = plugin.GetSeries();

  for (size_t i = 0; i < series.size(); i++)
  {
    const MorvaneFuzz::FuzzSeries& s = series[i];
    // The series index as one raw byte, not as a digit: series 1 gives the byte 1, then the text
    // fields follow, one per line.
    const std::string selector(1, static_cast<char>(i));
    if (s.name != "fuzz-plain")
    {
      // Builds the pyramid, which caches the description of every level instance.
      Get(host, "/wsi/pyramids/" + s.seriesId);
      Write("fuzz_pyramid_description", s.name,
            Get(host, "/instances/" + s.instanceIds[0] + "/metadata/4201"));
      Write("fuzz_dataset_reader", s.name + "-level0",
            Get(host, "/instances/" + s.instanceIds[0] + "/tags"));

      Write("fuzz_tile_route", s.name + "-default", selector + "0\n0\n0");
      // The lines are the IIIF image parameters: region, size, rotation, quality and format. The
      // size "64," fixes the width and leaves the height to the aspect ratio.
      Write("fuzz_iiif_route", s.name + "-tile", selector + "0,0,64,64\n64,\n0\ndefault\njpg");
      // Takes 32 x 36 pixels from column 128, row 64, and asks for them at the same size, so
      // nothing is scaled.
      Write("fuzz_iiif_route", s.name + "-crop", selector + "128,64,32,36\n32,36\n0\ndefault\njpg");
      Write("fuzz_standin_http", s.name + "-pyramid",
            HttpRequest("GET /wsi/pyramids/" + s.seriesId));
    }
  }

  // Selects series 0. The count constructor is needed, since a string built from the literal "\0"
  // would be empty and the selector byte would be lost.
  const std::string jpeg(1, '\0');
  // The fourth line of these three seeds is an Accept value, which the default seeds above leave
  // out.
  Write("fuzz_tile_route", "fuzz-jpeg-accept-png", jpeg + "1\n2\n1\nimage/png, image/jpeg");
  Write("fuzz_tile_route", "fuzz-jpeg-accept-j2k", jpeg + "0\n1\n0\ntext/html, image/jp2");
  Write("fuzz_tile_route", "fuzz-jpeg-accept-any", jpeg + "2\n0\n0\n*/*");
  Write("fuzz_iiif_route", "fuzz-jpeg-full", jpeg + "full\nmax\n0\ndefault\njpg");

  // The stand-in's own resources and the plugin's other routes, on the stored series.
  const MorvaneFuzz::FuzzSeries& slide = series[0];
  // Both references need a list that is not empty. The uploads at the end also count on
  // GetSeriesFiles having the plain series last.
  const MorvaneFuzz::FuzzSeries& plain = series.back();
  const std::string level = slide.instanceIds[0];
  Write("fuzz_standin_http", "series", HttpRequest("GET /series/" + slide.seriesId));
  Write("fuzz_standin_http", "tags-short", HttpRequest("GET /instances/" + level + "/tags?short"));
  Write("fuzz_standin_http", "frame-raw", HttpRequest("GET /instances/" + level + "/frames/0/raw"));
  Write("fuzz_standin_http", "frame-preview",
        HttpRequest("GET /instances/" + plain.instanceIds[0] + "/frames/0/preview",
                    "Accept: image/jpeg\r\n"));
  Write("fuzz_standin_http", "ordered-slices",
        HttpRequest("GET /series/" + plain.seriesId + "/ordered-slices"));
  // Sends back the value the host holds now, so the body is a real description rather than
  // arbitrary text.
  Write("fuzz_standin_http", "metadata-put",
        HttpRequest("PUT /instances/" + level + "/metadata/4201", "",
                    Get(host, "/instances/" + level + "/metadata/4201")));
  Write("fuzz_standin_http", "metadata-delete",
        HttpRequest("DELETE /instances/" + level + "/metadata/4201"));
  // Escapes in both the path and the query: %30 is the digit 0 and %41 is the letter A.
  Write(
      "fuzz_standin_http", "tile-escaped",
      HttpRequest("GET /wsi/tiles/" + slide.seriesId + "/%30/0/0?x=%41", "Accept: image/png\r\n"));
  Write("fuzz_standin_http", "iiif-manifest-plain",
        HttpRequest("GET /wsi/iiif/series/" + plain.seriesId + "/manifest.json"));
  Write("fuzz_standin_http", "iiif-manifest-slide",
        HttpRequest("GET /wsi/iiif/series/" + slide.seriesId + "/manifest.json"));
  // The second plain instance is the one with three frames, so index 2 is its last.
  Write("fuzz_standin_http", "iiif-frame-info",
        HttpRequest("GET /wsi/iiif/frames/" + plain.instanceIds[1] + "/2/info.json"));
  Write("fuzz_standin_http", "iiif-info",
        HttpRequest("GET /wsi/iiif/tiles/" + slide.seriesId + "/info.json"));
  Write("fuzz_standin_http", "explorer", HttpRequest("GET /app/explorer.html"));
  Write("fuzz_standin_http", "viewer", HttpRequest("GET /wsi/app/viewer.html"));
  // What the front door itself reads: pipelines, HEAD, HTTP/1.0, unknown methods, an interim
  // answer awaited, and a chunked body with an extension and a trailer.
  Write("fuzz_standin_http", "pipeline",
        HttpRequest("HEAD /series") + HttpRequest("GET /instances") + HttpRequest("PATCH /series") +
            HttpRequest("GET /app/explorer.html", "Connection: close\r\n"));
  // HTTP/1.0 closes by default: without keep-alive on the first request, the second would not be
  // read.
  Write("fuzz_standin_http", "http10-keep-alive",
        "GET /series HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /patients HTTP/1.0\r\n\r\n");
  Write("fuzz_standin_http", "continue",
        HttpRequest("PUT /instances/" + level + "/metadata/1", "Expect: 100-continue\r\n", "text"));
  // Written by hand, since HttpRequest would add a Content-Length. The chunks of 3 and 2 bytes
  // join to "abcde", and the chunk of size 0 ends the body before the trailer.
  Write("fuzz_standin_http", "chunked",
        "PUT /instances/" + level +
            "/metadata/2 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
            "3;name=value\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: x\r\n\r\n");

  // Uploads and imports: the plain instances are the smallest files.
  const std::vector<std::vector<std::string>>& files = MorvaneFuzz::GetSeriesFiles();
  Write("fuzz_standin_http", "upload", HttpRequest("POST /instances", "", files.back()[0]));
  Write("fuzz_standin_import", "plain-single-frame.dcm", files.back()[0]);
  Write("fuzz_standin_import", "plain-three-frames.dcm", files.back()[1]);
  Write("fuzz_standin_import", "slide-level2.dcm", files[0][2]);
}
}  // namespace

int main(int argc, char* argv[])
{
  if (argc != 2)
  {
    std::cerr << "usage: fuzz_make_seeds <corpus folder>\n";
    return 2;
  }
  root_ = argv[1];

  try
  {
    WriteImageSeeds();
    WriteRouteSeeds();
  }
  catch (Morvane::MorvaneException& e)
  {
    // This exception gives its text through What(), hence a handler of its own. Seeds written
    // before a failure stay in the folder.
    std::cerr << "fuzz_make_seeds: " << e.What() << "\n";
    return 1;
  }
  catch (std::exception& e)
  {
    std::cerr << "fuzz_make_seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
