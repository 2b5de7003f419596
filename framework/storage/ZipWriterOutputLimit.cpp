/*
 * Forwards the ZIP library's file calls to another set of callbacks and refuses writes that would
 * end past a byte limit. FillFileFunctions stores this object as the opaque pointer, from which
 * each wrapper recovers it to call its inner counterpart with the inner opaque pointer. A refused
 * write sets a flag that nothing here resets, so the error test reports failure from then on.
 */
#include "framework/storage/ZipWriterOutputLimit.h"

#include <cstring>

namespace Morvane
{

voidpf ZipWriter::OutputLimit::OpenWrapper(voidpf opaque, const void* filename, int mode)
{
  const OutputLimit& that = *reinterpret_cast<const OutputLimit*>(opaque);
  return that.inner_.zopen64_file(that.inner_.opaque, filename, mode);
}

uLong ZipWriter::OutputLimit::ReadWrapper(voidpf opaque, voidpf stream, void* data, uLong size)
{
  const OutputLimit& that = *reinterpret_cast<const OutputLimit*>(opaque);
  return that.inner_.zread_file(that.inner_.opaque, stream, data, size);
}

uLong ZipWriter::OutputLimit::WriteWrapper(voidpf opaque, voidpf stream, const void* data,
                                           uLong size)
{
  OutputLimit& that = *reinterpret_cast<OutputLimit*>(opaque);
  const ZPOS64_T position = that.inner_.ztell64_file(that.inner_.opaque, stream);
  // Subtracting avoids the overflow that position + size could meet, and the first test keeps the
  // subtraction from wrapping. With a limit of 0xffffffff and a position of 0xfffffff0, 15 more
  // bytes fit and 16 are refused.
  if (position > that.limit_ || size > that.limit_ - position)
  {
    that.passed_ = true;
    return 0;
  }
  return that.inner_.zwrite_file(that.inner_.opaque, stream, data, size);
}

ZPOS64_T ZipWriter::OutputLimit::TellWrapper(voidpf opaque, voidpf stream)
{
  const OutputLimit& that = *reinterpret_cast<const OutputLimit*>(opaque);
  return that.inner_.ztell64_file(that.inner_.opaque, stream);
}

long ZipWriter::OutputLimit::SeekWrapper(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin)
{
  const OutputLimit& that = *reinterpret_cast<const OutputLimit*>(opaque);
  return that.inner_.zseek64_file(that.inner_.opaque, stream, offset, origin);
}

int ZipWriter::OutputLimit::CloseWrapper(voidpf opaque, voidpf stream)
{
  const OutputLimit& that = *reinterpret_cast<const OutputLimit*>(opaque);
  return that.inner_.zclose_file(that.inner_.opaque, stream);
}

int ZipWriter::OutputLimit::TestErrorWrapper(voidpf opaque, voidpf stream)
{
  const OutputLimit& that = *reinterpret_cast<const OutputLimit*>(opaque);
  return that.passed_ ? 1 : that.inner_.zerror_file(that.inner_.opaque, stream);
}

void ZipWriter::OutputLimit::FillFileFunctions(zlib_filefunc64_def& functions)
{
  memset(&functions, 0, sizeof(functions));
  functions.zopen64_file = OpenWrapper;
  // ReadWrapper calls the inner callback without testing it, so a missing reader must stay null
  // here.
  functions.zread_file = (inner_.zread_file == nullptr ? nullptr : ReadWrapper);
  functions.zwrite_file = WriteWrapper;
  functions.ztell64_file = TellWrapper;
  functions.zseek64_file = SeekWrapper;
  functions.zclose_file = CloseWrapper;
  functions.zerror_file = TestErrorWrapper;
  // The wrappers cast this address back, so the object must outlive every use of the callbacks.
  functions.opaque = this;
}
}  // namespace Morvane
