#include "standin/RestOutput.h"

namespace MorvaneStandin
{

bool RestOutput::AnswerBody(const void* data, size_t size, const char* mimeType)
{
  std::string body;
  if (size > 0)
  {
    body.assign(static_cast<const char*>(data), size);
  }
  return AnswerBody(body, mimeType == nullptr ? "application/octet-stream" : mimeType);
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
  answer_.body.swap(body);
  return true;
}

bool RestOutput::AnswerStatus(uint16_t status)
{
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
