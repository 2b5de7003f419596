// The raw tile decoder over stored frame bytes and the pyramid's description of them, both
// outside input (the description may come from a cached document): any combination either
// decodes to a readable image that re-encodes, or throws.
//
// Input: compression, pixel format, photometric interpretation, tile width and height (16 bits
// each, little endian), answer type, then the frame bytes.

#include "framework/core/MorvaneException.h"
#include "fuzz/FuzzSupport.h"
#include "wsi/RawTile.h"

#include <memory>

namespace
{
const size_t HEADER_SIZE = 8;

// One tile at (0, 0, 0), as the input describes it.
class FuzzPyramid : public MorvaneWSI::ITiledPyramid
{
 public:
  FuzzPyramid(const uint8_t* data, size_t size)
      : compression_(static_cast<MorvaneWSI::ImageCompression>(data[0] % 8)),
        format_(static_cast<Morvane::PixelFormat>(static_cast<int32_t>(data[1]) - 2)),
        photometric_(static_cast<Morvane::PhotometricInterpretation>(
            static_cast<int32_t>(data[2] % 16) - 1)),
        tileWidth_(data[3] | (data[4] << 8)),
        tileHeight_(data[5] | (data[6] << 8)),
        tile_(reinterpret_cast<const char*>(data) + HEADER_SIZE, size - HEADER_SIZE)
  {
  }

  unsigned int GetLevelCount() const override { return 1; }
  uint32_t GetLevelWidth(unsigned int) const override { return tileWidth_; }
  uint32_t GetLevelHeight(unsigned int) const override { return tileHeight_; }
  uint32_t GetTileWidth(unsigned int) const override { return tileWidth_; }
  uint32_t GetTileHeight(unsigned int) const override { return tileHeight_; }

  bool ReadRawTile(std::string& tile, MorvaneWSI::ImageCompression& compression, unsigned int,
                   unsigned int, unsigned int) override
  {
    tile = tile_;
    compression = compression_;
    return true;
  }

  Morvane::ImageAccessor* DecodeTile(bool&, unsigned int, unsigned int, unsigned int) override
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented);
  }

  Morvane::PixelFormat GetPixelFormat() const override { return format_; }

  Morvane::PhotometricInterpretation GetPhotometricInterpretation() const override
  {
    return photometric_;
  }

 private:
  MorvaneWSI::ImageCompression compression_;
  Morvane::PixelFormat format_;
  Morvane::PhotometricInterpretation photometric_;
  uint32_t tileWidth_;
  uint32_t tileHeight_;
  std::string tile_;
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  MorvaneWSI::RawTile::InitializeTranscoderSemaphore(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < HEADER_SIZE || !MorvaneFuzz::FitsDecodeBudget(data + HEADER_SIZE, size - HEADER_SIZE))
  {
    return 0;
  }

  static const Morvane::MimeType answers[] = {Morvane::MimeType_Jpeg, Morvane::MimeType_Png,
                                              Morvane::MimeType_Jpeg2000};
  const Morvane::MimeType answer = answers[data[7] % 3];

  FuzzPyramid pyramid(data, size);
  MorvaneWSI::RawTile tile(pyramid, 0, 0, 0);

  std::unique_ptr<Morvane::ImageAccessor> decoded;
  try
  {
    decoded.reset(tile.Decode());
  }
  catch (Morvane::MorvaneException&)
  {
    return 0;
  }
  MorvaneFuzz::ReadWholeImage(*decoded);

  // What answering the tile in another format does with the decoded pixels.
  std::string encoded;
  try
  {
    MorvaneWSI::RawTile::Encode(encoded, *decoded, answer);
  }
  catch (Morvane::MorvaneException&)
  {
  }
  return 0;
}
