/*
 * Tests the ZIP writer from the outside, and its stream buffer, seekable buffer, output limit and
 * end record completion directly. Archives go to a string, a file or a recording stream, and are
 * then read back by Python, unzip or our own reader, so the writer is not judged by our code
 * alone. Outputs are declared before the writer that refers to them, because its destructor may
 * still write. Where a test does not call Close(), the end of the writer's scope finishes the
 * archive, and it has to come before the checks.
 */
#include <gtest/gtest.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/storage/ZipReader.h"
#include "framework/storage/ZipWriter.h"
#include "framework/storage/ZipWriterEndRecords.h"
#include "framework/storage/ZipWriterOutputLimit.h"
#include "framework/storage/ZipWriterStreamBuffer.h"
#include "tests/framework/core/LogCapture.h"
#include "tests/framework/storage/StorageTestSupport.h"

#include <ctime>
#include <memory>

using namespace Morvane;
using MorvaneTests::CodeOf;
using MorvaneTests::DescribeArchive;
using MorvaneTests::DescribeArchiveFile;
using MorvaneTests::ExpectZeros;
using MorvaneTests::MakeNoise;
using MorvaneTests::MakeText;
using MorvaneTests::Md5;
using MorvaneTests::RunPython;
using MorvaneTests::RunTool;
using MorvaneTests::ScratchDirectory;
using MorvaneTests::ZeroPages;

namespace
{
// What a test sees of a stream that the writer owns.
struct StreamRecord
{
  // The accepted chunks, joined in order of arrival.
  std::string bytes;
  // Counts accepted calls; a call that throws is not included.
  size_t writes = 0;
  bool closed = false;
  bool failing = false;  // Every Write throws
};

// The writer takes ownership of this stream and destroys it, so everything worth checking goes
// into a record that belongs to the test. The record is held by reference and must outlive the
// writer.
class RecordingStream : public ZipWriter::IOutputStream
{
 public:
  explicit RecordingStream(StreamRecord& record) : record_(record) {}

  void Write(const std::string& chunk) override
  {
    // Looked up on each call, so a test can turn the failure on in the middle of an archive and
    // off again. Throwing before the append means that a refused chunk leaves no trace in the
    // record.
    if (record_.failing)
    {
      throw MorvaneException(ErrorCode_NetworkProtocol);
    }
    record_.bytes += chunk;
    record_.writes++;
  }

  void Close() override { record_.closed = true; }

  uint64_t GetArchiveSize() const override { return record_.bytes.size(); }

 private:
  StreamRecord& record_;
};

// Turns Python's date_time list into a time_t. struct tm counts years from 1900 and months from 0,
// so 2024, 3, 5 is stored as 124, 2, 5.
time_t ToLocalTime(const Json::Value& dateTime)
{
  struct tm t = {};
  t.tm_year = dateTime[0].asInt() - 1900;
  t.tm_mon = dateTime[1].asInt() - 1;
  t.tm_mday = dateTime[2].asInt();
  t.tm_hour = dateTime[3].asInt();
  t.tm_min = dateTime[4].asInt();
  t.tm_sec = dateTime[5].asInt();
  // Lets mktime() find out whether daylight saving time applies; a fixed 0 would be an hour off in
  // summer in many time zones.
  t.tm_isdst = -1;
  return mktime(&t);
}

// The first extra field of the archive's first local header, or 0.
unsigned int FirstLocalExtraField(const std::string& archive)
{
  // The local header has the name's length at offset 26 and the extra field's at 28, with the name
  // starting at 30. For "arr_0" the field's identifier is therefore at 35 and 36. The archive must
  // begin with a complete local header.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(archive.data());
  const size_t nameLength = p[26] | (p[27] << 8);
  const size_t extraLength = p[28] | (p[29] << 8);
  return extraLength < 2 ? 0 : p[30 + nameLength] | (p[31 + nameLength] << 8);
}
// The name and the content of the entry at index in the archives of many
// entries: each differs from the others.
std::string ManyEntriesName(uint64_t index)
{
  // The width of six is a minimum: index 65535 gives "e065535", and the longest 32-bit number
  // still fits the buffer. The Python check in ExpectManyEntriesRead() builds the same names and
  // must follow any change.
  char name[16];
  snprintf(name, sizeof(name), "e%06u", static_cast<unsigned int>(index));
  return name;
}

// Adds the entries from first up to, but not including, end; each holds its own index as decimal
// text. The output must be set beforehand. The last entry stays open until the writer is closed or
// destroyed.
void WriteManyEntries(ZipWriter& writer, uint64_t first, uint64_t end)
{
  for (uint64_t i = first; i < end; i++)
  {
    writer.OpenFile(ManyEntriesName(i).c_str());
    writer.Write(std::to_string(i));
  }
}

// The strict reader and the lister of the unzip package, Python's zipfile
// and our reader all find the count entries of WriteManyEntries().
void ExpectManyEntriesRead(const std::string& path, uint64_t count)
{
  std::string output;
  EXPECT_EQ(0, RunTool("unzip -tq " + path, output)) << output;
  EXPECT_EQ(0, RunTool("zipinfo -t " + path, output)) << output;
  // zipinfo -t prints a line of totals that starts with the number of files; position 0 excludes a
  // match inside a longer number.
  EXPECT_EQ(0u, output.find(std::to_string(count) + " files,")) << output;

  // testzip() checks the CRC of each entry. The script prints the count and the verdict apart,
  // such as "65536 True", so a failure shows which of the two is wrong.
  const std::string python = RunPython(
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[2])\n"
      "names = [i.filename for i in z.infolist()]\n"
      "ok = z.testzip() is None and names == ['e%06d' % i for i in range(len(names))]\n"
      "open(sys.argv[1], 'w').write('%d %s' % (len(names), ok))\n",
      {path});
  EXPECT_EQ(std::to_string(count) + " True", python);

