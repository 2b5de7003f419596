/*
 * Checks the multipart reader from two sides: bodies pushed through it in pieces, and its static
 * helpers that split Content-Type and other header values. In the stream tests a reader gets a
 * boundary and a handler, takes chunks through AddChunk and is ended by CloseStream;
 * RecordingHandler keeps what was delivered, to be compared with a list of expected Part values.
 * Chunk size and block size are varied independently, since neither may change the parts, only the
 * moment they arrive. Malformed input is checked by error code, by details, by the number of
 * logged error lines and by how many parts got through first.
 */
#include "framework/core/Toolbox.h"
#include "framework/http/MultipartStreamReader.h"
#include "tests/common/SystemPython.h"
#include "tests/common/TestSupport.h"
#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <vector>

using Morvane::MultipartStreamReader;
using MorvaneTests::CatchMorvane;

namespace
{
// Names are expected in lower case, as the reader delivers them: "X-Name" in a body is compared as
// "x-name".
typedef std::map<std::string, std::string> Headers;

const std::string BOUNDARY = "XbOuNdArY";

struct Part
{
  // A map holds one value per name, so a header repeated within a part shows up as a single entry.
  Headers headers;
  std::string content;

  bool operator==(const Part& other) const
  {
    return headers == other.headers && content == other.content;
  }
};

// GoogleTest finds this operator through the namespace of Part and uses it to print both sides of
// a failed comparison. The brackets around the content make an empty content or stray white space
// at its ends visible.
std::ostream& operator<<(std::ostream& out, const Part& part)
{
  out << "{";
  for (const Headers::value_type& header : part.headers)
  {
    out << header.first << "=" << header.second << " ";
  }
  return out << "[" << part.content << "]}";
}

class RecordingHandler : public MultipartStreamReader::IHandler
{
 public:
  // Copies the bytes by pointer and size, not as a C string, so that contents holding a NUL are
  // compared over their full length.
  void HandlePart(const Headers& headers, const void* part, size_t size) override
  {
    parts_.push_back(Part{headers, std::string(static_cast<const char*>(part), size)});
  }

  std::vector<Part> parts_;
};

// A boundary line, the given header lines, the blank line, the content and
// its line end.
std::string MakePart(const std::string& headers, const std::string& content)
{
  // Passing empty headers would put an extra line end before the blank line, so the tests that
  // need a part without header lines spell it out by hand.
  return "--" + BOUNDARY + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}

// Built from BOUNDARY, which therefore has to stay defined above it: globals of one source file
// are initialized in the order of their definitions.
const std::string CLOSING = "--" + BOUNDARY + "--";

// Feeds the body in chunks of chunkSize bytes, then closes the stream.
std::vector<Part> Read(const std::string& body, size_t chunkSize, size_t blockSize)
{
  // The reader is given the handler by reference, so the handler is declared first and is
  // destroyed after the reader.
  RecordingHandler handler;
  MultipartStreamReader reader(BOUNDARY);
  reader.SetHandler(handler);
  reader.SetBlockSize(blockSize);
  // A chunkSize of 0 would loop forever. The last chunk may be shorter, since substr stops at the
  // end of the body.
  for (size_t i = 0; i < body.size(); i += chunkSize)
  {
    reader.AddChunk(body.substr(i, chunkSize));
  }
  reader.CloseStream();
  return handler.parts_;
}
}  // namespace

