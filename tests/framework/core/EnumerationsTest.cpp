/*
 * Pins down the numbers, texts, parsers and small derived properties of the framework's
 * enumerations, so that a renumbered enumerator, a respelled text or a changed error code fails
 * here. Most tests walk a table, convert its rows to text and back, then feed in numbers just past
 * the ends and near-miss spellings that must be refused. Refusals run through ExpectOutOfRange
 * when the exception carries no details; otherwise the test calls Catch and inspects the message
 * itself. Log expectations rely on a LogCapture that is created before the calls it has to
 * observe. The default DICOM encoding outlives a call, so its test has to put it back.
 */
#include "framework/core/Enumerations.h"

#include "framework/core/MorvaneException.h"
#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace Morvane
{
namespace
{

// Runs f, which must throw; returns what it threw.
MorvaneException Catch(const std::function<void()>& f)
{
  // Only MorvaneException is handled here. Anything else that f throws leaves this function and is
  // reported by the test framework as a failure of the running test.
  try
  {
    f();
  }
  catch (MorvaneException& e)
  {
    // Returned by value, because the caller examines the code and details after the handler has
    // ended.
    return e;
  }
  // ADD_FAILURE records the failure and carries on. FAIL would not compile here, since it expands
  // to a plain return and this function returns a value.
  ADD_FAILURE() << "no exception";
  // The success code makes the caller's own comparison with an error code fail too, instead of
  // letting a missing exception pass for the right one.
  return MorvaneException(ErrorCode_Success);
}

// Runs f, which must throw ParameterOutOfRange without details.
void ExpectOutOfRange(const std::function<void()>& f)
{
  // If f does not throw, Catch records one failure and the code comparison below adds a second.
  const MorvaneException e = Catch(f);
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  // The absence of details is part of the contract. A parser that starts attaching a message must
  // move to a direct use of Catch, as the resource type and DICOM version parsers do.
  EXPECT_FALSE(e.HasDetails());
}

// Turns a plain number into an enumerator without any range check. Loops use it to step through
// consecutive values, and the refusal tests use it to pass numbers that have no enumerator.
template <typename Enumeration>
Enumeration As(int value)
{
  return static_cast<Enumeration>(value);
}

// One row of the MIME table, tying an enumerator to its number and to its exact text.
struct MimeCase
{
  MimeType mime;
  // Written out instead of being taken from the row's position, so inserting an enumerator in the
  // middle is noticed as a changed number.
  int value;
  const char* text;
};

// Since each row carries its own number, the order of the rows does not affect the checks. A new
// MIME type needs a row here, a new count in the test below and a new first invalid number there.
const MimeCase mimeTypes_[] = {
    {MimeType_Binary, 0, "application/octet-stream"},
    {MimeType_Css, 1, "text/css"},
    {MimeType_Dicom, 2, "application/dicom"},
    {MimeType_Gif, 3, "image/gif"},
    {MimeType_Gzip, 4, "application/gzip"},
    {MimeType_Html, 5, "text/html"},
    {MimeType_JavaScript, 6, "application/javascript"},
    {MimeType_Jpeg, 7, "image/jpeg"},
    {MimeType_Jpeg2000, 8, "image/jp2"},
    {MimeType_Json, 9, "application/json"},
    {MimeType_NaCl, 10, "application/x-nacl"},
    {MimeType_PNaCl, 11, "application/x-pnacl"},
    {MimeType_Pam, 12, "image/x-portable-arbitrarymap"},
    {MimeType_Pdf, 13, "application/pdf"},
    {MimeType_PlainText, 14, "text/plain"},
    {MimeType_Png, 15, "image/png"},
    {MimeType_Svg, 16, "image/svg+xml"},
    {MimeType_WebAssembly, 17, "application/wasm"},
    {MimeType_Xml, 18, "application/xml"},
    {MimeType_Woff, 19, "application/x-font-woff"},
    {MimeType_Woff2, 20, "font/woff2"},
    {MimeType_Zip, 21, "application/zip"},
    {MimeType_PrometheusText, 22, "text/plain; version=0.0.4"},
    {MimeType_DicomJson, 23, "application/dicom+json"},
    {MimeType_DicomXml, 24, "application/dicom+xml"},
    {MimeType_Ico, 25, "image/x-icon"},
    {MimeType_Mtl, 26, "model/mtl"},
    {MimeType_Obj, 27, "model/obj"},
    {MimeType_Stl, 28, "model/stl"},
};

TEST(MimeType, TextsAndParsing)
{
  // Values 0 to 28 make 29 rows. The size is checked first, so that a row dropped from the table
  // is not silently left untested.
  ASSERT_EQ(29u, sizeof(mimeTypes_) / sizeof(mimeTypes_[0]));
  for (const MimeCase& c : mimeTypes_)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, static_cast<int>(c.mime));
    EXPECT_STREQ(c.text, EnumerationToString(c.mime));

    MimeType parsed = MimeType_Binary;
    if (c.mime == MimeType_PrometheusText)
    {
      // Produced for the metrics export, never read back.
      EXPECT_FALSE(LookupMimeType(parsed, c.text));
      // The throwing parser must agree with the lookup: where one returns false, the other raises
      // ParameterOutOfRange.
      ExpectOutOfRange([&] { StringToMimeType(c.text); });
    }
    else
    {
      // LookupMimeType reports through its result and writes to its first argument, while
      // StringToMimeType returns the value directly. Both have to reach the same enumerator.
      EXPECT_TRUE(LookupMimeType(parsed, c.text));
      EXPECT_EQ(c.mime, parsed);
      EXPECT_EQ(c.mime, StringToMimeType(c.text));
    }
  }

  // 29 is the first number after MimeType_Stl, and -1 lies just below MimeType_Binary. Both must
  // throw instead of producing a placeholder text.
  ExpectOutOfRange([] { EnumerationToString(As<MimeType>(29)); });
  ExpectOutOfRange([] { EnumerationToString(As<MimeType>(-1)); });
}