  std::unique_ptr<ZipReader> reader(ZipReader::CreateFromFile(path));
  EXPECT_EQ(count, reader->GetFilesCount());
  std::string name, content;
  uint64_t index = 0;
  while (reader->ReadNextFile(name, content))
  {
    // Name and content both depend on the index, so a lost, repeated or swapped entry shows at
    // once. Stopping at the first mismatch avoids tens of thousands of failures for a single
    // shift.
    if (name != ManyEntriesName(index) || content != std::to_string(index))
    {
      ADD_FAILURE() << "entry " << index << " reads as " << name;
      break;
    }
    index++;
  }
  EXPECT_EQ(count, index);
}

}  // namespace

TEST(ZipWriter, SingleEntryInMemoryOpensInPython)
{
  const std::string content = MakeText(200000, 1);
  for (bool isZip64 : {false, true})
  {
    SCOPED_TRACE(isZip64);
    // Old content must be replaced, not appended to: five bytes left at the front would shift the
    // header that FirstLocalExtraField() reads.
    std::string target = "stale";
    ZipWriter writer;
    writer.SetMemoryOutput(target, isZip64);
    EXPECT_TRUE(writer.IsZip64() == isZip64);
    writer.Open();
    EXPECT_TRUE(writer.IsOpen());

    // The two clock readings enclose the moment at which OpenFile() stamps the entry.
    const time_t before = time(nullptr);
    writer.OpenFile("arr_0");
    const time_t after = time(nullptr);
    writer.Write(content);
    writer.Close();
    EXPECT_FALSE(writer.IsOpen());

    const Json::Value archive = DescribeArchive(target);
    EXPECT_EQ("Created by Morvane", archive["comment"].asString());
    EXPECT_EQ("", archive["bad"].asString());
    ASSERT_EQ(1u, archive["entries"].size());
    const Json::Value& entry = archive["entries"][0];
    EXPECT_EQ("arr_0", entry["name"].asString());
    EXPECT_EQ(content.size(), entry["size"].asUInt64());
    EXPECT_EQ(Md5(content), entry["md5"].asString());
    // Method 8 is deflate.
    EXPECT_EQ(8, entry["method"].asInt());
    EXPECT_LT(entry["compressed"].asUInt64(), content.size() / 2);

    // The stamp is local time, at the two seconds' resolution of the format.
    const time_t stamp = ToLocalTime(entry["time"]);
    // An odd second cannot be stored: 10:00:07 comes back as 10:00:06, so the stamp may lie
    // slightly before the first reading.
    EXPECT_GE(stamp, before - 2);
    EXPECT_LE(stamp, after);

    // Identifier 1 is the ZIP64 extra field. With ZIP64 on it is present even for 200,000 bytes,
    // which would fit without it.
    EXPECT_EQ(isZip64 ? 0x0001u : 0u, FirstLocalExtraField(target));

    EXPECT_EQ(target.size(), writer.GetArchiveSize());
    // A second Close() does nothing, and the size stays available.
    writer.Close();
    EXPECT_EQ(target.size(), writer.GetArchiveSize());
  }
}

TEST(ZipWriter, DestructionFinishesTheArchive)
{
  std::string target;
  {
    ZipWriter writer;
    writer.SetMemoryOutput(target, false);
    writer.OpenFile("a.txt");
    writer.Write("hello");
  }
  const Json::Value archive = DescribeArchive(target);
  EXPECT_EQ("Created by Morvane", archive["comment"].asString());
  ASSERT_EQ(1u, archive["entries"].size());
  EXPECT_EQ(Md5("hello"), archive["entries"][0]["md5"].asString());
}

