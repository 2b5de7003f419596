#pragma once

#include "framework/core/MorvaneException.h"

namespace Morvane
{

// The code of the MorvaneException that call throws, or Success when it
// returns normally. Other exceptions pass through.
template <typename Call>
ErrorCode ErrorCodeOf(Call call)
{
  try
  {
    call();
    return ErrorCode_Success;
  }
  catch (const MorvaneException& e)
  {
    return e.GetErrorCode();
  }
}

}  // namespace Morvane