TEST(MimeType, AliasesAndRefusals)
{
  MimeType target = MimeType_Gif;
  // Parsing accepts more than the conversion to text produces: "image/jpg" gives MimeType_Jpeg,
  // whose own text is "image/jpeg", and "text/xml" gives MimeType_Xml, whose text is
  // "application/xml". Such texts do not survive a round trip.
  EXPECT_TRUE(LookupMimeType(target, "image/jpg"));
  EXPECT_EQ(MimeType_Jpeg, target);
  EXPECT_TRUE(LookupMimeType(target, "text/xml"));
  EXPECT_EQ(MimeType_Xml, target);

  // Gif is the result of none of the texts below, so a failed lookup that still wrote to its
  // target would show up.
  target = MimeType_Gif;
  // Matching is exact: upper case, surrounding spaces, a bare prefix and a trailing semicolon are
  // each enough for a refusal.
  for (const char* text : {"IMAGE/PNG", "image/png ", " image/png", "", "image", "image/png;"})
  {
    SCOPED_TRACE(text);
    EXPECT_FALSE(LookupMimeType(target, text));
    EXPECT_EQ(MimeType_Gif, target);
    ExpectOutOfRange([&] { StringToMimeType(text); });
  }
}

TEST(PixelFormat, TextsAndBytesPerPixel)
{
  const struct
  {
    PixelFormat format;
    int value;
    const char* text;  // Null: has no text
    // Covers the whole pixel with its channels, not one channel: RGB48 takes 48 / 8 = 6 bytes and
    // RGBA64 takes 64 / 8 = 8.
    unsigned int bytesPerPixel;
  } cases[] = {
      {PixelFormat_RGB24, 1, "RGB24", 3},
      {PixelFormat_RGBA32, 2, "RGBA32", 4},
      {PixelFormat_Grayscale8, 3, "Grayscale (unsigned 8bpp)", 1},
      {PixelFormat_Grayscale16, 4, "Grayscale (unsigned 16bpp)", 2},
      {PixelFormat_SignedGrayscale16, 5, "Grayscale (signed 16bpp)", 2},
      {PixelFormat_Float32, 6, "Grayscale (float 32bpp)", 4},
      {PixelFormat_BGRA32, 7, "BGRA32", 4},
      {PixelFormat_Grayscale32, 8, "Grayscale (unsigned 32bpp)", 4},
      {PixelFormat_RGB48, 9, "RGB48", 6},
      {PixelFormat_Grayscale64, 10, "Grayscale (unsigned 64bpp)", 8},
      {PixelFormat_RGBA64, 11, nullptr, 8},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.value, static_cast<int>(c.format));
    EXPECT_EQ(c.bytesPerPixel, GetBytesPerPixel(c.format));
    // RGBA64 is a valid format with a size but without a text, so EnumerationToString throws for
    // it just as it does for an unknown number. Code that prints a format has to expect this.
    if (c.text == nullptr)
    {
      ExpectOutOfRange([&] { EnumerationToString(c.format); });
    }
    else
    {
      EXPECT_STREQ(c.text, EnumerationToString(c.format));
    }
  }

  // The formats run from 1 to 11, so 0 and 12 are the nearest invalid numbers on either side. Zero
  // is therefore not a format, unlike in the enumerations that start at 0.
  for (int value : {0, 12, -1})
  {
    SCOPED_TRACE(value);
    ExpectOutOfRange([&] { GetBytesPerPixel(As<PixelFormat>(value)); });
    ExpectOutOfRange([&] { EnumerationToString(As<PixelFormat>(value)); });
  }
}

TEST(PhotometricInterpretation, TextsAndParsing)
{
  const struct
  {
    PhotometricInterpretation value;
    const char* text;
  } cases[] = {
      {PhotometricInterpretation_ARGB, "ARGB"},
      {PhotometricInterpretation_CMYK, "CMYK"},
      {PhotometricInterpretation_HSV, "HSV"},
      {PhotometricInterpretation_Monochrome1, "MONOCHROME1"},
      {PhotometricInterpretation_Monochrome2, "MONOCHROME2"},
      {PhotometricInterpretation_Palette, "PALETTE COLOR"},
      {PhotometricInterpretation_RGB, "RGB"},
      {PhotometricInterpretation_YBRFull, "YBR_FULL"},
      {PhotometricInterpretation_YBRFull422, "YBR_FULL_422"},
      {PhotometricInterpretation_YBRPartial420, "YBR_PARTIAL_420"},
      {PhotometricInterpretation_YBRPartial422, "YBR_PARTIAL_422"},
      {PhotometricInterpretation_YBR_ICT, "YBR_ICT"},
      {PhotometricInterpretation_YBR_RCT, "YBR_RCT"},
  };

  // The expected number is counted from the rows, so this table must stay in numeric order,
  // starting at 0 and without gaps.
  int expected = 0;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expected++, static_cast<int>(c.value));
    EXPECT_STREQ(c.text, EnumerationToString(c.value));
    EXPECT_EQ(c.value, StringToPhotometricInterpretation(c.text));
  }

  // The 13 rows above take 0 to 12, which puts Unknown at 13 and makes 14 the first invalid
  // number.
  EXPECT_EQ(13, static_cast<int>(PhotometricInterpretation_Unknown));
  EXPECT_STREQ("Unknown", EnumerationToString(PhotometricInterpretation_Unknown));
  ExpectOutOfRange([] { EnumerationToString(As<PhotometricInterpretation>(14)); });

  // "Unknown" can be produced but not parsed, so Unknown never results from reading that text. The
  // other texts show that case, trailing spaces and shortened forms such as "PALETTE" are not
  // forgiven.
  for (const char* text : {"Unknown", "monochrome2", "RGB ", "PALETTE", ""})
  {
    SCOPED_TRACE(text);
    ExpectOutOfRange([&] { StringToPhotometricInterpretation(text); });
  }
}

