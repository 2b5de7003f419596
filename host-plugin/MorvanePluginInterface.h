/*
 * The plain-C interface between the Morvane server (the host) and a plugin
 * library that it loads into its process.
 *
 * The host hands the plugin one context record. Through its callService
 * the plugin asks for every service by a code and the address of that
 * service's parameter record; memory that a service hands over is given back
 * through freeMemory. The host calls back the REST and change handlers that
 * the plugin registers.
 *
 * Records use natural alignment: pointers are 8 bytes wide and 32-bit
 * integers 4 bytes on the 64-bit platforms the host runs on. Enumerations
 * are 32 bits wide.
 *
 * Usable from C and from C++.
 */

#pragma once

// The declarations stay flush left inside the extern "C" block.
// clang-format off

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every service and callback: 0 is success, other values are
 * numbered as the framework's error codes. */
typedef int32_t MorvanePluginErrorCode;

enum
{
  MorvanePluginErrorCode_Success = 0
};

/* Handles owned by the host; the plugin only passes them back. */
typedef struct _MorvanePluginRestOutput_t _MorvanePluginRestOutput_t;
typedef struct _MorvanePluginImage_t _MorvanePluginImage_t;
typedef struct _MorvanePluginDicomInstance_t _MorvanePluginDicomInstance_t;
typedef struct _MorvanePluginWorklistQuery_t _MorvanePluginWorklistQuery_t;

/* The codes that select a service of callService. */
typedef enum
{
  _MorvanePluginService_LogInfo = 1,
  _MorvanePluginService_LogWarning = 2,
  _MorvanePluginService_LogError = 3,
  _MorvanePluginService_SetPluginInfo = 7,
  _MorvanePluginService_LoadConfiguration = 13,
  _MorvanePluginService_ReadFile = 15,
  _MorvanePluginService_SendHttpRequest = 18,
  _MorvanePluginService_DicomToJson = 21,
  _MorvanePluginService_CreateDicom = 23,
  _MorvanePluginService_LogWithSource = 45,

  _MorvanePluginService_RegisterChangeHandler = 1003,
  _MorvanePluginService_RegisterRestHandler = 1004,

  _MorvanePluginService_AnswerString = 2000,
  _MorvanePluginService_AnswerHttpError = 2003,
  _MorvanePluginService_AnswerMethodNotAllowed = 2005,
  _MorvanePluginService_AnswerCompressedImage = 2011,

  _MorvanePluginService_GetDicomInstance = 3000,
  _MorvanePluginService_RestApiGet = 3001,
  _MorvanePluginService_RestApiPost = 3002,
  _MorvanePluginService_RestApiDelete = 3003,
  _MorvanePluginService_RestApiPut = 3004,
  _MorvanePluginService_RestApiGetVariant = 3010,
  _MorvanePluginService_RestApiPostVariant = 3011,
  _MorvanePluginService_RestApiDeleteVariant = 3012,
  _MorvanePluginService_RestApiPutVariant = 3013,
  _MorvanePluginService_RestApiGetWithHeaders = 3015,

  _MorvanePluginService_GetRemoteAet = 4000,
  _MorvanePluginService_GetJson = 4003,
  _MorvanePluginService_GetSimplifiedJson = 4004,

  _MorvanePluginService_GetPixelFormat = 6000,
  _MorvanePluginService_GetWidth = 6001,
  _MorvanePluginService_GetHeight = 6002,
  _MorvanePluginService_GetPitch = 6003,
  _MorvanePluginService_GetBuffer = 6004,
  _MorvanePluginService_UncompressImage = 6005,
  _MorvanePluginService_DisposeImage = 6006,
  _MorvanePluginService_CompressImage = 6007,
  _MorvanePluginService_CreateImage = 6012,
  _MorvanePluginService_CreateImageAccessor = 6013,
  _MorvanePluginService_DecodeDicomImage = 6014,

  _MorvanePluginService_GetDicomQuery = 7003,

  _MorvanePluginService_INTERNAL = 0x7fffffff
} _MorvanePluginService;

/* The host's context record, kept by the plugin for its whole life. */
typedef struct _MorvanePluginContext_t _MorvanePluginContext_t;
struct _MorvanePluginContext_t
{
  void* hostData;                   /* opaque, never read by the plugin */
  const char* hostVersion;          /* "mainline" or major.minor.revision */
  void (*freeMemory)(void* buffer); /* gives back a buffer or text of the host */
  MorvanePluginErrorCode (*callService)(_MorvanePluginContext_t* context,
                                        _MorvanePluginService service, const void* params);
};

