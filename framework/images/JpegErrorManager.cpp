/*
 * Routes libjpeg's errors and warnings into an object owned by the caller. The library calls back
 * with its own record, which is cast to the manager around it; the text is stored first, and a
 * fatal error then jumps to the caller's setjmp point.
 */
#include "framework/images/JpegErrorManager.h"

#include <string.h>

#include <type_traits>

#include <jerror.h>

namespace Morvane
{
namespace Internals
{
static_assert(std::is_standard_layout<JpegErrorManager>::value,
              "the library record must sit at the address of the manager");

JpegErrorManager::JpegErrorManager()
{
  memset(&pub_, 0, sizeof(pub_));
  memset(&setjmpBuffer_, 0, sizeof(setjmpBuffer_));

  // Fills in the whole set of default callbacks, so the two replacements below must come after it.
  jpeg_std_error(&pub_);
  pub_.error_exit = ErrorExit;
  pub_.output_message = OutputMessage;
}

bool JpegErrorManager::IsOutOfMemory() const
{
  return pub_.msg_code == JERR_OUT_OF_MEMORY;
}

void JpegErrorManager::OutputMessage(j_common_ptr cinfo)
{
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);

  JpegErrorManager* self = reinterpret_cast<JpegErrorManager*>(cinfo->err);

  // Called from inside the library: nothing may be thrown through its frames.
  try
  {
    self->message_.assign(message);
  }
  catch (...)
  {
  }
}

void JpegErrorManager::ErrorExit(j_common_ptr cinfo)
{
  (*cinfo->err->output_message)(cinfo);

  JpegErrorManager* self = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  longjmp(self->setjmpBuffer_, 1);
}
}  // namespace Internals
}  // namespace Morvane
