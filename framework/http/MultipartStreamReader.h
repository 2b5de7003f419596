#pragma once

#include "framework/core/ChunkedBuffer.h"
#include "framework/http/CStringMatcher.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace Morvane
{
// Cuts a multipart body into its parts while it is still arriving, and
// hands each complete part to a handler. Bytes that cannot be parsed yet
// wait in a buffer whose size the caller bounds. One reader serves one body
// on one thread.
//
// Calling order: construct, SetHandler(), the setters if wanted, AddChunk()
// any number of times, CloseStream() once. After an exception the reader is
// not to be used again.
class MultipartStreamReader : public boost::noncopyable
{
 public:
  class IHandler
  {
   public:
    virtual ~IHandler() {}

    // headers maps each lower-cased header name of the part to its value;
    // the content is valid only during the call.
    virtual void HandlePart(const std::map<std::string, std::string>& headers, const void* part,
                            size_t size) = 0;
  };

  // boundary as given in the request's content type, without the "--".
  explicit MultipartStreamReader(const std::string& boundary);

  // Not owned. Chunks added before a handler is set are discarded.
  void SetHandler(IHandler& handler) { handler_ = &handler; }

  // Buffered bytes are parsed again each time their total crosses a
  // multiple of the block size (10 MiB by default). 0 throws
  // ParameterOutOfRange.
  void SetBlockSize(size_t size);
  size_t GetBlockSize() const { return blockSize_; }

  // The most bytes the reader keeps unparsed, which bounds the size of a
  // part (256 MiB by default). A body that needs more throws
  // NetworkProtocol (logged). 0 throws ParameterOutOfRange.
  void SetMaximumBufferSize(size_t size);
  size_t GetMaximumBufferSize() const { return maximumBufferSize_; }

  // Feeds the next bytes of the body. Ignored once the closing boundary was
  // seen. Throws NetworkProtocol or ParameterOutOfRange for a malformed
  // body; an exception of the handler passes through.
  void AddChunk(const void* chunk, size_t size);
  void AddChunk(const std::string& chunk);

  // The body is complete: parses what is buffered. A body that ended before
  // its closing boundary throws NetworkProtocol (logged); its incomplete
  // part is not delivered.
  void CloseStream();

  // Copies the "content-type" of a lower-case header map; false, target
  // untouched, when there is none.
  static bool GetMainContentType(std::string& contentType,
                                 const std::map<std::string, std::string>& headers);

  // Reads a multipart content type: the lower-cased main type, the "type"
  // argument (lower-cased, unquoted; empty when absent) and the unquoted
  // "boundary" argument. True when the main type and a boundary are not
  // empty. boundary is written only when a "boundary" argument is met.
  static bool ParseMultipartContentType(std::string& contentType, std::string& subType,
                                        std::string& boundary,
                                        const std::string& contentTypeHeader);

  // Reads a header value made of a main token and ";"-separated arguments:
  // main and the names lower-cased, values stripped and unquoted. False for
  // an empty main token, an argument with two "=", or an argument given
  // twice (which also logs an error line).
  static bool ParseHeaderArguments(std::string& main, std::map<std::string, std::string>& arguments,
                                   const std::string& header);

 private:
  enum State : int32_t
  {
    State_Preamble = 0,
    State_Parts = 1,
    State_Done = 2
  };

  // Parses what it can of [data, data + size) and keeps the rest.
  void ParseBlock(const void* data, size_t size);

  // Parses the whole buffer as one block.
  void ParseStream();

  // Buffers [start, end) for a later parse, within the maximum size.
  void KeepUnparsed(const char* start, const char* end);

  State state_;
  IHandler* handler_;
  CStringMatcher headersMatcher_;
  CStringMatcher boundaryMatcher_;
  ChunkedBuffer buffer_;
  size_t blockSize_;
  size_t maximumBufferSize_;
};
}  // namespace Morvane
