#pragma once

#include "host-plugin/MorvanePluginInterface.h"

#include <json/value.h>
#include <boost/noncopyable.hpp>
#include <map>
#include <string>

namespace MorvanePlugins
{

class MorvaneImage;

// Owns one block of bytes that a host service allocated and filled, and
// gives it back through the host's deallocator. It holds exactly one host
// buffer record, whose address is what the host fills. Every operation that
// fills it first gives the held bytes back, so the old content is gone even
// when the call fails. Operations that call the host or free its memory
// throw BadSequenceOfCalls without a stored host context. Belongs to one
// thread at a time.
//
// The REST operations run on the host's own REST API, in process. Their
// last argument selects the variant services (3010 to 3013, or the flag of
// 3015) instead of the plain ones.
class MemoryBuffer : public boost::noncopyable
{
 public:
  // Empty: data null, size 0.
  MemoryBuffer();

  // Gives the bytes back. Without a host context the bytes are left to the
  // host (they cannot be freed) rather than throwing from a destructor.
  ~MemoryBuffer();

  // Gives the held bytes back and becomes empty. An empty buffer needs no
  // context.
  void Clear();

  // Gives the held bytes back, takes over other's bytes and empties other.
  void Assign(MorvanePluginMemoryBuffer& other);

  // Exchanges the contents of the two buffers.
  void Swap(MemoryBuffer& other);

  // Returns the held record and becomes empty; the caller must give the
  // bytes back through the host's deallocator.
  MorvanePluginMemoryBuffer Release();

  // The held bytes; null when empty.
  const void* GetData() const { return buffer_.data; }

  size_t GetSize() const { return buffer_.size; }

  // Copies the bytes into target; an empty buffer empties target.
  void ToString(std::string& target) const;

  // Parses the bytes as JSON, comments collected. An empty buffer throws
  // InternalError and logs nothing. Unparsable bytes log the parser's line,
  // then "Cannot convert some memory buffer to JSON", and throw
  // BadFileFormat.
  void ToJson(Json::Value& target) const;

  // Throwing rule: 0 does nothing; another code empties the buffer (without
  // freeing) and throws MorvaneException with that code.
  void Check(MorvanePluginErrorCode code);

  // Lookup rule: 0 gives true; InexistentItem (7) and UnknownResource (17)
  // empty the buffer and give false; another code empties it and throws
  // MorvaneException with that code.
  bool CheckHttp(MorvanePluginErrorCode code);

  // GET on the host's REST API (3001, or 3010); lookup rule.
  bool RestApiGet(const std::string& uri, bool applyPlugins);

  // GET with extra request headers (3015); lookup rule.
  bool RestApiGet(const std::string& uri, const std::map<std::string, std::string>& headers,
                  bool applyPlugins);

  // POST (3002, or 3011) of size bytes; lookup rule. A body of 4 GiB or
  // more is refused with InternalError before the host is called.
  bool RestApiPost(const std::string& uri, const void* body, size_t size, bool applyPlugins);

  // PUT (3004, or 3013); as RestApiPost.
  bool RestApiPut(const std::string& uri, const void* body, size_t size, bool applyPlugins);

  // The same, the body written as compact JSON.
  bool RestApiPost(const std::string& uri, const Json::Value& body, bool applyPlugins);
  bool RestApiPut(const std::string& uri, const Json::Value& body, bool applyPlugins);

  // A DICOM file made by the host from tags given as JSON, without pixel
  // data (23); throwing rule.
  void CreateDicom(const Json::Value& tags, MorvanePluginCreateDicomFlags flags);

  // The same, with the pixels of image; its handle is passed as it is (null
  // when it holds none).
  void CreateDicom(const Json::Value& tags, const MorvaneImage& image,
                   MorvanePluginCreateDicomFlags flags);

  // Reads the held bytes as a DICOM file and stores its JSON form in target
  // (21); the buffer is not changed. When the host gives no text, logs
  // "Cannot convert an empty memory buffer to JSON" and throws InternalError.
  void DicomToJson(Json::Value& target, MorvanePluginDicomToJsonFormat format,
                   MorvanePluginDicomToJsonFlags flags, uint32_t maxStringLength);

  // The stored DICOM file of an instance (3000); throwing rule, so a
  // missing instance throws with the host's code.
  void GetDicomInstance(const std::string& instanceId);

  // The DICOM form of a worklist query (7003); throwing rule.
  void GetDicomQuery(const _MorvanePluginWorklistQuery_t* query);

  // A file of the host's machine (15); throwing rule.
  void ReadFile(const std::string& path);

  // An outgoing HTTP request sent by the host (18); lookup rule, so a
  // remote not found gives false. An empty user name or password is sent as
  // none. A body of 4 GiB or more logs "Cannot handle body size > 4GB" and
  // throws InternalError before the host is called.
  bool HttpGet(const std::string& url, const std::string& username, const std::string& password);
  bool HttpPost(const std::string& url, const std::string& body, const std::string& username,
                const std::string& password);

  // As HttpPost, an empty body being sent as none.
  bool HttpPut(const std::string& url, const std::string& body, const std::string& username,
               const std::string& password);

 private:
  bool RestApiPostPut(bool isPost, const std::string& uri, const void* body, size_t size,
                      bool applyPlugins);

  bool SendHttpRequest(MorvanePluginHttpMethod method, const std::string& url,
                       const std::string& username, const std::string& password, const void* body,
                       size_t size);

  MorvanePluginMemoryBuffer buffer_;
};

}  // namespace MorvanePlugins
