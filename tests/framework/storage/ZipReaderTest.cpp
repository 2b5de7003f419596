/*
 * Checks the ZIP reader against archives that Python's zipfile builds, and against one from our
 * own writer. Two Python helpers regenerate the same payloads from fixed seeds: one packs them
 * into an archive, the other returns them bare as the expected content. Damaged inputs come from
 * patching bytes at known offsets of a good archive. The reader acts as a cursor: a successful
 * read moves it on, a failed one leaves it in place, and SeekFirst() rewinds it. The tests need
 * python3, and unzip for the far offsets.
 */
#include <gtest/gtest.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/storage/ZipReader.h"
#include "framework/storage/ZipWriter.h"
#include "tests/framework/storage/StorageTestSupport.h"

#include <cstring>
#include <memory>

using namespace Morvane;
using MorvaneTests::CodeOf;
using MorvaneTests::ExpectZeros;
using MorvaneTests::MakeNoise;
using MorvaneTests::MakeText;
using MorvaneTests::RunPython;
using MorvaneTests::RunTool;
using MorvaneTests::ScratchDirectory;

namespace
{
// An archive that Python's zipfile writes with the given statements, which
// use z (the open archive) and the payloads t (text) and n (noise).
std::string PythonArchive(const std::string& statements)
{
  // The statements become the body of the with block, so their lines must be indented by two
  // spaces, and an archive without entries still needs a "pass". Leaving the block closes the
  // archive, which writes its central directory before RunPython() reads the file.
  return RunPython(
      "import sys, zipfile, random\n"
      "t = b''.join(random.Random(1).choice([b'tile ', b'level ', b'frame\\n']) "
      "for _ in range(40000))\n"
      "n = random.Random(2).randbytes(5000)\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n" +
          statements,
      {});
}

// Evaluates an expression over the same t and n. The setup lines and seeds must stay identical to
// those in PythonArchive(), or the expected content no longer matches the archived one. t is
// 40,000 words of 5 or 6 bytes, so it is between 200,000 and 240,000 bytes long.
std::string PythonPayload(const std::string& expression)
{
  return RunPython(
      "import sys, random\n"
      "t = b''.join(random.Random(1).choice([b'tile ', b'level ', b'frame\\n']) "
      "for _ in range(40000))\n"
      "n = random.Random(2).randbytes(5000)\n"
      "open(sys.argv[1], 'wb').write(" +
          expression + ")\n",
      {});
}

// Name and content pairs in archive order; comparing two such lists therefore checks the order of
// the entries as well.
typedef std::vector<std::pair<std::string, std::string>> Entries;

// Reads from the reader's current entry, not from the first one, and leaves the reader at the end:
// a second call returns nothing unless SeekFirst() comes between.
Entries ReadAll(ZipReader& reader)
{
  Entries entries;
  std::string name, content;
  while (reader.ReadNextFile(name, content))
  {
    entries.emplace_back(name, content);
  }
  return entries;
}

// Overwrites four bytes in place, lowest first: 0xfffffff0 becomes f0 ff ff ff. The caller
// guarantees that offset + 4 lies within the string.
void WriteLittleEndian32(std::string& s, size_t offset, uint32_t value)
{
  for (int i = 0; i < 4; i++)
  {
    s[offset + i] = static_cast<char>(value >> (8 * i));
  }
}

// Sets the uncompressed size of the first entry in its local and central
// headers.
std::string WithDeclaredSize(std::string archive, uint32_t size)
{
  WriteLittleEndian32(archive, 22, size);
  // The size sits at offset 22 of a local header, but at 24 of a central one, which has two more
  // bytes of version ahead of it. The first match of the signature is taken, so the same four
  // bytes must not occur in the entry's data.
  const size_t central = archive.find(std::string("PK\x01\x02", 4));
  WriteLittleEndian32(archive, central + 24, size);
  return archive;
}
}  // namespace