TEST(ZipWriter, EntriesReachTheStreamOneByOne)
{
  // Covers data that does not shrink, text of more than 1 MiB, an entry without content and one of
  // a single byte.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"noise.bin", MakeNoise(300000, 2)},
      {"folder/text.txt", MakeText(1500000, 3)},
      {"empty", ""},
      {"folder/sub/last", "z"}};

  StreamRecord record;
  ZipWriter writer;
  writer.AcquireOutputStream(new RecordingStream(record), false);
  EXPECT_TRUE(writer.GetOutputPath().empty());

  for (size_t i = 0; i < entries.size(); i++)
  {
    writer.OpenFile(entries[i].first.c_str());
    // Noise does not deflate, so once finished the first entry takes more than its own 300,000
    // bytes in the stream, headers included.
    if (i == 1)
    {
      // Opening the second entry completed the first, which left the buffer.
      EXPECT_GT(record.bytes.size(), entries[0].second.size());
      EXPECT_EQ(record.bytes.size(), writer.GetArchiveSize());
    }
    writer.Write(entries[i].second);
  }
  EXPECT_FALSE(record.closed);
  writer.Close();
  EXPECT_TRUE(record.closed);
  EXPECT_EQ(record.bytes.size(), writer.GetArchiveSize());

  const Json::Value archive = DescribeArchive(record.bytes);
  EXPECT_EQ("", archive["bad"].asString());
  ASSERT_EQ(entries.size(), archive["entries"].size());
  for (size_t i = 0; i < entries.size(); i++)
  {
    // Without the cast, a size_t index is ambiguous between the overloads of Json::Value's
    // operator[].
    EXPECT_EQ(entries[i].first, archive["entries"][Json::ArrayIndex(i)]["name"].asString());
    EXPECT_EQ(Md5(entries[i].second), archive["entries"][Json::ArrayIndex(i)]["md5"].asString());
  }
}

TEST(ZipWriter, LevelAppliesFromTheNextEntry)
{
  const std::string content = MakeText(100000, 4);
  std::string target;
  ZipWriter writer;
  writer.SetMemoryOutput(target, false);
  // Level 0 stores the data without compressing it, which makes the level visible in the
  // compressed size.
  writer.SetCompressionLevel(0);
  writer.OpenFile("stored");
  writer.Write(content);
  // Changing the level in the middle of an entry neither closes the archive nor touches the open
  // entry.
  writer.SetCompressionLevel(9);
  EXPECT_TRUE(writer.IsOpen());
  EXPECT_EQ(9, writer.GetCompressionLevel());
  writer.Write(content);  // Still the first entry
  writer.OpenFile("deflated");
  writer.Write(content);
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { writer.SetCompressionLevel(10); }));
  writer.Close();

  const Json::Value archive = DescribeArchive(target);
  ASSERT_EQ(2u, archive["entries"].size());
  EXPECT_EQ(Md5(content + content), archive["entries"][0]["md5"].asString());
  // The first entry received 200,000 bytes, half of them after the change to level 9. Had the new
  // level applied at once, the total would fall below this bound.
  EXPECT_GE(archive["entries"][0]["compressed"].asUInt64(), 2 * content.size());
  EXPECT_LT(archive["entries"][1]["compressed"].asUInt64(), content.size() / 3);
}

TEST(ZipWriter, RefusesCallsOutOfSequence)
{
  struct Case
  {
    const char* what;
    std::function<void(ZipWriter&, std::string&)> call;
    ErrorCode expected;
  };
  // An empty string is accepted without an open entry, whereas the overload with a pointer and a
  // size refuses even zero bytes. ErrorCode_Success stands for a call that did not throw.
  const Case cases[] = {
      {"empty write without entry", [](ZipWriter& w, std::string&) { w.Write(std::string()); },
       ErrorCode_Success},
      {"zero bytes without entry", [](ZipWriter& w, std::string&) { w.Write("x", 0); },
       ErrorCode_BadSequenceOfCalls},
      {"open without output", [](ZipWriter& w, std::string&) { w.Open(); },
       ErrorCode_BadSequenceOfCalls},
      {"zip64 after memory output",
       [](ZipWriter& w, std::string& t)
       {
         w.SetMemoryOutput(t, false);
         // SetMemoryOutput() took the ZIP64 choice as its argument, so it can no longer be changed
         // here.
         w.SetZip64(true);
       },
       ErrorCode_BadSequenceOfCalls},
      {"append to a stream",
       [](ZipWriter& w, std::string& t)
       {
         w.SetAppendToExisting(true);
         w.SetMemoryOutput(t, false);
         w.Open();
       },
       ErrorCode_BadSequenceOfCalls},
      {"null stream", [](ZipWriter& w, std::string&) { w.AcquireOutputStream(nullptr, false); },
       ErrorCode_NullPointer},
      {"cancel without stream", [](ZipWriter& w, std::string&) { w.CancelStream(); },
       ErrorCode_BadSequenceOfCalls},
      {"cancel before open",
       [](ZipWriter& w, std::string& t)
       {
         w.SetMemoryOutput(t, false);
         w.CancelStream();
       },
       ErrorCode_BadSequenceOfCalls},
      {"memory output serves one archive",
       [](ZipWriter& w, std::string& t)
       {
         w.SetMemoryOutput(t, false);
         w.OpenFile("a");
         w.Close();
         // Close() ended the use of the string; a further archive needs its output set again.
         w.Open();
       },
       ErrorCode_BadSequenceOfCalls},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Declared before the writer, whose destructor may still finish an archive into it.
    std::string target;
    ZipWriter writer;
    // CodeOf() wraps the whole sequence, so the table fixes the error code but not which of the
    // calls raises it.
    EXPECT_EQ(c.expected, CodeOf([&] { c.call(writer, target); }));
  }
}

