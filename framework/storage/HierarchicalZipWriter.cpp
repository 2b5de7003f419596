/*
 * Turns free-form names into archive paths and passes entries on to a ZIP writer. The index keeps
 * a stack of entered directories, each with the names already used in it. Opening a file or a
 * directory cleans the name, then makes it unique against the top of the stack; a file's path is
 * the stacked names plus that result. Directories thus reach the ZIP writer only as prefixes of
 * the files opened in them.
 */
#include "framework/storage/HierarchicalZipWriter.h"

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

namespace Morvane
{
// Stands for names that have nothing left, or only dots, once standardized.
static const char* const SAFE_NAME = "unnamed";

// The ranges are plain ASCII and ignore the locale, so the bytes of a multi-byte UTF-8 letter are
// dropped.
static bool IsKept(unsigned char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

static bool IsWhiteSpace(unsigned char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '^';
}

HierarchicalZipWriter::Index::Index()
{
  // Owned before the vector grows, so that a failure to grow frees it.
  std::unique_ptr<Directory> root(new Directory);
  stack_.push_back(std::move(root));
}

std::string HierarchicalZipWriter::Index::KeepAlphanumeric(const std::string& source)
{
  std::string result;
  result.reserve(source.size());

  // A dropped byte leaves this flag as it is, so "a - b" gives "a b" with one blank, not two.
  bool inWhiteSpace = false;
  for (const char byte : source)
  {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (IsWhiteSpace(c))
    {
      if (!inWhiteSpace)
      {
        result.push_back(' ');
        inWhiteSpace = true;
      }
    }
    else if (IsKept(c))
    {
      result.push_back(byte);
      inWhiteSpace = false;
    }
  }

  return Toolbox::StripSpaces(result);
}

std::string HierarchicalZipWriter::Index::EnsureUniqueFilename(const char* name)
{
  std::string standardized = KeepAlphanumeric(name == nullptr ? "" : name);
  // An empty string passes this test as well, since the search then finds nothing.
  if (standardized.find_first_not_of('.') == std::string::npos)
  {
    standardized = SAFE_NAME;
  }

  std::map<std::string, uint32_t>& content = stack_.back()->content;
  auto found = content.find(standardized);
  if (found == content.end())
  {
    content[standardized] = 1;
    return standardized;
  }

  // The suffix cannot clash with a name from outside, because "-" is not a kept byte: a second
  // "scan" becomes "scan-2", while a given "scan-2" is reduced to "scan2".
  found->second++;
  return standardized + "-" + std::to_string(found->second);
}

std::string HierarchicalZipWriter::Index::OpenFile(const char* name)
{
  return GetCurrentDirectoryPath() + EnsureUniqueFilename(name);
}

void HierarchicalZipWriter::Index::OpenDirectory(const char* name)
{
  std::unique_ptr<Directory> directory(new Directory);
  directory->name = EnsureUniqueFilename(name);
  stack_.push_back(std::move(directory));
}

void HierarchicalZipWriter::Index::CloseDirectory()
{
  // The root is never popped, so the top of the stack can be used without a check elsewhere.
  if (IsRoot())
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }
  stack_.pop_back();
}

std::string HierarchicalZipWriter::Index::GetCurrentDirectoryPath() const
{
  std::string path;
  // Starts at 1 because the root has no name and adds no prefix.
  for (size_t i = 1; i < stack_.size(); i++)
  {
    path += stack_[i]->name + "/";
  }
  return path;
}

HierarchicalZipWriter::HierarchicalZipWriter(const char* path)
{
  writer_.SetOutputPath(path);
  writer_.Open();
}

HierarchicalZipWriter::HierarchicalZipWriter(ZipWriter::IOutputStream* stream, bool isZip64)
    : HierarchicalZipWriter(std::unique_ptr<ZipWriter::IOutputStream>(stream), isZip64)
{
}

HierarchicalZipWriter::HierarchicalZipWriter(std::unique_ptr<ZipWriter::IOutputStream>&& stream,
                                             bool isZip64)
{
  writer_.AcquireOutputStream(stream.release(), isZip64);
  writer_.Open();
}

HierarchicalZipWriter* HierarchicalZipWriter::CreateToMemory(std::string& target, bool isZip64)
{
  std::unique_ptr<ZipWriter::IOutputStream> stream(new ZipWriter::MemoryStream(target));
  return new HierarchicalZipWriter(std::move(stream), isZip64);
}

void HierarchicalZipWriter::OpenFile(const char* name)
{
  // The index records the name before the ZIP writer sees it, so a retry after a failure here gets
  // a suffix.
  writer_.OpenFile(index_.OpenFile(name).c_str());
}
}  // namespace Morvane
