// Font documents come from files; any document either fails to load with the loader's errors,
// or gives a font that measures, draws and renders texts within the images' bounds.

#include "framework/core/MorvaneException.h"
#include "framework/images/Font.h"
#include "framework/images/Image.h"
#include "framework/images/ImageProcessing.h"
#include "fuzz/FuzzSupport.h"

#include <json/value.h>
#include <boost/lexical_cast.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
// Rendered images larger than this are skipped: a font may declare glyphs that advance by
// billions of columns, which no fuzzing process can allocate.
const uint64_t RENDER_BUDGET_ = 1 << 22;

const char* const TEXT_ = "Ag\n~ 0\t\xc3\xa9|";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Morvane::Font font;
  try
  {
    font.LoadFromMemory(std::string(reinterpret_cast<const char*>(data), size));
  }
  catch (Morvane::MorvaneException&)
  {
    return 0;
  }
  catch (boost::bad_lexical_cast&)
  {
    return 0;
  }
  catch (Json::Exception&)
  {
    return 0;
  }

  for (Morvane::PixelFormat format : {Morvane::PixelFormat_Grayscale8, Morvane::PixelFormat_RGB24,
                                      Morvane::PixelFormat_RGBA32, Morvane::PixelFormat_BGRA32})
  {
    Morvane::Image image(format, 7, 5, false);
    Morvane::ImageProcessing::Set(image, 10, 20, 30, 128);
    for (int position : {-3, 0, 4})
    {
      font.Draw(image, TEXT_, position, position - 1, 200, 100, 50);
    }
  }

  unsigned int width, height;
  font.ComputeTextExtent(width, height, TEXT_);
  if (static_cast<uint64_t>(width) * height <= RENDER_BUDGET_)
  {
    std::unique_ptr<Morvane::Image> alpha(font.RenderAlpha(TEXT_));
    if (alpha->GetWidth() != width || alpha->GetHeight() != height)
    {
      fprintf(stderr, "the rendered text does not have its extent\n");
      abort();
    }
    MorvaneFuzz::ReadWholeImage(*alpha);
  }
  return 0;
}
