/*
 * Converts the framework's enumerations to and from text, and answers small questions about them,
 * such as bytes per pixel or parent level. Most conversions read constant tables through a few
 * shared templates, so the tables decide which values and spellings are accepted; the error and
 * HTTP texts are switches instead. Failure usually means an ErrorCode_ParameterOutOfRange
 * exception, while the Lookup functions and GetDicomEncoding() return false and a few functions
 * have a fallback text. Returned texts are string literals, which the caller must not free. The
 * one piece of mutable state is the default encoding, which a mutex guards.
 */
#include "framework/core/Enumerations.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"

#include <cstring>
#include <mutex>

namespace Morvane
{

// The character set of datasets that name none.
static Encoding defaultEncoding_ = Encoding_Latin1;
// Guards defaultEncoding_. GetDefaultDicomEncoding() and SetDefaultDicomEncoding() both hold it
// while they touch the variable, and new code that reads or writes the variable must do the same.
static std::mutex defaultEncodingMutex_;

namespace
{
// One row of a conversion table. The searches below stop at the first matching row, so if a value
// or a text occurs twice, the earlier row wins.
template <typename Enumeration>
struct TextEntry
{
  // Several rows may share a value, as in obsoleteManufacturers_ and recognisedCharacterSets_,
  // where different spellings lead to one enumerator. Those tables are only searched by text.
  Enumeration value;
  // Must not be null: FindValue() compares a std::string with it, which reads up to the
  // terminating zero. FindText() also uses null to mean "no such row".
  const char* text;
};

// The text of value in a table, or null when the table lacks it.
template <typename Enumeration, size_t N>
const char* FindText(const TextEntry<Enumeration> (&table)[N], Enumeration value)
{
  // The table is taken by reference to an array, so its length is part of the type and the loop
  // covers each row without a sentinel. Passing a plain pointer would not compile.
  for (const TextEntry<Enumeration>& entry : table)
  {
    if (entry.value == value)
    {
      // Points to a string literal, so the result stays valid for the whole run of the program and
      // needs no copy.
      return entry.text;
    }
  }
  return nullptr;
}

// Byte-for-byte search of a text in a table.
template <typename Enumeration, size_t N>
bool FindValue(Enumeration& target, const TextEntry<Enumeration> (&table)[N],
               const std::string& text)
{
  // The comparison is sensitive to case, spaces and length: "running" does not match "Running".
  // Callers that want tolerance must normalise the text first, as GetDicomEncoding() does.
  for (const TextEntry<Enumeration>& entry : table)
  {
    if (text == entry.text)
    {
      // Written only on a match. On failure the target keeps its former content, so callers may
      // read it only after a true result.
      target = entry.value;
      return true;
    }
  }
  return false;
}

// For enumerations whose values should all have a text. A value without a row, such as a number
// cast to the enumeration or a new enumerator not yet added to its table, ends in an exception
// instead of a null pointer.
template <typename Enumeration, size_t N>
const char* TextOrThrow(const TextEntry<Enumeration> (&table)[N], Enumeration value)
{
  const char* text = FindText(table, value);
  if (text == nullptr)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  return text;
}

// The strict counterpart of FindValue(), for parsers that have no aliases and no special message.
// The text must match a row exactly, so an empty string throws with the tables used here.
template <typename Enumeration, size_t N>
Enumeration ValueOrThrow(const TextEntry<Enumeration> (&table)[N], const std::string& text)
{
  // Left uninitialised on purpose of the control flow: it is returned only after FindValue() has
  // filled it, and the other path throws.
  Enumeration value;
  if (!FindValue(value, table, text))
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  return value;
}

// Allows comparisons that ignore case while the caller's text stays as it was. The pointer must
// not be null, because std::string is built from it directly.
std::string ToUpperCaseCopy(const char* text)
{
  std::string s(text);
  Toolbox::ToUpperCase(s);
  return s;
}

// Read in both directions, by EnumerationToString() and LookupMimeType(). Alternative spellings
// such as "image/jpg" are not rows here; LookupMimeType() handles them after its search, so that
// each type keeps a single text for output.
const TextEntry<MimeType> mimeTypes_[] = {
    {MimeType_Binary, "application/octet-stream"},
    {MimeType_Css, "text/css"},
    {MimeType_Dicom, "application/dicom"},
    {MimeType_Gif, "image/gif"},
    {MimeType_Gzip, "application/gzip"},
    {MimeType_Html, "text/html"},
    {MimeType_JavaScript, "application/javascript"},
    {MimeType_Jpeg, "image/jpeg"},
    {MimeType_Jpeg2000, "image/jp2"},
    {MimeType_Json, "application/json"},
    {MimeType_NaCl, "application/x-nacl"},
    {MimeType_PNaCl, "application/x-pnacl"},
    {MimeType_Pam, "image/x-portable-arbitrarymap"},
    {MimeType_Pdf, "application/pdf"},
    {MimeType_PlainText, "text/plain"},
    {MimeType_Png, "image/png"},
    {MimeType_Svg, "image/svg+xml"},
    {MimeType_WebAssembly, "application/wasm"},
    {MimeType_Xml, "application/xml"},
    {MimeType_Woff, "application/x-font-woff"},
    {MimeType_Woff2, "font/woff2"},
    {MimeType_Zip, "application/zip"},
    {MimeType_PrometheusText, "text/plain; version=0.0.4"},
    {MimeType_DicomJson, "application/dicom+json"},
    {MimeType_DicomXml, "application/dicom+xml"},
    {MimeType_Ico, "image/x-icon"},
    {MimeType_Mtl, "model/mtl"},
    {MimeType_Obj, "model/obj"},
    {MimeType_Stl, "model/stl"},
};

// RGBA64 has no text.
const TextEntry<PixelFormat> pixelFormats_[] = {
    {PixelFormat_RGB24, "RGB24"},
    {PixelFormat_RGBA32, "RGBA32"},
    {PixelFormat_Grayscale8, "Grayscale (unsigned 8bpp)"},
    {PixelFormat_Grayscale16, "Grayscale (unsigned 16bpp)"},
    {PixelFormat_SignedGrayscale16, "Grayscale (signed 16bpp)"},
    {PixelFormat_Float32, "Grayscale (float 32bpp)"},
    {PixelFormat_BGRA32, "BGRA32"},
    {PixelFormat_Grayscale32, "Grayscale (unsigned 32bpp)"},
    {PixelFormat_RGB48, "RGB48"},
    {PixelFormat_Grayscale64, "Grayscale (unsigned 64bpp)"},
};

// Unknown comes last: it has a text but is never parsed.
const TextEntry<PhotometricInterpretation> photometricInterpretations_[] = {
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
    {PhotometricInterpretation_Unknown, "Unknown"},
};

// The same spelling is written by EnumerationToString() and expected by StringToJobState().
// Changing a text therefore makes any state saved under the old text unreadable.
const TextEntry<JobState> jobStates_[] = {
    {JobState_Pending, "Pending"}, {JobState_Running, "Running"}, {JobState_Success, "Success"},
    {JobState_Failure, "Failure"}, {JobState_Paused, "Paused"},   {JobState_Retry, "Retry"},
};

// Unknown is an ordinary row, so the text "Unknown" is parsed successfully. This differs from the
// photometric interpretations, whose parser refuses that word.
const TextEntry<RequestOrigin> requestOrigins_[] = {
    {RequestOrigin_Unknown, "Unknown"}, {RequestOrigin_DicomProtocol, "DicomProtocol"},
    {RequestOrigin_RestApi, "RestApi"}, {RequestOrigin_Plugins, "Plugins"},
    {RequestOrigin_Lua, "Lua"},         {RequestOrigin_WebDav, "WebDav"},
};

// Used for output only. A method without a row gives "?" and no exception.
const TextEntry<HttpMethod> httpMethods_[] = {
    {HttpMethod_Get, "GET"},
    {HttpMethod_Post, "POST"},
    {HttpMethod_Delete, "DELETE"},
    {HttpMethod_Put, "PUT"},
};

// Descriptive texts for output; no function here parses them.
const TextEntry<Endianness> endiannesses_[] = {
    {Endianness_Unknown, "Unknown endianness"},
    {Endianness_Big, "Big-endian"},
    {Endianness_Little, "Little-endian"},
};

// Serves output only. StringToImageFormat() does its own comparison without regard to case, so a
// new format needs a row here and a branch there.
const TextEntry<ImageFormat> imageFormats_[] = {
    {ImageFormat_Png, "Png"},
};

// The current names, used both to write and to read. StringToModalityManufacturer() searches this
// table before the obsolete one, so a name present in both would be accepted without a warning.
const TextEntry<ModalityManufacturer> modalityManufacturers_[] = {
    {ModalityManufacturer_Generic, "Generic"},
    {ModalityManufacturer_GenericNoWildcardInDates, "GenericNoWildcardInDates"},
    {ModalityManufacturer_GenericNoUniversalWildcard, "GenericNoUniversalWildcard"},
    {ModalityManufacturer_Vitrea, "Vitrea"},
    {ModalityManufacturer_GE, "GE"},
};

// Former names, still read from configuration files with a warning.
const TextEntry<ModalityManufacturer> obsoleteManufacturers_[] = {
    {ModalityManufacturer_GenericNoWildcardInDates, "AgfaImpax"},
    {ModalityManufacturer_GenericNoWildcardInDates, "SyngoVia"},
    {ModalityManufacturer_Generic, "EFilm2"},
    {ModalityManufacturer_Generic, "MedInria"},
    {ModalityManufacturer_Generic, "ClearCanvas"},
    {ModalityManufacturer_Generic, "Dcm4Chee"},
};

// Parsed as exact text, so the letter matters: "2017c" is known, whereas "2017" and "2017C" are
// refused.
const TextEntry<DicomVersion> dicomVersions_[] = {
    {DicomVersion_Version2008, "2008"},
    {DicomVersion_Version2017c, "2017c"},
    {DicomVersion_Version2021b, "2021b"},
    {DicomVersion_Version2023b, "2023b"},
};

// Output only. The two N- services use their DICOM command names, while the others use a plain
// word.
const TextEntry<DicomRequestType> dicomRequestTypes_[] = {
    {DicomRequestType_Echo, "Echo"},
    {DicomRequestType_Find, "Find"},
    {DicomRequestType_FindWorklist, "FindWorklist"},
    {DicomRequestType_Get, "Get"},
    {DicomRequestType_Move, "Move"},
    {DicomRequestType_Store, "Store"},
    {DicomRequestType_NAction, "N-ACTION"},
    {DicomRequestType_NEventReport, "N-EVENT-REPORT"},
};

// Written and parsed with this exact capitalisation: "Full" is accepted and "full" throws.
const TextEntry<DicomToJsonFormat> dicomToJsonFormats_[] = {
    {DicomToJsonFormat_Full, "Full"},
    {DicomToJsonFormat_Short, "Short"},
    {DicomToJsonFormat_Simplify, "Simplify"},
};

// Types without a row here make EnumerationToString() throw. Code that may meet user-defined types
// should test IsUserContentType() before it asks for a text.
const TextEntry<FileContentType> fileContentTypes_[] = {
    {FileContentType_Unknown, "Unknown"},
    {FileContentType_Dicom, "DICOM"},
    {FileContentType_DicomAsJson, "JSON summary of DICOM"},
    {FileContentType_DicomUntilPixelData, "DICOM until pixel data"},
};

// A reason that has no row is reported as "Unknown failure reason" by EnumerationToString(), so
// this table may be incomplete without causing an exception.
const TextEntry<StorageCommitmentFailureReason> storageCommitmentFailureReasons_[] = {
    {StorageCommitmentFailureReason_Success, "Success"},
    {StorageCommitmentFailureReason_ProcessingFailure,
     "A general failure in processing the operation was encountered"},
    {StorageCommitmentFailureReason_NoSuchObjectInstance,
     "One or more of the elements in the Referenced SOP Instance Sequence was not available"},
    {StorageCommitmentFailureReason_ClassInstanceConflict,
     "The SOP Class of an element in the Referenced SOP Instance Sequence did not correspond to "
     "the SOP class registered for this SOP Instance at the SCP"},
    {StorageCommitmentFailureReason_ReferencedSOPClassNotSupported,
     "Storage Commitment has been requested for a SOP Instance with a SOP Class that is not "
     "supported by the SCP"},
    {StorageCommitmentFailureReason_DuplicateTransactionUID,
     "The Transaction UID of the Storage Commitment Request is already in use"},
    {StorageCommitmentFailureReason_ResourceLimitation,
     "The SCP does not currently have enough resources to store the requested SOP Instance(s)"},
};

// The framework's own names for the encodings, as opposed to the DICOM terms in the next table.
// SetDefaultDicomEncoding() also relies on this table to decide whether a value is valid, so an
// encoding without a row cannot become the default.
const TextEntry<Encoding> encodings_[] = {
    {Encoding_Ascii, "Ascii"},
    {Encoding_Utf8, "Utf8"},
    {Encoding_Latin1, "Latin1"},
    {Encoding_Latin2, "Latin2"},
    {Encoding_Latin3, "Latin3"},
    {Encoding_Latin4, "Latin4"},
    {Encoding_Latin5, "Latin5"},
    {Encoding_Cyrillic, "Cyrillic"},
    {Encoding_Windows1251, "Windows1251"},
    {Encoding_Arabic, "Arabic"},
    {Encoding_Greek, "Greek"},
    {Encoding_Hebrew, "Hebrew"},
    {Encoding_Thai, "Thai"},
    {Encoding_Japanese, "Japanese"},
    {Encoding_Chinese, "Chinese"},
    {Encoding_JapaneseKanji, "JapaneseKanji"},
    {Encoding_Korean, "Korean"},
    {Encoding_SimplifiedChinese, "SimplifiedChinese"},
};

// Windows1251 has no term.
const TextEntry<Encoding> specificCharacterSets_[] = {
    {Encoding_Ascii, "ISO_IR 6"},
    {Encoding_Utf8, "ISO_IR 192"},
    {Encoding_Latin1, "ISO_IR 100"},
    {Encoding_Latin2, "ISO_IR 101"},
    {Encoding_Latin3, "ISO_IR 109"},
    {Encoding_Latin4, "ISO_IR 110"},
    {Encoding_Latin5, "ISO_IR 148"},
    {Encoding_Cyrillic, "ISO_IR 144"},
    {Encoding_Arabic, "ISO_IR 127"},
    {Encoding_Greek, "ISO_IR 126"},
    {Encoding_Hebrew, "ISO_IR 138"},
    {Encoding_Thai, "ISO_IR 166"},
    {Encoding_Japanese, "ISO_IR 13"},
    {Encoding_Chinese, "GB18030"},
    {Encoding_JapaneseKanji, "ISO 2022 IR 87"},
    {Encoding_Korean, "ISO 2022 IR 149"},
    {Encoding_SimplifiedChinese, "ISO 2022 IR 58"},
};

// The normalised terms read by GetDicomEncoding(), in order of precedence.
const TextEntry<Encoding> recognisedCharacterSets_[] = {
    {Encoding_Ascii, "ISO_IR 6"},
    {Encoding_Ascii, "ISO 2022 IR 6"},
    {Encoding_Utf8, "ISO_IR 192"},
    {Encoding_Latin1, "ISO_IR 100"},
    {Encoding_Latin1, "ISO 2022 IR 100"},
    {Encoding_Latin2, "ISO_IR 101"},
    {Encoding_Latin2, "ISO 2022 IR 101"},
    {Encoding_Latin3, "ISO_IR 109"},
    {Encoding_Latin3, "ISO 2022 IR 109"},
    {Encoding_Latin4, "ISO_IR 110"},
    {Encoding_Latin4, "ISO 2022 IR 110"},
    {Encoding_Latin5, "ISO_IR 148"},
    {Encoding_Latin5, "ISO 2022 IR 148"},
    {Encoding_Cyrillic, "ISO_IR 144"},
    {Encoding_Cyrillic, "ISO 2022 IR 144"},
    {Encoding_Arabic, "ISO_IR 127"},
    {Encoding_Arabic, "ISO 2022 IR 127"},
    {Encoding_Greek, "ISO_IR 126"},
    {Encoding_Greek, "ISO 2022 IR 126"},
    {Encoding_Hebrew, "ISO_IR 138"},
    {Encoding_Hebrew, "ISO 2022 IR 138"},
    {Encoding_Thai, "ISO_IR 166"},
    {Encoding_Thai, "ISO 2022 IR 166"},
    {Encoding_Japanese, "ISO_IR 13"},
    {Encoding_Japanese, "ISO 2022 IR 13"},
    {Encoding_Chinese, "GB18030"},
    {Encoding_Chinese, "GBK"},
    {Encoding_Korean, "ISO 2022 IR 149"},
    {Encoding_JapaneseKanji, "ISO 2022 IR 87"},
    {Encoding_SimplifiedChinese, "ISO 2022 IR 58"},
};

// NotSupported last: it has a text but is never parsed.
const TextEntry<ValueRepresentation> valueRepresentations_[] = {
    {ValueRepresentation_AE, "AE"}, {ValueRepresentation_AS, "AS"}, {ValueRepresentation_AT, "AT"},
    {ValueRepresentation_CS, "CS"}, {ValueRepresentation_DA, "DA"}, {ValueRepresentation_DS, "DS"},
    {ValueRepresentation_DT, "DT"}, {ValueRepresentation_FL, "FL"}, {ValueRepresentation_FD, "FD"},
    {ValueRepresentation_IS, "IS"}, {ValueRepresentation_LO, "LO"}, {ValueRepresentation_LT, "LT"},
    {ValueRepresentation_OB, "OB"}, {ValueRepresentation_OD, "OD"}, {ValueRepresentation_OF, "OF"},
    {ValueRepresentation_OL, "OL"}, {ValueRepresentation_OW, "OW"}, {ValueRepresentation_PN, "PN"},
    {ValueRepresentation_SH, "SH"}, {ValueRepresentation_SL, "SL"}, {ValueRepresentation_SQ, "SQ"},
    {ValueRepresentation_SS, "SS"}, {ValueRepresentation_ST, "ST"}, {ValueRepresentation_TM, "TM"},
    {ValueRepresentation_UC, "UC"}, {ValueRepresentation_UI, "UI"}, {ValueRepresentation_UL, "UL"},
    {ValueRepresentation_UN, "UN"}, {ValueRepresentation_UR, "UR"}, {ValueRepresentation_US, "US"},
    {ValueRepresentation_UT, "UT"},
};

// A row with a flag besides the value and text, so the TextEntry templates do not apply and the
// transfer syntax functions loop over the table themselves.
struct TransferSyntaxEntry
{
  // The search key of GetTransferSyntaxEntry(), which returns the first row holding it; each
  // syntax should have one row.
  DicomTransferSyntax syntax;
  // The UID in dotted form, without the padding byte that DICOM adds to values of odd length.
  const char* uid;
  // Returned as it stands by IsRetiredTransferSyntax(). It does not influence the lookups: retired
  // syntaxes are still found by UID and still listed.
  bool retired;
};

// The single source for the UID, the retired flag, the lookup by UID and the list of all syntaxes.
// Adding a row makes a syntax known to all of them at once; an enumerator without a row is
// rejected with an exception.
const TransferSyntaxEntry transferSyntaxes_[] = {
    {DicomTransferSyntax_LittleEndianImplicit, "1.2.840.10008.1.2", false},
    {DicomTransferSyntax_LittleEndianExplicit, "1.2.840.10008.1.2.1", false},
    {DicomTransferSyntax_DeflatedLittleEndianExplicit, "1.2.840.10008.1.2.1.99", false},
    {DicomTransferSyntax_BigEndianExplicit, "1.2.840.10008.1.2.2", false},
    {DicomTransferSyntax_JPEGProcess1, "1.2.840.10008.1.2.4.50", false},
    {DicomTransferSyntax_JPEGProcess2_4, "1.2.840.10008.1.2.4.51", false},
    {DicomTransferSyntax_JPEGProcess3_5, "1.2.840.10008.1.2.4.52", true},
    {DicomTransferSyntax_JPEGProcess6_8, "1.2.840.10008.1.2.4.53", true},
    {DicomTransferSyntax_JPEGProcess7_9, "1.2.840.10008.1.2.4.54", true},
    {DicomTransferSyntax_JPEGProcess10_12, "1.2.840.10008.1.2.4.55", true},
    {DicomTransferSyntax_JPEGProcess11_13, "1.2.840.10008.1.2.4.56", true},
    {DicomTransferSyntax_JPEGProcess14, "1.2.840.10008.1.2.4.57", false},
    {DicomTransferSyntax_JPEGProcess15, "1.2.840.10008.1.2.4.58", true},
    {DicomTransferSyntax_JPEGProcess16_18, "1.2.840.10008.1.2.4.59", true},
    {DicomTransferSyntax_JPEGProcess17_19, "1.2.840.10008.1.2.4.60", true},
    {DicomTransferSyntax_JPEGProcess20_22, "1.2.840.10008.1.2.4.61", true},
    {DicomTransferSyntax_JPEGProcess21_23, "1.2.840.10008.1.2.4.62", true},
    {DicomTransferSyntax_JPEGProcess24_26, "1.2.840.10008.1.2.4.63", true},
    {DicomTransferSyntax_JPEGProcess25_27, "1.2.840.10008.1.2.4.64", true},
    {DicomTransferSyntax_JPEGProcess28, "1.2.840.10008.1.2.4.65", true},
    {DicomTransferSyntax_JPEGProcess29, "1.2.840.10008.1.2.4.66", true},
    {DicomTransferSyntax_JPEGProcess14SV1, "1.2.840.10008.1.2.4.70", false},
    {DicomTransferSyntax_JPEGLSLossless, "1.2.840.10008.1.2.4.80", false},
    {DicomTransferSyntax_JPEGLSLossy, "1.2.840.10008.1.2.4.81", false},
    {DicomTransferSyntax_JPEG2000LosslessOnly, "1.2.840.10008.1.2.4.90", false},
    {DicomTransferSyntax_JPEG2000, "1.2.840.10008.1.2.4.91", false},
    {DicomTransferSyntax_JPEG2000MulticomponentLosslessOnly, "1.2.840.10008.1.2.4.92", false},
    {DicomTransferSyntax_JPEG2000Multicomponent, "1.2.840.10008.1.2.4.93", false},
    {DicomTransferSyntax_JPIPReferenced, "1.2.840.10008.1.2.4.94", false},
    {DicomTransferSyntax_JPIPReferencedDeflate, "1.2.840.10008.1.2.4.95", false},
    {DicomTransferSyntax_MPEG2MainProfileAtMainLevel, "1.2.840.10008.1.2.4.100", false},
    {DicomTransferSyntax_MPEG2MainProfileAtHighLevel, "1.2.840.10008.1.2.4.101", false},
    {DicomTransferSyntax_MPEG4HighProfileLevel4_1, "1.2.840.10008.1.2.4.102", false},
    {DicomTransferSyntax_MPEG4BDcompatibleHighProfileLevel4_1, "1.2.840.10008.1.2.4.103", false},
    {DicomTransferSyntax_MPEG4HighProfileLevel4_2_For2DVideo, "1.2.840.10008.1.2.4.104", false},
    {DicomTransferSyntax_MPEG4HighProfileLevel4_2_For3DVideo, "1.2.840.10008.1.2.4.105", false},
    {DicomTransferSyntax_MPEG4StereoHighProfileLevel4_2, "1.2.840.10008.1.2.4.106", false},
    {DicomTransferSyntax_HEVCMainProfileLevel5_1, "1.2.840.10008.1.2.4.107", false},
    {DicomTransferSyntax_HEVCMain10ProfileLevel5_1, "1.2.840.10008.1.2.4.108", false},
    {DicomTransferSyntax_RLELossless, "1.2.840.10008.1.2.5", false},
    {DicomTransferSyntax_RFC2557MimeEncapsulation, "1.2.840.10008.1.2.6.1", true},
    {DicomTransferSyntax_XML, "1.2.840.10008.1.2.6.2", true},
};

// Shared by the functions that go from a syntax to one of its properties, so that they fail in the
// same way on an unlisted value. The reference points into the constant table and stays valid.
const TransferSyntaxEntry& GetTransferSyntaxEntry(DicomTransferSyntax syntax)
{
  for (const TransferSyntaxEntry& entry : transferSyntaxes_)
  {
    if (entry.syntax == syntax)
    {
      return entry;
    }
  }
  throw MorvaneException(ErrorCode_ParameterOutOfRange);
}

// Relies on the four levels being numbered without gaps from Patient to Instance.
// GetResourceTypeText() uses the result as a guard before it indexes an array, so an extra
// enumerator inserted between them would break both.
bool IsValidResourceType(ResourceType type)
{
  return type >= ResourceType_Patient && type <= ResourceType_Instance;
}

// Works in place. The pattern must not be empty: an empty one would be found at each position and
// the loop would never end. The callers here pass non-empty literals.
void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement)
{
  size_t position = 0;
  while ((position = text.find(pattern, position)) != std::string::npos)
  {
    text.replace(position, pattern.size(), replacement);
    // Continues after the inserted text, so a replacement that contains the pattern is not
    // searched again. For "ISO_IR_100", the first seven characters become "ISO_IR " and the next
    // search starts at position 7.
    position += replacement.size();
  }
}
}  // namespace

