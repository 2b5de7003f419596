#pragma once

#include "framework/storage/ZipWriter.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Morvane
{
// Writes a ZIP archive as a tree of directories and files with free-form
// names, each reduced to a safe name that is unique in its directory:
// letters, digits, blanks, "_" and ".", a counter suffix ("-2", "-3") on
// repeated names, and never an empty name, "." or "..". Directories have no
// entry of their own: they are the prefixes of the entries written in them.
// One thread at a time.
class HierarchicalZipWriter : public boost::noncopyable
{
 public:
  // The directories entered so far, each with the names used in it.
  class Index : public boost::noncopyable
  {
   public:
    // At the root.
    Index();

    bool IsRoot() const { return stack_.size() == 1; }

    // The name without the bytes that are not letters, digits, "_" or ".",
    // except that each run of white space and "^" becomes one blank; no
    // leading or trailing blanks.
    static std::string KeepAlphanumeric(const std::string& source);

    // The standardized name, made unique in the current directory, where it
    // is recorded. A name that standardizes to nothing or to dots alone
    // becomes "unnamed", so that no entry escapes its directory or lacks a
    // name.
    std::string EnsureUniqueFilename(const char* name);

    // The archive path of a new file in the current directory.
    std::string OpenFile(const char* name);

    // Enters a new directory of the current one.
    void OpenDirectory(const char* name);

    // Leaves the current directory; at the root throws BadSequenceOfCalls.
    void CloseDirectory();

    // The names of the directories entered, each followed by "/"; "" at the
    // root.
    std::string GetCurrentDirectoryPath() const;

   private:
    struct Directory
    {
      std::string name;
      std::map<std::string, uint32_t> content;  // Standardized name to its uses
    };

    std::vector<std::unique_ptr<Directory>> stack_;  // The root first
  };

  // Creates the archive file at once. Throws as ZipWriter::Open().
  explicit HierarchicalZipWriter(const char* path);

  // Takes ownership of stream, also when this throws, and opens the archive.
  HierarchicalZipWriter(ZipWriter::IOutputStream* stream, bool isZip64);

  // A new writer, owned by the caller, whose archive fills target when it is
  // closed or destroyed.
  static HierarchicalZipWriter* CreateToMemory(std::string& target, bool isZip64);

  // Finishes the archive; a failure is logged, never thrown.
  ~HierarchicalZipWriter() {}

  // Starts an entry in the current directory.
  void OpenFile(const char* name);

  void OpenDirectory(const char* name) { index_.OpenDirectory(name); }

  void CloseDirectory() { index_.CloseDirectory(); }

  std::string GetCurrentDirectoryPath() const { return index_.GetCurrentDirectoryPath(); }

  void Write(const void* data, size_t size) { writer_.Write(data, size); }

  void Write(const std::string& data) { writer_.Write(data); }

  // As the ZipWriter's: the setters of the ZIP64 and append flags close the
  // open archive first.
  void SetZip64(bool isZip64) { writer_.SetZip64(isZip64); }

  bool IsZip64() const { return writer_.IsZip64(); }

  void SetCompressionLevel(uint8_t level) { writer_.SetCompressionLevel(level); }

  uint8_t GetCompressionLevel() const { return writer_.GetCompressionLevel(); }

  void SetAppendToExisting(bool append) { writer_.SetAppendToExisting(append); }

  bool IsAppendToExisting() const { return writer_.IsAppendToExisting(); }

  void CancelStream() { writer_.CancelStream(); }

  void Close() { writer_.Close(); }

  uint64_t GetArchiveSize() const { return writer_.GetArchiveSize(); }

 private:
  // The stream stays owned until the ZIP writer takes it, so that a failure
  // to build the members destroys it too.
  HierarchicalZipWriter(std::unique_ptr<ZipWriter::IOutputStream>&& stream, bool isZip64);

  Index index_;
  ZipWriter writer_;
};
}  // namespace Morvane
