#pragma once

#include <boost/noncopyable.hpp>

#include <memory>
#include <string>

namespace Morvane
{

// Collects an output too large for memory by appending it to a temporary
// file, then reads the whole file back. The file lives exactly as long as
// the buffer.
class FileBuffer : public boost::noncopyable
{
 public:
  // Opens a fresh temporary file for writing; throws CannotWriteFile when it
  // cannot be opened.
  FileBuffer();

  // Removes the temporary file.
  ~FileBuffer();

  // Appends size bytes to the file. Throws BadSequenceOfCalls after a
  // Read(), and FileStorageCannotWrite when the write fails (every later
  // Append() then fails the same way).
  void Append(const char* data, size_t size);

  // Ends writing (the first time), then reads the whole file into target.
  // May be called again: it reads the same content. Throws
  // FileStorageCannotWrite when some appended bytes never reached the file.
  void Read(std::string& target);

 private:
  class PImpl;
  std::unique_ptr<PImpl> pimpl_;
};

}  // namespace Morvane