// Does not throw, whatever the value, unlike most of the overloads below. This lets code that is
// already reporting an error ask for its description without risking a second exception.
const char* EnumerationToString(ErrorCode code)
{
  switch (code)
  {
    case ErrorCode_InternalError:
      return "Internal error";

    case ErrorCode_Success:
      return "Success";

    case ErrorCode_Plugin:
      return "Error encountered within the plugin engine";

    case ErrorCode_NotImplemented:
      return "Not implemented yet";

    case ErrorCode_ParameterOutOfRange:
      return "Parameter out of range";

    case ErrorCode_NotEnoughMemory:
      return "The server hosting Morvane is running out of memory";

    case ErrorCode_BadParameterType:
      return "Bad type for a parameter";

    case ErrorCode_BadSequenceOfCalls:
      return "Bad sequence of calls";

    case ErrorCode_InexistentItem:
      return "Accessing an inexistent item";

    case ErrorCode_BadRequest:
      return "Bad request";

    case ErrorCode_NetworkProtocol:
      return "Error in the network protocol";

    case ErrorCode_SystemCommand:
      return "Error while calling a system command";

    case ErrorCode_Database:
      return "Error with the database engine";

    case ErrorCode_UriSyntax:
      return "Badly formatted URI";

    case ErrorCode_InexistentFile:
      return "Inexistent file";

    case ErrorCode_CannotWriteFile:
      return "Cannot write to file";

    case ErrorCode_BadFileFormat:
      return "Bad file format";

    case ErrorCode_Timeout:
      return "Timeout";

    case ErrorCode_UnknownResource:
      return "Unknown resource";

    case ErrorCode_IncompatibleDatabaseVersion:
      return "Incompatible version of the database";

    case ErrorCode_FullStorage:
      return "The file storage is full";

    case ErrorCode_CorruptedFile:
      return "Corrupted file (e.g. inconsistent MD5 hash)";

    case ErrorCode_InexistentTag:
      return "Inexistent tag";

    case ErrorCode_ReadOnly:
      return "Cannot modify a read-only data structure";

    case ErrorCode_IncompatibleImageFormat:
      return "Incompatible format of the images";

    case ErrorCode_IncompatibleImageSize:
      return "Incompatible size of the images";

    case ErrorCode_SharedLibrary:
      return "Error while using a shared library (plugin)";

    case ErrorCode_UnknownPluginService:
      return "Plugin invoking an unknown service";

    case ErrorCode_UnknownDicomTag:
      return "Unknown DICOM tag";

    case ErrorCode_BadJson:
      return "Cannot parse a JSON document";

    case ErrorCode_Unauthorized:
      return "Bad credentials were provided to an HTTP request";

    case ErrorCode_BadFont:
      return "Badly formatted font file";

    case ErrorCode_DatabasePlugin:
      return "The plugin implementing a custom database back-end does not fulfill the proper "
             "interface";

    case ErrorCode_StorageAreaPlugin:
      return "Error in the plugin implementing a custom storage area";

    case ErrorCode_EmptyRequest:
      return "The request is empty";

    case ErrorCode_NotAcceptable:
      return "Cannot send a response which is acceptable according to the Accept HTTP header";

    case ErrorCode_NullPointer:
      return "Cannot handle a NULL pointer";

    case ErrorCode_DatabaseUnavailable:
      return "The database is currently not available (probably a transient situation)";

    case ErrorCode_CanceledJob:
      return "This job was canceled";

    case ErrorCode_BadGeometry:
      return "Geometry error encountered in Tolva";

    case ErrorCode_SslInitialization:
      return "Cannot initialize SSL encryption, check out your certificates";

    case ErrorCode_DiscontinuedAbi:
      return "Calling a function that has been removed from the Morvane Framework";

    case ErrorCode_BadRange:
      return "Incorrect range request";

    case ErrorCode_DatabaseCannotSerialize:
      return "Database could not serialize access due to concurrent update, the transaction should "
             "be retried";

    case ErrorCode_Revision:
      return "A bad revision number was provided, which might indicate conflict between multiple "
             "writers";

    case ErrorCode_MainDicomTagsMultiplyDefined:
      return "A main DICOM Tag has been defined multiple times for the same resource level";

    case ErrorCode_ForbiddenAccess:
      return "Access to a resource is forbidden";

    case ErrorCode_DuplicateResource:
      return "Duplicate resource";

    case ErrorCode_SQLiteNotOpened:
      return "SQLite: The database is not opened";

    case ErrorCode_SQLiteAlreadyOpened:
      return "SQLite: Connection is already open";

    case ErrorCode_SQLiteCannotOpen:
      return "SQLite: Unable to open the database";

    case ErrorCode_SQLiteStatementAlreadyUsed:
      return "SQLite: This cached statement is already being referred to";

    case ErrorCode_SQLiteExecute:
      return "SQLite: Cannot execute a command";

    case ErrorCode_SQLiteRollbackWithoutTransaction:
      return "SQLite: Rolling back a nonexistent transaction (have you called Begin()?)";

    case ErrorCode_SQLiteCommitWithoutTransaction:
      return "SQLite: Committing a nonexistent transaction";

    case ErrorCode_SQLiteRegisterFunction:
      return "SQLite: Unable to register a function";

    case ErrorCode_SQLiteFlush:
      return "SQLite: Unable to flush the database";

    case ErrorCode_SQLiteCannotRun:
      return "SQLite: Cannot run a cached statement";

    case ErrorCode_SQLiteCannotStep:
      return "SQLite: Cannot step over a cached statement";

    case ErrorCode_SQLiteBindOutOfRange:
      return "SQLite: Bing a value while out of range (serious error)";

    case ErrorCode_SQLitePrepareStatement:
      return "SQLite: Cannot prepare a cached statement";

    case ErrorCode_SQLiteTransactionAlreadyStarted:
      return "SQLite: Beginning the same transaction twice";

    case ErrorCode_SQLiteTransactionCommit:
      return "SQLite: Failure when committing the transaction";

    case ErrorCode_SQLiteTransactionBegin:
      return "SQLite: Cannot start a transaction";

    case ErrorCode_DirectoryOverFile:
      return "The directory to be created is already occupied by a regular file";

    case ErrorCode_FileStorageCannotWrite:
      return "Unable to create a subdirectory or a file in the file storage";

    case ErrorCode_DirectoryExpected:
      return "The specified path does not point to a directory";

    case ErrorCode_HttpPortInUse:
      return "The TCP port of the HTTP server is privileged or already in use";

    case ErrorCode_DicomPortInUse:
      return "The TCP port of the DICOM server is privileged or already in use";

    case ErrorCode_BadHttpStatusInRest:
      return "This HTTP status is not allowed in a REST API";

    case ErrorCode_RegularFileExpected:
      return "The specified path does not point to a regular file";

    case ErrorCode_PathToExecutable:
      return "Unable to get the path to the executable";

    case ErrorCode_CannotCreateDirectory:
      return "Cannot create a directory";

    case ErrorCode_BadApplicationEntityTitle:
      return "An application entity title (AET) cannot be empty or be longer than 16 characters";

    case ErrorCode_NoCFindHandler:
      return "No request handler factory for DICOM C-FIND SCP";

    case ErrorCode_NoCMoveHandler:
      return "No request handler factory for DICOM C-MOVE SCP";

    case ErrorCode_NoCStoreHandler:
      return "No request handler factory for DICOM C-STORE SCP";

    case ErrorCode_NoApplicationEntityFilter:
      return "No application entity filter";

    case ErrorCode_NoSopClassOrInstance:
      return "DicomUserConnection: Unable to find the SOP class and instance";

    case ErrorCode_NoPresentationContext:
      return "DicomUserConnection: No acceptable presentation context for modality";

    case ErrorCode_DicomFindUnavailable:
      return "DicomUserConnection: The C-FIND command is not supported by the remote SCP";

    case ErrorCode_DicomMoveUnavailable:
      return "DicomUserConnection: The C-MOVE command is not supported by the remote SCP";

    case ErrorCode_CannotStoreInstance:
      return "Cannot store an instance";

    case ErrorCode_CreateDicomNotString:
      return "Only string values are supported when creating DICOM instances";

    case ErrorCode_CreateDicomOverrideTag:
      return "Trying to override a value inherited from a parent module";

    case ErrorCode_CreateDicomUseContent:
      return "Use \"Content\" to inject an image into a new DICOM instance";

    case ErrorCode_CreateDicomNoPayload:
      return "No payload is present for one instance in the series";

    case ErrorCode_CreateDicomUseDataUriScheme:
      return "The payload of the DICOM instance must be specified according to Data URI scheme";

    case ErrorCode_CreateDicomBadParent:
      return "Trying to attach a new DICOM instance to an inexistent resource";

    case ErrorCode_CreateDicomParentIsInstance:
      return "Trying to attach a new DICOM instance to an instance (must be a series, study or "
             "patient)";

    case ErrorCode_CreateDicomParentEncoding:
      return "Unable to get the encoding of the parent resource";

    case ErrorCode_UnknownModality:
      return "Unknown modality";

    case ErrorCode_BadJobOrdering:
      return "Bad ordering of filters in a job";

    case ErrorCode_JsonToLuaTable:
      return "Cannot convert the given JSON object to a Lua table";

    case ErrorCode_CannotCreateLua:
      return "Cannot create the Lua context";

    case ErrorCode_CannotExecuteLua:
      return "Cannot execute a Lua command";

    case ErrorCode_LuaAlreadyExecuted:
      return "Arguments cannot be pushed after the Lua function is executed";

    case ErrorCode_LuaBadOutput:
      return "The Lua function does not give the expected number of outputs";

    case ErrorCode_NotLuaPredicate:
      return "The Lua function is not a predicate (only true/false outputs allowed)";

    case ErrorCode_LuaReturnsNoString:
      return "The Lua function does not return a string";

    case ErrorCode_StorageAreaAlreadyRegistered:
      return "Another plugin has already registered a custom storage area";

    case ErrorCode_DatabaseBackendAlreadyRegistered:
      return "Another plugin has already registered a custom database back-end";

    case ErrorCode_DatabaseNotInitialized:
      return "Plugin trying to call the database during its initialization";

    case ErrorCode_SslDisabled:
      return "Morvane has been built without SSL support";

    case ErrorCode_CannotOrderSlices:
      return "Unable to order the slices of the series";

    case ErrorCode_NoWorklistHandler:
      return "No request handler factory for DICOM C-Find Modality SCP";

    case ErrorCode_AlreadyExistingTag:
      return "Cannot override the value of a tag that already exists";

    case ErrorCode_NoStorageCommitmentHandler:
      return "No request handler factory for DICOM N-ACTION SCP (storage commitment)";

    case ErrorCode_NoCGetHandler:
      return "No request handler factory for DICOM C-GET SCP";

    case ErrorCode_UnsupportedMediaType:
      return "Unsupported media type";

    default:
      // Codes from 1000000 upwards are treated as belonging to plugins. They have no description
      // here, so they all share one text: 1000000 and 1000005 read alike, while an unlisted 999999
      // is an unknown code.
      if (static_cast<int32_t>(code) >= 1000000)
      {
        return "Error encountered within some plugin";
      }
      else
      {
        return "Unknown error code";
      }
  }
}

