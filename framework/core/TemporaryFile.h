#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <string>

namespace Morvane
{
// Names a fresh file in a temporary directory and deletes it when
// destroyed. The file is created by the first Write() or Touch().
class TemporaryFile : public boost::noncopyable
{
 public:
  // A path in the platform's temporary directory, without extension.
  TemporaryFile();

  // A path in temporaryDirectory ending with extension (no dot is added).
  TemporaryFile(const std::string& temporaryDirectory, const std::string& extension);

  // Removes the file, if it exists. Never throws.
  ~TemporaryFile();

  const std::string& GetPath() const { return path_; }

  // Replaces the file's content. A failure keeps its error code and tells
  // in its details that the temporary directory may be unwritable or full.
  void Write(const std::string& content);

  // Reads the whole file. A failure keeps its error code and tells in its
  // details that the file was changed by someone else.
  void Read(std::string& content) const;

  // Creates the file, or empties it.
  void Touch();

  // The size of the file in bytes; throws InexistentFile when it does not
  // exist.
  uint64_t GetFileSize() const;

  // The bytes [start, end) of the file (see SystemToolbox::ReadFileRange).
  void ReadRange(std::string& content, uint64_t start, uint64_t end, bool throwIfOverflow) const;

 private:
  const std::string path_;
};
}  // namespace Morvane
