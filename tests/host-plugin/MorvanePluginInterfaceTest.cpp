// The host reads the records by offset: their layout is fixed by the interface, not by the
// compiler. Every check here is made when this file compiles.

#include "host-plugin/MorvanePluginInterface.h"

#include <cstddef>

// Stops the build when a field doesn't start at the given byte, with "record::field" as the
// message. It checks the start and not the width, which shows only through the next field's offset
// or the record's size; hence the sizeof check after each record.
#define CHECK_FIELD(record, field, offset) \
  static_assert(offsetof(record, field) == (offset), #record "::" #field)

namespace
{
// The offsets below count 8 bytes for a pointer. With 4-byte pointers, the fields after the first
// one would move and the checks would fail one after another, so this one gives the real reason.
static_assert(sizeof(void*) == 8, "the interface is defined for 64-bit platforms");

// Enumerations travel as int32.
static_assert(sizeof(_MorvanePluginService) == 4, "service code");
// C++ lets the compiler choose the width of a plain enumeration without a fixed underlying type,
// so a width of 4 has to be checked.
static_assert(sizeof(MorvanePluginHttpMethod) == 4, "method");
static_assert(sizeof(MorvanePluginChangeType) == 4, "change type");
static_assert(sizeof(MorvanePluginResourceType) == 4, "resource type");
static_assert(sizeof(MorvanePluginPixelFormat) == 4, "pixel format");
static_assert(sizeof(MorvanePluginErrorCode) == 4, "error code");

CHECK_FIELD(_MorvanePluginContext_t, hostData, 0);
CHECK_FIELD(_MorvanePluginContext_t, hostVersion, 8);
CHECK_FIELD(_MorvanePluginContext_t, freeMemory, 16);
CHECK_FIELD(_MorvanePluginContext_t, callService, 24);
// Four members of 8 bytes without a gap: 4 * 8 = 32. A member added at the end would leave the
// offsets right and show only here.
static_assert(sizeof(_MorvanePluginContext_t) == 32, "context");

CHECK_FIELD(MorvanePluginMemoryBuffer, data, 0);
CHECK_FIELD(MorvanePluginMemoryBuffer, size, 8);
static_assert(sizeof(MorvanePluginMemoryBuffer) == 16, "memory buffer");

CHECK_FIELD(MorvanePluginHttpRequest, method, 0);
// Follows the 4-byte method directly, so the two share the first 8 bytes and captures starts at 8.
CHECK_FIELD(MorvanePluginHttpRequest, captureCount, 4);
CHECK_FIELD(MorvanePluginHttpRequest, captures, 8);
CHECK_FIELD(MorvanePluginHttpRequest, queryCount, 16);
// Starts at 24, the next multiple of 8 after queryCount, because a pointer must be aligned to 8
// bytes.
CHECK_FIELD(MorvanePluginHttpRequest, queryKeys, 24);
CHECK_FIELD(MorvanePluginHttpRequest, queryValues, 32);
CHECK_FIELD(MorvanePluginHttpRequest, body, 40);
// Only 4 bytes are left before headerCount at 52. Widening this field to 8 bytes would move the
// header fields and the total.
CHECK_FIELD(MorvanePluginHttpRequest, bodySize, 48);
CHECK_FIELD(MorvanePluginHttpRequest, headerCount, 52);
CHECK_FIELD(MorvanePluginHttpRequest, headerKeys, 56);
CHECK_FIELD(MorvanePluginHttpRequest, headerValues, 64);
// The last pointer starts at 64 and takes 8 bytes, which gives 72.
static_assert(sizeof(MorvanePluginHttpRequest) == 72, "request");

CHECK_FIELD(_MorvanePluginLogWithSource, message, 0);
CHECK_FIELD(_MorvanePluginLogWithSource, plugin, 8);
CHECK_FIELD(_MorvanePluginLogWithSource, file, 16);
CHECK_FIELD(_MorvanePluginLogWithSource, line, 24);
CHECK_FIELD(_MorvanePluginLogWithSource, category, 28);
CHECK_FIELD(_MorvanePluginLogWithSource, level, 32);
// The size is rounded up to a multiple of 8 for the pointers, so a field placed after level could
// fit into the padding without changing the total.
static_assert(sizeof(_MorvanePluginLogWithSource) == 40, "log with source");

CHECK_FIELD(_MorvanePluginRegisterChangeHandler, handler, 0);
// A single field of 8 bytes; a second one would be noticed through this size only.
static_assert(sizeof(_MorvanePluginRegisterChangeHandler) == 8, "change handler");
CHECK_FIELD(_MorvanePluginRegisterRestHandler, pathRegularExpression, 0);
// The order matters as much as the offsets: the expression comes first and the handler second, and
// swapping them would keep the size at 16.
CHECK_FIELD(_MorvanePluginRegisterRestHandler, handler, 8);
static_assert(sizeof(_MorvanePluginRegisterRestHandler) == 16, "rest handler");

CHECK_FIELD(_MorvanePluginSetPluginInfo, plugin, 0);
CHECK_FIELD(_MorvanePluginSetPluginInfo, property, 8);
CHECK_FIELD(_MorvanePluginSetPluginInfo, value, 16);
static_assert(sizeof(_MorvanePluginSetPluginInfo) == 24, "plugin info");

CHECK_FIELD(_MorvanePluginAnswerBuffer, output, 0);
CHECK_FIELD(_MorvanePluginAnswerBuffer, answer, 8);
CHECK_FIELD(_MorvanePluginAnswerBuffer, answerSize, 16);
// Starts at 24 whether answerSize takes 4 or 8 bytes, so these checks don't fix the width of
// answerSize.
CHECK_FIELD(_MorvanePluginAnswerBuffer, mimeType, 24);
static_assert(sizeof(_MorvanePluginAnswerBuffer) == 32, "answer");
CHECK_FIELD(_MorvanePluginAnswerHttpError, output, 0);
CHECK_FIELD(_MorvanePluginAnswerHttpError, status, 8);
// Needed because neither the offset nor the size shows this width: 8 + 2 = 10 and 8 + 4 = 12 are
// both rounded up to 16.
static_assert(sizeof(_MorvanePluginAnswerHttpError::status) == 2, "status is 16 bits wide");
static_assert(sizeof(_MorvanePluginAnswerHttpError) == 16, "http error");
CHECK_FIELD(_MorvanePluginAnswerMethodNotAllowed, output, 0);
CHECK_FIELD(_MorvanePluginAnswerMethodNotAllowed, allowedMethods, 8);
static_assert(sizeof(_MorvanePluginAnswerMethodNotAllowed) == 16, "method not allowed");

CHECK_FIELD(_MorvanePluginLoadConfiguration, result, 0);
CHECK_FIELD(_MorvanePluginLoadConfiguration, argument, 8);
static_assert(sizeof(_MorvanePluginLoadConfiguration) == 16, "configuration");

CHECK_FIELD(_MorvanePluginRestApiGet, target, 0);
CHECK_FIELD(_MorvanePluginRestApiGet, uri, 8);
static_assert(sizeof(_MorvanePluginRestApiGet) == 16, "get");
// One record serves both services, so a change made for POST also changes PUT.
CHECK_FIELD(_MorvanePluginRestApiPostPut, target, 0);
CHECK_FIELD(_MorvanePluginRestApiPostPut, uri, 8);
CHECK_FIELD(_MorvanePluginRestApiPostPut, body, 16);
CHECK_FIELD(_MorvanePluginRestApiPostPut, bodySize, 24);
static_assert(sizeof(_MorvanePluginRestApiPostPut) == 32, "post and put");
CHECK_FIELD(_MorvanePluginRestApiGetWithHeaders, target, 0);
CHECK_FIELD(_MorvanePluginRestApiGetWithHeaders, uri, 8);
CHECK_FIELD(_MorvanePluginRestApiGetWithHeaders, headersCount, 16);
// Lies at 24, the next multiple of 8 after the count, and headersValues follows 8 bytes later.
CHECK_FIELD(_MorvanePluginRestApiGetWithHeaders, headersKeys, 24);
CHECK_FIELD(_MorvanePluginRestApiGetWithHeaders, headersValues, 32);
CHECK_FIELD(_MorvanePluginRestApiGetWithHeaders, applyPlugins, 40);
static_assert(sizeof(_MorvanePluginRestApiGetWithHeaders) == 48, "get with headers");

CHECK_FIELD(_MorvanePluginImageInfo, image, 0);
// The three results have separate places at 8, 16 and 24 rather than sharing one, so a result
// written to the wrong field would not be seen by the reader of the right one.
CHECK_FIELD(_MorvanePluginImageInfo, resultUint32, 8);
CHECK_FIELD(_MorvanePluginImageInfo, resultPixelFormat, 16);
CHECK_FIELD(_MorvanePluginImageInfo, resultBuffer, 24);
static_assert(sizeof(_MorvanePluginImageInfo) == 32, "image info");
CHECK_FIELD(_MorvanePluginUncompressImage, target, 0);
CHECK_FIELD(_MorvanePluginUncompressImage, data, 8);
CHECK_FIELD(_MorvanePluginUncompressImage, size, 16);
// Starts right after a 4-byte size, which fills the record to 24 without padding. With an 8-byte
// size the format would move to 24 and the total to 32.
CHECK_FIELD(_MorvanePluginUncompressImage, format, 20);
static_assert(sizeof(_MorvanePluginUncompressImage) == 24, "uncompress");
CHECK_FIELD(_MorvanePluginDisposeImage, image, 0);
static_assert(sizeof(_MorvanePluginDisposeImage) == 8, "dispose");
CHECK_FIELD(_MorvanePluginCompressImage, target, 0);
CHECK_FIELD(_MorvanePluginCompressImage, imageFormat, 8);
CHECK_FIELD(_MorvanePluginCompressImage, pixelFormat, 12);
CHECK_FIELD(_MorvanePluginCompressImage, width, 16);
CHECK_FIELD(_MorvanePluginCompressImage, height, 20);
CHECK_FIELD(_MorvanePluginCompressImage, pitch, 24);
// Starts at 32, the next multiple of 8 after pitch, and not at 28.
CHECK_FIELD(_MorvanePluginCompressImage, buffer, 32);
CHECK_FIELD(_MorvanePluginCompressImage, quality, 40);
static_assert(sizeof(_MorvanePluginCompressImage) == 48, "compress");
// Has the same layout as the record for compressing, except that the first field is output instead
// of target. They are separate types, so a change to one has to be made in the other by hand.
CHECK_FIELD(_MorvanePluginAnswerCompressedImage, output, 0);
CHECK_FIELD(_MorvanePluginAnswerCompressedImage, imageFormat, 8);
CHECK_FIELD(_MorvanePluginAnswerCompressedImage, pixelFormat, 12);
CHECK_FIELD(_MorvanePluginAnswerCompressedImage, width, 16);
CHECK_FIELD(_MorvanePluginAnswerCompressedImage, height, 20);
CHECK_FIELD(_MorvanePluginAnswerCompressedImage, pitch, 24);
CHECK_FIELD(_MorvanePluginAnswerCompressedImage, buffer, 32);
CHECK_FIELD(_MorvanePluginAnswerCompressedImage, quality, 40);
static_assert(sizeof(_MorvanePluginAnswerCompressedImage) == 48, "answer compressed");
CHECK_FIELD(_MorvanePluginCreateImage, target, 0);
CHECK_FIELD(_MorvanePluginCreateImage, format, 8);
// Width is at 12 here and at 16 in the two compression records, because this one has a single
// format field in front of it. The three 4-byte sizes then end at 24, where buffer starts without
// a gap.
CHECK_FIELD(_MorvanePluginCreateImage, width, 12);
CHECK_FIELD(_MorvanePluginCreateImage, height, 16);
CHECK_FIELD(_MorvanePluginCreateImage, pitch, 20);
CHECK_FIELD(_MorvanePluginCreateImage, buffer, 24);
CHECK_FIELD(_MorvanePluginCreateImage, dicomData, 32);
CHECK_FIELD(_MorvanePluginCreateImage, dicomSize, 40);
// Shares the last 8 bytes with dicomSize, which ends the record at 48 with no padding.
CHECK_FIELD(_MorvanePluginCreateImage, frameIndex, 44);
static_assert(sizeof(_MorvanePluginCreateImage) == 48, "create image");

CHECK_FIELD(_MorvanePluginCreateDicom, target, 0);
CHECK_FIELD(_MorvanePluginCreateDicom, json, 8);
CHECK_FIELD(_MorvanePluginCreateDicom, image, 16);
CHECK_FIELD(_MorvanePluginCreateDicom, flags, 24);
static_assert(sizeof(_MorvanePluginCreateDicom) == 32, "create dicom");
CHECK_FIELD(_MorvanePluginDicomToJson, result, 0);
CHECK_FIELD(_MorvanePluginDicomToJson, instanceId, 8);
CHECK_FIELD(_MorvanePluginDicomToJson, dicomData, 16);
// From here four fields of 4 bytes follow the three of 8 bytes: 24 + 16 = 40, so there is no
// padding that could hide an extra field.
CHECK_FIELD(_MorvanePluginDicomToJson, dicomSize, 24);
CHECK_FIELD(_MorvanePluginDicomToJson, format, 28);
CHECK_FIELD(_MorvanePluginDicomToJson, flags, 32);
CHECK_FIELD(_MorvanePluginDicomToJson, maxStringLength, 36);
static_assert(sizeof(_MorvanePluginDicomToJson) == 40, "dicom to json");
CHECK_FIELD(_MorvanePluginGetDicomInstance, target, 0);
CHECK_FIELD(_MorvanePluginGetDicomInstance, instanceId, 8);
static_assert(sizeof(_MorvanePluginGetDicomInstance) == 16, "dicom instance");
CHECK_FIELD(_MorvanePluginGetDicomQuery, query, 0);
// The reserved fields hold places open in the layout. Removing one as unused would move target
// from 32 to 24.
CHECK_FIELD(_MorvanePluginGetDicomQuery, reserved1, 8);
CHECK_FIELD(_MorvanePluginGetDicomQuery, reserved2, 16);
CHECK_FIELD(_MorvanePluginGetDicomQuery, reserved3, 24);
CHECK_FIELD(_MorvanePluginGetDicomQuery, target, 32);
static_assert(sizeof(_MorvanePluginGetDicomQuery) == 40, "dicom query");
CHECK_FIELD(_MorvanePluginDicomInstanceAccess, resultStringToFree, 0);
CHECK_FIELD(_MorvanePluginDicomInstanceAccess, resultString, 8);
CHECK_FIELD(_MorvanePluginDicomInstanceAccess, reserved1, 16);
CHECK_FIELD(_MorvanePluginDicomInstanceAccess, reserved2, 24);
CHECK_FIELD(_MorvanePluginDicomInstanceAccess, instance, 32);
// Comes after instance, so removing it would leave the other offsets right and change only the
// total, from 48 to 40.
CHECK_FIELD(_MorvanePluginDicomInstanceAccess, reserved3, 40);
static_assert(sizeof(_MorvanePluginDicomInstanceAccess) == 48, "instance access");

CHECK_FIELD(_MorvanePluginReadFile, target, 0);
CHECK_FIELD(_MorvanePluginReadFile, path, 8);
static_assert(sizeof(_MorvanePluginReadFile) == 16, "read file");
CHECK_FIELD(_MorvanePluginSendHttpRequest, target, 0);
CHECK_FIELD(_MorvanePluginSendHttpRequest, method, 8);
// Starts at 16 and not at 12, because a pointer can't directly follow a 4-byte field that begins
// at 8.
CHECK_FIELD(_MorvanePluginSendHttpRequest, url, 16);
CHECK_FIELD(_MorvanePluginSendHttpRequest, username, 24);
CHECK_FIELD(_MorvanePluginSendHttpRequest, password, 32);
CHECK_FIELD(_MorvanePluginSendHttpRequest, body, 40);
CHECK_FIELD(_MorvanePluginSendHttpRequest, bodySize, 48);
// The last field starts at 48, and the total is rounded up to 56 to keep the pointers aligned.
static_assert(sizeof(_MorvanePluginSendHttpRequest) == 56, "http request");
}  // namespace