TEST(ResourceType, TextsAndNavigation)
{
  const struct
  {
    ResourceType type;
    int value;
    // The index is twice the plural flag plus the capital flag: plural and lower case is 2 * 1 + 0
    // = 2, "patients" in the first row. For series the singular and plural forms coincide.
    const char* texts[4];  // Singular, capitalised, plural, plural capitalised
    // Not always the upper-case singular: for an instance, the query/retrieve level is "IMAGE".
    const char* queryRetrieveLevel;
  } cases[] = {
      {ResourceType_Patient, 1, {"patient", "Patient", "patients", "Patients"}, "PATIENT"},
      {ResourceType_Study, 2, {"study", "Study", "studies", "Studies"}, "STUDY"},
      {ResourceType_Series, 3, {"series", "Series", "series", "Series"}, "SERIES"},
      {ResourceType_Instance, 4, {"instance", "Instance", "instances", "Instances"}, "IMAGE"},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.value, static_cast<int>(c.type));
    EXPECT_STREQ(c.texts[0], GetResourceTypeText(c.type, false, false));
    EXPECT_STREQ(c.texts[1], GetResourceTypeText(c.type, false, true));
    EXPECT_STREQ(c.texts[2], GetResourceTypeText(c.type, true, false));
    EXPECT_STREQ(c.texts[3], GetResourceTypeText(c.type, true, true));
    // EnumerationToString has to match the singular capitalised form, so the two functions cannot
    // drift apart.
    EXPECT_STREQ(c.texts[1], EnumerationToString(c.type));
    EXPECT_STREQ(c.queryRetrieveLevel, ResourceTypeToDicomQueryRetrieveLevel(c.type));
  }

  // The hierarchy goes Patient, Study, Series, Instance. Stepping below Instance or above Patient
  // throws, so a loop over the levels must test for the end before it takes the next step.
  EXPECT_EQ(ResourceType_Study, GetChildResourceType(ResourceType_Patient));
  EXPECT_EQ(ResourceType_Series, GetChildResourceType(ResourceType_Study));
  EXPECT_EQ(ResourceType_Instance, GetChildResourceType(ResourceType_Series));
  EXPECT_EQ(ResourceType_Series, GetParentResourceType(ResourceType_Instance));
  EXPECT_EQ(ResourceType_Study, GetParentResourceType(ResourceType_Series));
  EXPECT_EQ(ResourceType_Patient, GetParentResourceType(ResourceType_Study));
  ExpectOutOfRange([] { GetChildResourceType(ResourceType_Instance); });
  ExpectOutOfRange([] { GetParentResourceType(ResourceType_Patient); });

  EXPECT_EQ(DicomModule_Patient, GetModule(ResourceType_Patient));
  EXPECT_EQ(DicomModule_Study, GetModule(ResourceType_Study));
  EXPECT_EQ(DicomModule_Series, GetModule(ResourceType_Series));
  // DicomModule_Instance exists with the number 3, yet GetModule refuses ResourceType_Instance.
  // The mapping covers only the three upper levels.
  ExpectOutOfRange([] { GetModule(ResourceType_Instance); });
  EXPECT_EQ(3, static_cast<int>(DicomModule_Instance));

  // The levels run from 1 to 4, and both neighbours must be refused by each of the functions that
  // take a level here.
  for (int value : {0, 5})
  {
    SCOPED_TRACE(value);
    const ResourceType invalid = As<ResourceType>(value);
    ExpectOutOfRange([&] { EnumerationToString(invalid); });
    ExpectOutOfRange([&] { GetResourceTypeText(invalid, true, true); });
    ExpectOutOfRange([&] { ResourceTypeToDicomQueryRetrieveLevel(invalid); });
    ExpectOutOfRange([&] { GetChildResourceType(invalid); });
    ExpectOutOfRange([&] { GetParentResourceType(invalid); });
    ExpectOutOfRange([&] { GetModule(invalid); });
  }
}

TEST(ResourceType, LevelComparison)
{
  // expected[level - 1][reference - 1]: the top of the model is Patient.
  const bool expected[4][4] = {
      {true, true, true, true},
      {false, true, true, true},
      {false, false, true, true},
      {false, false, false, true},
  };

  // Numbers grow downwards through the hierarchy, so the result is true when level is not greater
  // than reference. Level 2 against reference 3 reads expected[1][2], which is true; level 3
  // against reference 2 reads expected[2][1], which is false.
  for (int level = 1; level <= 4; level++)
  {
    for (int reference = 1; reference <= 4; reference++)
    {
      SCOPED_TRACE(std::to_string(level) + " " + std::to_string(reference));
      EXPECT_EQ(expected[level - 1][reference - 1],
                IsResourceLevelAboveOrEqual(As<ResourceType>(level), As<ResourceType>(reference)));
    }
  }

  // The two arguments are treated differently when invalid. An unknown level simply compares as
  // false here, whereas an unknown reference throws, so swapping the arguments changes how bad
  // input surfaces.
  EXPECT_FALSE(IsResourceLevelAboveOrEqual(As<ResourceType>(0), ResourceType_Instance));
  EXPECT_FALSE(IsResourceLevelAboveOrEqual(As<ResourceType>(5), ResourceType_Instance));
  ExpectOutOfRange([] { IsResourceLevelAboveOrEqual(ResourceType_Patient, As<ResourceType>(0)); });
  ExpectOutOfRange([] { IsResourceLevelAboveOrEqual(ResourceType_Patient, As<ResourceType>(5)); });
}

TEST(ResourceType, Parsing)
{
  // Parsing ignores case and takes singular and plural alike. "image" and "images" also mean
  // Instance, in line with the query/retrieve level "IMAGE".
  const struct
  {
    const char* text;
    ResourceType expected;
  } cases[] = {
      {"patient", ResourceType_Patient},    {"PATIENTS", ResourceType_Patient},
      {"Study", ResourceType_Study},        {"studies", ResourceType_Study},
      {"SeRiEs", ResourceType_Series},      {"instance", ResourceType_Instance},
      {"INSTANCES", ResourceType_Instance}, {"image", ResourceType_Instance},
      {"Images", ResourceType_Instance},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, StringToResourceType(c.text));
  }

  // Has to exist before the loop, because the refusals below are counted through the error lines
  // they log.
  LogCapture capture;
  for (const char* text : {"image ", " series", "serie", ""})
  {
    SCOPED_TRACE(text);
    // This parser attaches details, so ExpectOutOfRange would fail on it. The message quotes the
    // rejected text, which makes the trailing space of "image " visible.
    const MorvaneException e = Catch([&] { StringToResourceType(text); });
    EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
    EXPECT_EQ(std::string("Invalid resource type '") + text + "'", e.GetDetails());
  }

  const std::vector<std::string> lines = capture.GetErrorLines();
  // One error line for each of the four refused texts. ASSERT ends the test on a wrong count, so
  // the access to lines[0] below cannot run past the end.
  ASSERT_EQ(4u, lines.size());
  // The logged line puts the description of the error code in front of the details.
  EXPECT_EQ("Parameter out of range: Invalid resource type 'image '", lines[0]);
}

