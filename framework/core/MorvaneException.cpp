/*
 * Builds, copies and describes the error values of the system. Each constructor settles code and
 * status in its initializer list, and the two that take details also store the text there, so that
 * LogError() can read it from their bodies. Copying and assigning duplicate the text, which keeps
 * each object the sole owner of its details.
 */
#include "framework/core/MorvaneException.h"

#include "framework/core/Logging.h"

namespace Morvane
{

MorvaneException::MorvaneException(ErrorCode code)
    : errorCode_(code), httpStatus_(ConvertErrorCodeToHttpStatus(code)), logged_(false)
{
}

MorvaneException::MorvaneException(ErrorCode code, const std::string& details, bool log)
    : errorCode_(code),
      httpStatus_(ConvertErrorCodeToHttpStatus(code)),
      logged_(log),
      details_(new std::string(details))
{
  if (log)
  {
    LogError();
  }
}

MorvaneException::MorvaneException(ErrorCode code, HttpStatus status)
    : errorCode_(code), httpStatus_(status), logged_(false)
{
}

MorvaneException::MorvaneException(ErrorCode code, HttpStatus status, const std::string& details,
                                   bool log)
    : errorCode_(code), httpStatus_(status), logged_(log), details_(new std::string(details))
{
  if (log)
  {
    LogError();
  }
}

MorvaneException::MorvaneException(const MorvaneException& other)
    : errorCode_(other.errorCode_),
      httpStatus_(other.httpStatus_),
      logged_(false),
      details_(other.details_ ? new std::string(*other.details_) : nullptr)
{
}

MorvaneException& MorvaneException::operator=(const MorvaneException& other)
{
  if (this != &other)
  {
    // Copy first: if the allocation throws, this object is unchanged.
    std::unique_ptr<std::string> details(other.details_ ? new std::string(*other.details_)
                                                        : nullptr);
    errorCode_ = other.errorCode_;
    httpStatus_ = other.httpStatus_;
    logged_ = false;
    details_ = std::move(details);
  }
  return *this;
}

MorvaneException::~MorvaneException() = default;

const char* MorvaneException::What() const
{
  return EnumerationToString(errorCode_);
}

const char* MorvaneException::GetDetails() const
{
  // The pointer refers into this object's text, so it must not be used after the object is
  // destroyed or assigned to.
  return details_ ? details_->c_str() : "";
}

// Needs details_ to be set, as it is dereferenced without a check; the constructors without
// details therefore do not call it.
void MorvaneException::LogError() const
{
  LOG(ERROR) << EnumerationToString(errorCode_) << ": " << *details_;
}

}  // namespace Morvane