// Gives the reason phrase that goes with an HTTP status number. In contrast to the error codes
// there is no fallback text, so a status that is not listed throws.
const char* EnumerationToString(HttpStatus status)
{
  switch (status)
  {
    case HttpStatus_Continue:
      return "Continue";

    case HttpStatus_SwitchingProtocols:
      return "Switching Protocols";

    case HttpStatus_Processing:
      return "Processing";

    case HttpStatus_Ok:
      return "OK";

    case HttpStatus_Created:
      return "Created";

    case HttpStatus_Accepted:
      return "Accepted";

    case HttpStatus_NonAuthoritativeInformation:
      return "Non-Authoritative Information";

    case HttpStatus_NoContent:
      return "No Content";

    case HttpStatus_ResetContent:
      return "Reset Content";

    case HttpStatus_PartialContent:
      return "Partial Content";

    case HttpStatus_MultiStatus:
      return "Multi-Status";

    case HttpStatus_AlreadyReported:
      return "Already Reported";

    case HttpStatus_ImUsed:
      return "IM Used";

    case HttpStatus_MultipleChoices:
      return "Multiple Choices";

    case HttpStatus_MovedPermanently:
      return "Moved Permanently";

    case HttpStatus_Found:
      return "Found";

    case HttpStatus_SeeOther:
      return "See Other";

    case HttpStatus_NotModified:
      return "Not Modified";

    case HttpStatus_UseProxy:
      return "Use Proxy";

    case HttpStatus_TemporaryRedirect:
      return "Temporary Redirect";

    case HttpStatus_BadRequest:
      return "Bad Request";

    case HttpStatus_Unauthorized:
      return "Unauthorized";

    case HttpStatus_PaymentRequired:
      return "Payment Required";

    case HttpStatus_Forbidden:
      return "Forbidden";

    case HttpStatus_NotFound:
      return "Not Found";

    case HttpStatus_MethodNotAllowed:
      return "Method Not Allowed";

    case HttpStatus_NotAcceptable:
      return "Not Acceptable";

    case HttpStatus_ProxyAuthenticationRequired:
      return "Proxy Authentication Required";

    case HttpStatus_RequestTimeout:
      return "Request Timeout";

    case HttpStatus_Conflict:
      return "Conflict";

    case HttpStatus_Gone:
      return "Gone";

    case HttpStatus_LengthRequired:
      return "Length Required";

    case HttpStatus_PreconditionFailed:
      return "Precondition Failed";

    case HttpStatus_RequestEntityTooLarge:
      return "Request Entity Too Large";

    case HttpStatus_RequestUriTooLong:
      return "Request-URI Too Long";

    case HttpStatus_UnsupportedMediaType:
      return "Unsupported Media Type";

    case HttpStatus_RequestedRangeNotSatisfiable:
      return "Requested Range Not Satisfiable";

    case HttpStatus_ExpectationFailed:
      return "Expectation Failed";

    case HttpStatus_UnprocessableEntity:
      return "Unprocessable Entity";

    case HttpStatus_Locked:
      return "Locked";

    case HttpStatus_FailedDependency:
      return "Failed Dependency";

    case HttpStatus_UpgradeRequired:
      return "Upgrade Required";

    case HttpStatus_InternalServerError:
      return "Internal Server Error";

    case HttpStatus_NotImplemented:
      return "Not Implemented";

    case HttpStatus_BadGateway:
      return "Bad Gateway";

    case HttpStatus_ServiceUnavailable:
      return "Service Unavailable";

    case HttpStatus_GatewayTimeout:
      return "Gateway Timeout";

    case HttpStatus_HttpVersionNotSupported:
      return "HTTP Version Not Supported";

    case HttpStatus_VariantAlsoNegotiates:
      return "Variant Also Negotiates";

    case HttpStatus_InsufficientStorage:
      return "Insufficient Storage";

    case HttpStatus_BandwidthLimitExceeded:
      return "Bandwidth Limit Exceeded";

    case HttpStatus_NotExtended:
      return "Not Extended";

    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

// Chooses the HTTP answer for a framework error. Many codes share one status, so the conversion
// cannot be reversed and the precise cause has to be reported by other means, such as the text of
// the error code.
HttpStatus ConvertErrorCodeToHttpStatus(ErrorCode code)
{
  switch (code)
  {
    case ErrorCode_Success:
      return HttpStatus_Ok;

    // These blame the content of the request, so they answer 400: repeating the same request
    // unchanged would not help. BadFileFormat and BadJson belong here because the faulty data is
    // taken to come from the client.
    case ErrorCode_ParameterOutOfRange:
    case ErrorCode_BadParameterType:
    case ErrorCode_BadRequest:
    case ErrorCode_UriSyntax:
    case ErrorCode_BadFileFormat:
    case ErrorCode_BadJson:
    case ErrorCode_CreateDicomNotString:
    case ErrorCode_CreateDicomOverrideTag:
    case ErrorCode_CreateDicomUseContent:
    case ErrorCode_CreateDicomNoPayload:
    case ErrorCode_CreateDicomUseDataUriScheme:
    case ErrorCode_CreateDicomBadParent:
    case ErrorCode_CreateDicomParentIsInstance:
      return HttpStatus_BadRequest;

    // 401 means that credentials are missing or wrong, whereas ForbiddenAccess below gives 403,
    // for a client whose access is refused regardless.
    case ErrorCode_Unauthorized:
      return HttpStatus_Unauthorized;

    case ErrorCode_ForbiddenAccess:
      return HttpStatus_Forbidden;

    // Four different kinds of missing thing give the same 404. Note that CreateDicomBadParent,
    // although it also concerns a missing resource, is counted above as a bad request.
    case ErrorCode_InexistentItem:
    case ErrorCode_InexistentFile:
    case ErrorCode_UnknownResource:
    case ErrorCode_InexistentTag:
      return HttpStatus_NotFound;

    case ErrorCode_NotAcceptable:
      return HttpStatus_NotAcceptable;

    // Both say that the request clashes with what is already stored: another revision, or an
    // existing resource. 409 tells the client to look at the current state before it tries again.
    case ErrorCode_Revision:
    case ErrorCode_DuplicateResource:
      return HttpStatus_Conflict;

    case ErrorCode_UnsupportedMediaType:
      return HttpStatus_UnsupportedMediaType;

    case ErrorCode_BadRange:
      return HttpStatus_RequestedRangeNotSatisfiable;

    // Transient conditions of the database. 503 tells the client that the same request may succeed
    // later, which the general 500 would not.
    case ErrorCode_DatabaseUnavailable:
    case ErrorCode_DatabaseCannotSerialize:
      return HttpStatus_ServiceUnavailable;

    // Everything else is a server fault, including the codes of plugins and any new error code
    // until it is given a case above.
    default:
      return HttpStatus_InternalServerError;
  }
}

const char* EnumerationToString(HttpMethod method)
{
  // Calls FindText() directly to keep the null result and replace it by "?", where TextOrThrow()
  // would raise an exception.
  const char* text = FindText(httpMethods_, method);
  return text == nullptr ? "?" : text;
}

const char* EnumerationToString(ResourceType type)
{
  // Singular and capitalised, for example "Study". A value that is not one of the four levels
  // throws inside the called function.
  return GetResourceTypeText(type, false, true);
}

const char* EnumerationToString(ImageFormat format)
{
  return TextOrThrow(imageFormats_, format);
}

// Besides giving a name, this acts as the validity check of SetDefaultDicomEncoding(), which
// depends on the exception for unknown values.
const char* EnumerationToString(Encoding encoding)
{
  return TextOrThrow(encodings_, encoding);
}

// Unknown has a text here, but StringToPhotometricInterpretation() refuses that text, so this one
// value does not survive a round trip.
const char* EnumerationToString(PhotometricInterpretation photometric)
{
  return TextOrThrow(photometricInterpretations_, photometric);
}

const char* EnumerationToString(RequestOrigin origin)
{
  return TextOrThrow(requestOrigins_, origin);
}

// RGBA64 throws because its table has no row for it, although GetBytesPerPixel() accepts the
// format. Code that logs a format must allow for this.
const char* EnumerationToString(PixelFormat format)
{
  return TextOrThrow(pixelFormats_, format);
}

// Reads only the table of current names, so an obsolete name that was parsed is written back under
// its replacement: "EFilm2" comes out as "Generic".
const char* EnumerationToString(ModalityManufacturer manufacturer)
{
  return TextOrThrow(modalityManufacturers_, manufacturer);
}

const char* EnumerationToString(DicomRequestType type)
{
  return TextOrThrow(dicomRequestTypes_, type);
}

const char* EnumerationToString(DicomVersion version)
{
  return TextOrThrow(dicomVersions_, version);
}

const char* EnumerationToString(ValueRepresentation vr)
{
  // Answered before the search because the table has no row for this value. Keeping it out of the
  // table prevents FindValue() from ever producing NotSupported from a text.
  if (vr == ValueRepresentation_NotSupported)
  {
    return "Not supported";
  }
  return TextOrThrow(valueRepresentations_, vr);
}

const char* EnumerationToString(JobState state)
{
  return TextOrThrow(jobStates_, state);
}

const char* EnumerationToString(MimeType mime)
{
  return TextOrThrow(mimeTypes_, mime);
}

const char* EnumerationToString(Endianness endianness)
{
  return TextOrThrow(endiannesses_, endianness);
}

// Tolerates values that are not in the table, so a caller can describe a reason code without
// checking it first.
const char* EnumerationToString(StorageCommitmentFailureReason reason)
{
  const char* text = FindText(storageCommitmentFailureReasons_, reason);
  return text == nullptr ? "Unknown failure reason" : text;
}

const char* EnumerationToString(DicomToJsonFormat format)
{
  return TextOrThrow(dicomToJsonFormats_, format);
}

const char* EnumerationToString(FileContentType type)
{
  return TextOrThrow(fileContentTypes_, type);
}

// Ignores case and accepts singular and plural, as well as the DICOM word "IMAGE" for an instance.
// The result of ResourceTypeToDicomQueryRetrieveLevel() can therefore be parsed back. The pointer
// must not be null.
ResourceType StringToResourceType(const char* type)
{
  const std::string s = ToUpperCaseCopy(type);

  if (s == "PATIENT" || s == "PATIENTS")
  {
    return ResourceType_Patient;
  }
  else if (s == "STUDY" || s == "STUDIES")
  {
    return ResourceType_Study;
  }
  else if (s == "SERIES")
  {
    return ResourceType_Series;
  }
  else if (s == "INSTANCE" || s == "IMAGE" || s == "INSTANCES" || s == "IMAGES")
  {
    return ResourceType_Instance;
  }
  else
  {
    // Quotes the text as it was given, not the upper-case copy, so that the user recognises the
    // input.
    throw MorvaneException(ErrorCode_ParameterOutOfRange,
                           std::string("Invalid resource type '") + type + "'", true);
  }
}

ImageFormat StringToImageFormat(const char* format)
{
  // Ignoring case lets "Png", as written by EnumerationToString(), as well as "png" and "PNG" be
  // read.
  if (ToUpperCaseCopy(format) == "PNG")
  {
    return ImageFormat_Png;
  }
  throw MorvaneException(ErrorCode_ParameterOutOfRange);
}

Encoding StringToEncoding(const char* encoding)
{
  const std::string s = ToUpperCaseCopy(encoding);
  for (const TextEntry<Encoding>& entry : encodings_)
  {
    // Both sides are converted to upper case, because the table holds mixed case. "utf8" becomes
    // "UTF8", which equals the converted "Utf8". FindValue() would have required the exact
    // spelling.
    if (s == ToUpperCaseCopy(entry.text))
    {
      return entry.value;
    }
  }
  throw MorvaneException(ErrorCode_ParameterOutOfRange);
}

PhotometricInterpretation StringToPhotometricInterpretation(const char* value)
{
  const std::string s(value);
  for (const TextEntry<PhotometricInterpretation>& entry : photometricInterpretations_)
  {
    // Skipping Unknown makes the text "Unknown" fail like any unrecognised word. Case counts here:
    // "RGB" is accepted and "rgb" throws.
    if (entry.value != PhotometricInterpretation_Unknown && s == entry.text)
    {
      return entry.value;
    }
  }
  throw MorvaneException(ErrorCode_ParameterOutOfRange);
}

ModalityManufacturer StringToModalityManufacturer(const std::string& manufacturer)
{
  ModalityManufacturer result;
  // Current names come first and return silently; only a name that fails here is looked up among
  // the obsolete ones.
  if (FindValue(result, modalityManufacturers_, manufacturer))
  {
    return result;
  }

  // An old name still works but is answered with its modern equivalent. "AgfaImpax", for example,
  // yields GenericNoWildcardInDates, and the warning proposes that name by passing the result to
  // EnumerationToString().
  if (FindValue(result, obsoleteManufacturers_, manufacturer))
  {
    LOG(WARNING) << "The \"" << manufacturer << "\" manufacturer is now obsolete. "
                 << "To guarantee compatibility with future Morvane "
                 << "releases, you should replace it by \"" << EnumerationToString(result)
                 << "\" in your configuration file.";
    return result;
  }

  // Reached only when neither table knows the name. Both searches are sensitive to case, so
  // "generic" ends here too.
  throw MorvaneException(ErrorCode_ParameterOutOfRange,
                         "Unknown modality manufacturer: \"" + manufacturer + "\"", true);
}

// Has its own search instead of ValueOrThrow() so that the exception can quote the version that
// was refused.
DicomVersion StringToDicomVersion(const std::string& version)
{
  DicomVersion result;
  if (FindValue(result, dicomVersions_, version))
  {
    return result;
  }
  throw MorvaneException(ErrorCode_ParameterOutOfRange,
                         "Unknown specific version of the DICOM standard: " + version, true);
}

// Reads back exactly what EnumerationToString() writes for a job state; any other spelling throws.
JobState StringToJobState(const std::string& state)
{
  return ValueOrThrow(jobStates_, state);
}

// The text "Unknown" is valid input and gives RequestOrigin_Unknown. It must not be confused with
// an unrecognised text, which throws.
RequestOrigin StringToRequestOrigin(const std::string& origin)
{
  return ValueOrThrow(requestOrigins_, origin);
}

DicomToJsonFormat StringToDicomToJsonFormat(const std::string& format)
{
  return ValueOrThrow(dicomToJsonFormats_, format);
}

// Returns false for an unknown type and leaves the target alone. The whole text is compared,
// parameters included, so "application/json; charset=utf-8" is not recognised; callers must remove
// parameters and normalise the case beforehand.
bool LookupMimeType(MimeType& target, const std::string& mime)
{
  // The metrics text type is only ever produced, never parsed.
  for (const TextEntry<MimeType>& entry : mimeTypes_)
  {
    if (entry.value != MimeType_PrometheusText && mime == entry.text)
    {
      target = entry.value;
      return true;
    }
  }

  // Common alternative names, accepted as input only. They are converted to the usual type, so
  // "text/xml" is later written as "application/xml".
  if (mime == "image/jpg")
  {
    target = MimeType_Jpeg;
    return true;
  }
  else if (mime == "text/xml")
  {
    target = MimeType_Xml;
    return true;
  }
  else
  {
    return false;
  }
}

// For callers that cannot continue without a known type. It accepts the same aliases as
// LookupMimeType() but turns a false result into an exception.
MimeType StringToMimeType(const std::string& mime)
{
  MimeType result;
  if (LookupMimeType(result, mime))
  {
    return result;
  }
  throw MorvaneException(ErrorCode_ParameterOutOfRange);
}

// The flag chooses between strict and tolerant reading. Codes are matched exactly in upper case,
// so "ob" is as unsupported as an invented code.
ValueRepresentation StringToValueRepresentation(const std::string& vr, bool throwIfUnsupported)
{
  ValueRepresentation result;
  if (FindValue(result, valueRepresentations_, vr))
  {
    return result;
  }

  // Built before the flag is tested because both outcomes use it, either in the exception or in
  // the log.
  const std::string message = "Unsupported value representation encountered: " + vr;
  if (throwIfUnsupported)
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange, message, true);
  }

  // In tolerant mode the unknown code is only logged, and the caller must be ready to handle
  // NotSupported, for which IsBinaryValueRepresentation() may have no answer.
  LOG(INFO) << message;
  return ValueRepresentation_NotSupported;
}