TEST(MultipartStreamReader, AnyChunkingDeliversTheSameParts)
{
  // The first content holds a NUL and the boundary line itself: its length
  // decides where it ends. The second part is delimited by the boundary.
  const std::string content = std::string("a\0b\r\n--", 7) + BOUNDARY + "\r\nz";
  // With a 9 character boundary the content is 7 + 9 + 3 = 19 bytes long, which is the
  // Content-Length sent. In the second part the spaces around name and value are dropped, the line
  // without a colon is skipped, and the later "x-name" replaces "second" with "again". The
  // preamble and the epilogue must leave no trace in the result.
  const std::string body = "preamble, --not the boundary\r\n" +
                           MakePart("Content-Length: " + std::to_string(content.size()), content) +
                           MakePart("X-Name :  second \r\nno colon\r\nx-name: again", "2nd") +
                           CLOSING + "\r\nepilogue";
  const std::vector<Part> expected = {
      {{{"content-length", std::to_string(content.size())}}, content},
      {{{"x-name", "again"}}, "2nd"}};

  for (size_t chunkSize : {body.size(), size_t(1), size_t(2), size_t(7), size_t(64)})
  {
    // The last value is the reader's default block size and is far larger than this body, while 1
    // and 3 make it parse early and often.
    for (size_t blockSize : {size_t(1), size_t(3), size_t(10 * 1024 * 1024)})
    {
      EXPECT_EQ(expected, Read(body, chunkSize, blockSize))
          << "chunks of " << chunkSize << ", blocks of " << blockSize;
    }
  }
}

// Bodies as Python's email package writes them, and the parts its parser reads in them: a part
// without header lines (whose content holds a blank line, and one whose content is empty),
// boundaries holding "=" (Python's own, and the form JavaMail writes) and a quoted ";", a
// preamble and an epilogue. Each is cut in two at every byte, and fed one byte at a time.
TEST(MultipartStreamReader, BodiesOfPythonsEmailPackage)
{
  // The script builds three messages and writes JSON to the path in its first argument. For each
  // one, describe() serializes with CRLF line ends, cuts off the message's own headers at the
  // first blank line, and lets Python parse the rest again, so the expected parts come from
  // Python's parser and not from the values put in. Base64 carries the binary contents through
  // JSON. encode_noop leaves the application part as raw bytes; a transfer encoding would make
  // Python's decoded payload differ from the bytes in the body, which is what the reader delivers.
  const std::string written = MorvaneTests::RunSystemPython(
      "import sys, json, base64, email.parser, email.policy, email.message\n"
      "from email.mime.multipart import MIMEMultipart\n"
      "from email.mime.text import MIMEText\n"
      "from email.mime.application import MIMEApplication\n"
      "from email.encoders import encode_noop\n"
      "policy = email.policy.HTTP\n"
      "def bare(payload):\n"
      "  m = email.message.Message()\n"
      "  m.set_payload(payload)\n"
      "  return m\n"
      "def describe(message):\n"
      "  body = message.as_bytes(policy=policy).partition(b'\\r\\n\\r\\n')[2]\n"
      "  contentType = message['Content-Type']\n"
      "  parsed = email.parser.BytesParser(policy=policy).parsebytes(\n"
      "      b'Content-Type: ' + contentType.encode() + b'\\r\\n\\r\\n' + body)\n"
      "  return {'contentType': contentType, 'boundary': parsed.get_boundary(),\n"
      "          'body': base64.b64encode(body).decode(),\n"
      "          'parts': [{'headers': {k.lower(): str(v) for k, v in p.items()},\n"
      "                     'content': base64.b64encode(p.get_payload(decode=True)).decode()}\n"
      "                    for p in parsed.get_payload()]}\n"
      "form = MIMEMultipart('form-data')\n"
      "form.attach(bare('first part, no headers\\r\\n\\r\\nafter a blank line'))\n"
      "form.attach(MIMEText('second', 'plain'))\n"
      "form.attach(MIMEApplication(b'\\x00\\x01--=\\r\\n\\xff', 'octet-stream', encode_noop))\n"
      "related = MIMEMultipart('related', boundary='a;b=c')\n"
      "related.attach(MIMEText('x'))\n"
      "mixed = MIMEMultipart('mixed', boundary='----=_Part_0_1234.5678')\n"
      "mixed.preamble = 'This is a multi-part message in MIME format.'\n"
      "mixed.epilogue = 'the end'\n"
      "mixed.attach(bare(''))\n"
      "mixed.attach(MIMEText('<p>html</p>', 'html'))\n"
      "json.dump([describe(m) for m in (form, related, mixed)], open(sys.argv[1], 'w'))\n");
  Json::Value cases;
  ASSERT_TRUE(Morvane::Toolbox::ReadJson(cases, written));
  // One entry each for form, related and mixed. Without this check an empty result would skip the
  // loop and pass.
  ASSERT_EQ(3u, cases.size());

  for (const Json::Value& c : cases)
  {
    const std::string contentType = c["contentType"].asString();
    SCOPED_TRACE(contentType);

    std::string main, subType, boundary;
    // The boundary that is parsed here is the one given to the readers below, so a wrong one ends
    // the test at once instead of failing at each cut.
    ASSERT_TRUE(
        MultipartStreamReader::ParseMultipartContentType(main, subType, boundary, contentType));
    ASSERT_EQ(c["boundary"].asString(), boundary);

    std::string body;
    Morvane::Toolbox::DecodeBase64(body, c["body"].asString());
    std::vector<Part> expected;
    for (const Json::Value& p : c["parts"])
    {
      Part part;
      for (const std::string& name : p["headers"].getMemberNames())
      {
        part.headers[name] = p["headers"][name].asString();
      }
      Morvane::Toolbox::DecodeBase64(part.content, p["content"].asString());
      expected.push_back(part);
    }

    for (size_t blockSize : {size_t(1), size_t(10 * 1024 * 1024)})
    {
      // Both ends are included: a cut at 0 makes the first chunk empty and a cut at body.size()
      // the second one, so empty chunks have to be harmless too.
      for (size_t cut = 0; cut <= body.size(); cut++)
      {
        RecordingHandler handler;
        MultipartStreamReader reader(boundary);
        reader.SetHandler(handler);
        reader.SetBlockSize(blockSize);
        reader.AddChunk(body.substr(0, cut));
        reader.AddChunk(body.substr(cut));
        reader.CloseStream();
        // ASSERT stops at the first bad cut; the same fault would otherwise be reported again for
        // many of the following positions.
        ASSERT_EQ(expected, handler.parts_) << "cut at " << cut << ", blocks of " << blockSize;
      }

      RecordingHandler handler;
      MultipartStreamReader reader(boundary);
      reader.SetHandler(handler);
      reader.SetBlockSize(blockSize);
      // Uses the overload that takes a pointer and a size, where the cuts above go through the
      // string one.
      for (char byte : body)
      {
        reader.AddChunk(&byte, 1);
      }
      reader.CloseStream();
      EXPECT_EQ(expected, handler.parts_) << "byte by byte, blocks of " << blockSize;
    }
  }
}

