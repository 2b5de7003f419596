#pragma once

#include "host-plugin/MorvanePluginInterface.h"

#include <boost/noncopyable.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace MorvanePluginsTests
{

// One call of the host's callService: the service code and a copy of the
// fields of its record, each as text. Pointers that are not texts or bytes
// are written by Pointer(); a null pointer is "null".
struct HostCall
{
  _MorvanePluginService service;
  std::map<std::string, std::string> fields;

  // The field, which must have been recorded.
  const std::string& operator[](const std::string& name) const;
};

// The text under which a pointer field is recorded.
std::string Pointer(const void* p);

// A host context that records every call and answers as programmed. Each
// buffer or text it hands over is tracked until it comes back through
// freeMemory. One FakeHost may exist at a time (freeMemory takes no
// context).
class FakeHost : public boost::noncopyable
{
 public:
  // The image handle that the image services hand out.
  static _MorvanePluginImage_t* const IMAGE;

  explicit FakeHost(const char* version = "mainline");
  ~FakeHost();

  _MorvanePluginContext_t* GetContext() { return &context_; }

  // Every later call of service returns code and hands nothing over.
  void Answer(_MorvanePluginService service, MorvanePluginErrorCode code);

  // Every later call of service returns code and hands over content: the
  // bytes of a buffer target, the text of a text result, a new image handle
  // (content ignored), or the number of an image query (decimal text).
  void Answer(_MorvanePluginService service, MorvanePluginErrorCode code,
              const std::string& content);

  // A text allocated as the host's, to be given back through freeMemory.
  char* HandOverText(const std::string& text) { return static_cast<char*>(Allocate(text)); }

  const std::vector<HostCall>& GetCalls() const { return calls_; }

  // The calls of one service, in order.
  std::vector<HostCall> GetCalls(_MorvanePluginService service) const;

  // The texts sent to the error log (service 3), in order.
  std::vector<std::string> GetErrorLines() const;

  void ClearCalls() { calls_.clear(); }

  // Blocks handed over and not given back yet.
  size_t GetOutstandingCount() const { return outstanding_.size(); }

  // Blocks given back through freeMemory.
  size_t GetFreedCount() const { return freed_; }

  // Pointers given to freeMemory that were not outstanding (double or
  // foreign frees).
  size_t GetBadFreeCount() const { return badFrees_; }

  // Images handed out and not disposed of yet.
  size_t GetLiveImageCount() const { return liveImages_; }

 private:
  struct Programmed
  {
    MorvanePluginErrorCode code;
    bool hasContent;
    std::string content;
  };

  static MorvanePluginErrorCode CallService(_MorvanePluginContext_t* context,
                                            _MorvanePluginService service, const void* params);
  static void FreeMemory(void* buffer);

  MorvanePluginErrorCode Serve(_MorvanePluginService service, const void* params);
  void* Allocate(const std::string& content);
  void Fill(MorvanePluginMemoryBuffer* target, const Programmed& answer);
  void FillText(char** target, const Programmed& answer);
  void FillImage(_MorvanePluginImage_t** target, const Programmed& answer);

  std::string version_;
  _MorvanePluginContext_t context_;
  std::map<_MorvanePluginService, Programmed> answers_;
  std::vector<HostCall> calls_;
  std::set<void*> outstanding_;
  size_t freed_;
  size_t badFrees_;
  size_t liveImages_;
  std::string remoteAet_;
};

}  // namespace MorvanePluginsTests
