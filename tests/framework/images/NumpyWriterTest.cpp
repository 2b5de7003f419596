/*
 * Checks .npy output in two ways: directly, against headers spelled out by hand, and through
 * Python, whose numpy and zipfile modules load the written file and print what they find. The
 * printed line is compared with the same text built here, with the pixels in hexadecimal. Running
 * these tests therefore needs an interpreter with numpy. Refused input must leave the target
 * string as it was, and the compressed form must hold exactly the uncompressed file.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "framework/core/ChunkedBuffer.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/TemporaryFile.h"
#include "framework/images/Image.h"
#include "framework/images/NumpyWriter.h"
#include "tests/common/ImageTestSupport.h"

using namespace Morvane;

using MorvaneTests::CodeOf;
using MorvaneTests::FillNoise;

namespace
{
std::string Encode(const ImageAccessor& image)
{
  return MorvaneTests::EncodeWith<NumpyWriter>(image);
}

// Debian's interpreter, which its numpy package belongs to.
const char* GetPython()
{
  // Falls back to whatever python3 the search path gives when the fixed path is not executable.
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// The standard output of a Python script run on one file, or "failed: ..." when it fails.
std::string RunPython(const std::string& script, const std::string& path)
{
  // The script's file object lives until the command's output has been collected, as locals are
  // destroyed after the return value is built.
  TemporaryFile source;
  source.Write(script);
  return MorvaneTests::RunCommand(std::string(GetPython()) + " '" + source.GetPath() + "' '" +
                                  path + "'");
}

// What numpy reads from a file: the type, the shape and the bytes in hexadecimal.
const char* const READ_NPY_ =
    "import sys, numpy\n"
    "a = numpy.load(sys.argv[1])\n"
    "print(a.dtype.str, a.shape, a.tobytes().hex())\n";

// What Python's archive module reads from a file: the entry names, their compression
// methods, the archive's comment, then the first entry's bytes in hexadecimal.
const char* const READ_ZIP_ =
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "print(z.namelist(), [i.compress_type for i in z.infolist()], z.comment.decode())\n"
    "print(z.read(z.namelist()[0]).hex())\n";

// What numpy reads from a compressed archive: its arrays' names, then the first one as above.
const char* const READ_NPZ_ =
    "import sys, numpy\n"
    "with numpy.load(sys.argv[1]) as archive:\n"
    "  a = archive['arr_0']\n"
    "  print(archive.files, a.dtype.str, a.shape, a.tobytes().hex())\n";

std::string Hex(const void* data, size_t size)
{
  // Lower-case digits, because the result is compared with the output of Python's bytes.hex().
  static const char digits[] = "0123456789abcdef";
  std::string s;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++)
  {
    // The high half comes first: 0x2f gives digits[2] and digits[15], that is "2f".
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string Hex(const std::string& bytes)
{
  return Hex(bytes.data(), bytes.size());
}

// Walks the image row by row and takes only its pixels, so a region gives the same text as numpy's
// tobytes() on the packed array. A 5 x 3 RGB region gives 3 rows of 15 bytes, or 90 digits.
std::string Hex(const ImageAccessor& image)
{
  std::string s;
  const size_t rowSize = static_cast<size_t>(image.GetWidth()) * image.GetBytesPerPixel();
  for (unsigned int y = 0; y < image.GetHeight(); y++)
  {
    s += Hex(image.GetConstRow(y), rowSize);
  }
  return s;
}

// Checks what surrounds the dictionary: the eight leading bytes, the length field, the closing
// newline and a total that is a multiple of 64. The assertion on the size comes first because the
// later lines index into the string.
void CheckHeaderLayout(const std::string& npy, size_t headerSize)
{
  ASSERT_GE(npy.size(), headerSize);
  EXPECT_EQ(0u, headerSize % 64);
  // The explicit length keeps the final zero byte, at which a plain literal would end.
  EXPECT_EQ(std::string("\x93NUMPY\x01\x00", 8), npy.substr(0, 8));
  // The length is stored low byte first and counts what follows the first 10 bytes: 118 for a
  // header of 128.
  EXPECT_EQ(headerSize - 10, static_cast<uint8_t>(npy[8]) + 256u * static_cast<uint8_t>(npy[9]));
  EXPECT_EQ('\n', npy[headerSize - 1]);
}
}  // namespace

TEST(NumpyWriter, HeaderOfATwoPixelFloatImage)
{
  Image image(PixelFormat_Float32, 2, 1, false);
  float* p = reinterpret_cast<float*>(image.GetRow(0));
  p[0] = 1.5f;
  p[1] = -2.0f;

  const std::string npy = Encode(image);
  // The dictionary has 60 characters. With 10 bytes before it and a newline after it that makes
  // 71, too many for one block of 64, so the header takes 128 bytes and the two floats 8 more.
  ASSERT_EQ(128u + 8u, npy.size());
  CheckHeaderLayout(npy, 128);

  const std::string dictionary = "{'descr': '<f4', 'fortran_order': False, 'shape': (1,2,1), }";
  EXPECT_EQ(dictionary, npy.substr(10, dictionary.size()));
  // The 11 stands for the 10 leading bytes and the newline, which leaves 128 - 11 - 60 = 57 spaces
  // of padding.
  EXPECT_EQ(std::string(128 - 11 - dictionary.size(), ' '),
            npy.substr(10 + dictionary.size(), 128 - 11 - dictionary.size()));
  EXPECT_EQ(0, memcmp(npy.data() + 128, p, 8));
}

TEST(NumpyWriter, PaddingOfALargerDictionary)
{
  Image image(PixelFormat_RGB24, 640, 480, false);
  ChunkedBuffer header;
  // The arguments are depth, width and height, while the shape lists height before width. A depth
  // of 0 adds no dimension; the depth of 7 used below adds a leading one.
  NumpyWriter::WriteHeader(header, 0, 640, 480, PixelFormat_RGB24);
  std::string s;
  header.Flatten(s);

  // The dictionary takes 64 bytes: 11 + 64 needs a second block of 64.
  ASSERT_EQ(128u, s.size());
  CheckHeaderLayout(s, 128);
  EXPECT_EQ(118, static_cast<uint8_t>(s[8]));
  EXPECT_EQ("{'descr': '<u1', 'fortran_order': False, 'shape': (480,640,3), }", s.substr(10, 64));
  // The dictionary ends at 10 + 64 = 74, and 53 spaces plus the newline fill the header up to 128.
  EXPECT_EQ(std::string(53, ' ') + "\n", s.substr(74));

  ChunkedBuffer withDepth;
  NumpyWriter::WriteHeader(withDepth, 7, 3, 2, PixelFormat_Grayscale8);
  withDepth.Flatten(s);
  EXPECT_NE(std::string::npos, s.find("'shape': (7, 2,3,1), }"));
}

TEST(NumpyWriter, NumpyReadsEveryFormat)
{
  const struct
  {
    PixelFormat format;
    // Ends with a blank because print separates its arguments with one, and the hexadecimal bytes
    // come next.
    const char* read;
  } cases[] = {
      {PixelFormat_Grayscale8, "|u1 (3, 5, 1) "},  // numpy writes no byte order for one byte
      {PixelFormat_Grayscale16, "<u2 (3, 5, 1) "},
      {PixelFormat_SignedGrayscale16, "<i2 (3, 5, 1) "},
      {PixelFormat_Float32, "<f4 (3, 5, 1) "},
      {PixelFormat_RGB24, "|u1 (3, 5, 3) "},
  };

  for (const auto& c : cases)
  {
    // A region of a wider image: the bytes past each of its rows must not be written.
    Image whole(c.format, 8, 4, false);
    FillNoise(whole, 3);
    ImageAccessor region;
    whole.GetRegion(region, 2, 1, 5, 3);

    const std::string npy = Encode(region);
    // Removing the 15 pixels must leave just the header. Bytes leaked from the wider image would
    // generally upset the multiple of 64.
    EXPECT_EQ(0u, (npy.size() - 15 * region.GetBytesPerPixel()) % 64) << c.read;

    TemporaryFile file;
    file.Write(npy);
    EXPECT_EQ(c.read + Hex(region) + "\n", RunPython(READ_NPY_, file.GetPath()));
  }
}

TEST(NumpyWriter, ImageWithoutRowsIsTheHeaderAlone)
{
  Image image(PixelFormat_Grayscale16, 4, 0, false);
  const std::string npy = Encode(image);
  ASSERT_EQ(128u, npy.size());
  CheckHeaderLayout(npy, 128);
  EXPECT_NE(std::string::npos, npy.find("'shape': (0,4,1), }"));

  TemporaryFile file;
  file.Write(npy);
  // With no pixels the hexadecimal field is empty, so the separating blank is directly followed by
  // the newline.
  EXPECT_EQ("<u2 (0, 4, 1) \n", RunPython(READ_NPY_, file.GetPath()));
}

TEST(NumpyWriter, WritesFiles)
{
  Image image(PixelFormat_Grayscale8, 3, 2, false);
  FillNoise(image, 9);

  TemporaryFile file;
  NumpyWriter writer;
  IImageWriter::WriteToFile(writer, file.GetPath(), image);
  std::string content;
  file.Read(content);
  EXPECT_EQ(Encode(image), content);

  EXPECT_EQ(ErrorCode_CannotWriteFile,
            CodeOf([&] { IImageWriter::WriteToFile(writer, "/nonexistent/x.npy", image); }));
}

TEST(NumpyWriter, RefusedImagesLeaveTheTargetUntouched)
{
  NumpyWriter writer;
  for (PixelFormat format :
       {PixelFormat_RGBA32, PixelFormat_BGRA32, PixelFormat_RGB48, PixelFormat_Grayscale32})
  {
    Image image(format, 2, 2, false);
    std::string target = "untouched";
    EXPECT_EQ(ErrorCode_NotImplemented,
              CodeOf([&] { IImageWriter::WriteToMemory(writer, target, image); }));
    EXPECT_EQ("untouched", target);
  }

  // Four 8-bit pixels need 4 bytes, so a pitch of 3 cannot hold a row. The call passes the pitch
  // explicitly to bring about this mismatch.
  uint8_t pixels[12] = {0};
  std::string target = "untouched";
  EXPECT_EQ(
      ErrorCode_ParameterOutOfRange,
      CodeOf([&]
             { writer.WriteToMemoryInternal(target, 4, 2, 3, PixelFormat_Grayscale8, pixels); }));
  EXPECT_EQ("untouched", target);
}

TEST(NumpyWriter, CompressedIntoAnArchive)
{
  Image image(PixelFormat_SignedGrayscale16, 40, 30, false);
  MorvaneTests::FillNoise(image, 6);
  const std::string npy = Encode(image);

  NumpyWriter writer;
  EXPECT_FALSE(writer.IsCompressed());
  writer.SetCompressed(true);
  EXPECT_TRUE(writer.IsCompressed());

  std::string npz;
  IImageWriter::WriteToMemory(writer, npz, image);
  EXPECT_EQ(std::string("PK\x03\x04", 4), npz.substr(0, 4));

  TemporaryFile file;
  file.Write(npz);

  // One deflated entry, "arr_0", holding the uncompressed file.
  EXPECT_EQ("['arr_0'] [8] Created by Morvane\n" + Hex(npy) + "\n",
            RunPython(READ_ZIP_, file.GetPath()));

  EXPECT_EQ("['arr_0'] <i2 (30, 40, 1) " + Hex(image) + "\n", RunPython(READ_NPZ_, file.GetPath()));

  // The file form compresses too.
  TemporaryFile written;
  IImageWriter::WriteToFile(writer, written.GetPath(), image);
  EXPECT_NE(std::string::npos, RunPython(READ_ZIP_, written.GetPath()).find(Hex(npy)));

  // The helpers chain the same way.
  ChunkedBuffer chunks;
  // Header first, then pixels, appended to the same buffer. Finalizing without compression must
  // replace the old target and give the same bytes as the writer.
  NumpyWriter::WriteHeader(chunks, 0, 40, 30, PixelFormat_SignedGrayscale16);
  NumpyWriter::WritePixels(chunks, image);
  std::string target = "replaced";
  NumpyWriter::Finalize(target, chunks, false);
  EXPECT_EQ(npy, target);
}
