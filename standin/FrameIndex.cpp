/*
 * Locates the frames in the pixel data of a DICOM file and reads them one at a time, without
 * loading the rest. Build reads the meta information to learn how element headers are encoded,
 * skips from header to header up to the pixel data, then cuts native data by arithmetic or groups
 * the fragments of encapsulated data into frames. The result is a list of fragments, the first
 * fragment of each frame with one closing entry, and the frame sizes. ReadFrame depends on all
 * three and must be given the file that Build indexed.
 */
#include "standin/FrameIndex.h"

#include "framework/core/MorvaneException.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace MorvaneStandin
{

namespace
{

// This length means that the value runs up to a delimiter; it must never be used as a byte count.
const uint32_t UNDEFINED_LENGTH = 0xffffffffu;
const unsigned int MAX_NESTING = 64;  // refuses sequences nested deeper than any real file
const size_t WINDOW_SIZE = 65536;

[[noreturn]] void ThrowBadFile(const std::string& why)
{
  throw Morvane::MorvaneException(Morvane::ErrorCode_BadFileFormat, why, false);
}

// Filled by position in the code below: Syntax{true, false} is explicit little endian,
// Syntax{false, false} implicit little endian.
struct Syntax
{
  bool explicitVr;
  bool bigEndian;
};

struct ElementHeader
{
  uint16_t group;
  uint16_t element;
  char vr[2];
  uint32_t length;
};

// Sequential reads through a window of the file, so that walking thousands of
// small element headers costs a few large reads.
class Reader
{
 public:
  explicit Reader(const StoredFile& file) : file_(file), position_(0), windowStart_(0) {}

  uint64_t GetPosition() const { return position_; }

  // The subtraction is unsigned, so the position must never pass the end. Read and Skip check
  // before they advance; Seek does not, and is only used to return to earlier positions.
  uint64_t GetRemaining() const { return file_.GetSize() - position_; }

  void Seek(uint64_t position) { position_ = position; }

  // False when fewer than size bytes remain; nothing is consumed then.
  bool Read(void* target, size_t size)
  {
    if (GetRemaining() < size)
    {
      return false;
    }
    if (size > WINDOW_SIZE)
    {
      // A read larger than the window goes straight to the target and leaves the window as it was.
      file_.Read(target, position_, size);
    }
    else
    {
      // The window moves when the request is not entirely inside it. With bytes 0 to 65535 loaded,
      // 8 bytes at 65532 would end at 65540, so a new window starts at 65532. It always holds the
      // request, since size is at most WINDOW_SIZE and at most what remains.
      if (position_ < windowStart_ || position_ + size > windowStart_ + window_.size())
      {
        windowStart_ = position_;
        window_.resize(static_cast<size_t>(std::min<uint64_t>(WINDOW_SIZE, GetRemaining())));
        file_.Read(&window_[0], windowStart_, window_.size());
      }
      memcpy(target, window_.data() + (position_ - windowStart_), size);
    }
    position_ += size;
    return true;
  }

  void Skip(uint64_t size)
  {
    // Comparing with the remainder, and not adding to the position first, rules out overflow.
    // Nothing is read, so passing over a large value costs no file access.
    if (GetRemaining() < size)
    {
      ThrowBadFile("Truncated DICOM file");
    }
    position_ += size;
  }

 private:
  const StoredFile& file_;
  uint64_t position_;
  std::string window_;
  uint64_t windowStart_;
};

// The bytes 10 00 (hexadecimal) give 0x0010 in little endian and 0x1000 in big endian.
uint16_t Decode16(const uint8_t* p, bool bigEndian)
{
  return bigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1])
                   : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened to unsigned before its shift; a byte of 0x80 or more moved up by 24 bits
// would not fit a signed int.
uint32_t Decode32(const uint8_t* p, bool bigEndian)
{
  return bigEndian ? (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                         (static_cast<uint32_t>(p[2]) << 8) | p[3]
                   : static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// In explicit syntaxes these representations are followed by two reserved bytes and a length of 32
// bits, which makes their header 12 bytes long; the others have a length of 16 bits in a header of
// 8.
bool HasLongLength(const char vr[2])
{
  static const char* const LONG_VRS[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                         "UC", "UN", "UR", "UT", "SV", "UV"};
  for (const char* candidate : LONG_VRS)
  {
    if (vr[0] == candidate[0] && vr[1] == candidate[1])
    {
      return true;
    }
  }
  return false;
}

bool IsVrText(const uint8_t* p)
{
  return p[0] >= 'A' && p[0] <= 'Z' && p[1] >= 'A' && p[1] <= 'Z';
}

// False at the clean end of the file (no byte left).
bool ReadHeader(ElementHeader& header, Reader& reader, const Syntax& syntax)
{
  if (reader.GetRemaining() == 0)
  {
    return false;
  }

  uint8_t bytes[8];
  // Some bytes are left but not a whole tag, which is an error, unlike the clean end above.
  if (!reader.Read(bytes, 4))
  {
    ThrowBadFile("Truncated DICOM element");
  }
  header.group = Decode16(bytes, syntax.bigEndian);
  header.element = Decode16(bytes + 2, syntax.bigEndian);
  // Cleared so that headers without a representation never look like "UN" to SkipValue.
  header.vr[0] = header.vr[1] = 0;

  if (header.group == 0xfffe || !syntax.explicitVr)
  {
    // Items and delimiters carry no value representation in any syntax.
    if (!reader.Read(bytes, 4))
    {
      ThrowBadFile("Truncated DICOM element");
    }
    header.length = Decode32(bytes, syntax.bigEndian);
    return true;
  }

  if (!reader.Read(bytes, 4))
  {
    ThrowBadFile("Truncated DICOM element");
  }
  header.vr[0] = static_cast<char>(bytes[0]);
  header.vr[1] = static_cast<char>(bytes[1]);
  // For a long form, bytes 2 and 3 are reserved and the length comes in four further bytes. For a
  // short form they are the length itself: in little endian "US" followed by 02 00 has 2 bytes of
  // value. A short length cannot reach UNDEFINED_LENGTH.
  if (HasLongLength(header.vr))
  {
    if (!reader.Read(bytes, 4))
    {
      ThrowBadFile("Truncated DICOM element");
    }
    header.length = Decode32(bytes, syntax.bigEndian);
  }
  else
  {
    header.length = Decode16(bytes + 2, syntax.bigEndian);
  }
  return true;
}

bool IsTag(const ElementHeader& header, uint16_t group, uint16_t element)
{
  return header.group == group && header.element == element;
}

// Declared ahead because SkipValue and SkipSequence call each other, once per level of nesting.
void SkipSequence(Reader& reader, const Syntax& syntax, unsigned int depth);

// A value of known length is jumped over without a look inside, so only sequences of undefined
// length add to the depth.
void SkipValue(Reader& reader, const ElementHeader& header, const Syntax& syntax,
               unsigned int depth)
{
  if (header.length != UNDEFINED_LENGTH)
  {
    reader.Skip(header.length);
  }
  else if (header.vr[0] == 'U' && header.vr[1] == 'N')
  {
    // A value of unknown representation with undefined length is a sequence
    // encoded in implicit little endian, whatever the file's syntax.
    SkipSequence(reader, Syntax{false, false}, depth + 1);
  }
  else
  {
    SkipSequence(reader, syntax, depth + 1);
  }
}

// Skips the items of a sequence of undefined length, up to its delimiter.
void SkipSequence(Reader& reader, const Syntax& syntax, unsigned int depth)
{
  // Build starts at depth 0 and SkipValue adds one, so an outermost sequence has depth 1; 64
  // levels pass and the 65th throws before the recursion can exhaust the stack.
  if (depth > MAX_NESTING)
  {
    ThrowBadFile("DICOM sequences nested too deeply");
  }

  for (;;)
  {
    ElementHeader item;
    // The end of the file is an error here, while Build accepts it between elements of the
    // dataset.
    if (!ReadHeader(item, reader, syntax))
    {
      ThrowBadFile("DICOM sequence without its delimiter");
    }
    if (IsTag(item, 0xfffe, 0xe0dd))
    {
      return;
    }
    if (!IsTag(item, 0xfffe, 0xe000))
    {
      ThrowBadFile("Unexpected element in a DICOM sequence");
    }
    if (item.length != UNDEFINED_LENGTH)
    {
      reader.Skip(item.length);
      continue;
    }

    // An item of undefined length: its elements, up to the item delimiter.
    for (;;)
    {
      ElementHeader element;
      if (!ReadHeader(element, reader, syntax))
      {
        ThrowBadFile("DICOM item without its delimiter");
      }
      if (IsTag(element, 0xfffe, 0xe00d))
      {
        break;
      }
      // The depth is passed on unchanged, because SkipValue adds the level itself.
      SkipValue(reader, element, syntax, depth);
    }
  }
}

// Reads the file meta information, leaving the reader at the first element
// of the dataset, and returns the transfer syntax it names (empty when the
// file has no meta information).
std::string ReadMetaInformation(Reader& reader)
{
  uint8_t preamble[132];
  if (reader.Read(preamble, sizeof(preamble)) && memcmp(preamble + 128, "DICM", 4) == 0)
  {
    // Files of the standard layout: 128 bytes of preamble and the magic.
  }
  else
  {
    // The file is shorter than 132 bytes or lacks the magic; in both cases its elements are taken
    // to start at the first byte.
    reader.Seek(0);
  }

  std::string transferSyntax;
  // Meta information is in explicit little endian, whatever syntax the dataset uses.
  const Syntax metaSyntax{true, false};
  for (;;)
  {
    uint64_t start = reader.GetPosition();
    uint8_t group[2];
    if (!reader.Read(group, 2))
    {
      break;
    }
    // The group is only peeked at: the first element of another group belongs to the dataset and
    // must stay unread for Build.
    reader.Seek(start);
    if (Decode16(group, false) != 0x0002)
    {
      break;
    }

    ElementHeader header;
    ReadHeader(header, reader, metaSyntax);
    if (header.length == UNDEFINED_LENGTH)
    {
      ThrowBadFile("Malformed DICOM file meta information");
    }
    if (header.element == 0x0010 && header.length < 256)
    {
      std::string value(header.length, '\0');
      if (header.length > 0 && !reader.Read(&value[0], header.length))
      {
        ThrowBadFile("Truncated DICOM file meta information");
      }
      // UIDs are padded to an even length, so the 17 characters of "1.2.840.10008.1.2" arrive with
      // a trailing zero byte and would match nothing in GetDatasetSyntax. The set is built with
      // length 2 because the constructor would otherwise stop at its zero. A value of padding
      // alone becomes empty, as npos + 1 is 0.
      value.erase(value.find_last_not_of(std::string(" \0", 2)) + 1);
      transferSyntax = value;
    }
    else
    {
      reader.Skip(header.length);
    }
  }
  return transferSyntax;
}

// Chooses how the headers of the dataset are decoded. A deflated dataset is refused because its
// headers are compressed and cannot be walked in the file.
Syntax GetDatasetSyntax(Reader& reader, const std::string& transferSyntax)
{
  if (transferSyntax == "1.2.840.10008.1.2")
  {
    return Syntax{false, false};
  }
  if (transferSyntax == "1.2.840.10008.1.2.2")
  {
    return Syntax{true, true};
  }
  if (transferSyntax == "1.2.840.10008.1.2.1.99")
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_NotImplemented,
                                    "Frames of a deflated dataset cannot be indexed", false);
  }
  if (!transferSyntax.empty())
  {
    return Syntax{true, false};  // every other syntax is explicit little endian
  }

  // No meta information: tell explicit from implicit by the bytes where a
  // value representation would be.
  uint64_t start = reader.GetPosition();
  uint8_t bytes[6];
  // The first four bytes are the tag. If "CS" follows, the file is explicit; in an implicit file
  // the length stands there, and 0A 00, for instance, is not two capital letters.
  bool explicitVr = reader.Read(bytes, 6) && IsVrText(bytes + 4);
  reader.Seek(start);
  return Syntax{explicitVr, false};
}

// The size is the number of bytes really read, so a fragment shorter than a signature cannot match
// with the help of the zeros that fill the rest of the buffer.
bool StartsFrame(const uint8_t* head, uint32_t size)
{
  static const uint8_t JPEG[] = {0xff, 0xd8, 0xff};
  static const uint8_t J2K[] = {0xff, 0x4f, 0xff, 0x51};
  static const uint8_t JP2[] = {0x00, 0x00, 0x00, 0x0c, 0x6a, 0x50, 0x20, 0x20};
  return (size >= sizeof(JPEG) && memcmp(head, JPEG, sizeof(JPEG)) == 0) ||
         (size >= sizeof(J2K) && memcmp(head, J2K, sizeof(J2K)) == 0) ||
         (size >= sizeof(JP2) && memcmp(head, JP2, sizeof(JP2)) == 0);
}

}  // namespace