// The size of one pixel in memory with all its channels, without any padding at the end of a row.
// A row of 100 RGB24 pixels thus holds 300 bytes of pixel data.
unsigned int GetBytesPerPixel(PixelFormat format)
{
  switch (format)
  {
    case PixelFormat_Grayscale8:
      return 1;

    case PixelFormat_Grayscale16:
    case PixelFormat_SignedGrayscale16:
      return 2;

    case PixelFormat_RGB24:
      return 3;

    case PixelFormat_RGBA32:
    case PixelFormat_BGRA32:
    case PixelFormat_Grayscale32:
    case PixelFormat_Float32:
      return 4;

    // Three channels of 16 bits each: 3 x 2 = 6 bytes. RGBA64 below has a fourth such channel and
    // takes 8.
    case PixelFormat_RGB48:
      return 6;

    case PixelFormat_Grayscale64:
    case PixelFormat_RGBA64:
      return 8;

    // No default size is assumed, because a wrong size would lead to wrong buffer lengths and
    // offsets in the code that uses it.
    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

// One step down the hierarchy of patient, study, series and instance. An instance has no child, so
// it throws; a loop going downwards must stop there before calling this again.
ResourceType GetChildResourceType(ResourceType type)
{
  switch (type)
  {
    case ResourceType_Patient:
      return ResourceType_Study;

    case ResourceType_Study:
      return ResourceType_Series;

    case ResourceType_Series:
      return ResourceType_Instance;

    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

// One step up, the inverse of GetChildResourceType(). A patient has no parent and throws, so a
// loop going upwards must stop at the patient level.
ResourceType GetParentResourceType(ResourceType type)
{
  switch (type)
  {
    case ResourceType_Study:
      return ResourceType_Patient;

    case ResourceType_Series:
      return ResourceType_Study;

    case ResourceType_Instance:
      return ResourceType_Series;

    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

bool IsResourceLevelAboveOrEqual(ResourceType level, ResourceType reference)
{
  // The two arguments are treated differently: an invalid reference throws, whereas an invalid
  // level merely gives false. With a series as reference, patient, study and series give true and
  // instance gives false.
  if (!IsValidResourceType(reference))
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  // The numbers grow from the top of the model downwards.
  return IsValidResourceType(level) && level <= reference;
}

// The result selects one of the attribute tables that DicomTag::AddTagsForModule() adds to a set.
DicomModule GetModule(ResourceType type)
{
  switch (type)
  {
    case ResourceType_Patient:
      return DicomModule_Patient;

    case ResourceType_Study:
      return DicomModule_Study;

    case ResourceType_Series:
      return DicomModule_Series;

    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

const char* GetResourceTypeText(ResourceType type, bool plural, bool upperCase)
{
  // Singular lower, singular capitalised, plural lower, plural capitalised.
  static const char* const texts[4][4] = {
      {"patient", "Patient", "patients", "Patients"},
      {"study", "Study", "studies", "Studies"},
      {"series", "Series", "series", "Series"},
      {"instance", "Instance", "instances", "Instances"},
  };

  // Must come before the array access, since a value outside the four levels would index beyond
  // the table.
  if (!IsValidResourceType(type))
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  // The row is the distance from Patient, so the rows must follow the order of the enumerators.
  // The column adds 2 for plural and 1 for a capital: a study with both flags reads row 1, column
  // 3, which is "Studies".
  return texts[type - ResourceType_Patient][(plural ? 2 : 0) + (upperCase ? 1 : 0)];
}

// Gives the values of the DICOM Query/Retrieve Level attribute, in which the lowest level is
// called "IMAGE". This is why the function does not simply convert EnumerationToString() to upper
// case, which would give "INSTANCE".
const char* ResourceTypeToDicomQueryRetrieveLevel(ResourceType type)
{
  switch (type)
  {
    case ResourceType_Patient:
      return "PATIENT";

    case ResourceType_Study:
      return "STUDY";

    case ResourceType_Series:
      return "SERIES";

    case ResourceType_Instance:
      return "IMAGE";

    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

bool IsUserContentType(FileContentType type)
{
  // The range reserved for user-defined attachments, with both ends included: 1023 is refused,
  // while 1024 and 65535 are accepted.
  return type >= 1024 && type <= 65535;
}

// The term to write into a dataset. Each term it can return is also read by GetDicomEncoding() as
// the same encoding. Windows1251 throws, so an encoding accepted as the default does not
// necessarily have a term.
const char* GetDicomSpecificCharacterSet(Encoding encoding)
{
  return TextOrThrow(specificCharacterSets_, encoding);
}

// Finds the encoding for a single character set term, tolerating differences in case and
// underscores used in place of spaces. Returns false and leaves the target alone when the term is
// unknown or empty. Several values separated by backslashes are not split here, so such a text
// matches no row.
bool GetDicomEncoding(Encoding& target, const char* specificCharacterSet)
{
  std::string s = Toolbox::StripSpaces(specificCharacterSet);
  // Needed because the table holds its terms in upper case and FindValue() compares exactly.
  Toolbox::ToUpperCase(s);
  // Only the underscore before the number is replaced, since the standard term keeps the one
  // between ISO and IR. "iso_ir_100" becomes "ISO_IR_100", then "ISO_IR 100", and is found as
  // Latin1.
  ReplaceAll(s, "ISO_IR_", "ISO_IR ");
  // The terms with code extensions have spaces throughout, so three underscores are replaced:
  // "ISO_2022_IR_87" becomes "ISO 2022 IR 87". The previous replacement does not touch this form,
  // because "2022" stands between ISO and IR.
  ReplaceAll(s, "ISO_2022_IR_", "ISO 2022 IR ");
  return FindValue(target, recognisedCharacterSets_, s);
}

Encoding GetDefaultDicomEncoding()
{
  std::lock_guard<std::mutex> lock(defaultEncodingMutex_);
  // Returns a copy made under the lock. Another thread may change the default right afterwards, so
  // code that needs one consistent encoding should call this once and keep the result.
  return defaultEncoding_;
}

void SetDefaultDicomEncoding(Encoding encoding)
{
  // Validates the value before anything changes.
  const char* name = EnumerationToString(encoding);

  {
    // The inner block releases the lock before the message is logged, so other threads do not wait
    // for the logging to finish.
    std::lock_guard<std::mutex> lock(defaultEncodingMutex_);
    defaultEncoding_ = encoding;
  }

  // Uses the name obtained by the check at the top, so the message describes the value this call
  // has set, even if another thread has changed the default since.
  LOG(INFO) << "Default encoding for DICOM was changed to: " << name;
}

// Tells the representations whose values are stored as binary data from those stored as
// characters. SQ, which holds nested items, and UN, whose content is unknown, count as binary.
bool IsBinaryValueRepresentation(ValueRepresentation vr)
{
  switch (vr)
  {
    case ValueRepresentation_AT:
    case ValueRepresentation_FL:
    case ValueRepresentation_FD:
    case ValueRepresentation_OB:
    case ValueRepresentation_OD:
    case ValueRepresentation_OF:
    case ValueRepresentation_OL:
    case ValueRepresentation_OW:
    case ValueRepresentation_SL:
    case ValueRepresentation_SQ:
    case ValueRepresentation_SS:
    case ValueRepresentation_UL:
    case ValueRepresentation_UN:
    case ValueRepresentation_US:
      return true;

    default:
      // The remaining representations from AE to UT are textual. The test depends on AE and UT
      // being the first and last of the enumeration's real codes; a new binary code inside the
      // range must be added to the cases above, or it would be reported as text.
      if (vr >= ValueRepresentation_AE && vr <= ValueRepresentation_UT)
      {
        return false;
      }
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
}

const char* GetTransferSyntaxUid(DicomTransferSyntax syntax)
{
  return GetTransferSyntaxEntry(syntax).uid;
}

// Expects the bare UID. A value read from a file may still carry the zero byte that DICOM adds to
// reach an even length, and would then not match, because std::string counts that byte in its
// comparison.
bool LookupTransferSyntax(DicomTransferSyntax& target, const std::string& uid)
{
  for (const TransferSyntaxEntry& entry : transferSyntaxes_)
  {
    if (uid == entry.uid)
    {
      target = entry.syntax;
      return true;
    }
  }
  return false;
}

// The throwing form of LookupTransferSyntax(), with the refused UID in the message. Use the lookup
// instead where unfamiliar syntaxes are to be expected.
DicomTransferSyntax GetTransferSyntax(const std::string& uid)
{
  DicomTransferSyntax result;
  if (LookupTransferSyntax(result, uid))
  {
    return result;
  }
  throw MorvaneException(ErrorCode_ParameterOutOfRange, "Unknown transfer syntax: " + uid, true);
}

// A syntax missing from the table throws; it is not reported as current.
bool IsRetiredTransferSyntax(DicomTransferSyntax syntax)
{
  return GetTransferSyntaxEntry(syntax).retired;
}

void GetAllDicomTransferSyntaxes(std::set<DicomTransferSyntax>& target)
{
  // The former content is discarded, so the result is the full list and not a union with what the
  // caller had. DicomTag::AddTagsForModule(), by contrast, adds to its set.
  target.clear();
  for (const TransferSyntaxEntry& entry : transferSyntaxes_)
  {
    // Retired syntaxes are included; a caller who does not want them must filter with
    // IsRetiredTransferSyntax(). The set orders its elements by enumerator, not by their place in
    // the table.
    target.insert(entry.syntax);
  }
}

}  // namespace Morvane
