#pragma once

#include "framework/http/CStringMatcher.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace Morvane
{
// Cuts a multipart body into its parts while it is still arriving, and
// hands each complete part to a handler. Bytes that cannot be parsed yet
// wait in a buffer whose size the caller bounds. Each byte is scanned a
// bounded number of times, however the body is cut: a search that found
// nothing resumes where it stopped when more bytes come. One reader serves
// one body on one thread.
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
    // it is empty for a part without header lines, whose content type is
    // then the default of its multipart type (text/plain in most). The
    // content is valid only during the call.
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
  // "boundary" argument. A ";" or "=" inside double quotes belongs to the
  // value; an argument with a second "=" outside quotes is ignored. True
  // when the main type and a boundary are not empty. boundary is written
  // only when a "boundary" argument is met.
  static bool ParseMultipartContentType(std::string& contentType, std::string& subType,
                                        std::string& boundary,
                                        const std::string& contentTypeHeader);

  // Reads a header value made of a main token and ";"-separated arguments:
  // main and the names lower-cased, values stripped and unquoted. False for
  // an empty main token, an argument with two "=", or an argument given
  // twice (which also logs an error line naming it, never the header, which
  // may hold a credential).
  static bool ParseHeaderArguments(std::string& main, std::map<std::string, std::string>& arguments,
                                   const std::string& header);

 private:
  enum State : int32_t
  {
    State_Preamble = 0,
    State_Parts = 1,
    State_Done = 2
  };

  // The unparsed bytes, in one block. It grows with realloc, which lets the
  // system move the pages of a large block rather than copy them, so a part
  // being buffered costs about its own size.
  class Buffer : public boost::noncopyable
  {
   public:
    Buffer() : data_(nullptr), size_(0), capacity_(0) {}
    ~Buffer() { free(data_); }

    const char* GetData() const { return data_; }
    size_t GetSize() const { return size_; }

    void Append(const char* data, size_t size);

    // Drops the first count bytes; the memory goes back once none is left.
    void Consume(size_t count);

   private:
    char* data_;
    size_t size_;
    size_t capacity_;
  };

  // Parses what it can of [data, data + size) and returns how many of its
  // first bytes need not be kept: the rest is the preamble or the part that
  // is not complete yet.
  size_t ParseBlock(const char* data, size_t size);

  // Parses the buffer in place.
  void ParseStream();

  // Throws when the buffer holds more than the maximum size.
  void CheckBufferSize() const;

  // Forgets what is known of the part at the head of the unparsed bytes.
  void ResetProgress();

  State state_;
  IHandler* handler_;
  CStringMatcher headersMatcher_;
  CStringMatcher boundaryMatcher_;
  Buffer buffer_;
  size_t blockSize_;
  size_t maximumBufferSize_;

  // How far the bytes from the head of the unparsed ones (the preamble, or
  // the boundary line of the part being read) were already searched: no
  // match of the pattern looked for begins before searchFrom_. Once the
  // header block of the part was found, its headers, where its content
  // begins and its declared length are kept too.
  size_t searchFrom_;
  bool hasHeaders_;
  std::map<std::string, std::string> headers_;
  size_t contentOffset_;
  bool hasContentLength_;
  uint64_t contentLength_;
};
}  // namespace Morvane
