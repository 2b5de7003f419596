#pragma once

#include "framework/core/Enumerations.h"

#include <memory>
#include <string>

namespace Morvane
{

// The one error type of the system: a failure code, the HTTP status that
// answers it, and optional details. Thrown by value, caught by reference.
// Copies are independent values; a copy never counts as logged, so the
// error line of a logging constructor is written once, at the throw site.
class MorvaneException
{
 public:
  // Status from ConvertErrorCodeToHttpStatus(), no details, not logged.
  explicit MorvaneException(ErrorCode code);

  // Status from ConvertErrorCodeToHttpStatus(), with details (possibly
  // empty). When log is true, writes one ERROR line: the code's text, ": "
  // and the details.
  MorvaneException(ErrorCode code, const std::string& details, bool log);

  // The given status, no details, not logged.
  MorvaneException(ErrorCode code, HttpStatus status);

  // As the details form above, with the given status.
  MorvaneException(ErrorCode code, HttpStatus status, const std::string& details, bool log);

  // Same code, status and details; not logged.
  MorvaneException(const MorvaneException& other);

  // Same code, status and details as other; this becomes not logged.
  MorvaneException& operator=(const MorvaneException& other);

  ~MorvaneException();

  ErrorCode GetErrorCode() const { return errorCode_; }

  HttpStatus GetHttpStatus() const { return httpStatus_; }

  // The description of the code, never the details.
  const char* What() const;

  // True when a details constructor was used, even with empty details.
  bool HasDetails() const { return details_ != nullptr; }

  // The details, or an empty text when there are none.
  const char* GetDetails() const;

  // True when this object wrote the error line.
  bool HasBeenLogged() const { return logged_; }

 private:
  void LogError() const;

  ErrorCode errorCode_;
  HttpStatus httpStatus_;
  bool logged_;
  std::unique_ptr<std::string> details_;  // Null when no details were given
};

}  // namespace Morvane