TEST(ZipReader, RecognisesTheSignatures)
{
  const std::pair<std::string, bool> cases[] = {
      {std::string("PK\x03\x04", 4), true},
      {std::string("PK\x05\x06", 4), true},
      {std::string("PK\x07\x08rest", 8), true},
      {std::string("PK\x03", 3), false},
      {std::string("PK\x01\x02", 4), false},
      {std::string("pk\x03\x04", 4), false},
      {std::string(), false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.second, ZipReader::IsZipMemoryBuffer(c.first)) << c.first.size();
    EXPECT_EQ(c.second, ZipReader::IsZipMemoryBuffer(c.first.data(), c.first.size()));
  }

  ScratchDirectory scratch;
  SystemToolbox::WriteFile(std::string("PK\x05\x06", 4), scratch.Join("zip"));
  SystemToolbox::WriteFile("PK", scratch.Join("short"));
  EXPECT_TRUE(ZipReader::IsZipFile(scratch.Join("zip")));
  EXPECT_FALSE(ZipReader::IsZipFile(scratch.Join("short")));
  // A file that cannot be read is an error, unlike a readable file that is too short, which is
  // merely no archive.
  EXPECT_NE(ErrorCode_Success, CodeOf([&] { ZipReader::IsZipFile(scratch.Join("missing")); }));
}

TEST(ZipReader, ReadsWhatPythonWrites)
{
  const std::string archive = PythonArchive(
      "  z.writestr(zipfile.ZipInfo('dir/'), b'')\n"
      "  z.writestr('dir/deflated.txt', t, compress_type=zipfile.ZIP_DEFLATED)\n"
      "  z.writestr('stored.bin', n, compress_type=zipfile.ZIP_STORED)\n"
      "  z.writestr('empty', b'')\n"
      "  z.writestr('../outside', b'x')\n"
      "  z.writestr('/absolute', b'y')\n");
  const std::string text = PythonPayload("t");
  const std::string noise = PythonPayload("n");

  std::unique_ptr<ZipReader> reader(ZipReader::CreateFromMemory(archive));
  // The directory entry "dir/" counts like a file.
  EXPECT_EQ(6u, reader->GetFilesCount());

  // Names come back as stored, unsafe ones included.
  const Entries expected = {{"dir/", ""},  {"dir/deflated.txt", text}, {"stored.bin", noise},
                            {"empty", ""}, {"../outside", "x"},        {"/absolute", "y"}};
  EXPECT_TRUE(expected == ReadAll(*reader));

  // Reaching the end must leave both outputs as they were, so they are preset to a value that no
  // entry has.
  std::string name = "kept", content = "kept";
  EXPECT_FALSE(reader->ReadNextFile(name, content));
  EXPECT_EQ("kept", name);
  EXPECT_EQ("kept", content);

  // Rewinding has to work from the end position too, where the last read returned false.
  reader->SeekFirst();
  ASSERT_TRUE(reader->ReadNextFile(name, content));
  EXPECT_EQ("dir/", name);

  ScratchDirectory scratch;
  const std::string path = scratch.Join("archive.zip");
  SystemToolbox::WriteFile(archive, path);
  std::unique_ptr<ZipReader> fromFile(ZipReader::CreateFromFile(path));
  EXPECT_TRUE(expected == ReadAll(*fromFile));
}

TEST(ZipReader, ReadsZip64AndOurOwnArchives)
{
  // force_zip64 puts the ZIP64 extra field into the local header although the content is far below
  // 4 GiB, so that field is met without a huge file.
  const std::string zip64 = PythonArchive(
      "  with z.open('big', 'w', force_zip64=True) as f:\n"
      "    f.write(t)\n");
  std::unique_ptr<ZipReader> reader(ZipReader::CreateFromMemory(zip64));
  EXPECT_TRUE(Entries({{"big", PythonPayload("t")}}) == ReadAll(*reader));

  std::string ours;
  const std::string content = MakeText(100000, 1);
  {
    // Nothing calls Close(): the archive in "ours" is complete once the writer's destructor has
    // run, hence the inner scope.
    ZipWriter writer;
    writer.SetMemoryOutput(ours, true);
    writer.OpenFile("a");
    writer.Write(content);
    // Opened but never written to, this must still come back as an entry with empty content.
    writer.OpenFile("b");
  }
  reader.reset(ZipReader::CreateFromMemory(ours));
  EXPECT_TRUE(Entries({{"a", content}, {"b", ""}}) == ReadAll(*reader));
}