// A search that found nothing resumes where it stopped, less the pattern's length: a delimiter
// cut by a chunk boundary anywhere, or a near miss of it, is still found, once.
TEST(MultipartStreamReader, DelimitersAcrossChunks)
{
  // The delimiter without its last letter, followed by the blank line without its last byte. It
  // comes close to both patterns the reader searches for and completes neither.
  const std::string nearMiss = "--" + BOUNDARY.substr(0, BOUNDARY.size() - 1) + "\r\n\r";
  // The preamble holds two false starts, "--XbOu" and then the near miss, directly before the real
  // boundary, so a failed match must not swallow the start of the next one. The headers of the
  // first part end in "\r\n\r", to which MakePart adds "\r\n\r\n": the blank line is found one
  // step later, and the stray "\r" must not become a header. The second part has no header lines
  // at all.
  const std::string body = "pre--" + BOUNDARY.substr(0, 4) + nearMiss +
                           MakePart("A: 1\r\nB: 2\r\n\r", nearMiss + "z") + "--" + BOUNDARY +
                           "\r\n\r\nno headers\r\n" + CLOSING;
  const std::vector<Part> expected = {{{{"a", "1"}, {"b", "2"}}, nearMiss + "z"},
                                      {{}, "no headers"}};
  // Read in one piece first: if this fails, the fault is in the parsing and not in the chunking,
  // and the loops below would add nothing.
  ASSERT_EQ(expected, Read(body, body.size(), 1));

  for (size_t blockSize : {size_t(1), size_t(2), size_t(5)})
  {
    // The pattern "--XbOuNdArY" is 11 bytes long, so with chunks of 9 bytes or fewer it is always
    // split over at least two of them.
    for (size_t chunkSize = 1; chunkSize <= 9; chunkSize++)
    {
      EXPECT_EQ(expected, Read(body, chunkSize, blockSize))
          << "chunks of " << chunkSize << ", blocks of " << blockSize;
    }
  }
}

