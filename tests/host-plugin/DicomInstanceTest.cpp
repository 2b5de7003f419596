/*
 * Checks how DicomInstance turns host answers into C++ values and host failures into exceptions.
 * Each test programs the fake host, calls getters on one instance handle, then reads the recorded
 * calls and block counts. Text received through resultString must not be freed, while text
 * received through resultStringToFree must be given back.
 */
#include "host-plugin/DicomInstance.h"

#include "tests/host-plugin/HostTest.h"

using namespace MorvanePlugins;
using namespace MorvanePluginsTests;

namespace
{
// The fake host records this address as text without dereferencing it, so no real instance is
// needed.
const _MorvanePluginDicomInstance_t* const INSTANCE =
    reinterpret_cast<const _MorvanePluginDicomInstance_t*>(0x99);

class DicomInstanceTest : public HostTest
{
};

TEST_F(DicomInstanceTest, TheRemoteAetIsCopiedAndStaysTheHosts)
{
  const DicomInstance instance(INSTANCE);
  host_.Answer(_MorvanePluginService_GetRemoteAet, 0, "MODALITY");
  EXPECT_EQ("MODALITY", instance.GetRemoteAet());

  const HostCall call = host_.GetCalls().back();
  EXPECT_EQ("set", call["resultString"]);
  EXPECT_EQ("null", call["resultStringToFree"]);
  EXPECT_EQ(Pointer(INSTANCE), call["instance"]);
  EXPECT_EQ("null", call["reserved1"]);
  EXPECT_EQ("null", call["reserved2"]);
  EXPECT_EQ("null", call["reserved3"]);
  EXPECT_EQ(0u, host_.GetFreedCount());

  // Without content the fake host leaves the output pointer unwritten, which must surface as an
  // error even though the code is 0.
  host_.Answer(_MorvanePluginService_GetRemoteAet, 0);
  EXPECT_EQ(Morvane::ErrorCode_Plugin, CodeOf([&] { instance.GetRemoteAet(); }));
  host_.Answer(_MorvanePluginService_GetRemoteAet, 3, "MODALITY");
  EXPECT_EQ(Morvane::ErrorCode_Plugin, CodeOf([&] { instance.GetRemoteAet(); }));
}

TEST_F(DicomInstanceTest, JsonFormsAreParsedAndGivenBack)
{
  const DicomInstance instance(INSTANCE);
  host_.Answer(_MorvanePluginService_GetJson, 0, "{\"0010,0010\": {}}");
  host_.Answer(_MorvanePluginService_GetSimplifiedJson, 0, "{\"PatientName\": \"A\"}");

  Json::Value full, simplified;
  instance.GetJson(full);
  instance.GetSimplifiedJson(simplified);
  EXPECT_TRUE(full.isMember("0010,0010"));
  EXPECT_EQ("A", simplified["PatientName"].asString());
  EXPECT_EQ("set", host_.GetCalls().back()["resultStringToFree"]);
  EXPECT_EQ("null", host_.GetCalls().back()["resultString"]);
  EXPECT_EQ(2u, host_.GetFreedCount());
  EXPECT_EQ(0u, host_.GetOutstandingCount());

  host_.Answer(_MorvanePluginService_GetJson, 1);
  EXPECT_EQ(Morvane::ErrorCode_InternalError, CodeOf([&] { instance.GetJson(full); }));
  // All calls so far are searched, so this also shows that the two successful parses logged
  // nothing.
  EXPECT_EQ(std::vector<std::string>{"Cannot convert an empty memory buffer to JSON"},
            host_.GetErrorLines());
}
}  // namespace
