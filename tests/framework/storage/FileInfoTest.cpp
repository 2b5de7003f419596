/*
 * Checks that a default-constructed `FileInfo` is invalid and throws from its getters, and that a
 * filled record returns what it was built with. The short constructor describes uncompressed
 * content, the long one gives the compressed form its own size and MD5.
 */
#include <gtest/gtest.h>

#include "framework/storage/FileInfo.h"
#include "tests/common/TestSupport.h"

using namespace Morvane;
using MorvaneTests::CodeOf;

TEST(FileInfo, InvalidRecordRefusesEveryField)
{
  const FileInfo info;
  EXPECT_FALSE(info.IsValid());
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { info.GetUuid(); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { info.GetContentType(); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { info.GetUncompressedSize(); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { info.GetUncompressedMD5(); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { info.GetCompressionType(); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { info.GetCompressedSize(); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { info.GetCompressedMD5(); }));
}

TEST(FileInfo, UncompressedRecordStoresItsContent)
{
  // Without compression arguments, the one size and MD5 serve for both forms: 42 comes back as the
  // compressed size too.
  const FileInfo info("u", FileContentType_DicomAsJson, 42, "");
  EXPECT_TRUE(info.IsValid());
  EXPECT_EQ("u", info.GetUuid());
  EXPECT_EQ(FileContentType_DicomAsJson, info.GetContentType());
  EXPECT_EQ(CompressionType_None, info.GetCompressionType());
  EXPECT_EQ(42u, info.GetUncompressedSize());
  EXPECT_EQ(42u, info.GetCompressedSize());
  EXPECT_EQ("", info.GetUncompressedMD5());
  EXPECT_EQ("", info.GetCompressedMD5());

  const FileInfo copy = FileInfo("v", static_cast<FileContentType>(2000), 10, "a",
                                 CompressionType_ZlibWithSize, 20, "b");
  FileInfo assigned;
  // The target starts out invalid, so assignment has to carry over validity as well as the fields.
  // The content type 2000 must survive as a plain number.
  assigned = copy;
  EXPECT_EQ(static_cast<FileContentType>(2000), assigned.GetContentType());
  EXPECT_EQ(CompressionType_ZlibWithSize, assigned.GetCompressionType());
  EXPECT_EQ(10u, assigned.GetUncompressedSize());
  EXPECT_EQ("a", assigned.GetUncompressedMD5());
  EXPECT_EQ(20u, assigned.GetCompressedSize());
  EXPECT_EQ("b", assigned.GetCompressedMD5());
}
