#include "framework/storage/ZipReader.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"

#include <zip.h>

#include <algorithm>
#include <new>
#include <vector>

namespace Morvane
{
// Deflate cannot expand data more than 1032 times.
static const uint64_t MAXIMUM_DEFLATE_RATIO = 1032;

static const char* const UNSUPPORTED_METHOD =
    "Invalid file or unsupported compression method (e.g. Deflate64)";

static const uint16_t METHOD_STORED = 0;
static const uint16_t METHOD_DEFLATED = 8;

// Pieces read into a caller's string, and handed to a caller's consumer.
static const size_t MAXIMUM_READ = 1u << 30;
static const size_t CONSUMER_PIECE = 1u << 20;

class ZipReader::PImpl : public boost::noncopyable
{
 public:
  PImpl() : archive_(nullptr), count_(0), current_(0), archiveSize_(0) {}

  ~PImpl()
  {
    if (archive_ != nullptr)
    {
      // Read only: nothing is written back.
      zip_discard(archive_);
    }
  }

  zip_t* archive_;
  uint64_t count_;
  uint64_t current_;      // The entry that the next read returns; count_ once done
  uint64_t archiveSize_;  // No entry's compressed data can be larger
};

// Where the content of an entry goes, piece by piece.
class ZipReader::ContentTarget : public boost::noncopyable
{
 public:
  virtual ~ContentTarget() {}

  // Room for the next bytes, of which left remain to be read; room is set
  // to at most left.
  virtual char* GetSpace(uint64_t done, uint64_t left, size_t& room) = 0;

  // The count bytes read into the last space.
  virtual void Received(const char* piece, size_t count) = 0;
};

// Straight into a string sized beforehand.
class ZipReader::StringTarget : public ContentTarget
{
 public:
  explicit StringTarget(std::string& content) : content_(content) {}

  char* GetSpace(uint64_t done, uint64_t left, size_t& room) override
  {
    room = static_cast<size_t>(std::min<uint64_t>(left, MAXIMUM_READ));
    return &content_[done];
  }

  void Received(const char*, size_t) override {}

 private:
  std::string& content_;
};

// Through one buffer, handed to the consumer each time it is filled.
class ZipReader::ConsumerTarget : public ContentTarget
{
 public:
  ConsumerTarget(const ContentConsumer& consumer, uint64_t size)
      : consumer_(consumer), buffer_(std::min<uint64_t>(size, CONSUMER_PIECE))
  {
  }

  char* GetSpace(uint64_t, uint64_t left, size_t& room) override
  {
    room = static_cast<size_t>(std::min<uint64_t>(left, buffer_.size()));
    return buffer_.data();
  }

  void Received(const char* piece, size_t count) override { consumer_(piece, count); }