// The enumerations whose texts are exact and whose parsers are exact
// inverses.
TEST(Enumerations, SmallTablesRoundTrip)
{
  // In the arrays of this test the index is the enumerator's number, so the order of the names
  // matters.
  const char* const jobStates[] = {"Pending", "Running", "Success", "Failure", "Paused", "Retry"};
  for (int i = 0; i < 6; i++)
  {
    SCOPED_TRACE(jobStates[i]);
    EXPECT_STREQ(jobStates[i], EnumerationToString(As<JobState>(i)));
    EXPECT_EQ(As<JobState>(i), StringToJobState(jobStates[i]));
  }
  // The loop works on bare numbers, so this line ties the last one to a named enumerator. The same
  // check follows the other three loops of this test.
  EXPECT_EQ(JobState_Retry, As<JobState>(5));
  ExpectOutOfRange([] { EnumerationToString(As<JobState>(6)); });
  // The job state parser is case-sensitive, unlike the one for resource types.
  ExpectOutOfRange([] { StringToJobState("pending"); });

  const char* const origins[] = {"Unknown", "DicomProtocol", "RestApi", "Plugins", "Lua", "WebDav"};
  for (int i = 0; i < 6; i++)
  {
    SCOPED_TRACE(origins[i]);
    EXPECT_STREQ(origins[i], EnumerationToString(As<RequestOrigin>(i)));
    EXPECT_EQ(As<RequestOrigin>(i), StringToRequestOrigin(origins[i]));
  }
  EXPECT_EQ(RequestOrigin_WebDav, As<RequestOrigin>(5));
  ExpectOutOfRange([] { EnumerationToString(As<RequestOrigin>(6)); });
  ExpectOutOfRange([] { StringToRequestOrigin("restapi"); });

  const char* const formats[] = {"Full", "Short", "Simplify"};
  for (int i = 0; i < 3; i++)
  {
    SCOPED_TRACE(formats[i]);
    EXPECT_STREQ(formats[i], EnumerationToString(As<DicomToJsonFormat>(i)));
    EXPECT_EQ(As<DicomToJsonFormat>(i), StringToDicomToJsonFormat(formats[i]));
  }
  EXPECT_EQ(DicomToJsonFormat_Simplify, As<DicomToJsonFormat>(2));
  ExpectOutOfRange([] { EnumerationToString(As<DicomToJsonFormat>(3)); });
  ExpectOutOfRange([] { StringToDicomToJsonFormat("Full "); });

  // Created only at this point, so the count at the end covers just the DICOM version checks and
  // none of the refusals above.
  const LogCapture capture;
  const char* const versions[] = {"2008", "2017c", "2021b", "2023b"};
  for (int i = 0; i < 4; i++)
  {
    SCOPED_TRACE(versions[i]);
    EXPECT_STREQ(versions[i], EnumerationToString(As<DicomVersion>(i)));
    EXPECT_EQ(As<DicomVersion>(i), StringToDicomVersion(versions[i]));
  }
  EXPECT_EQ(DicomVersion_Version2023b, As<DicomVersion>(3));
  ExpectOutOfRange([] { EnumerationToString(As<DicomVersion>(4)); });
  // Differs from the accepted "2017c" only in the case of its last letter. Unlike the three
  // parsers above, this one puts the rejected text into the details.
  const MorvaneException e = Catch([] { StringToDicomVersion("2017C"); });
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  EXPECT_STREQ("Unknown specific version of the DICOM standard: 2017C", e.GetDetails());
  // Two calls were refused since the capture began, but only the one with details left an error
  // line.
  EXPECT_EQ(1u, capture.GetErrorLines().size());
}

TEST(Enumerations, TextOnlyTables)
{
  // These enumerations are checked in one direction only. Two of them answer an unknown number
  // with a text instead of an exception: HttpMethod gives "?", and StorageCommitmentFailureReason
  // gives "Unknown failure reason". The value 273 used for the latter is 0x0111, which falls in
  // the gap between 0x0110 and 0x0112.
  const struct
  {
    // Holds a call instead of its result, which lets rows use different overloads of
    // EnumerationToString. The conversion runs only in the loop, under its trace, so a row that
    // throws can be identified.
    std::function<const char*()> text;
    const char* expected;
  } cases[] = {
      {[] { return EnumerationToString(HttpMethod_Get); }, "GET"},
      {[] { return EnumerationToString(HttpMethod_Post); }, "POST"},
      {[] { return EnumerationToString(HttpMethod_Delete); }, "DELETE"},
      {[] { return EnumerationToString(HttpMethod_Put); }, "PUT"},
      {[] { return EnumerationToString(As<HttpMethod>(7)); }, "?"},
      {[] { return EnumerationToString(Endianness_Unknown); }, "Unknown endianness"},
      {[] { return EnumerationToString(Endianness_Big); }, "Big-endian"},
      {[] { return EnumerationToString(Endianness_Little); }, "Little-endian"},
      {[] { return EnumerationToString(ImageFormat_Png); }, "Png"},
      {[] { return EnumerationToString(DicomRequestType_Echo); }, "Echo"},
      {[] { return EnumerationToString(DicomRequestType_Find); }, "Find"},
      {[] { return EnumerationToString(DicomRequestType_FindWorklist); }, "FindWorklist"},
      {[] { return EnumerationToString(DicomRequestType_Get); }, "Get"},
      {[] { return EnumerationToString(DicomRequestType_Move); }, "Move"},
      {[] { return EnumerationToString(DicomRequestType_Store); }, "Store"},
      {[] { return EnumerationToString(DicomRequestType_NAction); }, "N-ACTION"},
      {[] { return EnumerationToString(DicomRequestType_NEventReport); }, "N-EVENT-REPORT"},
      {[] { return EnumerationToString(FileContentType_Unknown); }, "Unknown"},
      {[] { return EnumerationToString(FileContentType_Dicom); }, "DICOM"},
      {[] { return EnumerationToString(FileContentType_DicomAsJson); }, "JSON summary of DICOM"},
      {[] { return EnumerationToString(FileContentType_DicomUntilPixelData); },
       "DICOM until pixel data"},
      {[] { return EnumerationToString(StorageCommitmentFailureReason_Success); }, "Success"},
      {[] { return EnumerationToString(As<StorageCommitmentFailureReason>(0x0110)); },
       "A general failure in processing the operation was encountered"},
      {[] { return EnumerationToString(As<StorageCommitmentFailureReason>(0x0112)); },
       "One or more of the elements in the Referenced SOP Instance Sequence was not available"},
      {[] { return EnumerationToString(As<StorageCommitmentFailureReason>(0x0119)); },
       "The SOP Class of an element in the Referenced SOP Instance Sequence did not correspond "
       "to the SOP class registered for this SOP Instance at the SCP"},
      {[] { return EnumerationToString(As<StorageCommitmentFailureReason>(0x0122)); },
       "Storage Commitment has been requested for a SOP Instance with a SOP Class that is not "
       "supported by the SCP"},
      {[] { return EnumerationToString(As<StorageCommitmentFailureReason>(0x0131)); },
       "The Transaction UID of the Storage Commitment Request is already in use"},
      {[] { return EnumerationToString(As<StorageCommitmentFailureReason>(0x0213)); },
       "The SCP does not currently have enough resources to store the requested SOP "
       "Instance(s)"},
      {[] { return EnumerationToString(As<StorageCommitmentFailureReason>(273)); },
       "Unknown failure reason"},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.expected);
    EXPECT_STREQ(c.expected, c.text());
  }

  EXPECT_EQ(3, static_cast<int>(HttpMethod_Put));
  // With the last request type at 7, the 8 refused below is the first number past the end.
  EXPECT_EQ(7, static_cast<int>(DicomRequestType_NEventReport));
  ExpectOutOfRange([] { EnumerationToString(As<Endianness>(3)); });
  ExpectOutOfRange([] { EnumerationToString(As<ImageFormat>(0)); });
  ExpectOutOfRange([] { EnumerationToString(As<DicomRequestType>(8)); });
  ExpectOutOfRange([] { EnumerationToString(As<FileContentType>(4)); });
}