void FrameIndex::Build(const StoredFile& file, const FrameGeometry& geometry)
{
  // The index can be rebuilt, so the old one goes first. ReadFrame checks against frameSizes_,
  // which is filled after the last point that can throw, so a failed Build offers no frames.
  fragments_.clear();
  firstFragment_.clear();
  frameSizes_.clear();
  encapsulated_ = false;

  Reader reader(file);
  const std::string transferSyntax = ReadMetaInformation(reader);
  const Syntax syntax = GetDatasetSyntax(reader, transferSyntax);

  ElementHeader header;
  for (;;)
  {
    if (!ReadHeader(header, reader, syntax))
    {
      return;  // no pixel data: no frames
    }
    if (IsTag(header, 0x7fe0, 0x0010))
    {
      break;
    }
    // An item or delimiter outside a sequence means that the walk no longer stands on an element
    // of the dataset.
    if (header.group == 0xfffe)
    {
      ThrowBadFile("Unexpected item in a DICOM dataset");
    }
    SkipValue(reader, header, syntax, 0);
  }

  // A count of zero is treated as one frame.
  const unsigned int frameCount = std::max(1u, geometry.numberOfFrames);

  if (header.length != UNDEFINED_LENGTH)
  {
    // With halfChroma a pixel counts as two samples whatever samplesPerPixel says: 512 by 512 at 8
    // bits gives 524288 bytes, where three samples would give 786432.
    const uint64_t samples = geometry.halfChroma ? 2 : geometry.samplesPerPixel;
    const uint64_t bits =
        static_cast<uint64_t>(geometry.rows) * geometry.columns * samples * geometry.bitsAllocated;
    // A frame of 10 by 10 pixels at 1 bit has 100 bits and is not indexed; 16 by 16 has 256 bits,
    // or 32 bytes, and is. Refusing 0 also protects the division below, and the upper bound lets
    // the size fit the 32 bits of a fragment.
    if (bits == 0 || bits % 8 != 0 || bits / 8 > UINT32_MAX)
    {
      return;  // frames that do not start on a byte cannot be served apart
    }
    const uint64_t frameSize = bits / 8;
    const uint64_t start = reader.GetPosition();
    const uint64_t available = std::min<uint64_t>(header.length, reader.GetRemaining());
    // Only whole frames that are present are listed: with 3 declared, 1000 bytes available and 400
    // per frame, the count is 2.
    const uint64_t count = std::min<uint64_t>(frameCount, available / frameSize);
    for (uint64_t i = 0; i < count; i++)
    {
      // A native frame is a single fragment, so ReadFrame needs no special case for it.
      fragments_.push_back(Fragment{start + i * frameSize, static_cast<uint32_t>(frameSize)});
      firstFragment_.push_back(static_cast<size_t>(i));
      frameSizes_.push_back(frameSize);
    }
    if (count > 0)
    {
      // The closing entry marks the end of the last frame. Without frames the vector stays empty.
      firstFragment_.push_back(fragments_.size());
    }
    return;
  }

  // Encapsulated: the basic offset table, then one item per fragment.
  encapsulated_ = true;
  ElementHeader item;
  // The table's item must be there even when it is empty; its entries take 4 bytes each.
  if (!ReadHeader(item, reader, syntax) || !IsTag(item, 0xfffe, 0xe000) ||
      item.length == UNDEFINED_LENGTH || item.length % 4 != 0)
  {
    ThrowBadFile("Encapsulated pixel data without its offset table");
  }
  std::vector<uint32_t> offsetTable(item.length / 4);
  if (item.length > 0)
  {
    std::string bytes(item.length, '\0');
    if (!reader.Read(&bytes[0], bytes.size()))
    {
      ThrowBadFile("Truncated offset table");
    }
    for (size_t i = 0; i < offsetTable.size(); i++)
    {
      offsetTable[i] =
          Decode32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4 * i, syntax.bigEndian);
    }
  }

  std::map<uint64_t, size_t> fragmentByItemOffset;  // item start, from the first item, to index
  const uint64_t firstItem = reader.GetPosition();
  for (;;)
  {
    const uint64_t itemStart = reader.GetPosition();
    if (!ReadHeader(item, reader, syntax))
    {
      ThrowBadFile("Encapsulated pixel data without its delimiter");
    }
    if (IsTag(item, 0xfffe, 0xe0dd))
    {
      break;
    }
    if (!IsTag(item, 0xfffe, 0xe000) || item.length == UNDEFINED_LENGTH)
    {
      ThrowBadFile("Malformed fragment of encapsulated pixel data");
    }
    // The key is the place of the item's header, as offsets in the table count from the first
    // item's header. After a first fragment of 100 bytes the next key is 108, while the stored
    // fragment points behind the header, at the data.
    fragmentByItemOffset[itemStart - firstItem] = fragments_.size();
    fragments_.push_back(Fragment{reader.GetPosition(), item.length});
    reader.Skip(item.length);
  }

  if (fragments_.empty())
  {
    return;
  }

  // Holds the index of each frame's first fragment. The rules below are tried in turn, and an
  // empty vector means that none has applied yet.
  std::vector<size_t> starts;
  if (frameCount == 1)
  {
    // A single frame owns all the fragments, so the table is not consulted.
    starts.push_back(0);
  }
  else if (offsetTable.size() == frameCount)
  {
    for (uint32_t offset : offsetTable)
    {
      auto found = fragmentByItemOffset.find(offset);
      // The offsets must rise strictly; a repeated one would leave a frame without fragments.
      if (found == fragmentByItemOffset.end() ||
          (!starts.empty() && found->second <= starts.back()))
      {
        starts.clear();
        break;  // a table that does not point at the items: try the other rules
      }
      starts.push_back(found->second);
    }
  }

  // Without a usable table, equal counts are read as one fragment per frame.
  if (starts.empty() && fragments_.size() == frameCount)
  {
    for (size_t i = 0; i < frameCount; i++)
    {
      starts.push_back(i);
    }
  }

  if (starts.empty())
  {
    // No usable table: a frame begins at each fragment that opens a codestream.
    for (size_t i = 0; i < fragments_.size(); i++)
    {
      uint8_t head[8] = {0};
      uint32_t size = std::min<uint32_t>(fragments_[i].size, sizeof(head));
      file.Read(head, fragments_[i].offset, size);
      // The first fragment opens a frame whatever its bytes are, so that no fragment is left ahead
      // of the first frame.
      if (StartsFrame(head, size) || i == 0)
      {
        starts.push_back(i);
      }
    }
    // The signatures are only trusted when they give exactly the declared number of frames.
    if (starts.size() != frameCount)
    {
      fragments_.clear();
      ThrowBadFile("Cannot tell the frames of encapsulated pixel data apart");
    }
  }

  // With starts 0, 2, 3 and five fragments this becomes 0, 2, 3, 5: frame 0 has fragments 0 and 1,
  // frame 1 has fragment 2, frame 2 has fragments 3 and 4.
  firstFragment_ = starts;
  firstFragment_.push_back(fragments_.size());
  for (size_t frame = 0; frame + 1 < firstFragment_.size(); frame++)
  {
    uint64_t size = 0;
    for (size_t i = firstFragment_[frame]; i < firstFragment_[frame + 1]; i++)
    {
      size += fragments_[i].size;
    }
    frameSizes_.push_back(size);
  }
}

// Joins the frame's fragments in order. The target must have room for the frame's full size, since
// no capacity is passed that could be checked.
void FrameIndex::ReadFrame(void* target, const StoredFile& file, size_t frame) const
{
  if (frame >= frameSizes_.size())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }

  char* cursor = static_cast<char*>(target);
  for (size_t i = firstFragment_[frame]; i < firstFragment_[frame + 1]; i++)
  {
    file.Read(cursor, fragments_[i].offset, fragments_[i].size);
    cursor += fragments_[i].size;
  }
}

void FrameIndex::ReadFrame(std::string& target, const StoredFile& file, size_t frame) const
{
  // Checked here too, because the size is looked up before the other overload runs.
  if (frame >= frameSizes_.size())
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }
  target.resize(static_cast<size_t>(frameSizes_[frame]));
  // A frame can be empty when its fragments have no bytes; there is nothing to read then.
  if (!target.empty())
  {
    ReadFrame(&target[0], file, frame);
  }
}

}  // namespace MorvaneStandin