TEST(MultipartStreamReader, DeliversInsideTheChunkThatCompletesAPart)
{
  const std::string body = MakePart("Content-Length: 3", "abc") + MakePart("A: 1", "xyz") + CLOSING;

  RecordingHandler handler;
  MultipartStreamReader reader(BOUNDARY);
  reader.SetHandler(handler);

  // The whole body at once: both parts during AddChunk.
  reader.AddChunk(body);
  EXPECT_EQ(2u, handler.parts_.size());
  reader.CloseStream();

  // One byte at a time, block size 1: the first part as soon as its "\r\n"
  // is in, the second once the next boundary pattern is complete.
  RecordingHandler byByte;
  MultipartStreamReader reader2(BOUNDARY);
  reader2.SetHandler(byByte);
  reader2.SetBlockSize(1);
  // The first part takes 13 + 17 + 4 + 3 + 2 = 39 bytes: boundary line, header, blank line,
  // content, line end. Its length is declared, so it is due at byte 39 without waiting for the
  // next boundary.
  const size_t firstEnd = MakePart("Content-Length: 3", "abc").size();
  // The body is 39 + 26 + 13 = 78 bytes long, so the second part, which has no length, is due at
  // byte 76, where the "Y" of the closing boundary arrives.
  const size_t secondEnd = body.size() - 2;  // the closing "--" not needed
  for (size_t i = 0; i < body.size(); i++)
  {
    reader2.AddChunk(body.substr(i, 1));
    // The number of parts due after i + 1 bytes: 0 up to byte 38, 1 from byte 39 to 75, and 2 from
    // byte 76. The exact count catches a delivery that is early as well as one that is late.
    const size_t expected = (i + 1 < firstEnd) ? 0 : ((i + 1 < secondEnd) ? 1 : 2);
    ASSERT_EQ(expected, byByte.parts_.size()) << "after byte " << i;
  }
  reader2.CloseStream();

  // One byte at a time, default block size: everything waits for CloseStream.
  RecordingHandler atClose;
  MultipartStreamReader reader3(BOUNDARY);
  reader3.SetHandler(atClose);
  for (char c : body)
  {
    reader3.AddChunk(&c, 1);
  }
  // The 78 bytes stay far below the default block size of 10 MiB, so no parsing was triggered on
  // the way.
  EXPECT_TRUE(atClose.parts_.empty());
  reader3.CloseStream();
  EXPECT_EQ(2u, atClose.parts_.size());
}

TEST(MultipartStreamReader, EmptyContents)
{
  // The first content is empty by its declared length, the second because the line end before the
  // next boundary directly follows the blank line. In the third it is the header value that is
  // empty: the name is still delivered, with an empty string.
  const std::string body =
      MakePart("Content-Length: 0", "") + MakePart("A: b", "") + MakePart("A:", "x") + CLOSING;
  const std::vector<Part> expected = {
      {{{"content-length", "0"}}, ""}, {{{"a", "b"}}, ""}, {{{"a", ""}}, "x"}};
  EXPECT_EQ(expected, Read(body, body.size(), 1));
}

