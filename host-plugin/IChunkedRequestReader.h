#pragma once

#include "host-plugin/MorvanePluginInterface.h"

#include <boost/noncopyable.hpp>
#include <cstddef>

namespace MorvanePlugins
{

// Reader of the body of one POST or PUT request, made by a reader factory
// for that request and destroyed after it.
class IChunkedRequestReader : public boost::noncopyable
{
 public:
  virtual ~IChunkedRequestReader() {}

  // Receives the next bytes of the body.
  virtual void AppendBodyChunk(const void* data, size_t size) = 0;

  // Called once the whole body is received: does the work and answers.
  virtual void AnswerRequest(_MorvanePluginRestOutput_t* output) = 0;
};

}  // namespace MorvanePlugins
