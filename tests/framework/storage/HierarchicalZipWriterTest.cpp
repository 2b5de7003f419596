/*
 * Checks how a hierarchical ZIP writer turns arbitrary names into archive paths, first on its
 * naming index alone and then on finished archives. The index tests call OpenFile and
 * OpenDirectory directly and compare the paths that come back. The archive tests write to a string
 * or a scratch file, close or destroy the writer, then read the result through a describing helper
 * whose JSON lists the entries. An archive is read back only after its writer has closed it.
 */
#include <gtest/gtest.h>

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "framework/storage/HierarchicalZipWriter.h"
#include "tests/framework/storage/StorageTestSupport.h"

#include <memory>

using namespace Morvane;
using MorvaneTests::CodeOf;
using MorvaneTests::DescribeArchive;
using MorvaneTests::DescribeArchiveFile;
using MorvaneTests::Md5;
using MorvaneTests::ScratchDirectory;

namespace
{
std::vector<std::string> EntryNames(const Json::Value& archive)
{
  std::vector<std::string> names;
  for (const Json::Value& entry : archive["entries"])
  {
    names.push_back(entry["name"].asString());
  }
  return names;
}
}  // namespace

TEST(HierarchicalZipWriter, KeepAlphanumeric)
{
  // Each pair is an input and its cleaned form. Carets and whitespace act as separators: a run of
  // them becomes one space, and none stays at either end. Dots and underscores are kept, while
  // hyphens, slashes, commas and non-ASCII bytes vanish. In "a , b" the comma goes and the two
  // spaces around it merge, giving "a b".
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"x^y", "x y"},
      {"  a\t\tb  ", "a b"},
      {"a , b", "a b"},
      {"a^^ \n^b", "a b"},
      {"caf\xc3\xa9", "caf"},
      {"a-2", "a2"},
      {"Study/../1", "Study..1"},
      {"???", ""},
      {"", ""},
      {"_x_.y", "_x_.y"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.second, HierarchicalZipWriter::Index::KeepAlphanumeric(c.first)) << c.first;
  }
}

TEST(HierarchicalZipWriter, IndexMakesNamesUniquePerDirectory)
{
  HierarchicalZipWriter::Index index;
  EXPECT_TRUE(index.IsRoot());
  EXPECT_EQ("", index.GetCurrentDirectoryPath());
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { index.CloseDirectory(); }));

  // Names are cleaned before they are counted, so " a " is the third "a". A given "a-2" loses its
  // hyphen and becomes "a2", which keeps it apart from the suffixed name generated for the second
  // "a".
  EXPECT_EQ("a", index.OpenFile("a"));
  EXPECT_EQ("a-2", index.OpenFile("a"));
  EXPECT_EQ("a-3", index.OpenFile(" a "));
  EXPECT_EQ("a2", index.OpenFile("a-2"));

  // A directory and a file share the count of their name.
  index.OpenDirectory("x");
  EXPECT_FALSE(index.IsRoot());
  // Counts belong to one directory, so "a" needs no suffix here although the root already holds
  // three.
  EXPECT_EQ("x/a", index.OpenFile("a"));
  index.CloseDirectory();
  EXPECT_EQ("x-2", index.OpenFile("x"));

  index.OpenDirectory("Study 1");
  index.OpenDirectory("Series");
  EXPECT_EQ("Study 1/Series/", index.GetCurrentDirectoryPath());
  EXPECT_EQ("Study 1/Series/img 1.dcm", index.OpenFile("img 1.dcm"));
}

TEST(HierarchicalZipWriter, NamesNeverEscapeOrVanish)
{
  HierarchicalZipWriter::Index index;
  // Each of these cleans to nothing or to dots alone, so all six fall back to "unnamed" and share
  // one count.
  const char* const names[] = {"???", "", "..", ".", "...", "/"};
  const char* const expected[] = {"unnamed",   "unnamed-2", "unnamed-3",
                                  "unnamed-4", "unnamed-5", "unnamed-6"};
  for (size_t i = 0; i < 6; i++)
  {
    EXPECT_EQ(expected[i], index.OpenFile(names[i])) << names[i];
  }

  // The root has already used "unnamed" six times, so ".." becomes the seventh. Inside that new
  // directory the count starts again, and "/" gets the bare name.
  index.OpenDirectory("..");
  index.OpenDirectory("/");
  EXPECT_EQ("unnamed-7/unnamed/", index.GetCurrentDirectoryPath());
  EXPECT_EQ("unnamed-7/unnamed/unnamed", index.OpenFile(".."));
  // Losing the slash leaves "..x", which is more than dots and so is kept as a plain name.
  EXPECT_EQ("unnamed-7/unnamed/..x", index.OpenFile("../x"));
}