TEST(ZipWriter, FileArchivesAreCreatedAndAppendedTo)
{
  ScratchDirectory scratch;
  const std::string path = scratch.Join("archive.zip");
  const std::string first = MakeText(50000, 5);
  const std::string second = MakeNoise(1000, 6);

  {
    // Appending to a missing file creates it.
    ZipWriter writer;
    writer.SetAppendToExisting(true);
    writer.SetOutputPath(path.c_str());
    EXPECT_EQ(path, writer.GetOutputPath());
    writer.OpenFile("first");
    writer.Write(first);
    writer.Close();
    EXPECT_EQ(SystemToolbox::GetFileSize(path), writer.GetArchiveSize());
  }
  {
    ZipWriter writer;
    writer.SetOutputPath(path.c_str());
    // The path and the append flag are set in the opposite order from the first block; both orders
    // must work.
    writer.SetAppendToExisting(true);
    // Adds a ZIP64 entry to an archive that was begun without ZIP64.
    writer.SetZip64(true);
    writer.OpenFile("second");
    writer.Write(second);
  }

  // Appending must leave the first entry's data readable and list both entries in their order.
  const Json::Value archive = DescribeArchiveFile(path);
  EXPECT_EQ("", archive["bad"].asString());
  ASSERT_EQ(2u, archive["entries"].size());
  EXPECT_EQ("first", archive["entries"][0]["name"].asString());
  EXPECT_EQ(Md5(first), archive["entries"][0]["md5"].asString());
  EXPECT_EQ("second", archive["entries"][1]["name"].asString());
  EXPECT_EQ(Md5(second), archive["entries"][1]["md5"].asString());

  {
    // Without appending, the archive is replaced.
    ZipWriter writer;
    writer.SetOutputPath(path.c_str());
    writer.OpenFile("alone");
  }
  EXPECT_EQ(1u, DescribeArchiveFile(path)["entries"].size());

  ZipWriter writer;
  // The parent folder does not exist. Setting the path raises nothing; the error comes from
  // Open().
  writer.SetOutputPath(scratch.Join("missing/archive.zip").c_str());
  EXPECT_EQ(ErrorCode_CannotWriteFile, CodeOf([&] { writer.Open(); }));

  // A path whose status cannot be read is opened as a new archive, and its
  // failure is the writer's own error.
  const std::string loop = scratch.Join("loop.zip");
  // A link to itself cannot be resolved, so asking for the file's status fails with an error other
  // than "not found".
  boost::filesystem::create_symlink(loop, loop);
  ZipWriter looping;
  looping.SetAppendToExisting(true);
  looping.SetOutputPath(loop.c_str());
  EXPECT_EQ(ErrorCode_CannotWriteFile, CodeOf([&] { looping.Open(); }));
}

TEST(ZipWriter, FailedFinishIsAnErrorNotATruncatedSuccess)
{
  StreamRecord record;
  ZipWriter writer;
  writer.AcquireOutputStream(new RecordingStream(record), false);
  writer.OpenFile("a");
  writer.Write(MakeText(1000, 7));
  // From here on the stream refuses all data, so the end of the entry and the central directory
  // cannot get out.
  record.failing = true;

  // The stream throws ErrorCode_NetworkProtocol, but the caller sees the writer's own code.
  EXPECT_EQ(ErrorCode_CannotWriteFile, CodeOf([&] { writer.Close(); }));
  // A failed finish still closes the stream and the writer, so the next Close() has nothing left
  // to do and must not throw again.
  EXPECT_TRUE(record.closed);
  EXPECT_FALSE(writer.IsOpen());
  writer.Close();
}

TEST(ZipWriter, DestructorLogsWhatItCannotThrow)
{
  StreamRecord record;
  // Set up before the writer's scope, so that it is still capturing when the destructor logs.
  LogCapture log;
  {
    ZipWriter writer;
    writer.AcquireOutputStream(new RecordingStream(record), true);
    writer.OpenFile("a");
    // Set as the last step of the scope, so the failure strikes while the destructor finishes the
    // archive.
    record.failing = true;
  }
  EXPECT_TRUE(record.closed);
  const std::vector<std::string> errors = log.GetErrorLines();
  // Stops the test here if nothing was logged, because back() on an empty vector is undefined.
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ("Caught exception in destructor: Cannot write to file", errors.back());
}