TEST(Enumerations, ImageFormatParsing)
{
  // Here case is ignored, although the text produced for the format is "Png". Spaces are still
  // significant, as "png " below shows.
  for (const char* text : {"png", "PNG", "pNg"})
  {
    SCOPED_TRACE(text);
    EXPECT_EQ(ImageFormat_Png, StringToImageFormat(text));
  }
  for (const char* text : {"png ", "jpeg", ""})
  {
    SCOPED_TRACE(text);
    ExpectOutOfRange([&] { StringToImageFormat(text); });
  }
}

TEST(Enumerations, ModalityManufacturer)
{
  const char* const names[] = {"Generic", "GenericNoWildcardInDates", "GenericNoUniversalWildcard",
                               "Vitrea", "GE"};

  // Started before the current names are parsed, so that the emptiness check after the loop proves
  // that none of them triggers a warning.
  LogCapture capture;
  for (int i = 0; i < 5; i++)
  {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(names[i], EnumerationToString(As<ModalityManufacturer>(i)));
    EXPECT_EQ(As<ModalityManufacturer>(i), StringToModalityManufacturer(names[i]));
  }
  EXPECT_TRUE(capture.GetWarningLines().empty());
  ExpectOutOfRange([] { EnumerationToString(As<ModalityManufacturer>(5)); });

  // Former names are still accepted, but each is read as a current manufacturer and logs a warning
  // that names the replacement. They parse without having an enumerator of their own, so
  // converting the result back gives the replacement's name.
  const struct
  {
    const char* name;
    ModalityManufacturer replacement;
  } former[] = {
      {"AgfaImpax", ModalityManufacturer_GenericNoWildcardInDates},
      {"SyngoVia", ModalityManufacturer_GenericNoWildcardInDates},
      {"EFilm2", ModalityManufacturer_Generic},
      {"MedInria", ModalityManufacturer_Generic},
      {"ClearCanvas", ModalityManufacturer_Generic},
      {"Dcm4Chee", ModalityManufacturer_Generic},
  };
  for (const auto& c : former)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.replacement, StringToModalityManufacturer(c.name));
  }

  const std::vector<std::string> warnings = capture.GetWarningLines();
  // One warning per former name, in table order. The indexes used below depend on that order:
  // AgfaImpax is row 0 and ClearCanvas is row 4.
  ASSERT_EQ(6u, warnings.size());
  EXPECT_EQ(
      "The \"ClearCanvas\" manufacturer is now obsolete. To guarantee compatibility with future "
      "Morvane releases, you should replace it by \"Generic\" in your configuration file.",
      warnings[4]);
  EXPECT_EQ(
      "The \"AgfaImpax\" manufacturer is now obsolete. To guarantee compatibility with future "
      "Morvane releases, you should replace it by \"GenericNoWildcardInDates\" in your "
      "configuration file.",
      warnings[0]);

  const MorvaneException e = Catch([] { StringToModalityManufacturer("generic"); });
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  EXPECT_STREQ("Unknown modality manufacturer: \"generic\"", e.GetDetails());
  // The earlier refusal of number 5 also happened under this capture. It carried no details and
  // left no error line, so only the refusal of "generic" is counted.
  ASSERT_EQ(1u, capture.GetErrorLines().size());
  EXPECT_EQ("Parameter out of range: Unknown modality manufacturer: \"generic\"",
            capture.GetErrorLines()[0]);
}

TEST(Enumerations, UserContentTypes)
{
  // The user range is 1024 to 65535 with both ends included. Each bound is tested together with
  // its outer neighbour, 1023 and 65536, and the low numbers, which include built-in types, are
  // not user types.
  const struct
  {
    int value;
    bool expected;
  } cases[] = {{0, false},    {3, false},    {1023, false},  {1024, true},
               {40000, true}, {65535, true}, {65536, false}, {-1, false}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.expected, IsUserContentType(As<FileContentType>(c.value)));
  }
}

// The rows must stay in numeric order from 0, because the test below counts them to obtain the
// expected number. Windows1251 is the one row without a DICOM term.
const struct
{
  Encoding encoding;
  const char* name;
  const char* term;  // Null: has no term
} encodings_[] = {
    {Encoding_Ascii, "Ascii", "ISO_IR 6"},
    {Encoding_Utf8, "Utf8", "ISO_IR 192"},
    {Encoding_Latin1, "Latin1", "ISO_IR 100"},
    {Encoding_Latin2, "Latin2", "ISO_IR 101"},
    {Encoding_Latin3, "Latin3", "ISO_IR 109"},
    {Encoding_Latin4, "Latin4", "ISO_IR 110"},
    {Encoding_Latin5, "Latin5", "ISO_IR 148"},
    {Encoding_Cyrillic, "Cyrillic", "ISO_IR 144"},
    {Encoding_Windows1251, "Windows1251", nullptr},
    {Encoding_Arabic, "Arabic", "ISO_IR 127"},
    {Encoding_Greek, "Greek", "ISO_IR 126"},
    {Encoding_Hebrew, "Hebrew", "ISO_IR 138"},
    {Encoding_Thai, "Thai", "ISO_IR 166"},
    {Encoding_Japanese, "Japanese", "ISO_IR 13"},
    {Encoding_Chinese, "Chinese", "GB18030"},
    {Encoding_JapaneseKanji, "JapaneseKanji", "ISO 2022 IR 87"},
    {Encoding_Korean, "Korean", "ISO 2022 IR 149"},
    {Encoding_SimplifiedChinese, "SimplifiedChinese", "ISO 2022 IR 58"},
};