TEST(MultipartStreamReader, IgnoresChunksBeforeTheHandlerAndAfterTheClosingBoundary)
{
  const std::string body = MakePart("A: 1", "one") + CLOSING;

  RecordingHandler handler;
  MultipartStreamReader reader(BOUNDARY);
  // Had these bytes been kept, the part would be delivered twice once the handler is set.
  reader.AddChunk(body);  // no handler yet: discarded
  reader.SetHandler(handler);
  reader.AddChunk(body);
  // A complete body of its own, yet its part must not appear, and the extra bytes must not make
  // CloseStream fail.
  reader.AddChunk(MakePart("A: 2", "two") + CLOSING);
  reader.CloseStream();
  EXPECT_EQ((std::vector<Part>{{{{"a", "1"}}, "one"}}), handler.parts_);
}

TEST(MultipartStreamReader, RefusesMalformedBodies)
{
  struct Case
  {
    std::string body;
    Morvane::ErrorCode error;
    const char* details;   // null: no details
    size_t delivered = 0;  // parts handed over before the fault
  };
  const std::string boundaryLine = "--" + BOUNDARY;
  // The first three lengths are negative, not a number, and 2^64 - 1. The next group breaks the
  // line end due after a content: with a length of 2 the bytes after "ab" are "--", and without a
  // length the two bytes before the boundary are "XY". Then come bytes other than a line end after
  // a boundary, and "junk" where a boundary is due, found after one good part was handed over. In
  // the last two, 0 or 1 byte lies between the blank line and the boundary, too few to hold the
  // line end.
  const Case cases[] = {
      {MakePart("Content-Length: -1", "x") + CLOSING, Morvane::ErrorCode_ParameterOutOfRange,
       nullptr},
      {MakePart("Content-Length: ten", "x") + CLOSING, Morvane::ErrorCode_ParameterOutOfRange,
       nullptr},
      {MakePart("Content-Length: 18446744073709551615", "x") + CLOSING,
       Morvane::ErrorCode_ParameterOutOfRange, nullptr},
      {boundaryLine + "\r\nContent-Length: 2\r\n\r\nab" + CLOSING,
       Morvane::ErrorCode_NetworkProtocol, "No endline at the end of a part"},
      {boundaryLine + "\r\nA: b\r\n\r\nabXY" + CLOSING, Morvane::ErrorCode_NetworkProtocol,
       "No endline at the end of a part"},
      {boundaryLine + " \r\nA: b\r\n\r\nab\r\n" + CLOSING, Morvane::ErrorCode_NetworkProtocol,
       "Garbage between two items in a multipart stream"},
      {MakePart("Content-Length: 1", "a") + "junk" + CLOSING, Morvane::ErrorCode_NetworkProtocol,
       "Garbage between two items in a multipart stream", 1},
      {boundaryLine + "\r\nA: b\r\n\r\n" + CLOSING, Morvane::ErrorCode_NetworkProtocol, nullptr},
      {boundaryLine + "\r\nA: b\r\n\r\nx" + CLOSING, Morvane::ErrorCode_NetworkProtocol, nullptr},
  };
  for (const Case& c : cases)
  {
    Morvane::LogCapture log;
    RecordingHandler handler;
    MultipartStreamReader reader(BOUNDARY);
    reader.SetHandler(handler);
    // The fault must surface from AddChunk itself, at the default block size; CloseStream is not
    // called here.
    Morvane::MorvaneException e = CatchMorvane([&] { reader.AddChunk(c.body); });
    EXPECT_EQ(c.error, e.GetErrorCode()) << c.body;
    EXPECT_EQ(c.details != nullptr, e.HasDetails()) << c.body;
    // Errors with details are expected to log exactly one line, those without to log none.
    EXPECT_EQ(c.details != nullptr ? 1u : 0u, log.GetErrorLines().size()) << c.body;
    if (c.details != nullptr)
    {
      EXPECT_EQ(std::string(c.details), e.GetDetails());
    }
    EXPECT_EQ(c.delivered, handler.parts_.size()) << c.body;
  }
}

