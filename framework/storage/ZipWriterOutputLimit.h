#pragma once

#include "framework/storage/ZipWriter.h"

#include <minizip/ioapi.h>

namespace Morvane
{
// Stands between the ZIP library and the file callbacks of an archive
// written without ZIP64, whose sizes and offsets are 32-bit fields: a write
// that would take the archive past the limit is refused (the library then
// fails the call that wrote), instead of letting the library write offsets
// cut to 32 bits.
class ZipWriter::OutputLimit : public boost::noncopyable
{
 public:
  // The largest archive without ZIP64: no offset reaches the value that
  // stands for "in the ZIP64 fields".
  static const uint64_t ZIP32_LIMIT = 0xffffffff;

  // Wraps the callbacks of inner, which must outlive this object.
  OutputLimit(const zlib_filefunc64_def& inner, uint64_t limit)
      : inner_(inner), limit_(limit), passed_(false)
  {
  }

  // Whether a write was refused.
  bool IsPassed() const { return passed_; }

  // The inner callbacks, with the limit on writing, on this object.
  void FillFileFunctions(zlib_filefunc64_def& functions);

 private:
  static voidpf OpenWrapper(voidpf opaque, const void* filename, int mode);
  static uLong ReadWrapper(voidpf opaque, voidpf stream, void* data, uLong size);
  static uLong WriteWrapper(voidpf opaque, voidpf stream, const void* data, uLong size);
  static ZPOS64_T TellWrapper(voidpf opaque, voidpf stream);
  static long SeekWrapper(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
  static int CloseWrapper(voidpf opaque, voidpf stream);
  static int TestErrorWrapper(voidpf opaque, voidpf stream);

  zlib_filefunc64_def inner_;
  uint64_t limit_;
  bool passed_;
};
}  // namespace Morvane