 private:
  const ContentConsumer& consumer_;
  std::vector<char> buffer_;
};

// Closes an entry opened for reading, whatever happens while it is read.
struct EntryCloser
{
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

static bool HasZipSignature(const void* buffer, size_t size)
{
  if (size < 4)
  {
    return false;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer);
  return p[0] == 'P' && p[1] == 'K' &&
         ((p[2] == 3 && p[3] == 4) || (p[2] == 5 && p[3] == 6) || (p[2] == 7 && p[3] == 8));
}

bool ZipReader::IsZipMemoryBuffer(const void* buffer, size_t size)
{
  return HasZipSignature(buffer, size);
}

bool ZipReader::IsZipMemoryBuffer(const std::string& content)
{
  return HasZipSignature(content.data(), content.size());
}

bool ZipReader::IsZipFile(const std::string& path)
{
  std::string header;
  SystemToolbox::ReadFileRange(header, path, 0, 4, false);
  return IsZipMemoryBuffer(header);
}

ZipReader::ZipReader() : pimpl_(new PImpl) {}

ZipReader::~ZipReader() {}

ZipReader* ZipReader::CreateFromMemory(const void* buffer, size_t size)
{
  if (!IsZipMemoryBuffer(buffer, size))
  {
    throw MorvaneException(ErrorCode_BadFileFormat,
                           "The memory buffer doesn't contain a ZIP archive", true);
  }

  std::unique_ptr<ZipReader> reader(new ZipReader);
  reader->pimpl_->archiveSize_ = size;

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(buffer, size, 0 /* not freed */, &error);
  if (source != nullptr)
  {
    reader->pimpl_->archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (reader->pimpl_->archive_ == nullptr)
    {
      // Only an archive that opened owns its source.
      zip_source_free(source);
    }
  }
  zip_error_fini(&error);

  if (reader->pimpl_->archive_ == nullptr)
  {
    throw MorvaneException(ErrorCode_BadFileFormat, "Cannot open ZIP archive from memory buffer",
                           true);
  }

  reader->SeekFirst();
  return reader.release();
}

ZipReader* ZipReader::CreateFromMemory(const std::string& buffer)
{
  return CreateFromMemory(buffer.empty() ? nullptr : buffer.data(), buffer.size());
}

ZipReader* ZipReader::CreateFromFile(const std::string& path)
{
  if (!IsZipFile(path))
  {
    throw MorvaneException(ErrorCode_BadFileFormat,
                           "The file doesn't contain a ZIP archive: " + path, true);
  }

  std::unique_ptr<ZipReader> reader(new ZipReader);
  reader->pimpl_->archiveSize_ = SystemToolbox::GetFileSize(path);

  int error = 0;
  reader->pimpl_->archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (reader->pimpl_->archive_ == nullptr)
  {
    throw MorvaneException(ErrorCode_BadFileFormat, "Cannot open ZIP archive from file: " + path,
                           true);
  }

  reader->SeekFirst();
  return reader.release();
}

uint64_t ZipReader::GetFilesCount() const
{
  return pimpl_->count_;
}

void ZipReader::SeekFirst()
{
  const zip_int64_t count = zip_get_num_entries(pimpl_->archive_, 0);
  pimpl_->count_ = (count < 0 ? 0 : static_cast<uint64_t>(count));
  pimpl_->current_ = 0;
}

uint64_t ZipReader::ReadCurrentHeader(std::string& filename)
{
  // Raw names: the bytes as stored, without conversion to UTF-8.
  zip_stat_t info;
  zip_stat_init(&info);
  static const zip_uint64_t NEEDED =
      ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
  if (zip_stat_index(pimpl_->archive_, pimpl_->current_, ZIP_FL_ENC_RAW, &info) != 0 ||
      (info.valid & NEEDED) != NEEDED)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  filename.assign(info.name);
  if (info.size == 0)
  {
    return 0;
  }

  // Only stored and deflated entries are read, whose expansion is bounded.
  const bool encrypted =
      ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && info.encryption_method != ZIP_EM_NONE);
  if ((info.comp_method != METHOD_STORED && info.comp_method != METHOD_DEFLATED) || encrypted)
  {
    throw MorvaneException(ErrorCode_BadFileFormat, UNSUPPORTED_METHOD, true);
  }

  // Refused before the allocation: a few bytes of archive must not make the
  // reader allocate what they cannot hold.
  if (info.comp_size > pimpl_->archiveSize_ ||
      info.size > (info.comp_method == METHOD_STORED ? info.comp_size
                                                     : info.comp_size * MAXIMUM_DEFLATE_RATIO))
  {
    throw MorvaneException(ErrorCode_BadFileFormat,
                           "A ZIP entry declares more bytes than its data can hold", true);
  }

  return info.size;
}

void ZipReader::ReadCurrentContent(uint64_t size, ContentTarget& target)
{
  std::unique_ptr<zip_file_t, EntryCloser> file(
      zip_fopen_index(pimpl_->archive_, pimpl_->current_, 0));
  if (!file)
  {
    throw MorvaneException(ErrorCode_BadFileFormat, UNSUPPORTED_METHOD, true);
  }

  uint64_t done = 0;
  while (done < size)
  {
    size_t room = 0;
    char* space = target.GetSpace(done, size - done, room);
    const zip_int64_t count = zip_fread(file.get(), space, room);
    if (count <= 0)
    {
      // An error, or fewer bytes than declared.
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
    target.Received(space, static_cast<size_t>(count));
    done += static_cast<uint64_t>(count);
  }

  // Reading past the declared end makes the library check the size and the
  // CRC; a byte there is one more than declared.
  char beyond;
  if (zip_fread(file.get(), &beyond, 1) != 0 || zip_fclose(file.release()) != 0)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
}

bool ZipReader::ReadNextFile(std::string& filename, std::string& content)
{
  if (pimpl_->current_ >= pimpl_->count_)
  {
    return false;
  }

  const uint64_t size = ReadCurrentHeader(filename);
  try
  {
    content.resize(size);
  }
  catch (std::bad_alloc&)
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }

  if (size > 0)
  {
    StringTarget target(content);
    ReadCurrentContent(size, target);
  }

  pimpl_->current_++;
  return true;
}

bool ZipReader::ReadNextFile(std::string& filename, const ContentConsumer& consumer)
{
  if (pimpl_->current_ >= pimpl_->count_)
  {
    return false;
  }

  const uint64_t size = ReadCurrentHeader(filename);
  if (size > 0)
  {
    ConsumerTarget target(consumer, size);
    ReadCurrentContent(size, target);
  }

  pimpl_->current_++;
  return true;
}
}  // namespace Morvane
