#pragma once

#include <setjmp.h>
#include <stdio.h>

#include <string>

#include <jpeglib.h>

namespace Morvane
{
namespace Internals
{
// Turns libjpeg's error reporting into a jump back to the caller. The
// library record comes first, so that the manager's address is the error
// manager handed to the library. The caller sets the return point with
// setjmp(GetJumpBuffer()) in a frame that holds no object with a destructor,
// and reads GetMessage() once the jump has landed.
class JpegErrorManager
{
 public:
  JpegErrorManager();

  JpegErrorManager(const JpegErrorManager&) = delete;
  JpegErrorManager& operator=(const JpegErrorManager&) = delete;

  jpeg_error_mgr* GetPublic() { return &pub_; }

  jmp_buf& GetJumpBuffer() { return setjmpBuffer_; }

  // The last text the library produced (its error, or its last warning).
  const std::string& GetMessage() const { return message_; }

  // True when the last error was the library's failure to get memory.
  bool IsOutOfMemory() const;

 private:
  static void OutputMessage(j_common_ptr cinfo);

  static void ErrorExit(j_common_ptr cinfo);

  jpeg_error_mgr pub_;
  jmp_buf setjmpBuffer_;
  std::string message_;
};
}  // namespace Internals
}  // namespace Morvane