/* Bytes that a service allocated and filled; given back through freeMemory. */
typedef struct
{
  void* data;    /* null when empty */
  uint32_t size; /* in bytes */
} MorvanePluginMemoryBuffer;

typedef enum
{
  MorvanePluginHttpMethod_Get = 1,
  MorvanePluginHttpMethod_Post = 2,
  MorvanePluginHttpMethod_Put = 3,
  MorvanePluginHttpMethod_Delete = 4,
  _MorvanePluginHttpMethod_INTERNAL = 0x7fffffff
} MorvanePluginHttpMethod;

/* The request handed to a REST handler; every array holds NUL-terminated
 * texts. */
typedef struct
{
  MorvanePluginHttpMethod method;
  uint32_t captureCount;       /* groups captured by the path pattern */
  const char* const* captures; /* in the order of the pattern */
  uint32_t queryCount;         /* arguments of the query string */
  const char* const* queryKeys;
  const char* const* queryValues;
  const void* body;
  uint32_t bodySize;
  uint32_t headerCount; /* headers, in the host's order */
  const char* const* headerKeys;
  const char* const* headerValues;
} MorvanePluginHttpRequest;

/* May run on several host threads at once. */
typedef MorvanePluginErrorCode (*MorvanePluginRestHandler)(_MorvanePluginRestOutput_t* output,
                                                           const char* url,
                                                           const MorvanePluginHttpRequest* request);

typedef enum
{
  MorvanePluginChangeType_NewChildInstance = 2, /* an instance was added below the resource */
  _MorvanePluginChangeType_INTERNAL = 0x7fffffff
} MorvanePluginChangeType;

typedef enum
{
  MorvanePluginResourceType_Patient = 0,
  MorvanePluginResourceType_Study = 1,
  MorvanePluginResourceType_Series = 2,
  MorvanePluginResourceType_Instance = 3,
  _MorvanePluginResourceType_INTERNAL = 0x7fffffff
} MorvanePluginResourceType;

typedef MorvanePluginErrorCode (*MorvanePluginChangeHandler)(MorvanePluginChangeType changeType,
                                                             MorvanePluginResourceType resourceType,
                                                             const char* resourceId);

/* ---- Logging: services 1, 2 and 3 take the NUL-terminated text itself as
 * their record. */

typedef enum
{
  MorvanePluginLogLevel_Error = 0,
  MorvanePluginLogLevel_Warning = 1,
  MorvanePluginLogLevel_Info = 2,
  _MorvanePluginLogLevel_INTERNAL = 0x7fffffff
} MorvanePluginLogLevel;

typedef enum
{
  MorvanePluginLogCategory_Generic = 1,
  MorvanePluginLogCategory_Plugins = 2,
  MorvanePluginLogCategory_Http = 4,
  MorvanePluginLogCategory_Sqlite = 8,
  MorvanePluginLogCategory_Dicom = 16,
  MorvanePluginLogCategory_Jobs = 32,
  MorvanePluginLogCategory_Lua = 64,
  _MorvanePluginLogCategory_INTERNAL = 0x7fffffff
} MorvanePluginLogCategory;

/* LogWithSource (45): one line with its origin. */
typedef struct
{
  const char* message;               /* the line, without newline */
  const char* plugin;                /* the plugin's name */
  const char* file;                  /* source file of the statement */
  uint32_t line;                     /* source line of the statement */
  MorvanePluginLogCategory category; /* one bit of the category set */
  MorvanePluginLogLevel level;
} _MorvanePluginLogWithSource;

/* ---- Registration */

/* RegisterChangeHandler (1003). */
typedef struct
{
  MorvanePluginChangeHandler handler;
} _MorvanePluginRegisterChangeHandler;

/* RegisterRestHandler (1004). */
typedef struct
{
  const char* pathRegularExpression; /* matched against the whole path */
  MorvanePluginRestHandler handler;
} _MorvanePluginRegisterRestHandler;

/* ---- Plugin properties */

typedef enum
{
  MorvanePluginProperty_Description = 1,
  MorvanePluginProperty_RootUri = 2,
  MorvanePluginProperty_MorvaneExplorer = 3, /* a script added to the web explorer */
  _MorvanePluginProperty_INTERNAL = 0x7fffffff
} MorvanePluginProperty;

/* SetPluginInfo (7). */
typedef struct
{
  const char* plugin; /* the plugin's name */
  MorvanePluginProperty property;
  const char* value;
} _MorvanePluginSetPluginInfo;

/* ---- Answers to the request of a REST handler */

/* AnswerString (2000): the whole answer, with its content type. */
typedef struct
{
  _MorvanePluginRestOutput_t* output;
  const void* answer;
  uint32_t answerSize; /* an answer is smaller than 4 GiB */
  const char* mimeType;
} _MorvanePluginAnswerBuffer;

