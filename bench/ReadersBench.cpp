// Feeds 256 MiB (or the number of MiB given as the first argument) to the readers of outside
// input, in pieces of 1,460 bytes (a TCP segment), of 64 KiB, and at once, and prints for each
// the processor time per MiB beside the time at once, and the memory the reading added to the
// input's. Each measurement runs in a child process of its own, so that one's peak memory does
// not hide the next's.

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/dicom/DicomStreamReader.h"
#include "framework/http/MultipartStreamReader.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <istream>
#include <map>
#include <streambuf>
#include <string>
#include <vector>

namespace
{
const size_t MIB = 1024 * 1024;
const char* const BOUNDARY = "----=_Part_0_1234.5678";

std::string LoadAverage()
{
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The process's peak resident size so far, in bytes.
size_t PeakResidentSize()
{
  std::ifstream file("/proc/self/status");
  std::string line;
  while (std::getline(file, line))
  {
    if (line.compare(0, 6, "VmHWM:") == 0)
    {
      return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
  }
  return 0;
}

double ProcessorSeconds()
{
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Bytes that look like compressed pixels.
void AppendNoise(std::string& target, size_t size)
{
  uint32_t state = 12345;
  const size_t start = target.size();
  target.resize(start + size);
  for (size_t i = 0; i < size; i++)
  {
    state = state * 1103515245u + 12345u;
    target[start + i] = static_cast<char>(state >> 24);
  }
}

std::string Little16(uint16_t value)
{
  return std::string{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

std::string Little32(uint32_t value)
{
  return Little16(value & 0xffff) + Little16(value >> 16);
}

std::string ExplicitShort(uint16_t group, uint16_t element, const char* vr,
                          const std::string& value)
{
  return Little16(group) + Little16(element) + vr + Little16(value.size()) + value;
}

// A file whose dataset is one pixel data element of the given size, in explicit or implicit VR.
std::string MakeDicomFile(size_t pixels, bool implicitVR)
{
  const std::string syntax = implicitVR ? std::string("1.2.840.10008.1.2\0", 18)
                                        : std::string("1.2.840.10008.1.2.1\0", 20);
  const std::string meta = ExplicitShort(0x0002, 0x0010, "UI", syntax);
  std::string file(128, '\0');
  file += "DICM" + ExplicitShort(0x0002, 0x0000, "UL", Little32(meta.size())) + meta;
  file += Little16(0x7fe0) + Little16(0x0010);
  file += implicitVR ? Little32(pixels) : std::string("OB\0\0", 4) + Little32(pixels);
  file.reserve(file.size() + pixels);
  AppendNoise(file, pixels);
  return file;
}

std::string MakeMultipartBody(size_t content, bool closed)
{
  std::string body = std::string("--") + BOUNDARY + "\r\nContent-Type: application/dicom\r\n";
  if (closed)
  {
    body += "\r\n";
  }
  body.reserve(body.size() + content + 64);
  AppendNoise(body, content);
  if (closed)
  {
    body += std::string("\r\n--") + BOUNDARY + "--\r\n";
  }
  return body;
}

class CountingHandler : public Morvane::MultipartStreamReader::IHandler
{
 public:
  size_t bytes = 0;

  void HandlePart(const std::map<std::string, std::string>&, const void*, size_t size) override
  {
    bytes += size;
  }
};

class CountingVisitor : public Morvane::DicomStreamReader::IVisitor
{
 public:
  size_t bytes = 0;

  void VisitMetaHeaderTag(const Morvane::DicomTag&, const Morvane::ValueRepresentation&,
                          const std::string&) override
  {
  }

  void VisitTransferSyntax(Morvane::DicomTransferSyntax) override {}

  bool VisitDatasetTag(const Morvane::DicomTag&, const Morvane::ValueRepresentation&,
                       const std::string& value, bool, uint64_t) override
  {
    bytes += value.size();
    return true;
  }
};

// Bytes of the caller that arrive piecewise: their owner makes more of them readable.
class ArrivingBytes : public std::streambuf
{
 public:
  explicit ArrivingBytes(const std::string& data) : data_(const_cast<char*>(data.data()))
  {
    setg(data_, data_, data_);
  }

  void MakeReadable(size_t count) { setg(data_, gptr(), data_ + count); }

 private:
  char* data_;
};

// Each feeding returns the bytes delivered: of the parts, of the values, or after the pixel data's
// header; 0 when the reader refused the input.
size_t FeedMultipart(const std::string& body, size_t piece)
{
  CountingHandler handler;
  Morvane::MultipartStreamReader reader(BOUNDARY);
  reader.SetHandler(handler);
  reader.SetMaximumBufferSize(body.size() + 1);
  for (size_t i = 0; i < body.size(); i += piece)
  {
    reader.AddChunk(body.data() + i, std::min(piece, body.size() - i));
  }
  reader.CloseStream();
  return handler.bytes;
}

// The header block never ends: fed until the default bound refuses it.
size_t FeedEndlessHeaders(const std::string& body, size_t piece)
{
  CountingHandler handler;
  Morvane::MultipartStreamReader reader(BOUNDARY);
  reader.SetHandler(handler);
  try
  {
    for (size_t i = 0; i < body.size(); i += piece)
    {
      reader.AddChunk(body.data() + i, std::min(piece, body.size() - i));
    }
  }
  catch (Morvane::MorvaneException&)
  {
    return 0;
  }
  return 1;
}

size_t FeedDicom(const std::string& file, size_t piece)
{
  CountingVisitor visitor;
  ArrivingBytes bytes(file);
  std::istream stream(&bytes);
  Morvane::DicomStreamReader reader(stream);
  size_t available = 0;
  while (available < file.size())
  {
    available = std::min(available + piece, file.size());
    bytes.MakeReadable(available);
    stream.clear();
    reader.Consume(visitor);
  }
  return visitor.bytes;
}

size_t LookupPixelData(const std::string& file, size_t)
{
  uint64_t offset = 0;
  Morvane::ValueRepresentation vr;
  const size_t header = 8;
  return Morvane::DicomStreamReader::LookupPixelDataOffset(offset, vr, file)
             ? file.size() - offset - header
             : 0;
}

struct Case
{
  const char* name;
  std::function<std::string(size_t)> makeInput;  // given the size in bytes
  std::function<size_t(const std::string&, size_t)> feed;
  std::vector<size_t> pieces;  // 0, first: the whole input at once
  size_t fixedMiB;             // the MiB fed whatever the size asked, or 0
  bool refused;                // whether the reader must refuse the input, else deliver it all
};

// In a child process: builds the input, feeds it, checks what the reader delivered, and writes
// the processor time and the peak memory added to the pipe.
void Measure(int output, const Case& c, size_t size, size_t piece)
{
  const std::string input = c.makeInput(size);
  const size_t peakBefore = PeakResidentSize();
  const double start = ProcessorSeconds();
  const size_t delivered = c.feed(input, piece == 0 ? input.size() : piece);
  const double seconds = ProcessorSeconds() - start;
  const size_t peakAfter = PeakResidentSize();
  if (delivered != (c.refused ? 0 : size))
  {
    _exit(3);
  }
  char line[128];
  const int length = snprintf(line, sizeof(line), "%.9f %zu", seconds, peakAfter - peakBefore);
  if (write(output, line, length) != length)
  {
    _exit(2);
  }
}

bool RunInChild(const Case& c, size_t size, size_t piece, double& seconds, double& peakMiB)
{
  int fds[2];
  if (pipe(fds) != 0)
  {
    return false;
  }
  const pid_t child = fork();
  if (child < 0)
  {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0)
  {
    close(fds[0]);
    Measure(fds[1], c, size, piece);
    _exit(0);
  }
  close(fds[1]);
  char line[128] = {0};
  const ssize_t count = read(fds[0], line, sizeof(line) - 1);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (count <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
  {
    return false;
  }
  size_t peak = 0;
  if (sscanf(line, "%lf %zu", &seconds, &peak) != 2)
  {
    return false;
  }
  peakMiB = static_cast<double>(peak) / MIB;
  return true;
}
}  // namespace

int main(int argc, char** argv)
{
  const size_t mib = (argc > 1) ? std::strtoull(argv[1], nullptr, 10) : 256;
  if (mib == 0)
  {
    fprintf(stderr, "usage: %s [MIB]\n", argv[0]);
    return 2;
  }
  const size_t size = mib * MIB;

  // The refused body logs its error line: written nowhere, it costs what a server pays to format
  // it.
  std::ostream nowhere(nullptr);
  Morvane::Logging::Initialize();
  Morvane::Logging::SetErrorWarnInfoLoggingStreams(nowhere, nowhere, nowhere);

  const std::vector<size_t> pieces = {0, 1460, 65536};
  const Case cases[] = {
      {"multipart, one part", [](size_t n) { return MakeMultipartBody(n, true); }, FeedMultipart,
       pieces, 0, false},
      {"multipart, endless headers", [](size_t) { return MakeMultipartBody(256 * MIB + 1, false); },
       FeedEndlessHeaders, pieces, 256, true},
      {"DICOM, explicit OB value", [](size_t n) { return MakeDicomFile(n, false); }, FeedDicom,
       pieces, 0, false},
      {"DICOM, implicit pixel lookup",
       [](size_t n) { return MakeDicomFile(n, true); },
       LookupPixelData,
       {0},
       0,
       false},
  };

  printf(
      "Readers fed %zu MiB each (the endless header block: 256 MiB, until the bound refuses "
      "it); processor time\n",
      mib);
  printf("%-30s %10s %12s %10s %16s   %s\n", "reader", "pieces", "ms per MiB", "x at once",
         "peak added MiB", "load average");
  for (const Case& c : cases)
  {
    const size_t fed = c.fixedMiB != 0 ? c.fixedMiB : mib;
    double atOnce = 0;
    for (size_t piece : c.pieces)
    {
      const std::string load = LoadAverage();
      double seconds = 0;
      double peak = 0;
      if (!RunInChild(c, size, piece, seconds, peak))
      {
        printf("%s: the measurement failed\n", c.name);
        return 1;
      }
      char ratio[32] = "";
      if (piece == 0)
      {
        atOnce = seconds;
      }
      else
      {
        snprintf(ratio, sizeof(ratio), "%.2f", seconds / atOnce);
      }
      const std::string pieceText = piece == 0 ? "at once" : std::to_string(piece) + " B";
      printf("%-30s %10s %12.3f %10s %16.1f   %s\n", c.name, pieceText.c_str(),
             1000 * seconds / fed, ratio, peak, load.c_str());
      fflush(stdout);
    }
  }
  return 0;
}
