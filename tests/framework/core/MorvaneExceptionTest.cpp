/*
 * Checks the error codes, HTTP statuses and exception class of the framework against expected
 * values written out by hand. Two tables drive the enumeration tests: each row is compared with
 * the enumerator's number and its text, and the error rows are also checked through an exception
 * built from the code. Values without a row are tried separately, since unnamed error codes get a
 * fallback text while unlisted HTTP statuses make the conversion throw. The remaining tests build,
 * copy and assign exceptions while a log capture is alive, so they can check both the object's
 * state and the lines its construction wrote.
 */
#include "framework/core/MorvaneException.h"

#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace Morvane
{
namespace
{

// One expected row. The enumerator and its number are stored separately so that the test can
// compare them; deriving one from the other would let a renumbered enumerator pass.
struct ErrorCodeCase
{
  ErrorCode code;
  int32_t value;
  // Must match the description character for character, because the comparison is on the whole
  // string. Rewording a description in the framework means changing its row too.
  const char* text;
  // A plain integer rather than an enumerator, so a row states the status number itself and the
  // test casts the converted status to int before comparing.
  int httpStatus;
};

// Every named code: its number, its description and the HTTP status that
// answers it. The numbers are shared with the host, so they are checked too.
const ErrorCodeCase errorCodes_[] = {
    {ErrorCode_InternalError, -1, "Internal error", 500},
    {ErrorCode_Success, 0, "Success", 200},
    {ErrorCode_Plugin, 1, "Error encountered within the plugin engine", 500},
    {ErrorCode_NotImplemented, 2, "Not implemented yet", 500},
    {ErrorCode_ParameterOutOfRange, 3, "Parameter out of range", 400},
    {ErrorCode_NotEnoughMemory, 4, "The server hosting Morvane is running out of memory", 500},
    {ErrorCode_BadParameterType, 5, "Bad type for a parameter", 400},
    {ErrorCode_BadSequenceOfCalls, 6, "Bad sequence of calls", 500},
    {ErrorCode_InexistentItem, 7, "Accessing an inexistent item", 404},
    {ErrorCode_BadRequest, 8, "Bad request", 400},
    {ErrorCode_NetworkProtocol, 9, "Error in the network protocol", 500},
    {ErrorCode_SystemCommand, 10, "Error while calling a system command", 500},
    {ErrorCode_Database, 11, "Error with the database engine", 500},
    {ErrorCode_UriSyntax, 12, "Badly formatted URI", 400},
    {ErrorCode_InexistentFile, 13, "Inexistent file", 404},
    {ErrorCode_CannotWriteFile, 14, "Cannot write to file", 500},
    {ErrorCode_BadFileFormat, 15, "Bad file format", 400},
    {ErrorCode_Timeout, 16, "Timeout", 500},
    {ErrorCode_UnknownResource, 17, "Unknown resource", 404},
    {ErrorCode_IncompatibleDatabaseVersion, 18, "Incompatible version of the database", 500},
    {ErrorCode_FullStorage, 19, "The file storage is full", 500},
    {ErrorCode_CorruptedFile, 20, "Corrupted file (e.g. inconsistent MD5 hash)", 500},
    {ErrorCode_InexistentTag, 21, "Inexistent tag", 404},
    {ErrorCode_ReadOnly, 22, "Cannot modify a read-only data structure", 500},
    {ErrorCode_IncompatibleImageFormat, 23, "Incompatible format of the images", 500},
    {ErrorCode_IncompatibleImageSize, 24, "Incompatible size of the images", 500},
    {ErrorCode_SharedLibrary, 25, "Error while using a shared library (plugin)", 500},
    {ErrorCode_UnknownPluginService, 26, "Plugin invoking an unknown service", 500},
    {ErrorCode_UnknownDicomTag, 27, "Unknown DICOM tag", 500},
    {ErrorCode_BadJson, 28, "Cannot parse a JSON document", 400},
    {ErrorCode_Unauthorized, 29, "Bad credentials were provided to an HTTP request", 401},
    {ErrorCode_BadFont, 30, "Badly formatted font file", 500},
    {ErrorCode_DatabasePlugin, 31,
     "The plugin implementing a custom database back-end does not fulfill the proper interface",
     500},
    {ErrorCode_StorageAreaPlugin, 32, "Error in the plugin implementing a custom storage area",
     500},
    {ErrorCode_EmptyRequest, 33, "The request is empty", 500},
    {ErrorCode_NotAcceptable, 34,
     "Cannot send a response which is acceptable according to the Accept HTTP header", 406},
    {ErrorCode_NullPointer, 35, "Cannot handle a NULL pointer", 500},
    {ErrorCode_DatabaseUnavailable, 36,
     "The database is currently not available (probably a transient situation)", 503},
    {ErrorCode_CanceledJob, 37, "This job was canceled", 500},
    {ErrorCode_BadGeometry, 38, "Geometry error encountered in Tolva", 500},
    {ErrorCode_SslInitialization, 39,
     "Cannot initialize SSL encryption, check out your certificates", 500},
    {ErrorCode_DiscontinuedAbi, 40,
     "Calling a function that has been removed from the Morvane Framework", 500},
    {ErrorCode_BadRange, 41, "Incorrect range request", 416},
    {ErrorCode_DatabaseCannotSerialize, 42,
     "Database could not serialize access due to concurrent update, the transaction should be "
     "retried",
     503},
    {ErrorCode_Revision, 43,
     "A bad revision number was provided, which might indicate conflict between multiple writers",
     409},
    {ErrorCode_MainDicomTagsMultiplyDefined, 44,
     "A main DICOM Tag has been defined multiple times for the same resource level", 500},
    {ErrorCode_ForbiddenAccess, 45, "Access to a resource is forbidden", 403},
    {ErrorCode_DuplicateResource, 46, "Duplicate resource", 409},
    {ErrorCode_SQLiteNotOpened, 1000, "SQLite: The database is not opened", 500},
    {ErrorCode_SQLiteAlreadyOpened, 1001, "SQLite: Connection is already open", 500},
    {ErrorCode_SQLiteCannotOpen, 1002, "SQLite: Unable to open the database", 500},
    {ErrorCode_SQLiteStatementAlreadyUsed, 1003,
     "SQLite: This cached statement is already being referred to", 500},
    {ErrorCode_SQLiteExecute, 1004, "SQLite: Cannot execute a command", 500},
    {ErrorCode_SQLiteRollbackWithoutTransaction, 1005,
     "SQLite: Rolling back a nonexistent transaction (have you called Begin()?)", 500},
    {ErrorCode_SQLiteCommitWithoutTransaction, 1006, "SQLite: Committing a nonexistent transaction",
     500},
    {ErrorCode_SQLiteRegisterFunction, 1007, "SQLite: Unable to register a function", 500},
    {ErrorCode_SQLiteFlush, 1008, "SQLite: Unable to flush the database", 500},
    {ErrorCode_SQLiteCannotRun, 1009, "SQLite: Cannot run a cached statement", 500},
    {ErrorCode_SQLiteCannotStep, 1010, "SQLite: Cannot step over a cached statement", 500},
    {ErrorCode_SQLiteBindOutOfRange, 1011,
     "SQLite: Bing a value while out of range (serious error)", 500},
    {ErrorCode_SQLitePrepareStatement, 1012, "SQLite: Cannot prepare a cached statement", 500},
    {ErrorCode_SQLiteTransactionAlreadyStarted, 1013,
     "SQLite: Beginning the same transaction twice", 500},
    {ErrorCode_SQLiteTransactionCommit, 1014, "SQLite: Failure when committing the transaction",
     500},
    {ErrorCode_SQLiteTransactionBegin, 1015, "SQLite: Cannot start a transaction", 500},
    {ErrorCode_DirectoryOverFile, 2000,
     "The directory to be created is already occupied by a regular file", 500},
    {ErrorCode_FileStorageCannotWrite, 2001,
     "Unable to create a subdirectory or a file in the file storage", 500},
    {ErrorCode_DirectoryExpected, 2002, "The specified path does not point to a directory", 500},
    {ErrorCode_HttpPortInUse, 2003,
     "The TCP port of the HTTP server is privileged or already in use", 500},
    {ErrorCode_DicomPortInUse, 2004,
     "The TCP port of the DICOM server is privileged or already in use", 500},
    {ErrorCode_BadHttpStatusInRest, 2005, "This HTTP status is not allowed in a REST API", 500},
    {ErrorCode_RegularFileExpected, 2006, "The specified path does not point to a regular file",
     500},
    {ErrorCode_PathToExecutable, 2007, "Unable to get the path to the executable", 500},
    {ErrorCode_CannotCreateDirectory, 2008, "Cannot create a directory", 500},
    {ErrorCode_BadApplicationEntityTitle, 2009,
     "An application entity title (AET) cannot be empty or be longer than 16 characters", 500},
    {ErrorCode_NoCFindHandler, 2010, "No request handler factory for DICOM C-FIND SCP", 500},
    {ErrorCode_NoCMoveHandler, 2011, "No request handler factory for DICOM C-MOVE SCP", 500},
    {ErrorCode_NoCStoreHandler, 2012, "No request handler factory for DICOM C-STORE SCP", 500},
    {ErrorCode_NoApplicationEntityFilter, 2013, "No application entity filter", 500},
    {ErrorCode_NoSopClassOrInstance, 2014,
     "DicomUserConnection: Unable to find the SOP class and instance", 500},
    {ErrorCode_NoPresentationContext, 2015,
     "DicomUserConnection: No acceptable presentation context for modality", 500},
    {ErrorCode_DicomFindUnavailable, 2016,
     "DicomUserConnection: The C-FIND command is not supported by the remote SCP", 500},
    {ErrorCode_DicomMoveUnavailable, 2017,
     "DicomUserConnection: The C-MOVE command is not supported by the remote SCP", 500},
    {ErrorCode_CannotStoreInstance, 2018, "Cannot store an instance", 500},
    {ErrorCode_CreateDicomNotString, 2019,
     "Only string values are supported when creating DICOM instances", 400},
    {ErrorCode_CreateDicomOverrideTag, 2020,
     "Trying to override a value inherited from a parent module", 400},
    {ErrorCode_CreateDicomUseContent, 2021,
     "Use \"Content\" to inject an image into a new DICOM instance", 400},
    {ErrorCode_CreateDicomNoPayload, 2022, "No payload is present for one instance in the series",
     400},
    {ErrorCode_CreateDicomUseDataUriScheme, 2023,
     "The payload of the DICOM instance must be specified according to Data URI scheme", 400},
    {ErrorCode_CreateDicomBadParent, 2024,
     "Trying to attach a new DICOM instance to an inexistent resource", 400},
    {ErrorCode_CreateDicomParentIsInstance, 2025,
     "Trying to attach a new DICOM instance to an instance (must be a series, study or patient)",
     400},
    {ErrorCode_CreateDicomParentEncoding, 2026, "Unable to get the encoding of the parent resource",
     500},
    {ErrorCode_UnknownModality, 2027, "Unknown modality", 500},
    {ErrorCode_BadJobOrdering, 2028, "Bad ordering of filters in a job", 500},
    {ErrorCode_JsonToLuaTable, 2029, "Cannot convert the given JSON object to a Lua table", 500},
    {ErrorCode_CannotCreateLua, 2030, "Cannot create the Lua context", 500},
    {ErrorCode_CannotExecuteLua, 2031, "Cannot execute a Lua command", 500},
    {ErrorCode_LuaAlreadyExecuted, 2032,
     "Arguments cannot be pushed after the Lua function is executed", 500},
    {ErrorCode_LuaBadOutput, 2033, "The Lua function does not give the expected number of outputs",
     500},
    {ErrorCode_NotLuaPredicate, 2034,
     "The Lua function is not a predicate (only true/false outputs allowed)", 500},
    {ErrorCode_LuaReturnsNoString, 2035, "The Lua function does not return a string", 500},
    {ErrorCode_StorageAreaAlreadyRegistered, 2036,
     "Another plugin has already registered a custom storage area", 500},
    {ErrorCode_DatabaseBackendAlreadyRegistered, 2037,
     "Another plugin has already registered a custom database back-end", 500},
    {ErrorCode_DatabaseNotInitialized, 2038,
     "Plugin trying to call the database during its initialization", 500},
    {ErrorCode_SslDisabled, 2039, "Morvane has been built without SSL support", 500},
    {ErrorCode_CannotOrderSlices, 2040, "Unable to order the slices of the series", 500},
    {ErrorCode_NoWorklistHandler, 2041, "No request handler factory for DICOM C-Find Modality SCP",
     500},
    {ErrorCode_AlreadyExistingTag, 2042, "Cannot override the value of a tag that already exists",
     500},
    {ErrorCode_NoStorageCommitmentHandler, 2043,
     "No request handler factory for DICOM N-ACTION SCP (storage commitment)", 500},
    {ErrorCode_NoCGetHandler, 2044, "No request handler factory for DICOM C-GET SCP", 500},
    {ErrorCode_UnsupportedMediaType, 3000, "Unsupported media type", 415},
};

// Each row is checked along two routes: through the free conversion functions, then through an
// exception holding only the code. For ErrorCode_InexistentItem both must give 404 and "Accessing
// an inexistent item".
TEST(ErrorCode, EveryNamedCodeHasItsNumberTextAndHttpStatus)
{
  // Rows run from -1 to 46 (48), 1000 to 1015 (16), 2000 to 2044 (45), plus 3000, which makes 110.
  // Adding or removing a row means changing this count as well; a mismatch ends the test before
  // the loop.
  ASSERT_EQ(110u, sizeof(errorCodes_) / sizeof(errorCodes_[0]));

  // Collects the numbers met so far, so a row pasted twice is found even though each copy would
  // pass the other checks.
  std::set<int32_t> seen;
  for (const ErrorCodeCase& c : errorCodes_)
  {
    // All rows fail on the same source lines, so the number is attached to each failure message to
    // tell which row is wrong.
    SCOPED_TRACE(c.value);
    // The second member of the result is false when the number was already in the set, which is
    // how a duplicate shows up.
    EXPECT_TRUE(seen.insert(c.value).second);
    EXPECT_EQ(c.value, static_cast<int32_t>(c.code));
    // Compares characters; EXPECT_EQ on two const char* would compare addresses instead.
    EXPECT_STREQ(c.text, EnumerationToString(c.code));
    EXPECT_EQ(c.httpStatus, static_cast<int>(ConvertErrorCodeToHttpStatus(c.code)));

    // Given no status, the exception must end up with the one that the conversion function gives
    // for its code, and What() must return the plain description.
    MorvaneException e(c.code);
    EXPECT_EQ(c.code, e.GetErrorCode());
    EXPECT_EQ(c.httpStatus, static_cast<int>(e.GetHttpStatus()));
    EXPECT_STREQ(c.text, e.What());
  }
}

// The numbers sit mostly right beside the named ranges, where a wrong bound would show: 47 follows
// 46, 999 and 1016 surround 1000 to 1015, 2045 follows 2044, and 2999 and 3001 surround 3000. The
// text changes at 1000000: 999999 is still unknown, while 1000000 and everything tried above it is
// attributed to a plugin.
TEST(ErrorCode, UnnamedCodesHaveGenericTextsAndStatus500)
{
  // The lowest 32-bit value is written as -2147483647 - 1 because 2147483648 does not fit in a
  // 32-bit int; the subtraction keeps the whole expression in int.
  const struct
  {
    int32_t value;
    const char* text;
  } cases[] = {
      {47, "Unknown error code"},
      {-2, "Unknown error code"},
      {999, "Unknown error code"},
      {1016, "Unknown error code"},
      {2045, "Unknown error code"},
      {2999, "Unknown error code"},
      {3001, "Unknown error code"},
      {999999, "Unknown error code"},
      {-2147483647 - 1, "Unknown error code"},
      {1000000, "Error encountered within some plugin"},
      {1234567, "Error encountered within some plugin"},
      {2147483647, "Error encountered within some plugin"},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.value);
    // The cast yields an enumeration value that matches no enumerator, so the functions below have
    // to answer from their fallback rather than from a named case.
    const ErrorCode code = static_cast<ErrorCode>(c.value);
    // Getting a text back is part of the contract here: an unnamed error code must not throw,
    // unlike an unlisted HTTP status.
    EXPECT_STREQ(c.text, EnumerationToString(code));
    // Plugin codes and unknown codes differ in text but share status 500.
    EXPECT_EQ(HttpStatus_InternalServerError, ConvertErrorCodeToHttpStatus(code));
  }
}

// One expected HTTP status, with the number kept apart from the enumerator for the same reason as
// in the error table.
struct HttpStatusCase
{
  HttpStatus status;
  int value;
  // The reason phrase exactly as returned, including capitals and hyphens, as in "Request-URI Too
  // Long".
  const char* text;
};

// The numbering has gaps: 306, 418 and 508, for example, have no row. Giving one of the values
// listed in UnlistedStatusesAreRefused a name means adding it here and removing it there.
const HttpStatusCase httpStatuses_[] = {
    {HttpStatus_Continue, 100, "Continue"},
    {HttpStatus_SwitchingProtocols, 101, "Switching Protocols"},
    {HttpStatus_Processing, 102, "Processing"},
    {HttpStatus_Ok, 200, "OK"},
    {HttpStatus_Created, 201, "Created"},
    {HttpStatus_Accepted, 202, "Accepted"},
    {HttpStatus_NonAuthoritativeInformation, 203, "Non-Authoritative Information"},
    {HttpStatus_NoContent, 204, "No Content"},
    {HttpStatus_ResetContent, 205, "Reset Content"},
    {HttpStatus_PartialContent, 206, "Partial Content"},
    {HttpStatus_MultiStatus, 207, "Multi-Status"},
    {HttpStatus_AlreadyReported, 208, "Already Reported"},
    {HttpStatus_ImUsed, 226, "IM Used"},
    {HttpStatus_MultipleChoices, 300, "Multiple Choices"},
    {HttpStatus_MovedPermanently, 301, "Moved Permanently"},
    {HttpStatus_Found, 302, "Found"},
    {HttpStatus_SeeOther, 303, "See Other"},
    {HttpStatus_NotModified, 304, "Not Modified"},
    {HttpStatus_UseProxy, 305, "Use Proxy"},
    {HttpStatus_TemporaryRedirect, 307, "Temporary Redirect"},
    {HttpStatus_BadRequest, 400, "Bad Request"},
    {HttpStatus_Unauthorized, 401, "Unauthorized"},
    {HttpStatus_PaymentRequired, 402, "Payment Required"},
    {HttpStatus_Forbidden, 403, "Forbidden"},
    {HttpStatus_NotFound, 404, "Not Found"},
    {HttpStatus_MethodNotAllowed, 405, "Method Not Allowed"},
    {HttpStatus_NotAcceptable, 406, "Not Acceptable"},
    {HttpStatus_ProxyAuthenticationRequired, 407, "Proxy Authentication Required"},
    {HttpStatus_RequestTimeout, 408, "Request Timeout"},
    {HttpStatus_Conflict, 409, "Conflict"},
    {HttpStatus_Gone, 410, "Gone"},
    {HttpStatus_LengthRequired, 411, "Length Required"},
    {HttpStatus_PreconditionFailed, 412, "Precondition Failed"},
    {HttpStatus_RequestEntityTooLarge, 413, "Request Entity Too Large"},
    {HttpStatus_RequestUriTooLong, 414, "Request-URI Too Long"},
    {HttpStatus_UnsupportedMediaType, 415, "Unsupported Media Type"},
    {HttpStatus_RequestedRangeNotSatisfiable, 416, "Requested Range Not Satisfiable"},
    {HttpStatus_ExpectationFailed, 417, "Expectation Failed"},
    {HttpStatus_UnprocessableEntity, 422, "Unprocessable Entity"},
    {HttpStatus_Locked, 423, "Locked"},
    {HttpStatus_FailedDependency, 424, "Failed Dependency"},
    {HttpStatus_UpgradeRequired, 426, "Upgrade Required"},
    {HttpStatus_InternalServerError, 500, "Internal Server Error"},
    {HttpStatus_NotImplemented, 501, "Not Implemented"},
    {HttpStatus_BadGateway, 502, "Bad Gateway"},
    {HttpStatus_ServiceUnavailable, 503, "Service Unavailable"},
    {HttpStatus_GatewayTimeout, 504, "Gateway Timeout"},
    {HttpStatus_HttpVersionNotSupported, 505, "HTTP Version Not Supported"},
    {HttpStatus_VariantAlsoNegotiates, 506, "Variant Also Negotiates"},
    {HttpStatus_InsufficientStorage, 507, "Insufficient Storage"},
    {HttpStatus_BandwidthLimitExceeded, 509, "Bandwidth Limit Exceeded"},
    {HttpStatus_NotExtended, 510, "Not Extended"},
};

// Checks number and phrase for each row; this overload of EnumerationToString is chosen by the
// HttpStatus type of the argument.
TEST(HttpStatus, EveryStatusHasItsReasonPhrase)
{
  // By hundreds, the rows are 3 + 10 + 7 + 22 + 10, which makes 52. The count has to move together
  // with the table.
  ASSERT_EQ(52u, sizeof(httpStatuses_) / sizeof(httpStatuses_[0]));
  for (const HttpStatusCase& c : httpStatuses_)
  {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.value, static_cast<int>(c.status));
    EXPECT_STREQ(c.text, EnumerationToString(c.status));
  }
}