TEST(ZipReader, EmptyArchiveHasNoEntry)
{
  const std::string bare = PythonArchive("  pass\n");
  // An archive without entries is just the 22 bytes of its end record, so the offsets patched
  // further down count from the start of the buffer.
  ASSERT_EQ(22u, bare.size());
  const std::string commented = PythonArchive("  z.comment = b'nothing here'\n");

  ScratchDirectory scratch;
  SystemToolbox::WriteFile(commented, scratch.Join("empty.zip"));

  std::vector<std::unique_ptr<ZipReader>> readers;
  readers.emplace_back(ZipReader::CreateFromMemory(bare));
  readers.emplace_back(ZipReader::CreateFromMemory(commented));
  readers.emplace_back(ZipReader::CreateFromFile(scratch.Join("empty.zip")));
  for (const std::unique_ptr<ZipReader>& reader : readers)
  {
    EXPECT_EQ(0u, reader->GetFilesCount());
    std::string name, content;
    EXPECT_FALSE(reader->ReadNextFile(name, content));
    // Rewinding an archive that has no first entry must not throw.
    reader->SeekFirst();
    EXPECT_FALSE(reader->ReadNextFile(name, content));
  }

  // An end record that announces entries is no empty archive.
  std::string lying = bare;
  // Offsets 8 and 10 are the low bytes of the two entry counts, for this disk and in total. The
  // record now announces one entry while the central directory is still empty.
  lying[8] = lying[10] = 1;
  EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { ZipReader::CreateFromMemory(lying); }));
}

TEST(ZipReader, RefusesWhatIsNotAnArchive)
{
  EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([] { ZipReader::CreateFromMemory(std::string()); }));
  // The right signature at the start is not enough: there is no end record to find.
  EXPECT_EQ(ErrorCode_BadFileFormat,
            CodeOf([] { ZipReader::CreateFromMemory(std::string("PK\x03\x04junk", 8)); }));

  ScratchDirectory scratch;
  const std::string path = scratch.Join("not-a-zip");
  SystemToolbox::WriteFile("hello world", path);
  try
  {
    ZipReader::CreateFromFile(path);
    // Without this line the test would pass if no exception came at all.
    ADD_FAILURE() << "an archive was opened";
  }
  catch (MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_BadFileFormat, e.GetErrorCode());
    EXPECT_EQ("The file doesn't contain a ZIP archive: " + path, e.GetDetails());
  }
}

TEST(ZipReader, RefusesEntriesThatDoNotMatchTheirDeclaration)
{
  const std::string archive =
      PythonArchive("  z.writestr('a', t, compress_type=zipfile.ZIP_DEFLATED)\n");
  const uint32_t size = static_cast<uint32_t>(PythonPayload("t").size());

  std::string corrupt = archive;
  // The data starts at offset 31, after a 30-byte local header and a one-letter name, so byte 100
  // lies within the deflated stream. Flipping all its bits is sure to change it.
  corrupt[100] = static_cast<char>(corrupt[100] ^ 0xff);

  struct Case
  {
    const char* what;
    std::string archive;
  };
  // For "sizes disagree", replace() copies the original four bytes back into the local header. It
  // then declares the true size while the central header still says one byte more.
  const Case cases[] = {
      {"corrupt data", corrupt},
      {"declares one byte more", WithDeclaredSize(archive, size + 1)},
      {"declares one byte less", WithDeclaredSize(archive, size - 1)},
      // Four gigabytes from a few kilobytes: refused before allocating.
      {"declares what it cannot hold", WithDeclaredSize(archive, 0xfffffff0u)},
      {"sizes disagree", WithDeclaredSize(archive, size + 1).replace(22, 4, archive, 22, 4)},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Opening happens outside CodeOf(), since these archives must open normally; the mismatch has
    // to show when the entry is read.
    std::unique_ptr<ZipReader> reader(ZipReader::CreateFromMemory(c.archive));
    std::string name, content;
    EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { reader->ReadNextFile(name, content); }));
    // Bounds what a failed read may leave behind. In the case that declares 0xfffffff0 bytes, this
    // fails if content was grown to the declared size.
    EXPECT_LE(content.size(), size + 1);
    // The reader stays on the entry that failed.
    EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&] { reader->ReadNextFile(name, content); }));
  }
}

