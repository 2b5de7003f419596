#pragma once

#include "host-plugin/MorvanePluginInterface.h"
#include "standin/HttpMessages.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <string>

namespace MorvaneStandin
{

// The answer that a plugin's REST handler builds through the answer
// services, behind the opaque output handle it is given. A request has one
// answer: the first one given stays, later ones are refused.
class RestOutput : public boost::noncopyable
{
 public:
  RestOutput() : answered_(false), sharesBuffers_(false) {}

  // From now on, a body that is one of the SharedBuffers, whole, is shared
  // instead of copied (GetAnswer().GetBody() then views it).
  void ShareBuffers() { sharesBuffers_ = true; }

  _MorvanePluginRestOutput_t* GetHandle()
  {
    return reinterpret_cast<_MorvanePluginRestOutput_t*>(this);
  }

  // Null for a null handle.
  static RestOutput* FromHandle(_MorvanePluginRestOutput_t* handle)
  {
    return reinterpret_cast<RestOutput*>(handle);
  }

  bool IsAnswered() const { return answered_; }

  // Each returns false, changing nothing, when the request was answered
  // already; AnswerStatus() also for a status outside 100 to 599.
  bool AnswerBody(const void* data, size_t size, const char* mimeType);
  bool AnswerBody(std::string& body, const std::string& mimeType);  // takes over body
  bool AnswerStatus(uint16_t status);
  bool AnswerMethodNotAllowed(const char* allowedMethods);

  HttpAnswer& GetAnswer() { return answer_; }

 private:
  bool answered_;
  bool sharesBuffers_;
  HttpAnswer answer_;
};

}  // namespace MorvaneStandin