TEST(ZipWriter, CancelledStreamReceivesNothingMore)
{
  StreamRecord record;
  ZipWriter writer;
  writer.AcquireOutputStream(new RecordingStream(record), false);
  writer.OpenFile("a");
  writer.Write(MakeNoise(100000, 8));
  writer.OpenFile("b");
  // Noise keeps its size, so the finished entry "a" accounts for more than 100,000 bytes. This
  // count is the baseline for everything after the cancellation.
  const size_t received = record.bytes.size();
  EXPECT_GT(received, 100000u);

  writer.CancelStream();
  writer.Write("x");  // Held in the library's own buffer until the entry ends
  // This much noise overflows the library's buffer, which forces a write to the cancelled stream.
  EXPECT_EQ(ErrorCode_CannotWriteFile, CodeOf([&] { writer.Write(MakeNoise(100000, 9)); }));
  EXPECT_EQ(ErrorCode_CannotWriteFile, CodeOf([&] { writer.OpenFile("c"); }));
  writer.Close();  // Abandoned on purpose: no error
  // Not even the central directory reaches the stream, although it is closed like any other.
  EXPECT_EQ(received, record.bytes.size());
  EXPECT_TRUE(record.closed);
}

TEST(ZipWriterStreamBuffer, SeeksOnlyFromTheStartWithinWhatIsHeld)
{
  StreamRecord record;
  RecordingStream stream(record);
  ZipWriter::StreamBuffer buffer(stream);
  // The callbacks take an untyped pointer to the buffer, and OpenWrapper() returns that same
  // pointer as the file handle. This is why both arguments are the same below.
  void* opaque = &buffer;

  EXPECT_EQ(opaque, ZipWriter::StreamBuffer::OpenWrapper(opaque, nullptr, 0));
  EXPECT_EQ(6u, ZipWriter::StreamBuffer::WriteWrapper(opaque, opaque, "abcdef", 6));
  // Zero is the correct count for an empty write, not the sign of an error.
  EXPECT_EQ(0u, ZipWriter::StreamBuffer::WriteWrapper(opaque, opaque, "x", 0));

  // Patch "cd", as the library does with an entry's header, then return to the end.
  EXPECT_EQ(0, ZipWriter::StreamBuffer::SeekWrapper(opaque, opaque, 2, ZLIB_FILEFUNC_SEEK_SET));
  EXPECT_EQ(2u, ZipWriter::StreamBuffer::TellWrapper(opaque, opaque));
  EXPECT_EQ(2u, ZipWriter::StreamBuffer::WriteWrapper(opaque, opaque, "CD", 2));
  // Nothing has gone out yet: bytes can be patched only as long as the buffer holds them back.
  EXPECT_EQ(0u, record.writes);
  // Seeking to the end of the held bytes hands them over. From then on, offsets below 6 are out of
  // reach.
  EXPECT_EQ(0, ZipWriter::StreamBuffer::SeekWrapper(opaque, opaque, 6, ZLIB_FILEFUNC_SEEK_SET));
  EXPECT_EQ("abCDef", record.bytes);
  EXPECT_EQ(6u, ZipWriter::StreamBuffer::TellWrapper(opaque, opaque));

  EXPECT_EQ(3u, ZipWriter::StreamBuffer::WriteWrapper(opaque, opaque, "ghi", 3));
  struct Case
  {
    ZPOS64_T offset;
    int origin;
    long expected;
  };
  // "ghi" occupies offsets 6 to 8, so 5 is too low and 10 lies past the end at 9. SeekWrapper()
  // reports a refusal as 1 and success as 0. The accepted offset comes last, because the position
  // checked after the loop depends on it.
  const Case cases[] = {
      {0, ZLIB_FILEFUNC_SEEK_CUR, 1},  {0, ZLIB_FILEFUNC_SEEK_END, 1},
      {5, ZLIB_FILEFUNC_SEEK_SET, 1},   // Already handed over
      {10, ZLIB_FILEFUNC_SEEK_SET, 1},  // Past the end
      {7, ZLIB_FILEFUNC_SEEK_SET, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(c.expected, ZipWriter::StreamBuffer::SeekWrapper(opaque, opaque, c.offset, c.origin));
  }
  EXPECT_EQ(7u, ZipWriter::StreamBuffer::TellWrapper(opaque, opaque));

  EXPECT_EQ(0, ZipWriter::StreamBuffer::TestErrorWrapper(opaque, opaque));
  // Closing hands over all that is held, not just the bytes before the current position, which is
  // 7 here.
  EXPECT_EQ(0, ZipWriter::StreamBuffer::CloseWrapper(opaque, opaque));
  EXPECT_EQ("abCDefghi", record.bytes);

  // After a cancellation writes report zero bytes, yet closing still succeeds and passes nothing
  // on.
  buffer.Cancel();
  EXPECT_EQ(1, ZipWriter::StreamBuffer::TestErrorWrapper(opaque, opaque));
  EXPECT_EQ(0u, ZipWriter::StreamBuffer::WriteWrapper(opaque, opaque, "j", 1));
  EXPECT_EQ(0, ZipWriter::StreamBuffer::CloseWrapper(opaque, opaque));
  EXPECT_EQ("abCDefghi", record.bytes);
}

TEST(ZipWriterStreamBuffer, LostChunkStopsTheStream)
{
  StreamRecord record;
  RecordingStream stream(record);
  ZipWriter::StreamBuffer buffer(stream);
  void* opaque = &buffer;

  ZipWriter::StreamBuffer::WriteWrapper(opaque, opaque, "abc", 3);
  record.failing = true;
  // The seek to the end triggers the hand-over, which fails. The stream's exception must end here
  // as a return value, because the callers of these functions are C code.
  EXPECT_EQ(1, ZipWriter::StreamBuffer::SeekWrapper(opaque, opaque, 3, ZLIB_FILEFUNC_SEEK_SET));
  // The stream works again, but the buffer has to keep refusing: going on after a lost chunk would
  // leave a gap in the archive.
  record.failing = false;
  EXPECT_EQ(1, ZipWriter::StreamBuffer::TestErrorWrapper(opaque, opaque));
  EXPECT_EQ(0u, ZipWriter::StreamBuffer::WriteWrapper(opaque, opaque, "d", 1));
  EXPECT_EQ("", record.bytes);
}

TEST(ZipWriterBufferWithSeek, OverwritesInsideAndAppendsAtTheEnd)
{
  ZipWriter::BufferWithSeek buffer;
  buffer.Write("hello");
  // An empty write changes neither size nor position.
  buffer.Write(std::string());
  buffer.Write(" world");
  EXPECT_EQ(11u, buffer.GetSize());
  EXPECT_EQ(11u, buffer.GetPosition());

  buffer.Seek(0);
  buffer.Write("J", 1);
  EXPECT_EQ(1u, buffer.GetPosition());
  EXPECT_EQ(11u, buffer.GetSize());
  buffer.Seek(6);
  // Six bytes from position 6 would end at 12, past the size of 11. A write that starts inside may
  // not cross the end; it is refused whole, and the position stays at 6 for the next one.
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { buffer.Write("WORLD!", 6); }));
  buffer.Write("W", 1);
  // Position 11, the end itself, is the last one allowed, and a write from there appends.
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&] { buffer.Seek(12); }));
  buffer.Seek(11);
  buffer.Write("!", 1);
  EXPECT_EQ(12u, buffer.GetSize());

  std::string target = "stale";
  // Replaces the target and leaves the buffer empty at position 0, ready for new content.
  buffer.Flush(target);
  EXPECT_EQ("Jello World!", target);
  EXPECT_EQ(0u, buffer.GetSize());
  EXPECT_EQ(0u, buffer.GetPosition());

  buffer.Write("abc");
  buffer.Flush(target);
  EXPECT_EQ("abc", target);
}