TEST(HierarchicalZipWriter, PythonSeesTheTree)
{
  // The string is declared outside the block because the writer fills it. Leaving the block
  // destroys the writer, which finishes the archive even with a file and a directory still open.
  std::string target;
  {
    std::unique_ptr<HierarchicalZipWriter> writer(
        HierarchicalZipWriter::CreateToMemory(target, false));
    writer->OpenDirectory("Patient ^ Doe");
    writer->OpenDirectory("Study 1");
    writer->OpenFile("img 1.dcm");
    writer->Write("first");
    // The suffix follows the whole name, extension included, so this entry is "img 1.dcm-2".
    writer->OpenFile("img 1.dcm");
    writer->Write("second");
    writer->CloseDirectory();
    // Without its slashes this is one flat name, "....etcpasswd", inside the patient directory.
    writer->OpenFile("../../etc/passwd");
    writer->Write("third");
    writer->CloseDirectory();
    writer->OpenDirectory("");
    writer->OpenFile("..");
    writer->Write("fourth");
  }

  const Json::Value archive = DescribeArchive(target);
  EXPECT_EQ("", archive["bad"].asString());
  EXPECT_EQ(
      std::vector<std::string>({"Patient Doe/Study 1/img 1.dcm", "Patient Doe/Study 1/img 1.dcm-2",
                                "Patient Doe/....etcpasswd", "unnamed/unnamed"}),
      EntryNames(archive));
  EXPECT_EQ(Md5("fourth"), archive["entries"][3]["md5"].asString());

  // An empty, "." or ".." component could make an extracted path leave its directory, so each
  // component is checked on its own.
  for (const std::string& name : EntryNames(archive))
  {
    std::vector<std::string> components;
    Toolbox::TokenizeString(components, name, '/');
    for (const std::string& component : components)
    {
      EXPECT_FALSE(component.empty() || component == "." || component == "..") << name;
    }
  }
}

TEST(HierarchicalZipWriter, WritesToFilesAndForwardsTheSettings)
{
  ScratchDirectory scratch;
  const std::string path = scratch.Join("tree.zip");
  {
    HierarchicalZipWriter writer(path.c_str());
    EXPECT_FALSE(writer.IsZip64());
    writer.SetCompressionLevel(9);
    EXPECT_EQ(9, writer.GetCompressionLevel());
    writer.OpenFile("a");
    writer.Write(std::string(10000, 'a'));
    writer.Close();
    EXPECT_GT(writer.GetArchiveSize(), 0u);

    // Reopening the file archive replaces it unless appending.
    writer.SetAppendToExisting(true);
    EXPECT_TRUE(writer.IsAppendToExisting());
    // The writer still counts the "a" written before Close, so this second one is stored as "a-2"
    // beside it.
    writer.OpenFile("a");
  }
  EXPECT_EQ(std::vector<std::string>({"a", "a-2"}), EntryNames(DescribeArchiveFile(path)));

  EXPECT_EQ(ErrorCode_CannotWriteFile,
            CodeOf([&] { HierarchicalZipWriter(scratch.Join("missing/tree.zip").c_str()); }));

  // A stream writer has no output left once closed.
  std::string target;
  std::unique_ptr<HierarchicalZipWriter> writer(
      HierarchicalZipWriter::CreateToMemory(target, true));
  EXPECT_TRUE(writer->IsZip64());
  writer->OpenFile("only");
  writer->Close();
  EXPECT_EQ(std::vector<std::string>({"only"}), EntryNames(DescribeArchive(target)));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { writer->OpenFile("again"); }));
}