// Tries numbers outside the listed classes (0, 99, 600) and numbers next to or between listed
// ones: 103 after 102, 308 after 307, 418 after 417, 508 between 507 and 509, 511 after 510. A
// lookup that checked only the range 100 to 599 would wrongly accept the last five.
TEST(HttpStatus, UnlistedStatusesAreRefused)
{
  for (int value : {0, 99, 103, 308, 418, 508, 511, 600})
  {
    SCOPED_TRACE(value);
    try
    {
      // The result is dropped on purpose, as only the exception matters here.
      EnumerationToString(static_cast<HttpStatus>(value));
      // Reached only if nothing was thrown. FAIL() also returns from the test, so the values after
      // an accepted one are not tried.
      FAIL() << "accepted";
    }
    catch (MorvaneException& e)
    {
      // An exception of another type would not be caught here and would reach the test framework,
      // which reports it as a failure.
      EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
      // The refusal carries the code alone, so the rejected number is not available from the
      // details.
      EXPECT_FALSE(e.HasDetails());
    }
  }
}

// Goes through the four ways of building an exception: code alone, code with details, code with
// status, and all of them together. None of these calls asks for logging, so the capture must
// still be empty at the end.
TEST(MorvaneException, ConstructorsSetStatusDetailsAndLoggedFlag)
{
  // Has to exist before the first exception is built, otherwise a line written by a constructor
  // would be missed by the final check.
  LogCapture capture;

  const MorvaneException plain(ErrorCode_BadFileFormat);
  EXPECT_EQ(HttpStatus_BadRequest, plain.GetHttpStatus());
  EXPECT_FALSE(plain.HasDetails());
  // Without details the getter returns an empty string and not a null pointer, so callers may read
  // it without asking HasDetails() first.
  EXPECT_STREQ("", plain.GetDetails());
  EXPECT_FALSE(plain.HasBeenLogged());

  // An empty text still counts as details. GetDetails() returns "" both here and for the exception
  // above, so HasDetails() is what tells the two apart.
  const MorvaneException emptyDetails(ErrorCode_InexistentItem, "", false);
  EXPECT_TRUE(emptyDetails.HasDetails());
  EXPECT_STREQ("", emptyDetails.GetDetails());
  // Passing details leaves the status to be derived from the code: an inexistent item still gives
  // 404.
  EXPECT_EQ(HttpStatus_NotFound, emptyDetails.GetHttpStatus());
  EXPECT_FALSE(emptyDetails.HasBeenLogged());

  const MorvaneException details(ErrorCode_UriSyntax, "bad /uri", false);
  EXPECT_STREQ("bad /uri", details.GetDetails());
  // The details do not alter What(), which keeps returning the description of the code.
  EXPECT_STREQ("Badly formatted URI", details.What());

  // The explicit status wins over the derived one: ErrorCode_Plugin alone would give 500, but 404
  // is kept. The code itself stays unchanged.
  const MorvaneException status(ErrorCode_Plugin, HttpStatus_NotFound);
  EXPECT_EQ(ErrorCode_Plugin, status.GetErrorCode());
  EXPECT_EQ(HttpStatus_NotFound, status.GetHttpStatus());
  EXPECT_FALSE(status.HasDetails());

  const MorvaneException statusDetails(ErrorCode_Plugin, HttpStatus_Conflict, "xyz", false);
  EXPECT_EQ(HttpStatus_Conflict, statusDetails.GetHttpStatus());
  EXPECT_STREQ("xyz", statusDetails.GetDetails());

  EXPECT_TRUE(capture.GetErrorLines().empty());
}