TEST(ZipWriter, ManyEntriesGetTheZip64EndRecords)
{
  // One more than a 16-bit count can hold, so the number of entries has to be read from the ZIP64
  // end records.
  static const uint64_t COUNT = 65536;
  ScratchDirectory scratch;

  {
    SCOPED_TRACE("in memory");
    std::string archive;
    ZipWriter writer;
    writer.SetMemoryOutput(archive, true);
    WriteManyEntries(writer, 0, COUNT);
    writer.Close();
    SystemToolbox::WriteFile(archive, scratch.Join("memory.zip"));
    ExpectManyEntriesRead(scratch.Join("memory.zip"), COUNT);
  }

  {
    SCOPED_TRACE("into a file");
    ZipWriter writer;
    writer.SetZip64(true);
    writer.SetOutputPath(scratch.Join("file.zip").c_str());
    WriteManyEntries(writer, 0, COUNT);
    writer.Close();
    ExpectManyEntriesRead(scratch.Join("file.zip"), COUNT);
  }

  {
    SCOPED_TRACE("without ZIP64, then appended to with ZIP64");
    const std::string path = scratch.Join("appended.zip");
    {
      ZipWriter writer;
      writer.SetOutputPath(path.c_str());
      // Indices 0 to 65,534 make 65,535 entries, the most that fit without ZIP64. The next one
      // must be refused.
      WriteManyEntries(writer, 0, COUNT - 1);
      const MorvaneException refused =
          MorvaneTests::CatchMorvane([&] { writer.OpenFile(ManyEntriesName(COUNT - 1).c_str()); });
      EXPECT_EQ(ErrorCode_CannotWriteFile, refused.GetErrorCode());
      EXPECT_STREQ("A ZIP archive without ZIP64 cannot hold more than 65,535 entries",
                   refused.GetDetails());
      // The refused entry does no harm to the archive: it still closes normally with the entries
      // it already had.
      writer.Close();
    }
    ExpectManyEntriesRead(path, COUNT - 1);

    ZipWriter writer;
    writer.SetOutputPath(path.c_str());
    writer.SetAppendToExisting(true);
    writer.SetZip64(true);
    // Continues the numbering with 65,535 and 65,536, as ExpectManyEntriesRead() expects names to
    // match positions. That makes 65,537 entries.
    WriteManyEntries(writer, COUNT - 1, COUNT + 1);
    writer.Close();
    ExpectManyEntriesRead(path, COUNT + 1);
  }
}

