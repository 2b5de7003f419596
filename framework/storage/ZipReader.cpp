#include "framework/storage/ZipReader.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace Morvane
{
// Deflate cannot expand data more than 1032 times.
static const uint64_t MAXIMUM_DEFLATE_RATIO = 1032;

static const char* const UNSUPPORTED_METHOD =
    "Invalid file or unsupported compression method (e.g. Deflate64)";

// The read count of the library is an int.
static const size_t MAXIMUM_READ = 1u << 30;

// The caller's bytes, with the position of the library's single stream.
class ZipReader::MemoryBuffer : public boost::noncopyable
{
 public:
  MemoryBuffer(const void* data, size_t size)
      : data_(reinterpret_cast<const uint8_t*>(data)), size_(size), position_(0)
  {
  }

  static voidpf Open(voidpf opaque, const void*, int) { return opaque; }

  static uLong Read(voidpf opaque, voidpf, void* target, uLong size)
  {
    MemoryBuffer& that = *reinterpret_cast<MemoryBuffer*>(opaque);
    const uint64_t count = std::min<uint64_t>(size, that.size_ - that.position_);
    if (count > 0)
    {
      memcpy(target, that.data_ + that.position_, count);
      that.position_ += count;
    }
    return count;
  }

  static ZPOS64_T Tell(voidpf opaque, voidpf)
  {
    return reinterpret_cast<MemoryBuffer*>(opaque)->position_;
  }

  static long Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin)
  {
    MemoryBuffer& that = *reinterpret_cast<MemoryBuffer*>(opaque);
    int64_t base;
    switch (origin)
    {
      case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
      case ZLIB_FILEFUNC_SEEK_CUR:
        base = static_cast<int64_t>(that.position_);
        break;
      case ZLIB_FILEFUNC_SEEK_END:
        base = static_cast<int64_t>(that.size_);
        break;
      default:
        return 1;
    }

    // A relative offset may be negative in two's complement.
    const int64_t target = base + static_cast<int64_t>(offset);
    if (target < 0)
    {
      that.position_ = 0;
    }
    else
    {
      that.position_ = std::min<uint64_t>(static_cast<uint64_t>(target), that.size_);
    }
    return 0;
  }

  static int Close(voidpf, voidpf) { return 0; }

  static int TestError(voidpf, voidpf) { return 0; }

  void FillFileFunctions(zlib_filefunc64_def& functions)
  {
    memset(&functions, 0, sizeof(functions));
    functions.zopen64_file = Open;
    functions.zread_file = Read;
    functions.zwrite_file = nullptr;
    functions.ztell64_file = Tell;
    functions.zseek64_file = Seek;
    functions.zclose_file = Close;
    functions.zerror_file = TestError;
    functions.opaque = this;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_;
};

class ZipReader::PImpl : public boost::noncopyable
{
 public:
  PImpl() : file_(nullptr), done_(true), archiveSize_(0) {}

  ~PImpl()
  {
    if (file_ != nullptr)
    {
      unzClose(file_);
    }
  }

  unzFile file_;
  std::unique_ptr<MemoryBuffer> buffer_;
  bool done_;
  uint64_t archiveSize_;  // No entry's compressed data can be larger
};

// Closes the entry opened for reading, whatever happens while it is read.
class CurrentFileCloser : public boost::noncopyable
{
 public:
  explicit CurrentFileCloser(unzFile file) : file_(file) {}

  ~CurrentFileCloser()
  {
    if (file_ != nullptr)
    {
      unzCloseCurrentFile(file_);
    }
  }

  // The library's result, which tells whether the CRC matched.
  int Close()
  {
    const int result = unzCloseCurrentFile(file_);
    file_ = nullptr;
    return result;
  }

 private:
  unzFile file_;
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

// The end record alone, with its comment. The ZIP library never looks for
// an end record at the archive's first byte, so archives without entries
// are recognised here.
static const size_t END_RECORD_SIZE = 22;
static const size_t MAXIMUM_COMMENT_SIZE = 65535;

static bool IsEmptyArchive(const void* buffer, size_t size)
{
  if (size < END_RECORD_SIZE || size > END_RECORD_SIZE + MAXIMUM_COMMENT_SIZE)
  {
    return false;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer);
  const size_t commentSize = p[20] | (p[21] << 8);
  return memcmp(p, "PK\x05\x06", 4) == 0 && p[8] == 0 && p[9] == 0 && p[10] == 0 && p[11] == 0 &&
         END_RECORD_SIZE + commentSize == size;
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
  if (IsEmptyArchive(buffer, size))
  {
    return reader.release();
  }

  reader->pimpl_->buffer_.reset(new MemoryBuffer(buffer, size));
  reader->pimpl_->archiveSize_ = size;

  zlib_filefunc64_def functions;
  reader->pimpl_->buffer_->FillFileFunctions(functions);
  reader->pimpl_->file_ = unzOpen2_64(nullptr, &functions);
  if (reader->pimpl_->file_ == nullptr)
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
  if (reader->pimpl_->archiveSize_ <= END_RECORD_SIZE + MAXIMUM_COMMENT_SIZE)
  {
    std::string content;
    SystemToolbox::ReadFile(content, path);
    if (IsEmptyArchive(content.data(), content.size()))
    {
      return reader.release();
    }
  }

  reader->pimpl_->file_ = unzOpen64(path.c_str());
  if (reader->pimpl_->file_ == nullptr)
  {
    throw MorvaneException(ErrorCode_BadFileFormat, "Cannot open ZIP archive from file: " + path,
                           true);
  }

  reader->SeekFirst();
  return reader.release();
}

uint64_t ZipReader::GetFilesCount() const
{
  if (pimpl_->file_ == nullptr)
  {
    return 0;
  }

  unz_global_info64 info;
  if (unzGetGlobalInfo64(pimpl_->file_, &info) != UNZ_OK)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
  return info.number_entry;
}

void ZipReader::SeekFirst()
{
  pimpl_->done_ = (pimpl_->file_ == nullptr || unzGoToFirstFile(pimpl_->file_) != UNZ_OK);
}

bool ZipReader::ReadNextFile(std::string& filename, std::string& content)
{
  if (pimpl_->done_)
  {
    return false;
  }

  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(pimpl_->file_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  filename.resize(info.size_filename);
  if (!filename.empty() &&
      unzGetCurrentFileInfo64(pimpl_->file_, &info, &filename[0], filename.size(), nullptr, 0,
                              nullptr, 0) != UNZ_OK)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }

  ReadCurrentContent(content, info.uncompressed_size, info.compressed_size,
                     info.compression_method);

  pimpl_->done_ = (unzGoToNextFile(pimpl_->file_) != UNZ_OK);
  return true;
}

void ZipReader::ReadCurrentContent(std::string& content, uint64_t size, uint64_t compressedSize,
                                   unsigned long method)
{
  if (size == 0)
  {
    content.clear();
    return;
  }

  // Only stored and deflated entries are read, whose expansion is bounded.
  if (method != 0 && method != Z_DEFLATED)
  {
    throw MorvaneException(ErrorCode_BadFileFormat, UNSUPPORTED_METHOD, true);
  }

  // Refused before the allocation: a few bytes of archive must not make the
  // reader allocate what they cannot hold.
  if (compressedSize > pimpl_->archiveSize_ ||
      size > (method == 0 ? compressedSize : compressedSize * MAXIMUM_DEFLATE_RATIO))
  {
    throw MorvaneException(ErrorCode_BadFileFormat,
                           "A ZIP entry declares more bytes than its data can hold", true);
  }

  try
  {
    content.resize(size);
  }
  catch (std::bad_alloc&)
  {
    throw MorvaneException(ErrorCode_NotEnoughMemory);
  }

  if (unzOpenCurrentFile(pimpl_->file_) != UNZ_OK)
  {
    throw MorvaneException(ErrorCode_BadFileFormat, UNSUPPORTED_METHOD, true);
  }

  CurrentFileCloser closer(pimpl_->file_);
  size_t done = 0;
  while (done < content.size())
  {
    const size_t piece = std::min(content.size() - done, MAXIMUM_READ);
    const int count =
        unzReadCurrentFile(pimpl_->file_, &content[done], static_cast<unsigned int>(piece));
    if (count <= 0)
    {
      // An error, or fewer bytes than declared.
      throw MorvaneException(ErrorCode_BadFileFormat);
    }
    done += static_cast<size_t>(count);
  }

  // Reading to the declared end makes the library check the CRC here.
  if (closer.Close() != UNZ_OK)
  {
    throw MorvaneException(ErrorCode_BadFileFormat);
  }
}
}  // namespace Morvane
