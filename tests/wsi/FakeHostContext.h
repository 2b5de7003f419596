#pragma once

// A host context for the tests of the code that calls the host directly:
// it records the answers handed to service 2000 and serves the in-process
// REST services from a programmable table. The framework keeps one context
// per process, so every test shares this one; each test clears it first.

#include "host-plugin/MorvanePluginCppWrapper.h"
#include "host-plugin/MorvanePluginInterface.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace WsiTests
{
class FakeHostContext
{
 public:
  struct Answer
  {
    _MorvanePluginRestOutput_t* output;
    std::string body;
    std::string mimeType;
  };

  struct Request
  {
    int service;
    std::string uri;
    std::string body;
    bool bodyIsNull;
  };

  // The context, installed as the process-wide one on first use.
  static FakeHostContext& Get()
  {
    static FakeHostContext* host = []
    {
      FakeHostContext* h = new FakeHostContext;
      MorvanePlugins::SetGlobalContext(&h->context_);
      return h;
    }();
    return *host;
  }

  void Clear()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.clear();
    requests_.clear();
    results_.clear();
    freed_ = 0;
    allocated_ = 0;
  }

  // The code and body answered to REST calls on that URI (any method).
  // Unknown URIs get UnknownResource.
  void SetResult(const std::string& uri, int32_t code, const std::string& body)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    results_[uri] = std::make_pair(code, body);
  }

  std::vector<Answer> GetAnswers() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

  std::vector<Request> GetRequests() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // Buffers handed out and given back since the last Clear().
  unsigned int CountAllocated() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return allocated_;
  }

  unsigned int CountFreed() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return freed_;
  }

 private:
  FakeHostContext()
  {
    context_.hostData = this;
    context_.hostVersion = "mainline";
    context_.freeMemory = FreeMemory;
    context_.callService = CallService;
  }

  static void FreeMemory(void* buffer)
  {
    FakeHostContext& host = Get();
    {
      std::lock_guard<std::mutex> lock(host.mutex_);
      host.freed_++;
    }
    free(buffer);
  }

  int32_t Serve(int service, const std::string& uri, MorvanePluginMemoryBuffer* target,
                const void* body, uint32_t bodySize)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(
        {service, uri, body == nullptr ? "" : std::string(static_cast<const char*>(body), bodySize),
         body == nullptr});

    auto found = results_.find(uri);
    if (found == results_.end())
    {
      return 17;
    }

    if (found->second.first == 0 && target != nullptr && !found->second.second.empty())
    {
      const std::string& answer = found->second.second;
      target->data = malloc(answer.size());
      memcpy(target->data, answer.data(), answer.size());
      target->size = static_cast<uint32_t>(answer.size());
      allocated_++;
    }
    return found->second.first;
  }

  static MorvanePluginErrorCode CallService(_MorvanePluginContext_t* context,
                                            _MorvanePluginService service, const void* params)
  {
    FakeHostContext& host = *static_cast<FakeHostContext*>(context->hostData);

    switch (service)
    {
      case _MorvanePluginService_AnswerString:
      {
        const _MorvanePluginAnswerBuffer& p =
            *static_cast<const _MorvanePluginAnswerBuffer*>(params);
        std::lock_guard<std::mutex> lock(host.mutex_);
        host.answers_.push_back(
            {p.output,
             p.answer == nullptr ? ""
                                 : std::string(static_cast<const char*>(p.answer), p.answerSize),
             p.mimeType});
        return 0;
      }

      case _MorvanePluginService_RestApiGet:
      {
        const _MorvanePluginRestApiGet& p = *static_cast<const _MorvanePluginRestApiGet*>(params);
        return host.Serve(service, p.uri, p.target, nullptr, 0);
      }

      case _MorvanePluginService_RestApiPost:
      case _MorvanePluginService_RestApiPut:
      {
        const _MorvanePluginRestApiPostPut& p =
            *static_cast<const _MorvanePluginRestApiPostPut*>(params);
        return host.Serve(service, p.uri, p.target, p.body, p.bodySize);
      }

      case _MorvanePluginService_RestApiDelete:
        return host.Serve(service, static_cast<const char*>(params), nullptr, nullptr, 0);

      default:
        return 0;  // logging and the other services are not looked at
    }
  }

  _MorvanePluginContext_t context_;
  mutable std::mutex mutex_;
  std::vector<Answer> answers_;
  std::vector<Request> requests_;
  std::map<std::string, std::pair<int32_t, std::string>> results_;
  unsigned int freed_ = 0;
  unsigned int allocated_ = 0;
};
}  // namespace WsiTests
