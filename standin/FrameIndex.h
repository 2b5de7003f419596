#pragma once

#include "standin/StoredFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace MorvaneStandin
{

// What the frame index needs to know of an image, as its dataset gives it.
struct FrameGeometry
{
  unsigned int rows = 0;
  unsigned int columns = 0;
  unsigned int samplesPerPixel = 1;
  unsigned int bitsAllocated = 8;
  unsigned int numberOfFrames = 1;
  // Native YBR_FULL_422 stores two samples per pixel, not three.
  bool halfChroma = false;
};

// Where the stored bytes of each frame of a file lie: the frame's slice of
// native pixel data, or the fragments of an encapsulated frame. Built once
// per instance by walking the file's element headers (values are skipped,
// never decoded); afterwards each frame is read by offset. Immutable once
// built, so any number of threads may read frames at once.
class FrameIndex
{
 public:
  FrameIndex() : encapsulated_(false) {}

  // Indexes the pixel data of the file. A file without pixel data gives no
  // frames; native pixel data holds as many whole frames as fit, at most the
  // geometry's number of frames. Throws BadFileFormat when the element
  // structure cannot be walked (truncated or malformed file) or when the
  // fragments cannot be told apart into the expected number of frames, and
  // NotImplemented for a deflated dataset.
  void Build(const StoredFile& file, const FrameGeometry& geometry);

  size_t GetFrameCount() const { return frameSizes_.size(); }

  bool IsEncapsulated() const { return encapsulated_; }

  // The number of stored bytes of a frame; frame must be below the count.
  uint64_t GetFrameSize(size_t frame) const { return frameSizes_[frame]; }

  // Copies the stored bytes of a frame (its fragments one after the other)
  // into target, which holds GetFrameSize(frame) bytes. A frame at or beyond
  // the count throws ParameterOutOfRange.
  void ReadFrame(void* target, const StoredFile& file, size_t frame) const;

  // The same into a string, resized to the frame's size.
  void ReadFrame(std::string& target, const StoredFile& file, size_t frame) const;

 private:
  struct Fragment
  {
    uint64_t offset;  // of the fragment's value in the file
    uint32_t size;
  };

  std::vector<Fragment> fragments_;    // native pixel data: one per frame
  std::vector<size_t> firstFragment_;  // frame i covers [firstFragment_[i], firstFragment_[i + 1])
  std::vector<uint64_t> frameSizes_;
  bool encapsulated_;
};

}  // namespace MorvaneStandin
