#pragma once

#include <memory>
#include <string>

namespace Morvane
{

// Collects an output too large for memory by appending it to a temporary
// file, then reads the whole file back. Copies share one file and one state
// (an Append() through one is read through all); the file lives as long as
// the last of them.
class FileBuffer
{
 public:
  // Opens a fresh temporary file for writing; throws CannotWriteFile when it
  // cannot be opened.
  FileBuffer();

  // The last copy removes the temporary file.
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
  std::shared_ptr<PImpl> pimpl_;
};

}  // namespace Morvane