TEST(ZipReader, RefusesMethodsItCannotInflate)
{
  const std::string archive = PythonArchive(
      "  z.writestr('lzma', t, compress_type=zipfile.ZIP_LZMA)\n"
      "  z.writestr('after', b'ok')\n");
  // Created outside the try block: the refusal must come from reading the entry, not from opening
  // the archive.
  std::unique_ptr<ZipReader> reader(ZipReader::CreateFromMemory(archive));
  std::string name, content;
  try
  {
    reader->ReadNextFile(name, content);
    ADD_FAILURE() << "an LZMA entry was read";
  }
  catch (MorvaneException& e)
  {
    EXPECT_EQ(ErrorCode_BadFileFormat, e.GetErrorCode());
    EXPECT_STREQ("Invalid file or unsupported compression method (e.g. Deflate64)", e.GetDetails());
  }
}

TEST(ZipReader, HandsContentOverInPieces)
{
  const std::string archive = PythonArchive(
      "  z.writestr('empty', b'')\n"
      "  z.writestr('short', b'abc', compress_type=zipfile.ZIP_STORED)\n"
      "  z.writestr('long', t * 20, compress_type=zipfile.ZIP_DEFLATED)\n");
  const std::string text = PythonPayload("t * 20");
  // Guards the piece count checked at the end: more than 2 MiB in pieces of at most 1 MiB takes at
  // least three. Twenty times t is at least 4,000,000 bytes.
  ASSERT_GT(text.size(), 2u << 20);

  std::unique_ptr<ZipReader> reader(ZipReader::CreateFromMemory(archive));
  std::vector<std::string> pieces;
  // Stores each piece as its own string, so that the boundaries between pieces can be checked as
  // well as the joined content.
  const ZipReader::ContentConsumer collect = [&](const void* data, size_t size)
  { pieces.emplace_back(reinterpret_cast<const char*>(data), size); };

  std::string name;
  ASSERT_TRUE(reader->ReadNextFile(name, collect));
  EXPECT_EQ("empty", name);
  // An empty entry does not call the consumer at all, not even with a size of zero.
  EXPECT_TRUE(pieces.empty());
  ASSERT_TRUE(reader->ReadNextFile(name, collect));
  EXPECT_EQ(std::vector<std::string>({"abc"}), pieces);

  // A consumer that throws leaves the reader on its entry.
  EXPECT_EQ(ErrorCode_NetworkProtocol,
            CodeOf(
                [&]
                {
                  reader->ReadNextFile(name, [](const void*, size_t)
                                       { throw MorvaneException(ErrorCode_NetworkProtocol); });
                }));
  // Still holds "abc" from the previous entry. The read that follows must deliver "long" from its
  // first byte, although the attempt before it had already begun.
  pieces.clear();
  ASSERT_TRUE(reader->ReadNextFile(name, collect));
  EXPECT_EQ("long", name);
  std::string joined;
  for (const std::string& piece : pieces)
  {
    EXPECT_LE(piece.size(), 1u << 20);
    joined += piece;
  }
  EXPECT_GE(pieces.size(), 3u);
  EXPECT_TRUE(text == joined);
  EXPECT_FALSE(reader->ReadNextFile(name, collect));
}

