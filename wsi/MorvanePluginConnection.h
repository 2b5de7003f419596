#pragma once

#include "wsi/IMorvaneConnection.h"

namespace MorvaneWSI
{
// The host's own REST API, called in-process through the stored host
// context. A resource or item the host does not hold becomes
// UnknownResource; other host errors pass through with their code. On
// failure "result" keeps what it held. Stateless: any number of threads may
// call it at once.
class MorvanePluginConnection : public MorvaneTolva::IMorvaneConnection
{
 public:
  void RestApiGet(std::string& result, const std::string& uri) override;

  // Keeps the host's buffer: no copy of the answer.
  void RestApiGetBytes(MorvaneWSI::RawBytes& result, const std::string& uri) override;

  void RestApiPost(std::string& result, const std::string& uri, const std::string& body) override;

  void RestApiPut(std::string& result, const std::string& uri, const std::string& body) override;

  void RestApiDelete(const std::string& uri) override;
};
}  // namespace MorvaneWSI