TEST(Encoding, NamesAndSpecificCharacterSets)
{
  int expected = 0;
  for (const auto& c : encodings_)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expected++, static_cast<int>(c.encoding));
    EXPECT_STREQ(c.name, EnumerationToString(c.encoding));

    // Upper-case and lower-case copies of the name show that StringToEncoding ignores case,
    // whatever mixture EnumerationToString produces.
    std::string upper(c.name);
    for (char& ch : upper)
    {
      ch = static_cast<char>(toupper(ch));
    }
    std::string lower(c.name);
    for (char& ch : lower)
    {
      ch = static_cast<char>(tolower(ch));
    }
    EXPECT_EQ(c.encoding, StringToEncoding(c.name));
    EXPECT_EQ(c.encoding, StringToEncoding(upper.c_str()));
    EXPECT_EQ(c.encoding, StringToEncoding(lower.c_str()));

    if (c.term == nullptr)
    {
      // An encoding can be valid and named but still have no DICOM term. Asking for the term then
      // throws instead of returning null.
      ExpectOutOfRange([&] { GetDicomSpecificCharacterSet(c.encoding); });
    }
    else
    {
      EXPECT_STREQ(c.term, GetDicomSpecificCharacterSet(c.encoding));
      // Starts from a value other than the expected one, so a lookup that returns true without
      // writing its result is caught. Ascii is the usual start, and its own row starts from Utf8.
      Encoding parsed = c.encoding == Encoding_Ascii ? Encoding_Utf8 : Encoding_Ascii;
      EXPECT_TRUE(GetDicomEncoding(parsed, c.term));
      EXPECT_EQ(c.encoding, parsed);
    }
  }

  // The 18 encodings take 0 to 17, so these are the nearest invalid numbers.
  for (int value : {-1, 18})
  {
    SCOPED_TRACE(value);
    ExpectOutOfRange([&] { EnumerationToString(As<Encoding>(value)); });
    ExpectOutOfRange([&] { GetDicomSpecificCharacterSet(As<Encoding>(value)); });
  }

  // Names must match apart from case. The leading space of " utf8" is enough for a refusal,
  // whereas the DICOM terms in the next test may be surrounded by blanks.
  for (const char* text : {"Latin 1", " utf8", "Latin6", ""})
  {
    SCOPED_TRACE(text);
    ExpectOutOfRange([&] { StringToEncoding(text); });
  }
}

TEST(Encoding, SpecificCharacterSetTerms)
{
  // Terms are read leniently: case and surrounding blanks are ignored, including tabs and line
  // ends, and an underscore may stand for a space. "  iso_ir_192  " is thus read like "ISO_IR
  // 192". Several character sets also accept their "ISO 2022 IR" form, and "gbk" is a second
  // spelling for Chinese, whose own term is "GB18030".
  const struct
  {
    const char* term;
    Encoding expected;
  } recognised[] = {
      {"  iso_ir_192  ", Encoding_Utf8},
      {"ISO_2022_IR_100", Encoding_Latin1},
      {"ISO 2022 IR 100", Encoding_Latin1},
      {"iso_ir 100", Encoding_Latin1},
      {"gbk", Encoding_Chinese},
      {"ISO 2022 IR 6", Encoding_Ascii},
      {"ISO_2022_IR_13", Encoding_Japanese},
      {"ISO 2022 IR 126", Encoding_Greek},
      {"iso_2022_ir_149", Encoding_Korean},
      {"\tISO_IR 144\r\n", Encoding_Cyrillic},
  };
  for (const auto& c : recognised)
  {
    SCOPED_TRACE(c.term);
    // Windows1251 has no term and so is no row's expected result, which means the comparison below
    // passes only if the lookup has written.
    Encoding target = Encoding_Windows1251;
    EXPECT_TRUE(GetDicomEncoding(target, c.term));
    EXPECT_EQ(c.expected, target);
  }

  // The leniency has limits. Two terms joined by a backslash, blank input, a missing separator and
  // a truncated number are refused. The two prefixes are not interchangeable either: 192 is not
  // accepted after "ISO 2022 IR", nor 87 after "ISO_IR". An encoding's name is not a term.
  for (const char* term : {"ISO 2022 IR 6\\ISO 2022 IR 87", "", "   ", "ISO_IR192", "ISO_IR 19",
                           "ISO 2022 IR 192", "ISO_IR 87", "WINDOWS1251"})
  {
    SCOPED_TRACE(term);
    Encoding target = Encoding_Thai;
    EXPECT_FALSE(GetDicomEncoding(target, term));
    // A refused term must leave the caller's value as it was, so a caller can preset a fallback.
    EXPECT_EQ(Encoding_Thai, target);
  }
}

TEST(Encoding, DefaultEncoding)
{
  // Holds only while nothing run earlier in the same process has left another default behind.
  EXPECT_EQ(Encoding_Latin1, GetDefaultDicomEncoding());

  LogCapture capture;
  SetDefaultDicomEncoding(Encoding_Utf8);
  EXPECT_EQ(Encoding_Utf8, GetDefaultDicomEncoding());

  // An invalid encoding is refused before anything changes: the default stays Utf8, and no line is
  // logged for the attempt.
  ExpectOutOfRange([] { SetDefaultDicomEncoding(As<Encoding>(18)); });
  EXPECT_EQ(Encoding_Utf8, GetDefaultDicomEncoding());

  // Restores the starting value for tests that run later. The checks before this point are
  // EXPECTs, which do not leave the test on failure, so the restoration is still reached.
  SetDefaultDicomEncoding(Encoding_Latin1);
  EXPECT_EQ(Encoding_Latin1, GetDefaultDicomEncoding());

  const std::vector<std::string> lines = capture.GetInfoLines();
  // Three calls were made but only the two successful ones are logged, each with the name of the
  // new encoding.
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("Default encoding for DICOM was changed to: Utf8", lines[0]);
  EXPECT_EQ("Default encoding for DICOM was changed to: Latin1", lines[1]);
}

