#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Morvane
{
// Reads the entries of a ZIP archive held in memory (read in place, never
// copied: the caller's bytes must outlive the reader) or in a file, one
// after the other, each as its name and its uncompressed content. ZIP64
// archives are read whole: more than 65,535 entries, entries and offsets
// beyond 4 GiB, and comments up to 65,535 bytes. One thread at a time.
//
// Names are returned exactly as the archive stores them: they may hold
// "..", absolute paths or any other bytes. A caller that writes entries to
// disk must check each name before using it as a path.
class ZipReader : public boost::noncopyable
{
 public:
  // Receives the content of one entry, piece by piece, in order.
  typedef std::function<void(const void* data, size_t size)> ContentConsumer;

  // Whether the bytes begin with one of the signatures that open a ZIP
  // archive ("PK" and 03 04, 05 06 or 07 08); false below 4 bytes.
  static bool IsZipMemoryBuffer(const void* buffer, size_t size);

  static bool IsZipMemoryBuffer(const std::string& content);

  // The same test on the first bytes of a file; file errors pass on.
  static bool IsZipFile(const std::string& path);

  // A new reader over the bytes, owned by the caller, on the first entry.
  // Throws BadFileFormat when they do not hold an archive.
  static ZipReader* CreateFromMemory(const void* buffer, size_t size);

  static ZipReader* CreateFromMemory(const std::string& buffer);

  // A new reader over the file, owned by the caller, on the first entry.
  // Throws BadFileFormat when it does not hold an archive.
  static ZipReader* CreateFromFile(const std::string& path);

  ~ZipReader();

  // The number of entries the archive declares.
  uint64_t GetFilesCount() const;

  // Goes back to the first entry.
  void SeekFirst();

  // Returns false, leaving both strings untouched, once every entry was
  // read. Otherwise reads the current entry whole, checking its size and
  // CRC, and moves to the next one. Only stored and deflated entries are
  // read; an entry that declares more bytes than its compressed data can
  // yield is refused before anything is allocated. Failures throw
  // BadFileFormat (NotEnoughMemory when a plausible entry does not fit in
  // memory) and leave the reader on the same entry.
  bool ReadNextFile(std::string& filename, std::string& content);

  // The same, handing the content to consumer in pieces of at most 1 MiB
  // instead of holding it whole, so that entries larger than memory can be
  // read. The size and the CRC are checked once the last piece was handed
  // over. An exception of the consumer passes on and leaves the reader on
  // the same entry.
  bool ReadNextFile(std::string& filename, const ContentConsumer& consumer);

 private:
  class PImpl;

  ZipReader();

  class ContentTarget;
  class StringTarget;
  class ConsumerTarget;

  // The name and the declared size of the current entry, which is checked
  // to be one that can be read.
  uint64_t ReadCurrentHeader(std::string& filename);

  // Reads the declared size bytes of the current entry into target, then
  // checks that the entry ends there with the right CRC.
  void ReadCurrentContent(uint64_t size, ContentTarget& target);

  std::unique_ptr<PImpl> pimpl_;
};
}  // namespace Morvane