/* AnswerHttpError (2003): a bare status, without a body. */
typedef struct
{
  _MorvanePluginRestOutput_t* output;
  uint16_t status;
} _MorvanePluginAnswerHttpError;

/* AnswerMethodNotAllowed (2005). */
typedef struct
{
  _MorvanePluginRestOutput_t* output;
  const char* allowedMethods; /* comma-separated, e.g. "GET,PUT" */
} _MorvanePluginAnswerMethodNotAllowed;

/* ---- Configuration */

/* LoadConfiguration (13). */
typedef struct
{
  char** result;        /* receives a JSON text to give back through freeMemory */
  const char* argument; /* null */
} _MorvanePluginLoadConfiguration;

/* ---- The host's REST API, in process */

/* RestApiGet (3001), RestApiGetVariant (3010). */
typedef struct
{
  MorvanePluginMemoryBuffer* target; /* receives the answer's body */
  const char* uri;                   /* path on the host's REST API */
} _MorvanePluginRestApiGet;

/* RestApiPost (3002), RestApiPut (3004), RestApiPostVariant (3011),
 * RestApiPutVariant (3013). */
typedef struct
{
  MorvanePluginMemoryBuffer* target;
  const char* uri;
  const void* body;
  uint32_t bodySize;
} _MorvanePluginRestApiPostPut;

/* RestApiDelete (3003) and RestApiDeleteVariant (3012) have no record: the
 * NUL-terminated uri itself is passed. */

/* RestApiGetWithHeaders (3015). */
typedef struct
{
  MorvanePluginMemoryBuffer* target;
  const char* uri;
  uint32_t headersCount;
  const char* const* headersKeys;   /* null when there are no headers */
  const char* const* headersValues; /* null when there are no headers */
  uint32_t applyPlugins;            /* 1 for the variant of the service, else 0 */
} _MorvanePluginRestApiGetWithHeaders;

/* ---- Images of the host */

/* The host's own pixel numbering. */
typedef enum
{
  MorvanePluginPixelFormat_Grayscale8 = 1,
  MorvanePluginPixelFormat_Grayscale16 = 2,
  MorvanePluginPixelFormat_SignedGrayscale16 = 3,
  MorvanePluginPixelFormat_RGB24 = 4,
  MorvanePluginPixelFormat_RGBA32 = 5,
  MorvanePluginPixelFormat_Unknown = 6,
  MorvanePluginPixelFormat_RGB48 = 7,
  MorvanePluginPixelFormat_Grayscale32 = 8,
  MorvanePluginPixelFormat_Float32 = 9,
  MorvanePluginPixelFormat_BGRA32 = 10,
  MorvanePluginPixelFormat_Grayscale64 = 11,
  _MorvanePluginPixelFormat_INTERNAL = 0x7fffffff
} MorvanePluginPixelFormat;

typedef enum
{
  MorvanePluginImageFormat_Png = 0,
  MorvanePluginImageFormat_Jpeg = 1,
  _MorvanePluginImageFormat_INTERNAL = 0x7fffffff
} MorvanePluginImageFormat;

/* GetPixelFormat (6000), GetWidth (6001), GetHeight (6002), GetPitch (6003),
 * GetBuffer (6004); the results a service does not use are null. */
typedef struct
{
  _MorvanePluginImage_t* image;
  uint32_t* resultUint32;                      /* width, height or pitch */
  MorvanePluginPixelFormat* resultPixelFormat; /* for 6000 */
  void** resultBuffer;                         /* for 6004 */
} _MorvanePluginImageInfo;

/* UncompressImage (6005). */
typedef struct
{
  _MorvanePluginImage_t** target; /* receives the new image */
  const void* data;
  uint32_t size;
  MorvanePluginImageFormat format;
} _MorvanePluginUncompressImage;

/* DisposeImage (6006). */
typedef struct
{
  _MorvanePluginImage_t* image;
} _MorvanePluginDisposeImage;

/* CompressImage (6007). */
typedef struct
{
  MorvanePluginMemoryBuffer* target; /* receives the encoded bytes */
  MorvanePluginImageFormat imageFormat;
  MorvanePluginPixelFormat pixelFormat;
  uint32_t width;
  uint32_t height;
  uint32_t pitch; /* bytes per row */
  const void* buffer;
  uint8_t quality; /* 1 to 100 for JPEG, 0 for PNG */
} _MorvanePluginCompressImage;

/* AnswerCompressedImage (2011): as CompressImage, the encoding being the
 * answer of the request. */
