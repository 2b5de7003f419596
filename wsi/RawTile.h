#pragma once

#include "framework/core/Enumerations.h"
#include "framework/core/Semaphore.h"
#include "framework/images/ImageAccessor.h"
#include "host-plugin/MorvanePluginInterface.h"
#include "wsi/ITiledPyramid.h"

#include <boost/noncopyable.hpp>

#include <string>

namespace MorvaneWSI
{
// One tile as the host stores it, with what is needed to answer it: the
// stored bytes and their compression, the pixel format, the tile size of
// its level and the photometric interpretation. It owns the bytes (in the
// host's buffer when the pyramid reads from the host), so only its
// construction needs the pyramid.
//
// Decoding and encoding take one slot of the process-wide transcoder
// semaphore, which bounds the transcodings running at once; the slot is
// given back on every path, errors included.
class RawTile : public boost::noncopyable
{
 public:
  // Reads the tile from the pyramid (held by the caller's locker). Errors of
  // the pyramid pass through.
  RawTile(ITiledPyramid& pyramid, unsigned int level, unsigned int tileX, unsigned int tileY);

  // True when the pyramid holds no such tile; the operations below then
  // throw BadSequenceOfCalls.
  bool IsEmpty() const { return isEmpty_; }

  unsigned int GetTileWidth() const { return tileWidth_; }
  unsigned int GetTileHeight() const { return tileHeight_; }

  ImageCompression GetCompression() const;

  // Answers the tile in "type" (JPEG, JPEG 2000 or PNG): the stored bytes
  // unchanged when they are JPEG asked as JPEG or JPEG 2000 asked as JPEG
  // 2000, else decoded and re-encoded under a transcoder slot. Another type
  // throws ParameterOutOfRange.
  void Answer(_MorvanePluginRestOutput_t* output, Morvane::MimeType type);

  // The decoded tile, owned by the caller, decoded under a transcoder
  // slot. An uncompressed tile is viewed in place: the image is then valid
  // only as long as this raw tile lives.
  Morvane::ImageAccessor* Decode();

  // Encodes an image as JPEG (quality 90), lossless JPEG 2000 or PNG under
  // a transcoder slot.
  static void Encode(std::string& target, const Morvane::ImageAccessor& image,
                     Morvane::MimeType type);

  // Encode() for a caller that already holds a transcoder slot, so that a
  // whole composition and its encoding count as one transcoding.
  static void EncodeHoldingSlot(std::string& target, const Morvane::ImageAccessor& image,
                                Morvane::MimeType type)
  {
    EncodeInternal(target, image, type);
  }

  // Replaces the transcoder semaphore by one of "maxThreads" slots.
  static void InitializeTranscoderSemaphore(unsigned int maxThreads);

  // Destroys the transcoder semaphore, if any. Never throws.
  static void FinalizeTranscoderSemaphore();

  // The current transcoder semaphore; BadSequenceOfCalls when there is
  // none. Lets diagnostics see how many slots are free.
  static Morvane::Semaphore& GetTranscoderSemaphore();

  // Answers a white, fully transparent PNG of that size. The last size
  // answered is kept encoded, under a mutex of its own.
  static void AnswerBackgroundTile(_MorvanePluginRestOutput_t* output, unsigned int width,
                                   unsigned int height);

 private:
  Morvane::ImageAccessor* DecodeInternal();

  static void EncodeInternal(std::string& target, const Morvane::ImageAccessor& image,
                             Morvane::MimeType type);

  bool isEmpty_;
  Morvane::PixelFormat format_;
  unsigned int tileWidth_;
  unsigned int tileHeight_;
  Morvane::PhotometricInterpretation photometric_;
  RawBytes tile_;  // as the host gave them: a pass-through copies nothing
  ImageCompression compression_;
};
}  // namespace MorvaneWSI
