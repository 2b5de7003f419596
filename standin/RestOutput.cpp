/*
 * Records the answer that a handler gives to a request. The first accepted answer wins: answered_
 * is then set, and later calls return false and leave the answer as it was.
 */
#include "standin/RestOutput.h"

#include "standin/SharedBuffers.h"

namespace MorvaneStandin
{

bool RestOutput::AnswerBody(const void* data, size_t size, const char* mimeType)
{
  std::string body;
  std::shared_ptr<const char> shared =
      (sharesBuffers_ && size > 0 ? SharedBuffers::Share(data, size) : nullptr);
  // Copies the bytes when sharing is off or Share gave nothing.
  if (size > 0 && !shared)
  {
    body.assign(static_cast<const char*>(data), size);
  }
  if (!AnswerBody(body, mimeType == nullptr ? "application/octet-stream" : mimeType))
  {
    return false;
  }
  // Set only after the answer was accepted, so a refused second call cannot replace the first
  // one's body.
  answer_.sharedBody = std::move(shared);
  answer_.sharedBodySize = (answer_.sharedBody ? size : 0);
  return true;
}

bool RestOutput::AnswerBody(std::string& body, const std::string& mimeType)
{
  if (answered_)
  {
    return false;
  }
  answered_ = true;
  answer_.status = 200;
  answer_.errorCode = Morvane::ErrorCode_Success;
  answer_.contentType = mimeType;
  // Swapping avoids a copy; the caller's string is left with the previous content.
  answer_.body.swap(body);
  return true;
}

bool RestOutput::AnswerStatus(uint16_t status)
{
  // An out-of-range status leaves answered_ unset, so a valid answer can still follow.
  if (answered_ || status < 100 || status > 599)
  {
    return false;
  }
  answered_ = true;
  answer_.SetStatus(status, ConvertHttpStatusToErrorCode(status));
  return true;
}

bool RestOutput::AnswerMethodNotAllowed(const char* allowedMethods)
{
  if (answered_)
  {
    return false;
  }
  answered_ = true;
  answer_.SetStatus(405, Morvane::ErrorCode_BadRequest);
  answer_.headers.emplace_back("Allow", allowedMethods == nullptr ? "" : allowedMethods);
  return true;
}

}  // namespace MorvaneStandin
