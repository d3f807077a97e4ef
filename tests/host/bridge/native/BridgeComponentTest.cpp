// The desktop activity's reports reaching the real bridge component through the engine's message path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/EngineLog.h"
#include "engine/JavaBridge.h"
#include "engine/Player.h"
#include "engine/Preferences.h"
#include "host/bridge/AotNativePluginManager.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "tests/host/bridge/BridgeFixture.h"

namespace {

// Joins the two halves tested separately elsewhere: real reports from the activity and the real
// bridge component that receives them.
class ReportsToBridge : public BridgeFixture {
 protected:
  AotNativePluginManager& native = AotNativePluginManager::Instance();
};

TEST_F(ReportsToBridge, TheActivityAddressesTheObjectThatCarriesTheBridge) {
  // The object name is held once in Java and once in C++. This comparison catches a rename on one
  // side, after which reports would no longer find the bridge.
  JavaObject name = JavaClass("org.vorpel.player.DesktopActivity").GetStaticObject("DEFAULT_BRIDGE_OBJECT");
  EXPECT_EQ(name.CallString("toString"), HotUpdateCallAotBirdge::SceneObjectName);
}

TEST_F(ReportsToBridge, SdkAndDataServiceReportsRaiseTheFlagsOnTheNextFrame) {
  int sdkHandlerRuns = 0;
  bridge->AddSdkFinishEvent([&] { ++sdkHandlerRuns; });
  native.CallNativeFunction("SendReport", "InitSdkFinish");
  native.CallNativeFunction("SendReport", "GetTarvoDataFid", "fid-0c1e");
  EXPECT_FALSE(bridge->InitSdkFinishParam) << "delivered before the frame";
  player->Step();
  EXPECT_TRUE(bridge->InitSdkFinishParam);
  EXPECT_EQ(sdkHandlerRuns, 1);
  EXPECT_TRUE(bridge->InitTarvoDataFinishParam);
  EXPECT_EQ(store->GetString(HotUpdateCallAotBirdge::PersonFid), "fid-0c1e");
}

TEST_F(ReportsToBridge, ThisMachinesMemoryIsLoggedInMiB) {
  // Hides the fixture's `log`, so the checks below read this capture.
  LogCapture log;
  native.CallNativeFunction("ReportMemory");
  player->Step();
  const long long total = static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  // The three bytes are the full-width comma of the log line in UTF-8. The literal is split after
  // them because the "A" that follows is a hex digit and would otherwise be read as part of the
  // last escape.
  const std::string prefix = "TotalMemory = " + std::to_string(total / 1048576) + "\xEF\xBC\x8C" "AvailableMemory = ";
  bool found = false;
  for (const auto& line : log.Lines(LogLevel::Info)) {
    if (line.rfind(prefix, 0) != 0) continue;
    found = true;
    long long availableMiB = std::stoll(line.substr(prefix.size()));
    EXPECT_GT(availableMiB, 0);
    // Dividing both figures by the same number and cutting them keeps their order, so the limit
    // still holds in MiB.
    EXPECT_LE(availableMiB, total / 1048576);
  }
  EXPECT_TRUE(found) << "no memory line starting with " << prefix;
  EXPECT_TRUE(log.Lines(LogLevel::Error).empty());
}

}  // namespace