TEST(MultipartStreamReader, StreamEndingBeforeItsClosingBoundaryIsAnError)
{
  // Without a length, a part ends only where the next boundary begins.
  const std::string part = MakePart("A: 1", "one");
  // The cut at 20 bytes falls one byte before the end of the blank line (13 + 4 + 4 = 21), so the
  // second part has a boundary but no complete headers. That boundary already ended the first
  // part, hence one delivery. The last length, 2^63 - 1, is accepted as a number, unlike 2^64 - 1
  // in the test above, and the reader then waits for data that does not come.
  const struct
  {
    std::string body;
    size_t delivered;
  } cases[] = {
      {"", 0},  // nothing at all
      {"only a preamble", 0},
      {part, 0},                                                     // no boundary after it
      {part + MakePart("A: 2", "two").substr(0, 20), 1},             // the next part cut short
      {part + "--" + BOUNDARY + "-", 1},                             // half a closing boundary
      {MakePart("Content-Length: 9223372036854775807", "tiny"), 0},  // a length beyond the data
  };
  for (const auto& c : cases)
  {
    Morvane::LogCapture log;
    RecordingHandler handler;
    MultipartStreamReader reader(BOUNDARY);
    reader.SetHandler(handler);
    // Not wrapped in CatchMorvane: a truncated body looks like one still under way, so only
    // CloseStream can tell that it is incomplete.
    reader.AddChunk(c.body);
    Morvane::MorvaneException e = CatchMorvane([&] { reader.CloseStream(); });
    EXPECT_EQ(Morvane::ErrorCode_NetworkProtocol, e.GetErrorCode()) << c.body;
    EXPECT_EQ(std::string("The multipart stream ended before its closing boundary"),
              e.GetDetails());
    EXPECT_EQ(1u, log.GetErrorLines().size());
    EXPECT_EQ(c.delivered, handler.parts_.size()) << c.body;
  }
}

TEST(MultipartStreamReader, BuffersNoMoreThanItsMaximum)
{
  // Many small parts, one byte at a time, with a block size far above the
  // maximum: complete parts are parsed out before the bound is judged.
  std::string body;
  for (int i = 0; i < 50; i++)
  {
    body += MakePart("N: " + std::to_string(i), "0123456789");
  }
  body += CLOSING;
  {
    RecordingHandler handler;
    MultipartStreamReader reader(BOUNDARY);
    reader.SetHandler(handler);
    // Each part is 33 or 34 bytes long and, together with the 11 byte pattern that ends it, fits
    // in 64. The whole body is 1703 bytes, so it passes only if delivered parts leave the buffer.
    reader.SetMaximumBufferSize(64);
    EXPECT_EQ(64u, reader.GetMaximumBufferSize());
    for (char c : body)
    {
      reader.AddChunk(&c, 1);
    }
    reader.CloseStream();
    ASSERT_EQ(50u, handler.parts_.size());
    EXPECT_EQ("49", handler.parts_.back().headers.at("n"));
  }

  // A part that does not fit, fed in small chunks or at once.
  const std::string large = MakePart("A: b", std::string(500, 'z')) + CLOSING;
  // The body is 536 bytes long. Chunks of 10 exceed the maximum gradually, while 526 exceeds it in
  // one call. The 10 bytes held back matter: the part ends at byte 523, so the first chunk holds
  // only "--X" of the closing boundary and the part is not complete yet.
  for (size_t chunkSize : {size_t(10), large.size() - 10})
  {
    Morvane::LogCapture log;
    RecordingHandler handler;
    MultipartStreamReader reader(BOUNDARY);
    reader.SetHandler(handler);
    reader.SetMaximumBufferSize(100);
    Morvane::MorvaneException e = CatchMorvane(
        [&]
        {
          for (size_t i = 0; i < large.size(); i += chunkSize)
          {
            reader.AddChunk(large.substr(i, chunkSize));
          }
        });
    EXPECT_EQ(Morvane::ErrorCode_NetworkProtocol, e.GetErrorCode());
    // The error carries its own HTTP status, so that a body that is too large can be told from a
    // malformed one with the same error code.
    EXPECT_EQ(Morvane::HttpStatus_RequestEntityTooLarge, e.GetHttpStatus());
    EXPECT_EQ(std::string("The unparsed bytes of a multipart stream exceed its maximum buffer "
                          "size of 100 bytes"),
              e.GetDetails());
    EXPECT_TRUE(handler.parts_.empty());
  }

  MultipartStreamReader reader(BOUNDARY);
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CatchMorvane([&] { reader.SetMaximumBufferSize(0); }).GetErrorCode());
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            CatchMorvane([&] { reader.SetBlockSize(0); }).GetErrorCode());
  // The refused 0 has left the default in place.
  EXPECT_EQ(10u * 1024 * 1024, reader.GetBlockSize());
}

