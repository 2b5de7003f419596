#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace Morvane
{

// Failure codes. The numbers are shared with the host: handlers hand them
// back as their result, so they never change. Codes from 1000000 upward
// belong to plugins and have no names.
enum ErrorCode : int32_t
{
  ErrorCode_InternalError = -1,
  ErrorCode_Success = 0,
  ErrorCode_Plugin = 1,
  ErrorCode_NotImplemented = 2,
  ErrorCode_ParameterOutOfRange = 3,
  ErrorCode_NotEnoughMemory = 4,
  ErrorCode_BadParameterType = 5,
  ErrorCode_BadSequenceOfCalls = 6,
  ErrorCode_InexistentItem = 7,
  ErrorCode_BadRequest = 8,
  ErrorCode_NetworkProtocol = 9,
  ErrorCode_SystemCommand = 10,
  ErrorCode_Database = 11,
  ErrorCode_UriSyntax = 12,
  ErrorCode_InexistentFile = 13,
  ErrorCode_CannotWriteFile = 14,
  ErrorCode_BadFileFormat = 15,
  ErrorCode_Timeout = 16,
  ErrorCode_UnknownResource = 17,
  ErrorCode_IncompatibleDatabaseVersion = 18,
  ErrorCode_FullStorage = 19,
  ErrorCode_CorruptedFile = 20,
  ErrorCode_InexistentTag = 21,
  ErrorCode_ReadOnly = 22,
  ErrorCode_IncompatibleImageFormat = 23,
  ErrorCode_IncompatibleImageSize = 24,
  ErrorCode_SharedLibrary = 25,
  ErrorCode_UnknownPluginService = 26,
  ErrorCode_UnknownDicomTag = 27,
  ErrorCode_BadJson = 28,
  ErrorCode_Unauthorized = 29,
  ErrorCode_BadFont = 30,
  ErrorCode_DatabasePlugin = 31,
  ErrorCode_StorageAreaPlugin = 32,
  ErrorCode_EmptyRequest = 33,
  ErrorCode_NotAcceptable = 34,
  ErrorCode_NullPointer = 35,
  ErrorCode_DatabaseUnavailable = 36,
  ErrorCode_CanceledJob = 37,
  ErrorCode_BadGeometry = 38,
  ErrorCode_SslInitialization = 39,
  ErrorCode_DiscontinuedAbi = 40,
  ErrorCode_BadRange = 41,
  ErrorCode_DatabaseCannotSerialize = 42,
  ErrorCode_Revision = 43,
  ErrorCode_MainDicomTagsMultiplyDefined = 44,
  ErrorCode_ForbiddenAccess = 45,
  ErrorCode_DuplicateResource = 46,
  ErrorCode_SQLiteNotOpened = 1000,
  ErrorCode_SQLiteAlreadyOpened = 1001,
  ErrorCode_SQLiteCannotOpen = 1002,
  ErrorCode_SQLiteStatementAlreadyUsed = 1003,
  ErrorCode_SQLiteExecute = 1004,
  ErrorCode_SQLiteRollbackWithoutTransaction = 1005,
  ErrorCode_SQLiteCommitWithoutTransaction = 1006,
  ErrorCode_SQLiteRegisterFunction = 1007,
  ErrorCode_SQLiteFlush = 1008,
  ErrorCode_SQLiteCannotRun = 1009,
  ErrorCode_SQLiteCannotStep = 1010,
  ErrorCode_SQLiteBindOutOfRange = 1011,
  ErrorCode_SQLitePrepareStatement = 1012,
  ErrorCode_SQLiteTransactionAlreadyStarted = 1013,
  ErrorCode_SQLiteTransactionCommit = 1014,
  ErrorCode_SQLiteTransactionBegin = 1015,
  ErrorCode_DirectoryOverFile = 2000,
  ErrorCode_FileStorageCannotWrite = 2001,
  ErrorCode_DirectoryExpected = 2002,
  ErrorCode_HttpPortInUse = 2003,
  ErrorCode_DicomPortInUse = 2004,
  ErrorCode_BadHttpStatusInRest = 2005,
  ErrorCode_RegularFileExpected = 2006,
  ErrorCode_PathToExecutable = 2007,
  ErrorCode_CannotCreateDirectory = 2008,
  ErrorCode_BadApplicationEntityTitle = 2009,
  ErrorCode_NoCFindHandler = 2010,
  ErrorCode_NoCMoveHandler = 2011,
  ErrorCode_NoCStoreHandler = 2012,
  ErrorCode_NoApplicationEntityFilter = 2013,
  ErrorCode_NoSopClassOrInstance = 2014,
  ErrorCode_NoPresentationContext = 2015,
  ErrorCode_DicomFindUnavailable = 2016,
  ErrorCode_DicomMoveUnavailable = 2017,
  ErrorCode_CannotStoreInstance = 2018,
  ErrorCode_CreateDicomNotString = 2019,
  ErrorCode_CreateDicomOverrideTag = 2020,
  ErrorCode_CreateDicomUseContent = 2021,
  ErrorCode_CreateDicomNoPayload = 2022,
  ErrorCode_CreateDicomUseDataUriScheme = 2023,
  ErrorCode_CreateDicomBadParent = 2024,
  ErrorCode_CreateDicomParentIsInstance = 2025,
  ErrorCode_CreateDicomParentEncoding = 2026,
  ErrorCode_UnknownModality = 2027,
  ErrorCode_BadJobOrdering = 2028,
  ErrorCode_JsonToLuaTable = 2029,
  ErrorCode_CannotCreateLua = 2030,
  ErrorCode_CannotExecuteLua = 2031,
  ErrorCode_LuaAlreadyExecuted = 2032,
  ErrorCode_LuaBadOutput = 2033,
  ErrorCode_NotLuaPredicate = 2034,
  ErrorCode_LuaReturnsNoString = 2035,
  ErrorCode_StorageAreaAlreadyRegistered = 2036,
  ErrorCode_DatabaseBackendAlreadyRegistered = 2037,
  ErrorCode_DatabaseNotInitialized = 2038,
  ErrorCode_SslDisabled = 2039,
  ErrorCode_CannotOrderSlices = 2040,
  ErrorCode_NoWorklistHandler = 2041,
  ErrorCode_AlreadyExistingTag = 2042,
  ErrorCode_NoStorageCommitmentHandler = 2043,
  ErrorCode_NoCGetHandler = 2044,
  ErrorCode_UnsupportedMediaType = 3000
};

// HTTP statuses; the value is the status code itself.
enum HttpStatus : int32_t
{
  HttpStatus_Continue = 100,
  HttpStatus_SwitchingProtocols = 101,
  HttpStatus_Processing = 102,
  HttpStatus_Ok = 200,
  HttpStatus_Created = 201,
  HttpStatus_Accepted = 202,
  HttpStatus_NonAuthoritativeInformation = 203,
  HttpStatus_NoContent = 204,
  HttpStatus_ResetContent = 205,
  HttpStatus_PartialContent = 206,
  HttpStatus_MultiStatus = 207,
  HttpStatus_AlreadyReported = 208,
  HttpStatus_ImUsed = 226,
  HttpStatus_MultipleChoices = 300,
  HttpStatus_MovedPermanently = 301,
  HttpStatus_Found = 302,
  HttpStatus_SeeOther = 303,
  HttpStatus_NotModified = 304,
  HttpStatus_UseProxy = 305,
  HttpStatus_TemporaryRedirect = 307,
  HttpStatus_BadRequest = 400,
  HttpStatus_Unauthorized = 401,
  HttpStatus_PaymentRequired = 402,
  HttpStatus_Forbidden = 403,
  HttpStatus_NotFound = 404,
  HttpStatus_MethodNotAllowed = 405,
  HttpStatus_NotAcceptable = 406,
  HttpStatus_ProxyAuthenticationRequired = 407,
  HttpStatus_RequestTimeout = 408,
  HttpStatus_Conflict = 409,
  HttpStatus_Gone = 410,
  HttpStatus_LengthRequired = 411,
  HttpStatus_PreconditionFailed = 412,
  HttpStatus_RequestEntityTooLarge = 413,
  HttpStatus_RequestUriTooLong = 414,
  HttpStatus_UnsupportedMediaType = 415,
  HttpStatus_RequestedRangeNotSatisfiable = 416,
  HttpStatus_ExpectationFailed = 417,
  HttpStatus_UnprocessableEntity = 422,
  HttpStatus_Locked = 423,
  HttpStatus_FailedDependency = 424,
  HttpStatus_UpgradeRequired = 426,
  HttpStatus_InternalServerError = 500,
  HttpStatus_NotImplemented = 501,
  HttpStatus_BadGateway = 502,
  HttpStatus_ServiceUnavailable = 503,
  HttpStatus_GatewayTimeout = 504,
  HttpStatus_HttpVersionNotSupported = 505,
  HttpStatus_VariantAlsoNegotiates = 506,
  HttpStatus_InsufficientStorage = 507,
  HttpStatus_BandwidthLimitExceeded = 509,
  HttpStatus_NotExtended = 510
};

// The numbers of the enumerations below are persisted by other modules
// (JSON documents, host metadata): they are fixed.

enum MimeType : int32_t
{
  MimeType_Binary = 0,
  MimeType_Css = 1,
  MimeType_Dicom = 2,
  MimeType_Gif = 3,
  MimeType_Gzip = 4,
  MimeType_Html = 5,
  MimeType_JavaScript = 6,
  MimeType_Jpeg = 7,
  MimeType_Jpeg2000 = 8,
  MimeType_Json = 9,
  MimeType_NaCl = 10,
  MimeType_PNaCl = 11,
  MimeType_Pam = 12,
  MimeType_Pdf = 13,
  MimeType_PlainText = 14,
  MimeType_Png = 15,
  MimeType_Svg = 16,
  MimeType_WebAssembly = 17,
  MimeType_Xml = 18,
  MimeType_Woff = 19,
  MimeType_Woff2 = 20,
  MimeType_Zip = 21,
  MimeType_PrometheusText = 22,
  MimeType_DicomJson = 23,
  MimeType_DicomXml = 24,
  MimeType_Ico = 25,
  MimeType_Mtl = 26,
  MimeType_Obj = 27,
  MimeType_Stl = 28
};

// In-memory pixel layouts; multi-byte samples are in the machine's order.
enum PixelFormat : int32_t
{
  PixelFormat_RGB24 = 1,
  PixelFormat_RGBA32 = 2,
  PixelFormat_Grayscale8 = 3,
  PixelFormat_Grayscale16 = 4,
  PixelFormat_SignedGrayscale16 = 5,
  PixelFormat_Float32 = 6,
  PixelFormat_BGRA32 = 7,
  PixelFormat_Grayscale32 = 8,
  PixelFormat_RGB48 = 9,
  PixelFormat_Grayscale64 = 10,
  PixelFormat_RGBA64 = 11
};

enum PhotometricInterpretation : int32_t
{
  PhotometricInterpretation_ARGB = 0,
  PhotometricInterpretation_CMYK = 1,
  PhotometricInterpretation_HSV = 2,
  PhotometricInterpretation_Monochrome1 = 3,
  PhotometricInterpretation_Monochrome2 = 4,
  PhotometricInterpretation_Palette = 5,
  PhotometricInterpretation_RGB = 6,
  PhotometricInterpretation_YBRFull = 7,
  PhotometricInterpretation_YBRFull422 = 8,
  PhotometricInterpretation_YBRPartial420 = 9,
  PhotometricInterpretation_YBRPartial422 = 10,
  PhotometricInterpretation_YBR_ICT = 11,
  PhotometricInterpretation_YBR_RCT = 12,
  PhotometricInterpretation_Unknown = 13
};

// The levels of the DICOM model, from the top.
enum ResourceType : int32_t
{
  ResourceType_Patient = 1,
  ResourceType_Study = 2,
  ResourceType_Series = 3,
  ResourceType_Instance = 4
};

// The sets of main DICOM tags of each level.
enum DicomModule : int32_t
{
  DicomModule_Patient = 0,
  DicomModule_Study = 1,
  DicomModule_Series = 2,
  DicomModule_Instance = 3
};

enum JobState : int32_t
{
  JobState_Pending = 0,
  JobState_Running = 1,
  JobState_Success = 2,
  JobState_Failure = 3,
  JobState_Paused = 4,
  JobState_Retry = 5
};

enum RequestOrigin : int32_t
{
  RequestOrigin_Unknown = 0,
  RequestOrigin_DicomProtocol = 1,
  RequestOrigin_RestApi = 2,
  RequestOrigin_Plugins = 3,
  RequestOrigin_Lua = 4,
  RequestOrigin_WebDav = 5
};

enum HttpMethod : int32_t
{
  HttpMethod_Get = 0,
  HttpMethod_Post = 1,
  HttpMethod_Delete = 2,
  HttpMethod_Put = 3
};

enum Endianness : int32_t
{
  Endianness_Unknown = 0,
  Endianness_Big = 1,
  Endianness_Little = 2
};

enum ImageFormat : int32_t
{
  ImageFormat_Png = 1
};

enum ModalityManufacturer : int32_t
{
  ModalityManufacturer_Generic = 0,
  ModalityManufacturer_GenericNoWildcardInDates = 1,
  ModalityManufacturer_GenericNoUniversalWildcard = 2,
  ModalityManufacturer_Vitrea = 3,
  ModalityManufacturer_GE = 4
};

enum DicomVersion : int32_t
{
  DicomVersion_Version2008 = 0,
  DicomVersion_Version2017c = 1,
  DicomVersion_Version2021b = 2,
  DicomVersion_Version2023b = 3
};

enum DicomRequestType : int32_t
{
  DicomRequestType_Echo = 0,
  DicomRequestType_Find = 1,
  DicomRequestType_FindWorklist = 2,
  DicomRequestType_Get = 3,
  DicomRequestType_Move = 4,
  DicomRequestType_Store = 5,
  DicomRequestType_NAction = 6,
  DicomRequestType_NEventReport = 7
};

enum DicomToJsonFormat : int32_t
{
  DicomToJsonFormat_Full = 0,
  DicomToJsonFormat_Short = 1,
  DicomToJsonFormat_Simplify = 2
};

// Kinds of stored attachments; 1024 to 65535 are user-defined.
enum FileContentType : int32_t
{
  FileContentType_Unknown = 0,
  FileContentType_Dicom = 1,
  FileContentType_DicomAsJson = 2,
  FileContentType_DicomUntilPixelData = 3
};

// How the bytes of an attachment are stored. No text form.
enum CompressionType : int32_t
{
  CompressionType_None = 1,         // Unchanged
  CompressionType_ZlibWithSize = 2  // 8-byte little-endian size, then a zlib stream
};

enum FileMode : int32_t
{
  FileMode_ReadBinary = 0,
  FileMode_WriteBinary = 1
};

// How a metric combines a new value with the stored one: replace it, or
// keep the largest (smallest) value until it is at least 11 seconds (short
// window) or 61 seconds (long window) old.
enum MetricsUpdatePolicy : int32_t
{
  MetricsUpdatePolicy_Direct = 0,
  MetricsUpdatePolicy_MaxOverShortWindow = 1,
  MetricsUpdatePolicy_MaxOverLongWindow = 2,
  MetricsUpdatePolicy_MinOverShortWindow = 3,
  MetricsUpdatePolicy_MinOverLongWindow = 4
};

enum MetricsDataType : int32_t
{
  MetricsDataType_Float = 0,   // 32 bits
  MetricsDataType_Integer = 1  // Signed, 64 bits
};

// Failure reasons of DICOM storage commitment.
enum StorageCommitmentFailureReason : int32_t
{
  StorageCommitmentFailureReason_Success = 0,
  StorageCommitmentFailureReason_ProcessingFailure = 0x0110,
  StorageCommitmentFailureReason_NoSuchObjectInstance = 0x0112,
  StorageCommitmentFailureReason_ClassInstanceConflict = 0x0119,
  StorageCommitmentFailureReason_ReferencedSOPClassNotSupported = 0x0122,
  StorageCommitmentFailureReason_DuplicateTransactionUID = 0x0131,
  StorageCommitmentFailureReason_ResourceLimitation = 0x0213
};

// Character sets of DICOM texts (the Specific Character Set attribute).
enum Encoding : int32_t
{
  Encoding_Ascii = 0,
  Encoding_Utf8 = 1,
  Encoding_Latin1 = 2,
  Encoding_Latin2 = 3,
  Encoding_Latin3 = 4,
  Encoding_Latin4 = 5,
  Encoding_Latin5 = 6,
  Encoding_Cyrillic = 7,
  Encoding_Windows1251 = 8,
  Encoding_Arabic = 9,
  Encoding_Greek = 10,
  Encoding_Hebrew = 11,
  Encoding_Thai = 12,
  Encoding_Japanese = 13,
  Encoding_Chinese = 14,
  Encoding_JapaneseKanji = 15,
  Encoding_Korean = 16,
  Encoding_SimplifiedChinese = 17
};

// DICOM value representations; NotSupported stands for an unknown code.
enum ValueRepresentation : int32_t
{
  ValueRepresentation_AE = 1,
  ValueRepresentation_AS = 2,
  ValueRepresentation_AT = 3,
  ValueRepresentation_CS = 4,
  ValueRepresentation_DA = 5,
  ValueRepresentation_DS = 6,
  ValueRepresentation_DT = 7,
  ValueRepresentation_FL = 8,
  ValueRepresentation_FD = 9,
  ValueRepresentation_IS = 10,
  ValueRepresentation_LO = 11,
  ValueRepresentation_LT = 12,
  ValueRepresentation_OB = 13,
  ValueRepresentation_OD = 14,
  ValueRepresentation_OF = 15,
  ValueRepresentation_OL = 16,
  ValueRepresentation_OW = 17,
  ValueRepresentation_PN = 18,
  ValueRepresentation_SH = 19,
  ValueRepresentation_SL = 20,
  ValueRepresentation_SQ = 21,
  ValueRepresentation_SS = 22,
  ValueRepresentation_ST = 23,
  ValueRepresentation_TM = 24,
  ValueRepresentation_UC = 25,
  ValueRepresentation_UI = 26,
  ValueRepresentation_UL = 27,
  ValueRepresentation_UN = 28,
  ValueRepresentation_UR = 29,
  ValueRepresentation_US = 30,
  ValueRepresentation_UT = 31,
  ValueRepresentation_NotSupported = 32
};

enum DicomTransferSyntax : int32_t
{
  DicomTransferSyntax_LittleEndianImplicit = 0,
  DicomTransferSyntax_LittleEndianExplicit = 1,
  DicomTransferSyntax_DeflatedLittleEndianExplicit = 2,
  DicomTransferSyntax_BigEndianExplicit = 3,
  DicomTransferSyntax_JPEGProcess1 = 4,
  DicomTransferSyntax_JPEGProcess2_4 = 5,
  DicomTransferSyntax_JPEGProcess3_5 = 6,
  DicomTransferSyntax_JPEGProcess6_8 = 7,
  DicomTransferSyntax_JPEGProcess7_9 = 8,
  DicomTransferSyntax_JPEGProcess10_12 = 9,
  DicomTransferSyntax_JPEGProcess11_13 = 10,
  DicomTransferSyntax_JPEGProcess14 = 11,
  DicomTransferSyntax_JPEGProcess15 = 12,
  DicomTransferSyntax_JPEGProcess16_18 = 13,
  DicomTransferSyntax_JPEGProcess17_19 = 14,
  DicomTransferSyntax_JPEGProcess20_22 = 15,
  DicomTransferSyntax_JPEGProcess21_23 = 16,
  DicomTransferSyntax_JPEGProcess24_26 = 17,
  DicomTransferSyntax_JPEGProcess25_27 = 18,
  DicomTransferSyntax_JPEGProcess28 = 19,
  DicomTransferSyntax_JPEGProcess29 = 20,
  DicomTransferSyntax_JPEGProcess14SV1 = 21,
  DicomTransferSyntax_JPEGLSLossless = 22,
  DicomTransferSyntax_JPEGLSLossy = 23,
  DicomTransferSyntax_JPEG2000LosslessOnly = 24,
  DicomTransferSyntax_JPEG2000 = 25,
  DicomTransferSyntax_JPEG2000MulticomponentLosslessOnly = 26,
  DicomTransferSyntax_JPEG2000Multicomponent = 27,
  DicomTransferSyntax_JPIPReferenced = 28,
  DicomTransferSyntax_JPIPReferencedDeflate = 29,
  DicomTransferSyntax_MPEG2MainProfileAtMainLevel = 30,
  DicomTransferSyntax_MPEG2MainProfileAtHighLevel = 31,
  DicomTransferSyntax_MPEG4HighProfileLevel4_1 = 32,
  DicomTransferSyntax_MPEG4BDcompatibleHighProfileLevel4_1 = 33,
  DicomTransferSyntax_MPEG4HighProfileLevel4_2_For2DVideo = 34,
  DicomTransferSyntax_MPEG4HighProfileLevel4_2_For3DVideo = 35,
  DicomTransferSyntax_MPEG4StereoHighProfileLevel4_2 = 36,
  DicomTransferSyntax_HEVCMainProfileLevel5_1 = 37,
  DicomTransferSyntax_HEVCMain10ProfileLevel5_1 = 38,
  DicomTransferSyntax_RLELossless = 39,
  DicomTransferSyntax_RFC2557MimeEncapsulation = 40,
  DicomTransferSyntax_XML = 41
};

// ---------------------------------------------------------------------------
// Value to text. Each returns a static text. A value outside its table
// throws ParameterOutOfRange, except where noted.

// Never throws: "Error encountered within some plugin" for plugin codes
// (1000000 and above), "Unknown error code" for any other unnamed value.
const char* EnumerationToString(ErrorCode code);
const char* EnumerationToString(HttpStatus status);

// The HTTP status that answers a failure of this code; 500 for every code
// without a more precise status, unnamed codes included.
HttpStatus ConvertErrorCodeToHttpStatus(ErrorCode code);
// Never throws: "?" outside the table.
const char* EnumerationToString(HttpMethod method);
// The singular, capitalised word ("Patient", ...).
const char* EnumerationToString(ResourceType type);
const char* EnumerationToString(ImageFormat format);
const char* EnumerationToString(Encoding encoding);
const char* EnumerationToString(PhotometricInterpretation photometric);
const char* EnumerationToString(RequestOrigin origin);
// RGBA64 has no text and throws.
const char* EnumerationToString(PixelFormat format);
const char* EnumerationToString(ModalityManufacturer manufacturer);
const char* EnumerationToString(DicomRequestType type);
const char* EnumerationToString(DicomVersion version);
// The two-letter code, or "Not supported" for NotSupported.
const char* EnumerationToString(ValueRepresentation vr);
const char* EnumerationToString(JobState state);
const char* EnumerationToString(MimeType mime);
const char* EnumerationToString(Endianness endianness);
// Never throws: "Unknown failure reason" outside the table.
const char* EnumerationToString(StorageCommitmentFailureReason reason);
const char* EnumerationToString(DicomToJsonFormat format);
// The texts of the built-in content types; user-defined and other values
// throw.
const char* EnumerationToString(FileContentType type);

// ---------------------------------------------------------------------------
// Text to value. The "StringTo" forms throw ParameterOutOfRange on a text
// they do not accept; the "Lookup" forms return false and leave the target
// untouched.

// Case-insensitive, singular or plural ("IMAGE" and "IMAGES" are
// instances); no blanks stripped. Refusal is logged.
ResourceType StringToResourceType(const char* type);

// Case-insensitive "PNG".
ImageFormat StringToImageFormat(const char* format);

// Case-insensitive name of the value ("latin1", "UTF8", ...).
Encoding StringToEncoding(const char* encoding);

// The exact DICOM term; "Unknown" is refused.
PhotometricInterpretation StringToPhotometricInterpretation(const char* value);

// The exact names, plus a few former names that map to a generic value with
// a warning. Refusal is logged.
ModalityManufacturer StringToModalityManufacturer(const std::string& manufacturer);

// Exact "2008", "2017c", "2021b", "2023b". Refusal is logged.
DicomVersion StringToDicomVersion(const std::string& version);

JobState StringToJobState(const std::string& state);

RequestOrigin StringToRequestOrigin(const std::string& origin);

DicomToJsonFormat StringToDicomToJsonFormat(const std::string& format);

// Exact MIME texts of every value but PrometheusText, plus "image/jpg" and
// "text/xml". Never throws.
bool LookupMimeType(MimeType& target, const std::string& mime);

// As LookupMimeType, throwing on refusal.
MimeType StringToMimeType(const std::string& mime);

// The exact two-letter code. On an unknown code, throws (logged) when
// throwIfUnsupported is true; otherwise logs the code at INFO level and
// returns NotSupported.
ValueRepresentation StringToValueRepresentation(const std::string& vr, bool throwIfUnsupported);

// ---------------------------------------------------------------------------
// Pixel formats and the levels of the DICOM model.

// Bytes of one pixel; throws outside 1 to 11.
unsigned int GetBytesPerPixel(PixelFormat format);

// The level below (Patient -> Study -> Series -> Instance); Instance throws.
ResourceType GetChildResourceType(ResourceType type);

// The level above; Patient throws.
ResourceType GetParentResourceType(ResourceType type);

// True when level is reference or above it (Patient is the top). An
// invalid reference throws; an invalid level gives false.
bool IsResourceLevelAboveOrEqual(ResourceType level, ResourceType reference);

// The module of the same name; Instance throws.
DicomModule GetModule(ResourceType type);

// "patient", "Patients", ...: upperCase capitalises the first letter only.
const char* GetResourceTypeText(ResourceType type, bool plural, bool upperCase);

// "PATIENT", "STUDY", "SERIES" or "IMAGE".
const char* ResourceTypeToDicomQueryRetrieveLevel(ResourceType type);

// True for the user-defined content types, 1024 to 65535.
bool IsUserContentType(FileContentType type);

// ---------------------------------------------------------------------------
// DICOM character sets.

// The Specific Character Set term of a value; Windows1251 has none and
// throws.
const char* GetDicomSpecificCharacterSet(Encoding encoding);

// Reads one Specific Character Set term (blanks around it ignored, case and
// underscores tolerated). Returns false, target untouched, when unknown; a
// value holding several terms is not recognised.
bool GetDicomEncoding(Encoding& target, const char* specificCharacterSet);

// The process-wide character set of datasets that name none; Latin1 until
// changed. Safe from any thread.
Encoding GetDefaultDicomEncoding();

// Throws on an invalid value before anything changes; logs the change.
void SetDefaultDicomEncoding(Encoding encoding);

// ---------------------------------------------------------------------------
// Value representations and transfer syntaxes.

// True for the binary representations (AT, FL, FD, OB, OD, OF, OL, OW, SL,
// SQ, SS, UL, UN, US); NotSupported and invalid values throw.
bool IsBinaryValueRepresentation(ValueRepresentation vr);

// The UID of a transfer syntax.
const char* GetTransferSyntaxUid(DicomTransferSyntax syntax);

// Exact UID comparison; never throws.
bool LookupTransferSyntax(DicomTransferSyntax& target, const std::string& uid);

// As LookupTransferSyntax; an unknown UID throws (logged).
DicomTransferSyntax GetTransferSyntax(const std::string& uid);

bool IsRetiredTransferSyntax(DicomTransferSyntax syntax);

// Replaces the content of target by every transfer syntax.
void GetAllDicomTransferSyntaxes(std::set<DicomTransferSyntax>& target);

}  // namespace Morvane