TEST(ZipReader, ReadsCommentsOfAnyLength)
{
  struct Case
  {
    const char* what;
    const char* statements;
  };
  // A comment length has 16 bits, so 65,535 is its maximum and the end record can start 65,557
  // bytes before the end. The false record is 22 bytes long with a comment length of 0, although
  // 65,513 bytes follow it. A search from the end meets it before the real one.
  const Case cases[] = {
      {"longest comment", "  z.writestr('a', b'x')\n  z.comment = b'c' * 65535\n"},
      {"a false end record in the comment",
       "  z.writestr('a', b'x')\n"
       "  z.comment = b'PK\\x05\\x06' + bytes(18) + b'c' * (65535 - 22)\n"},
      {"no entry and the longest comment", "  z.comment = b'c' * 65535\n"},
  };

  ScratchDirectory scratch;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string archive = PythonArchive(c.statements);
    // Makes sure that the comment was written in full, not cut short.
    ASSERT_GT(archive.size(), 65535u);
    const Entries expected =
        (strstr(c.statements, "writestr") == nullptr ? Entries() : Entries({{"a", "x"}}));

    std::unique_ptr<ZipReader> reader(ZipReader::CreateFromMemory(archive));
    EXPECT_TRUE(expected == ReadAll(*reader));

    SystemToolbox::WriteFile(archive, scratch.Join("commented.zip"));
    reader.reset(ZipReader::CreateFromFile(scratch.Join("commented.zip")));
    EXPECT_TRUE(expected == ReadAll(*reader));
  }
}

TEST(ZipReader, ReadsOffsetsOfSixtyFourBits)
{
  // The archive follows 4.6 GB of other bytes, a hole that takes no disk
  // after the signature that the reader looks for: its offsets only fit in
  // the ZIP64 fields.
  ScratchDirectory scratch;
  const std::string path = scratch.Join("far.zip");
  SystemToolbox::WriteFile(std::string("PK\x03\x04", 4), path);
  boost::filesystem::resize_file(path, 4600000000u);
  // In mode 'a', a file without an end record is kept and the new archive goes after its bytes,
  // with offsets counted from the start of the file. These exceed 4,294,967,295, the largest
  // 32-bit value.
  RunPython(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[2], 'a') as z:\n"
      "  z.writestr('one', b'hello' * 1000, compress_type=zipfile.ZIP_DEFLATED)\n"
      "  z.writestr('two', b'world')\n",
      {path});

  std::string output;
  // An independent tool accepts the file first, so a failure further down points to our reader.
  EXPECT_EQ(0, RunTool("unzip -tq " + path, output)) << output;

  std::string hello;
  for (int i = 0; i < 1000; i++)
  {
    hello += "hello";
  }
  std::unique_ptr<ZipReader> reader(ZipReader::CreateFromFile(path));
  EXPECT_TRUE(Entries({{"one", hello}, {"two", "world"}}) == ReadAll(*reader));
}

TEST(ZipReader, ReadsPythonMemberOfFourGigabytes)
{
  ScratchDirectory scratch;
  const std::string path = scratch.Join("big.zip");
  // 4,294,968,296 bytes; a counter of 32 bits would wrap and report 1,000.
  const uint64_t size = (uint64_t(1) << 32) + 1000;
  // The chunk has 16 MiB: 256 rounds write 4 GiB, then the slice cuts the last one to 1,000 bytes
  // and size drops below zero, which ends the loop.
  RunPython(
      "import sys, zipfile\n"
      "size = int(sys.argv[3])\n"
      "chunk = bytes(1 << 24)\n"
      "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
      "  z.writestr('small', b'hello')\n"
      "  with z.open('big', 'w', force_zip64=True) as f:\n"
      "    while size > 0:\n"
      "      f.write(chunk[:size])\n"
      "      size -= len(chunk)\n"
      "  z.writestr('after', b'world')\n",
      {path, std::to_string(size)});

  std::unique_ptr<ZipReader> reader(ZipReader::CreateFromFile(path));
  EXPECT_EQ(3u, reader->GetFilesCount());

  std::string name, content;
  ASSERT_TRUE(reader->ReadNextFile(name, content));
  EXPECT_EQ("hello", content);

  // Read through the consumer overload, so the 4 GiB are never held in one string.
  ExpectZeros(*reader, "big", size);

  ASSERT_TRUE(reader->ReadNextFile(name, content));
  EXPECT_EQ("after", name);
  EXPECT_EQ("world", content);
}