TEST(MultipartStreamReader, HandlerExceptionsPassThrough)
{
  struct Throwing : MultipartStreamReader::IHandler
  {
    // Runs inside AddChunk, on the caller's stack, so what it throws has to reach the caller with
    // its own error code and not as a protocol error.
    void HandlePart(const Headers&, const void*, size_t) override
    {
      throw Morvane::MorvaneException(Morvane::ErrorCode_CannotWriteFile);
    }
  } handler;
  MultipartStreamReader reader(BOUNDARY);
  reader.SetHandler(handler);
  EXPECT_EQ(Morvane::ErrorCode_CannotWriteFile,
            CatchMorvane([&] { reader.AddChunk(MakePart("A: b", "c") + CLOSING); }).GetErrorCode());
}

TEST(MultipartStreamReader, ParseMultipartContentType)
{
  struct Case
  {
    const char* header;
    bool result;
    const char* contentType;
    const char* subType;
    const char* boundary;  // what the output holds; it starts as "unset"
  };
  // Content type and subtype come out in lower case and quotes are removed. An unquoted value with
  // a second "=" makes the argument malformed: it is skipped, so a later well-formed boundary
  // still counts, while inside quotes "=" and ";" are plain characters. An empty boundary is
  // stored but gives false. A lone quote is kept as a character.
  const Case cases[] = {
      {"Multipart/Related; type=\"Application/DICOM\"; Boundary=abc", true, "multipart/related",
       "application/dicom", "abc"},
      {"multipart/form-data; boundary=\"q u\"", true, "multipart/form-data", "", "q u"},
      {"multipart/related; type=a", false, "multipart/related", "a", "unset"},
      {"multipart/related; boundary=", false, "multipart/related", "", ""},
      {"multipart/related; boundary=a=b", false, "multipart/related", "", "unset"},
      {"multipart/related; boundary=a=b; boundary=ok", true, "multipart/related", "", "ok"},
      {"multipart/mixed; boundary=\"----=_Part_0_1234.5678\"", true, "multipart/mixed", "",
       "----=_Part_0_1234.5678"},
      {"multipart/related; boundary=\"a;b\"; type=\"x=y;z\"", true, "multipart/related", "x=y;z",
       "a;b"},
      {"multipart/related; boundary=\"a\"=b", false, "multipart/related", "", "unset"},
      {"multipart/related; boundary=\"", true, "multipart/related", "", "\""},
      {"multipart/related", false, "multipart/related", "", "unset"},
      {"text/plain; boundary=x", true, "text/plain", "", "x"},  // the type is not checked
  };
  for (const Case& c : cases)
  {
    // The "unset" start values tell an output that was emptied from one that was not touched:
    // subType becomes empty when there is no type argument, while boundary keeps its old value.
    std::string contentType, subType = "unset", boundary = "unset";
    EXPECT_EQ(c.result, MultipartStreamReader::ParseMultipartContentType(contentType, subType,
                                                                         boundary, c.header))
        << c.header;
    EXPECT_EQ(c.contentType, contentType) << c.header;
    EXPECT_EQ(c.subType, subType) << c.header;
    EXPECT_EQ(c.boundary, boundary) << c.header;
  }

  // Nothing but a space comes before the first ";", so there is no main value and the call fails
  // early.
  std::string contentType, subType = "unset", boundary;
  EXPECT_FALSE(MultipartStreamReader::ParseMultipartContentType(contentType, subType, boundary,
                                                                " ; boundary=x"));
  EXPECT_EQ("unset", subType);  // left before being emptied
}

