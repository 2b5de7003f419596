#pragma once

#include <json/value.h>
#include <boost/noncopyable.hpp>
#include <string>

namespace MorvanePlugins
{

// Owns one NUL-terminated text that the host allocated, and gives it back
// through the host's deallocator. Belongs to one thread at a time.
class MorvaneString : public boost::noncopyable
{
 public:
  // Holds no text.
  MorvaneString() : str_(nullptr) {}

  // Gives the text back. Without a host context the text is left to the
  // host (it cannot be freed) rather than throwing from a destructor.
  ~MorvaneString();

  // Gives the held text back, then holds text (null: holds none).
  // Throws BadSequenceOfCalls when a text is held and no context is stored.
  void Assign(char* text);

  // Gives the held text back to the host; then holds none. Holding none
  // needs no context; otherwise no context throws BadSequenceOfCalls.
  void Clear();

  // Copies the text into target; no text empties target.
  void ToString(std::string& target) const;

  // Parses the text, comments collected. No text logs "Cannot convert an
  // empty memory buffer to JSON" and throws InternalError; an unparsable or
  // empty text logs the parser's line, then "Cannot convert some memory
  // buffer to JSON", and throws BadFileFormat.
  void ToJson(Json::Value& target) const;

  // As ToJson(), with comments not collected.
  void ToJsonWithoutComments(Json::Value& target) const;

 private:
  void ToJsonInternal(Json::Value& target, bool collectComments) const;

  char* str_;
};

}  // namespace MorvanePlugins