TEST(ZipWriter, Zip64MemberOfFourGigabytesIsReadBack)
{
  // Zeros deflate a thousandfold: the archive stays small, and the source
  // takes no memory.
  const uint64_t size = (uint64_t(1) << 32) + 1000;
  const ZeroPages zeros(size);

  std::string archive;
  {
    ZipWriter writer;
    writer.SetMemoryOutput(archive, true);
    writer.SetCompressionLevel(1);
    writer.OpenFile("before");
    writer.Write("first");
    writer.OpenFile("big");
    // One call whose length exceeds 32 bits: cut to 32 bits, it would write 1,000 bytes.
    writer.Write(zeros.GetData(), zeros.GetSize());
    writer.OpenFile("after");
    writer.Write("last");
  }
  EXPECT_LT(archive.size(), size / 100);

  ScratchDirectory scratch;
  SystemToolbox::WriteFile(archive, scratch.Join("big.zip"));
  std::string output;
  EXPECT_EQ(0, RunTool("unzip -tq " + scratch.Join("big.zip"), output)) << output;

  std::unique_ptr<ZipReader> reader(ZipReader::CreateFromMemory(archive));
  EXPECT_EQ(3u, reader->GetFilesCount());
  std::string name, content;
  ASSERT_TRUE(reader->ReadNextFile(name, content));
  EXPECT_EQ("first", content);
  ExpectZeros(*reader, "big", size);
  // The entry that follows shows that the reader finds its place again after the big one.
  ASSERT_TRUE(reader->ReadNextFile(name, content));
  EXPECT_EQ("after", name);
  EXPECT_EQ("last", content);
}

TEST(ZipWriter, RefusesEntriesThatNeedZip64WhenItIsOff)
{
  // 4,294,967,295 is one byte less than 4 GiB, yet already too much: in a 32-bit size field this
  // value marks a size kept in the ZIP64 field.
  const uint64_t limit = 0xffffffffu;
  const ZeroPages zeros(limit);
  const std::string start = MakeText(1 << 20, 10);

  struct Case
  {
    const char* what;
    std::string before;  // Written into the entry first
    size_t size;         // Then as many zeros
  };
  // Both cases arrive at exactly the limit. The second has 1,048,576 bytes in the entry and adds
  // 4,293,918,719, so the check must count what was written earlier.
  const Case cases[] = {
      {"4 GiB in one write", "", limit},
      {"reaching 4 GiB", start, limit - start.size()},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string archive;
    ZipWriter writer;
    writer.SetMemoryOutput(archive, false);
    writer.OpenFile("big");
    writer.Write(c.before);
    const MorvaneException refused =
        MorvaneTests::CatchMorvane([&] { writer.Write(zeros.GetData(), c.size); });
    EXPECT_EQ(ErrorCode_CannotWriteFile, refused.GetErrorCode());
    EXPECT_STREQ("A ZIP entry without ZIP64 cannot hold 4 GiB or more", refused.GetDetails());
    // The refusal leaves the writer usable, so closing succeeds.
    writer.Close();

    // Nothing of the refused bytes went in: the archive holds what came before.
    const Json::Value description = DescribeArchive(archive);
    EXPECT_EQ("", description["bad"].asString());
    ASSERT_EQ(1u, description["entries"].size());
    EXPECT_EQ(Md5(c.before), description["entries"][0]["md5"].asString());
  }
}