TEST(MultipartStreamReader, ParseHeaderArguments)
{
  std::string main;
  Headers arguments;
  // An argument without "=" is stored with an empty value, and the empty pieces between and after
  // the last semicolons are ignored.
  ASSERT_TRUE(MultipartStreamReader::ParseHeaderArguments(
      main, arguments, "Form-Data; Name=\"file\"; filename=\"a b.dcm\"; flag; ;"));
  EXPECT_EQ("form-data", main);
  EXPECT_EQ((Headers{{"name", "file"}, {"filename", "a b.dcm"}, {"flag", ""}}), arguments);

  ASSERT_TRUE(MultipartStreamReader::ParseHeaderArguments(main, arguments, "inline"));
  // The three arguments of the previous call are gone: a successful call replaces the map and does
  // not add to it.
  EXPECT_TRUE(arguments.empty());

  {
    Morvane::LogCapture log;
    // Names are compared without regard to case, so "name" and "NAME" are duplicates even though
    // their values differ.
    EXPECT_FALSE(MultipartStreamReader::ParseHeaderArguments(main, arguments, "x; name=a; NAME=b"));
    EXPECT_EQ((std::vector<std::string>{"The same argument was provided twice in an HTTP "
                                        "header: \"name\""}),
              log.GetErrorLines());
  }

  {
    // The header may hold a credential: the line names the argument only.
    Morvane::LogCapture log;
    EXPECT_FALSE(MultipartStreamReader::ParseHeaderArguments(
        main, arguments, "Digest; username=u; response=\"s3cr3t\"; Response=\"s3cr3t\""));
    ASSERT_EQ(1u, log.GetErrorLines().size());
    EXPECT_EQ(std::string::npos, log.GetErrorLines()[0].find("s3cr3t"));
    EXPECT_NE(std::string::npos, log.GetErrorLines()[0].find("\"response\""));
  }

  // Here the malformed argument fails the whole call, where ParseMultipartContentType merely skips
  // it.
  EXPECT_FALSE(MultipartStreamReader::ParseHeaderArguments(main, arguments, "x; a=b=c"));

  // With an empty main value the call returns before it clears the map, so the old content
  // survives.
  arguments = {{"kept", "1"}};
  EXPECT_FALSE(MultipartStreamReader::ParseHeaderArguments(main, arguments, " ; a=b"));
  EXPECT_EQ((Headers{{"kept", "1"}}), arguments);
}

TEST(MultipartStreamReader, GetMainContentType)
{
  std::string contentType = "unchanged";
  // The lookup is by the exact key "content-type". Callers must pass names in lower case, as
  // HandlePart receives them; on failure the output keeps its value.
  EXPECT_FALSE(MultipartStreamReader::GetMainContentType(contentType, {{"Content-Type", "x"}}));
  EXPECT_EQ("unchanged", contentType);
  EXPECT_TRUE(
      MultipartStreamReader::GetMainContentType(contentType, {{"content-type", "multipart/x"}}));
  EXPECT_EQ("multipart/x", contentType);
}