TEST(ValueRepresentation, CodesAndBinaryRepresentations)
{
  // The position gives the number, starting at 1: "AE" is 1 and "UT", the 31st row, is 31.
  // Reordering rows, for example to sort "FD" before "FL", would break the test.
  const struct
  {
    const char* code;
    bool binary;
  } cases[] = {
      {"AE", false}, {"AS", false}, {"AT", true}, {"CS", false}, {"DA", false}, {"DS", false},
      {"DT", false}, {"FL", true},  {"FD", true}, {"IS", false}, {"LO", false}, {"LT", false},
      {"OB", true},  {"OD", true},  {"OF", true}, {"OL", true},  {"OW", true},  {"PN", false},
      {"SH", false}, {"SL", true},  {"SQ", true}, {"SS", true},  {"ST", false}, {"TM", false},
      {"UC", false}, {"UI", false}, {"UL", true}, {"UN", true},  {"UR", false}, {"US", true},
      {"UT", false},
  };

  LogCapture capture;
  int value = 1;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.code);
    const ValueRepresentation vr = As<ValueRepresentation>(value++);
    EXPECT_STREQ(c.code, EnumerationToString(vr));
    // The second argument requests an exception for unknown codes. It makes no difference for a
    // known code, and the check after the loop shows that nothing is logged at information level.
    EXPECT_EQ(vr, StringToValueRepresentation(c.code, true));
    EXPECT_EQ(c.binary, IsBinaryValueRepresentation(vr));
  }
  EXPECT_EQ(ValueRepresentation_UT, As<ValueRepresentation>(31));
  EXPECT_EQ(ValueRepresentation_NotSupported, As<ValueRepresentation>(32));
  EXPECT_STREQ("Not supported", EnumerationToString(ValueRepresentation_NotSupported));
  EXPECT_TRUE(capture.GetInfoLines().empty());

  // NotSupported, number 32, is refused here although it has a text. Code must rule it out before
  // asking whether a representation is binary.
  for (int invalid : {0, 32, 33})
  {
    SCOPED_TRACE(invalid);
    ExpectOutOfRange([&] { IsBinaryValueRepresentation(As<ValueRepresentation>(invalid)); });
  }
  ExpectOutOfRange([] { EnumerationToString(As<ValueRepresentation>(0)); });
  ExpectOutOfRange([] { EnumerationToString(As<ValueRepresentation>(33)); });
}

TEST(ValueRepresentation, UnknownCodes)
{
  LogCapture capture;

  // With false, an unknown code is tolerated: the result is NotSupported, with one information
  // line and no error line.
  EXPECT_EQ(ValueRepresentation_NotSupported, StringToValueRepresentation("OV", false));
  ASSERT_EQ(1u, capture.GetInfoLines().size());
  EXPECT_EQ("Unsupported value representation encountered: OV", capture.GetInfoLines()[0]);
  EXPECT_TRUE(capture.GetErrorLines().empty());

  // With true, the same situation throws and logs an error. Codes are case-sensitive and not
  // trimmed, and the text of NotSupported cannot be read back.
  for (const char* code : {"ae", "AE ", "", "Not supported"})
  {
    SCOPED_TRACE(code);
    const MorvaneException e = Catch([&] { StringToValueRepresentation(code, true); });
    EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
    EXPECT_EQ(std::string("Unsupported value representation encountered: ") + code, e.GetDetails());
  }
  EXPECT_EQ(4u, capture.GetErrorLines().size());
  // Still the single line from the tolerant call, so the throwing path logs only at error level.
  EXPECT_EQ(1u, capture.GetInfoLines().size());
}

// One row of the transfer syntax table: the enumerator, its number, its UID and whether it counts
// as retired.
struct TransferSyntaxCase
{
  DicomTransferSyntax syntax;
  int value;
  const char* uid;
  bool retired;
};