// With the last argument true, the constructor itself writes the line; nothing has to be thrown or
// caught for that. Both constructors that take details are covered.
TEST(MorvaneException, LoggingConstructorsWriteOneErrorLine)
{
  LogCapture capture;

  const MorvaneException e(ErrorCode_ParameterOutOfRange, "abc", true);
  EXPECT_TRUE(e.HasBeenLogged());
  const MorvaneException f(ErrorCode_Plugin, HttpStatus_NotFound, "def", true);
  // This flag lets a later handler know that the error is already in the log.
  EXPECT_TRUE(f.HasBeenLogged());
  EXPECT_EQ(HttpStatus_NotFound, f.GetHttpStatus());

  const std::vector<std::string> lines = capture.GetErrorLines();
  // Stops the test on a wrong count, because the indexing below would otherwise read past the end
  // of the vector.
  ASSERT_EQ(2u, lines.size());
  // The line is the description of the code, a colon and a space, then the details.
  EXPECT_EQ("Parameter out of range: abc", lines[0]);
  // The status passed to the constructor leaves no trace in the line: 404 was given, yet only the
  // description and "def" appear.
  EXPECT_EQ("Error encountered within the plugin engine: def", lines[1]);
  EXPECT_TRUE(capture.GetWarningLines().empty());
  EXPECT_TRUE(capture.GetInfoLines().empty());
}

