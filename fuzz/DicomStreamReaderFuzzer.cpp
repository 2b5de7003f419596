// DICOM files arrive from outside. Read whole or a few bytes at a time, a file must give the same
// visits in the same order and end the same way, and the pixel-data lookup may only point at the
// Pixel Data tag.

#include "framework/core/MorvaneException.h"
#include "framework/dicom/DicomStreamReader.h"
#include "fuzz/FuzzSupport.h"

#include <sstream>

namespace
{
// Each visit as one line of text, so that two readings compare as strings.
class TextVisitor : public Morvane::DicomStreamReader::IVisitor
{
 public:
  std::string text;

  void VisitMetaHeaderTag(const Morvane::DicomTag& tag, const Morvane::ValueRepresentation& vr,
                          const std::string& value) override
  {
    text += "meta " + tag.Format() + " " + std::to_string(vr) + " " + value + "\n";
  }

  void VisitTransferSyntax(Morvane::DicomTransferSyntax syntax) override
  {
    text += "syntax " + std::to_string(syntax) + "\n";
  }

  bool VisitDatasetTag(const Morvane::DicomTag& tag, const Morvane::ValueRepresentation& vr,
                       const std::string& value, bool isLittleEndian, uint64_t offset) override
  {
    text += "dataset " + tag.Format() + " " + std::to_string(vr) + " " +
            std::to_string(isLittleEndian) + " " + std::to_string(offset) + " " + value + "\n";
    return true;
  }
};

// Bytes that arrive piecewise: the owner makes more of them readable.
class GrowingBuffer : public std::streambuf
{
 public:
  explicit GrowingBuffer(const std::string& data) : data_(data)
  {
    setg(&data_[0], &data_[0], &data_[0]);
  }

  void MakeReadable(size_t count) { setg(&data_[0], gptr(), &data_[0] + count); }

 private:
  std::string data_;
};

// The visits, then "error <code>" or "end <processed bytes> <done>".
std::string Read(const std::string& file, size_t step)
{
  TextVisitor visitor;
  GrowingBuffer buffer(file);
  std::istream stream(&buffer);
  Morvane::DicomStreamReader reader(stream);
  try
  {
    size_t available = 0;
    do
    {
      available = std::min(available + step, file.size());
      buffer.MakeReadable(available);
      stream.clear();
      reader.Consume(visitor);
    } while (!reader.IsDone() && available < file.size());
  }
  catch (Morvane::MorvaneException& e)
  {
    return visitor.text + "error " + std::to_string(e.GetErrorCode());
  }
  return visitor.text + "end " + std::to_string(reader.GetProcessedBytes()) + " " +
         std::to_string(reader.IsDone());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
  {
    return 0;
  }

  // The first byte chooses the size of the pieces.
  const size_t step = 1 + data[0] % 16;
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string whole = Read(file, file.size() + 1);
  if (whole != Read(file, step))
  {
    MorvaneFuzz::FailOnInput("a file read piecewise gives other visits than read whole", file);
  }

  uint64_t offset = 0;
  Morvane::ValueRepresentation vr;
  bool found = false;
  try
  {
    found = Morvane::DicomStreamReader::LookupPixelDataOffset(offset, vr, file);
  }
  catch (Morvane::MorvaneException&)
  {
    return 0;
  }

  if (found)
  {
    const std::string tag = offset + 4 <= file.size() ? file.substr(offset, 4) : "";
    if (tag != std::string("\xe0\x7f\x10\x00", 4) && tag != std::string("\x7f\xe0\x00\x10", 4))
    {
      MorvaneFuzz::FailOnInput("the pixel-data offset does not point at the pixel data", file);
    }
  }
  return 0;
}
