#pragma once

#include <stddef.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "framework/images/ImageAccessor.h"

namespace Morvane
{
// Reads "P7" files of grey or RGB pixels, 8 or 16 bits per sample. Once a
// read has succeeded the reader is a writable view of the raster, 16-bit
// samples in the machine's byte order: either inside the content it keeps,
// or in a block of its own when it was built to enforce alignment (the
// content is then dropped). Every read first empties the view; after a
// failed read the view is not to be used.
class PamReader : public ImageAccessor
{
 public:
  // An empty Grayscale8 0 x 0 view. With "enforceAligned", every read copies
  // the raster into a block of its own, whose address suits any sample type.
  explicit PamReader(bool enforceAligned);

  // Reads the whole file (failures of SystemToolbox::ReadFile pass on),
  // then parses it as ReadFromMemory does.
  void ReadFromFile(const std::string& path);

  // Throws BadFileFormat for a header that is not the one described in
  // PamWriter.h (the key lines may come in any order, a key given twice
  // keeps its last value), a negative or malformed number, rows of more
  // than 2^32 - 1 bytes, or content that is not exactly the header and the
  // raster (which may take 4 GiB or more); NotImplemented for a tuple type,
  // depth or maximum value outside the writer's table; NotEnoughMemory when
  // the aligned block cannot be had.
  void ReadFromMemory(const std::string& buffer);

  void ReadFromMemory(const void* buffer, size_t size);

  // The content last read; empty after a read that enforced alignment.
  const std::string& GetContent() const { return content_; }

 private:
  struct FreeDeleter
  {
    void operator()(void* p) const { free(p); }
  };

  void ParseContent();

  bool enforceAligned_;
  std::unique_ptr<void, FreeDeleter> alignedImageBuffer_;
  std::string content_;
};
}  // namespace Morvane