// Covers copy construction, assignment over existing details, assignment from an exception without
// details, and self-assignment. Content is carried over, but the logged flag is not.
TEST(MorvaneException, CopiesAreIndependentAndNotLogged)
{
  LogCapture capture;

  // Held on the heap so that it can be destroyed in the middle of the test, while its copies are
  // still in use. It is built as logged, which makes the cleared flag of the copies a real
  // difference.
  std::unique_ptr<MorvaneException> original(
      new MorvaneException(ErrorCode_Plugin, HttpStatus_Conflict, "details", true));
  // Sets the baseline: the one line comes from the original, and the same count at the end shows
  // that the copies added none.
  ASSERT_EQ(1u, capture.GetErrorLines().size());

  const MorvaneException copy(*original);

  // Starts with a different code and its own details, so the assignment has to replace the old
  // text and not merely fill an empty place.
  MorvaneException assigned(ErrorCode_BadRequest, "other", false);
  assigned = *original;

  // The opposite case: assigning from an exception without details must remove "dropped" rather
  // than leave it beside the new code.
  MorvaneException withoutDetails(ErrorCode_Success);
  MorvaneException assignedEmpty(ErrorCode_BadRequest, "dropped", false);
  assignedEmpty = withoutDetails;

  // The copies outlive the original: they own their details.
  original.reset();

  // One address is const and the other is not, so the cast gives both the same pointer type;
  // without it the braced list would have no single element type to deduce.
  for (const MorvaneException* e : {&copy, static_cast<const MorvaneException*>(&assigned)})
  {
    EXPECT_EQ(ErrorCode_Plugin, e->GetErrorCode());
    EXPECT_EQ(HttpStatus_Conflict, e->GetHttpStatus());
    EXPECT_TRUE(e->HasDetails());
    EXPECT_STREQ("details", e->GetDetails());
    // The original was logged, yet its copies report false: the flag belongs to the object whose
    // constructor wrote the line.
    EXPECT_FALSE(e->HasBeenLogged());
  }

  EXPECT_EQ(ErrorCode_Success, assignedEmpty.GetErrorCode());
  // The status follows the assignment too: the target began as a bad request with 400 and now has
  // the 200 of ErrorCode_Success.
  EXPECT_EQ(HttpStatus_Ok, assignedEmpty.GetHttpStatus());
  EXPECT_FALSE(assignedEmpty.HasDetails());
  EXPECT_STREQ("", assignedEmpty.GetDetails());

  // A second name for the same object, so that source and target of the assignment below are one.
  // An operator that released its old details before copying the new ones would lose the text
  // here.
  MorvaneException& self = assigned;
  assigned = self;
  EXPECT_STREQ("details", assigned.GetDetails());

  // Copying and assigning write nothing.
  EXPECT_EQ(1u, capture.GetErrorLines().size());
}

}  // namespace
}  // namespace Morvane