TEST(ZipWriterOutputLimit, RefusesWritesPastTheLimit)
{
  StreamRecord record;
  RecordingStream stream(record);
  ZipWriter::StreamBuffer buffer(stream);
  zlib_filefunc64_def inner;
  // Builds a chain: the functions under test go through the limit to the inner table, from there
  // to the buffer and at last to the recording stream.
  buffer.FillFileFunctions(inner);

  ZipWriter::OutputLimit limit(inner, 10);
  zlib_filefunc64_def functions;
  limit.FillFileFunctions(functions);
  EXPECT_EQ(nullptr, functions.zread_file);

  void* const opaque = functions.opaque;
  void* const file = functions.zopen64_file(opaque, nullptr, 0);
  EXPECT_EQ(6u, functions.zwrite_file(opaque, file, "abcdef", 6));
  EXPECT_EQ(0, functions.zerror_file(opaque, file));

  // Up to the limit exactly, not a byte further.
  EXPECT_EQ(0u, functions.zwrite_file(opaque, file, "ghijk", 5));
  // 6 + 5 is 11, above the limit of 10, so the write was refused whole and the position is still
  // 6.
  EXPECT_TRUE(limit.IsPassed());
  EXPECT_EQ(1, functions.zerror_file(opaque, file));
  EXPECT_EQ(6u, functions.ztell64_file(opaque, file));
  // Ends at exactly 10. A write that fits is accepted even after an earlier refusal.
  EXPECT_EQ(4u, functions.zwrite_file(opaque, file, "ghij", 4));

  // Overwriting inside stays allowed.
  EXPECT_EQ(0, functions.zseek64_file(opaque, file, 1, ZLIB_FILEFUNC_SEEK_SET));
  EXPECT_EQ(2u, functions.zwrite_file(opaque, file, "BC", 2));
  // Back at the end, the buffer hands its ten bytes over; up to then all of them were held, which
  // is what made the overwrite possible.
  EXPECT_EQ(0, functions.zseek64_file(opaque, file, 10, ZLIB_FILEFUNC_SEEK_SET));
  EXPECT_EQ(0, functions.zclose_file(opaque, file));
  EXPECT_EQ("aBCdefghij", record.bytes);
}

namespace
{
// Gives the lowest size bytes of value, lowest first: 5100 in eight bytes is ec 13 and six zeros.
// size must not exceed 8, as a shift by 64 bits or more is undefined.
std::string LittleEndian(uint64_t value, size_t size)
{
  std::string bytes;
  for (size_t i = 0; i < size; i++)
  {
    bytes.push_back(static_cast<char>(value >> (8 * i)));
  }
  return bytes;
}

// An end record as the library writes it for many entries: the count
// 0xFFFF, the central directory's size and offset, then the comment.
std::string EndRecord(uint32_t directorySize, uint32_t directoryOffset, const std::string& comment)
{
  // 22 fixed bytes before the comment. The count appears twice, once for this disk and once in
  // total.
  return std::string("PK\x05\x06", 4) + LittleEndian(0, 4) + LittleEndian(0xffff, 2) +
         LittleEndian(0xffff, 2) + LittleEndian(directorySize, 4) +
         LittleEndian(directoryOffset, 4) + LittleEndian(comment.size(), 2) + comment;
}
}  // namespace

TEST(ZipWriterEndRecords, InsertsTheZip64RecordsWhereTheyAreMissing)
{
  // Filler will do for the directory, because the number of entries is passed to Complete() as an
  // argument.
  const std::string directory(100, 'd');
  const std::string end = EndRecord(100, 5000, "note");

  std::string tail = directory + end;
  // The directory starts at 5000 in the archive, "note" has 4 characters, and 70,000 is the true
  // count, which the 0xFFFF in the record cannot express.
  EXPECT_TRUE(ZipWriter::EndRecords::Complete(tail, 5000, 4, 70000));

  // The ZIP64 end record right after the directory, its locator, then the
  // end record unchanged.
  const std::string zip64 = std::string("PK\x06\x06", 4) + LittleEndian(44, 8) +
                            LittleEndian(45, 2) + LittleEndian(45, 2) + LittleEndian(0, 8) +
                            LittleEndian(70000, 8) + LittleEndian(70000, 8) + LittleEndian(100, 8) +
                            LittleEndian(5000, 8);
  // The locator points to the ZIP64 end record, right behind the directory: 5000 + 100 = 5100. The
  // 44 in that record counts the bytes that follow its own size field.
  const std::string locator = std::string("PK\x06\x07", 4) + LittleEndian(0, 4) +
                              LittleEndian(5100, 8) + LittleEndian(1, 4);
  EXPECT_TRUE(directory + zip64 + locator + end == tail);

  // Once present, or when the count fits, nothing changes.
  const std::string completed = tail;
  // A tail that already has the records must be recognised, or a second call would insert them
  // twice.
  EXPECT_FALSE(ZipWriter::EndRecords::Complete(tail, 5000, 4, 70000));
  EXPECT_TRUE(completed == tail);
  tail = directory + end;
  EXPECT_FALSE(ZipWriter::EndRecords::Complete(tail, 5000, 4, 65534));
  EXPECT_TRUE(directory + end == tail);

  // Bytes that do not end with an end record.
  tail = directory + end + "x";
  EXPECT_EQ(ErrorCode_CannotWriteFile,
            CodeOf([&] { ZipWriter::EndRecords::Complete(tail, 5000, 4, 70000); }));
  // Without its first byte the tail has 25 bytes, one fewer than an end record with a comment of 4
  // needs.
  tail = end.substr(1);
  EXPECT_EQ(ErrorCode_CannotWriteFile,
            CodeOf([&] { ZipWriter::EndRecords::Complete(tail, 5000, 4, 70000); }));
}