// Retired syntaxes do not form one block, so they cannot be tested with a simple range: 6 to 10
// and 12 to 20 are retired, but 11, JPEGProcess14, between them is not. The last two rows, 40 and
// 41, are retired as well.
const TransferSyntaxCase transferSyntaxes_[] = {
    {DicomTransferSyntax_LittleEndianImplicit, 0, "1.2.840.10008.1.2", false},
    {DicomTransferSyntax_LittleEndianExplicit, 1, "1.2.840.10008.1.2.1", false},
    {DicomTransferSyntax_DeflatedLittleEndianExplicit, 2, "1.2.840.10008.1.2.1.99", false},
    {DicomTransferSyntax_BigEndianExplicit, 3, "1.2.840.10008.1.2.2", false},
    {DicomTransferSyntax_JPEGProcess1, 4, "1.2.840.10008.1.2.4.50", false},
    {DicomTransferSyntax_JPEGProcess2_4, 5, "1.2.840.10008.1.2.4.51", false},
    {DicomTransferSyntax_JPEGProcess3_5, 6, "1.2.840.10008.1.2.4.52", true},
    {DicomTransferSyntax_JPEGProcess6_8, 7, "1.2.840.10008.1.2.4.53", true},
    {DicomTransferSyntax_JPEGProcess7_9, 8, "1.2.840.10008.1.2.4.54", true},
    {DicomTransferSyntax_JPEGProcess10_12, 9, "1.2.840.10008.1.2.4.55", true},
    {DicomTransferSyntax_JPEGProcess11_13, 10, "1.2.840.10008.1.2.4.56", true},
    {DicomTransferSyntax_JPEGProcess14, 11, "1.2.840.10008.1.2.4.57", false},
    {DicomTransferSyntax_JPEGProcess15, 12, "1.2.840.10008.1.2.4.58", true},
    {DicomTransferSyntax_JPEGProcess16_18, 13, "1.2.840.10008.1.2.4.59", true},
    {DicomTransferSyntax_JPEGProcess17_19, 14, "1.2.840.10008.1.2.4.60", true},
    {DicomTransferSyntax_JPEGProcess20_22, 15, "1.2.840.10008.1.2.4.61", true},
    {DicomTransferSyntax_JPEGProcess21_23, 16, "1.2.840.10008.1.2.4.62", true},
    {DicomTransferSyntax_JPEGProcess24_26, 17, "1.2.840.10008.1.2.4.63", true},
    {DicomTransferSyntax_JPEGProcess25_27, 18, "1.2.840.10008.1.2.4.64", true},
    {DicomTransferSyntax_JPEGProcess28, 19, "1.2.840.10008.1.2.4.65", true},
    {DicomTransferSyntax_JPEGProcess29, 20, "1.2.840.10008.1.2.4.66", true},
    {DicomTransferSyntax_JPEGProcess14SV1, 21, "1.2.840.10008.1.2.4.70", false},
    {DicomTransferSyntax_JPEGLSLossless, 22, "1.2.840.10008.1.2.4.80", false},
    {DicomTransferSyntax_JPEGLSLossy, 23, "1.2.840.10008.1.2.4.81", false},
    {DicomTransferSyntax_JPEG2000LosslessOnly, 24, "1.2.840.10008.1.2.4.90", false},
    {DicomTransferSyntax_JPEG2000, 25, "1.2.840.10008.1.2.4.91", false},
    {DicomTransferSyntax_JPEG2000MulticomponentLosslessOnly, 26, "1.2.840.10008.1.2.4.92", false},
    {DicomTransferSyntax_JPEG2000Multicomponent, 27, "1.2.840.10008.1.2.4.93", false},
    {DicomTransferSyntax_JPIPReferenced, 28, "1.2.840.10008.1.2.4.94", false},
    {DicomTransferSyntax_JPIPReferencedDeflate, 29, "1.2.840.10008.1.2.4.95", false},
    {DicomTransferSyntax_MPEG2MainProfileAtMainLevel, 30, "1.2.840.10008.1.2.4.100", false},
    {DicomTransferSyntax_MPEG2MainProfileAtHighLevel, 31, "1.2.840.10008.1.2.4.101", false},
    {DicomTransferSyntax_MPEG4HighProfileLevel4_1, 32, "1.2.840.10008.1.2.4.102", false},
    {DicomTransferSyntax_MPEG4BDcompatibleHighProfileLevel4_1, 33, "1.2.840.10008.1.2.4.103",
     false},
    {DicomTransferSyntax_MPEG4HighProfileLevel4_2_For2DVideo, 34, "1.2.840.10008.1.2.4.104", false},
    {DicomTransferSyntax_MPEG4HighProfileLevel4_2_For3DVideo, 35, "1.2.840.10008.1.2.4.105", false},
    {DicomTransferSyntax_MPEG4StereoHighProfileLevel4_2, 36, "1.2.840.10008.1.2.4.106", false},
    {DicomTransferSyntax_HEVCMainProfileLevel5_1, 37, "1.2.840.10008.1.2.4.107", false},
    {DicomTransferSyntax_HEVCMain10ProfileLevel5_1, 38, "1.2.840.10008.1.2.4.108", false},
    {DicomTransferSyntax_RLELossless, 39, "1.2.840.10008.1.2.5", false},
    {DicomTransferSyntax_RFC2557MimeEncapsulation, 40, "1.2.840.10008.1.2.6.1", true},
    {DicomTransferSyntax_XML, 41, "1.2.840.10008.1.2.6.2", true},
};

TEST(DicomTransferSyntax, UidsAndRetiredSyntaxes)
{
  // Numbers 0 to 41 make 42 rows. The same count returns as the first invalid number below and as
  // the size of the complete set in the last test.
  ASSERT_EQ(42u, sizeof(transferSyntaxes_) / sizeof(transferSyntaxes_[0]));
  for (const TransferSyntaxCase& c : transferSyntaxes_)
  {
    SCOPED_TRACE(c.uid);
    EXPECT_EQ(c.value, static_cast<int>(c.syntax));
    EXPECT_STREQ(c.uid, GetTransferSyntaxUid(c.syntax));
    EXPECT_EQ(c.retired, IsRetiredTransferSyntax(c.syntax));

    // XML is the starting value except in the row that expects XML, so an unwritten result always
    // differs from the expected one.
    DicomTransferSyntax parsed = c.syntax == DicomTransferSyntax_XML
                                     ? DicomTransferSyntax_RLELossless
                                     : DicomTransferSyntax_XML;
    EXPECT_TRUE(LookupTransferSyntax(parsed, c.uid));
    EXPECT_EQ(c.syntax, parsed);
    EXPECT_EQ(c.syntax, GetTransferSyntax(c.uid));
  }

  for (int invalid : {-1, 42})
  {
    SCOPED_TRACE(invalid);
    ExpectOutOfRange([&] { GetTransferSyntaxUid(As<DicomTransferSyntax>(invalid)); });
    ExpectOutOfRange([&] { IsRetiredTransferSyntax(As<DicomTransferSyntax>(invalid)); });
  }
}

TEST(DicomTransferSyntax, LookupIsExact)
{
  LogCapture capture;
  const std::string jpeg = "1.2.840.10008.1.2.4.50";

  // Each of these texts is close to a UID but not equal to one. The zero character is appended
  // through a string constructor, because in a literal it would be lost when converted to
  // std::string. It counts towards the length, so the lookup must compare whole strings and not
  // stop at that character.
  for (const std::string& uid : {jpeg + " ", jpeg + std::string(1, '\0'), " " + jpeg,
                                 std::string("1.2.840.10008.1"), std::string("")})
  {
    DicomTransferSyntax target = DicomTransferSyntax_JPEG2000;
    EXPECT_FALSE(LookupTransferSyntax(target, uid));
    EXPECT_EQ(DicomTransferSyntax_JPEG2000, target);

    const MorvaneException e = Catch([&] { GetTransferSyntax(uid); });
    EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
    // GetDetails is compared as a C string, so for the UID with the zero character both sides end
    // there.
    EXPECT_STREQ(("Unknown transfer syntax: " + uid).c_str(), e.GetDetails());
  }
  // One error line per UID, all from GetTransferSyntax. The failed lookups add none.
  EXPECT_EQ(5u, capture.GetErrorLines().size());
}

TEST(DicomTransferSyntax, AllSyntaxesReplaceTheContent)
{
  // Starts with a number that is no transfer syntax and with one that is. If the function only
  // added to the set, the stray 100 would remain and the size would be 43.
  std::set<DicomTransferSyntax> target = {As<DicomTransferSyntax>(100),
                                          DicomTransferSyntax_JPEG2000};
  GetAllDicomTransferSyntaxes(target);
  ASSERT_EQ(42u, target.size());
  // std::set sorts by the enumerators' numbers, so the first and last elements must be 0 and 41.
  // With 42 distinct elements between these ends, no number is missing.
  EXPECT_EQ(DicomTransferSyntax_LittleEndianImplicit, *target.begin());
  EXPECT_EQ(DicomTransferSyntax_XML, *target.rbegin());
}

}  // namespace
}  // namespace Morvane