typedef struct
{
  _MorvanePluginRestOutput_t* output;
  MorvanePluginImageFormat imageFormat;
  MorvanePluginPixelFormat pixelFormat;
  uint32_t width;
  uint32_t height;
  uint32_t pitch;
  const void* buffer;
  uint8_t quality;
} _MorvanePluginAnswerCompressedImage;

/* CreateImage (6012), CreateImageAccessor (6013), DecodeDicomImage (6014);
 * the fields a service does not use are zero. */
typedef struct
{
  _MorvanePluginImage_t** target; /* receives the new image */
  MorvanePluginPixelFormat format;
  uint32_t width;
  uint32_t height;
  uint32_t pitch;
  void* buffer;          /* the caller's pixels, for 6013 */
  const void* dicomData; /* a DICOM file, for 6014 */
  uint32_t dicomSize;
  uint32_t frameIndex;
} _MorvanePluginCreateImage;

/* ---- DICOM services */

typedef enum
{
  MorvanePluginCreateDicomFlags_None = 0,
  MorvanePluginCreateDicomFlags_DecodeDataUriScheme = 1, /* binary values given as data: URIs */
  MorvanePluginCreateDicomFlags_GenerateIdentifiers = 2, /* add missing UIDs */
  _MorvanePluginCreateDicomFlags_INTERNAL = 0x7fffffff
} MorvanePluginCreateDicomFlags;

typedef enum
{
  MorvanePluginDicomToJsonFormat_Full = 1,
  MorvanePluginDicomToJsonFormat_Short = 2,
  MorvanePluginDicomToJsonFormat_Simplify = 3,
  _MorvanePluginDicomToJsonFormat_INTERNAL = 0x7fffffff
} MorvanePluginDicomToJsonFormat;

typedef enum
{
  MorvanePluginDicomToJsonFlags_None = 0,
  MorvanePluginDicomToJsonFlags_IncludeBinary = 1,
  MorvanePluginDicomToJsonFlags_IncludePrivateTags = 2,
  MorvanePluginDicomToJsonFlags_IncludeUnknownTags = 4,
  MorvanePluginDicomToJsonFlags_IncludePixelData = 8,
  _MorvanePluginDicomToJsonFlags_INTERNAL = 0x7fffffff
} MorvanePluginDicomToJsonFlags;

/* CreateDicom (23). */
typedef struct
{
  MorvanePluginMemoryBuffer* target;  /* receives the DICOM file */
  const char* json;                   /* the tags, as JSON text */
  const _MorvanePluginImage_t* image; /* pixel data, or null */
  MorvanePluginCreateDicomFlags flags;
} _MorvanePluginCreateDicom;

/* DicomToJson (21). */
typedef struct
{
  char** result;          /* receives a JSON text to give back through freeMemory */
  const char* instanceId; /* null */
  const void* dicomData;
  uint32_t dicomSize;
  MorvanePluginDicomToJsonFormat format;
  MorvanePluginDicomToJsonFlags flags;
  uint32_t maxStringLength; /* 0 for no limit */
} _MorvanePluginDicomToJson;

/* GetDicomInstance (3000). */
typedef struct
{
  MorvanePluginMemoryBuffer* target; /* receives the stored DICOM file */
  const char* instanceId;
} _MorvanePluginGetDicomInstance;

/* GetDicomQuery (7003). */
typedef struct
{
  const _MorvanePluginWorklistQuery_t* query;
  const void* reserved1;             /* null */
  uint32_t reserved2;                /* zero */
  const void* reserved3;             /* null */
  MorvanePluginMemoryBuffer* target; /* receives the query as a DICOM file */
} _MorvanePluginGetDicomQuery;

/* GetRemoteAet (4000), GetJson (4003), GetSimplifiedJson (4004). */
typedef struct
{
  char** resultStringToFree; /* for 4003 and 4004: a text to give back */
  const char** resultString; /* for 4000: a text that stays the host's */
  const void* reserved1;     /* null */
  const void* reserved2;     /* null */
  const _MorvanePluginDicomInstance_t* instance;
  const void* reserved3; /* null */
} _MorvanePluginDicomInstanceAccess;

/* ---- Files and outgoing HTTP requests */

/* ReadFile (15). */
typedef struct
{
  MorvanePluginMemoryBuffer* target; /* receives the file's content */
  const char* path;
} _MorvanePluginReadFile;

/* SendHttpRequest (18). */
typedef struct
{
  MorvanePluginMemoryBuffer* target; /* receives the answer's body; null for DELETE */
  MorvanePluginHttpMethod method;
  const char* url;
  const char* username; /* null for none */
  const char* password; /* null for none */
  const void* body;
  uint32_t bodySize;
} _MorvanePluginSendHttpRequest;

#ifdef __cplusplus
}
#endif
