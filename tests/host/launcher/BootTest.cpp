#include <gtest/gtest.h>

#include <algorithm>

#include "assets/ResourcePackage.h"
#include "engine/DeviceProfile.h"
#include "engine/LocalNotificationManager.h"
#include "engine/Screen.h"
#include "engine/UiEventSystem.h"
#include "engine/UiRect.h"
#include "engine/UiText.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/launcher/LoadingUI.h"
#include "tests/host/launcher/BootHarness.h"

namespace {

using State = GameLauncher::BootState;

std::size_t CountLines(const LogCapture& log, LogLevel level, const std::string& exact) {
  auto lines = log.Lines(level);
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), exact));
}

TEST(Boot, FreshInstallGetsFreeRotationAndTheOpeningEventOnce) {
  Boot boot;
  // Creation alone has run: orientation, app settings and the opening event.
  EXPECT_EQ(boot.store().GetInt("OrientationType"), 3);
  EXPECT_FALSE(boot.store().HasKey("ScreenOrientation"));
  EXPECT_EQ(Screen::RequestedOrientation(), ScreenOrientation::AutoRotation);
  EXPECT_TRUE(Screen::AutorotateToPortrait());
  EXPECT_FALSE(Screen::AutorotateToPortraitUpsideDown());
  EXPECT_TRUE(Screen::AutorotateToLandscapeLeft());
  EXPECT_TRUE(Screen::AutorotateToLandscapeRight());
  EXPECT_EQ(boot.player().targetFrameRate, 60);
  EXPECT_TRUE(boot.player().runInBackground);
  EXPECT_FALSE(boot.player().multiTouchEnabled);
  EXPECT_EQ(UiEventSystem::Current()->pixelDragThreshold, 30);
  EXPECT_EQ(boot.store().GetInt("FirstLog_newbie_open_game"), 1);
  EXPECT_EQ(CountLines(boot.log(), LogLevel::Info, "DesktopActivity: LogEvent(String) \"newbie_open_game\""), 1u);
  EXPECT_EQ(CountLines(boot.log(), LogLevel::Info,
                       "DesktopActivity: StartPerformanceTrace(String) \"GameLaunchTrace\""), 1u);
  EXPECT_EQ(boot.launcher().GetBootState(), State::Created);
}

TEST(Boot, TheBuiltInPackageReachesTheGameOffline) {
  Boot boot;
  ASSERT_TRUE(boot.RunUntil(State::HandedOver)) << "stuck in state " << static_cast<int>(boot.launcher().GetBootState());
  ASSERT_NE(boot.launcher().GameEntryObject(), nullptr);
  EXPECT_EQ(boot.launcher().GameEntryObject()->Name(), "GameEntry");
  EXPECT_EQ(boot.launcher().AssetDatas().size(), 6u);
  // Nothing to download: the bar glides, and the flag waits for the glide.
  EXPECT_FALSE(HotUpdateCallAotBirdge::Instance->LoadingAnimFinish);
  EXPECT_TRUE(boot.log().Lines(LogLevel::Error).empty()) << boot.log().Lines(LogLevel::Error).front();
}

class UpdateSuccessTest : public ::testing::TestWithParam<bool> {};

TEST_P(UpdateSuccessTest, LoadingAnimFinishIsAtOnceWithAnUpdateAndAfterTheGlideWithout) {
  const bool hasUpdate = GetParam();
  Boot boot(WithoutContent());
  boot.player().Step();  // the launcher's first frame makes the loading screen
  auto package = boot.ReadyBuiltInPackage();
  const double calledAt = boot.player().Time();
  boot.launcher().UpdateSuccess(package, hasUpdate);
  EXPECT_EQ(HotUpdateCallAotBirdge::Instance->LoadingAnimFinish, hasUpdate);
  EXPECT_EQ(boot.launcher().GetBootState(), State::Preloading);
  // The game loads alongside the bar, without waiting for it.
  ASSERT_TRUE(boot.RunUntil(State::HandedOver, 30));
  EXPECT_EQ(HotUpdateCallAotBirdge::Instance->LoadingAnimFinish, hasUpdate);
  ASSERT_TRUE(boot.player().RunUntil([] { return HotUpdateCallAotBirdge::Instance->LoadingAnimFinish; }, 600));
  const double finishedAfter = boot.player().Time() - calledAt;
  if (hasUpdate) {
    EXPECT_LT(finishedAfter, 0.6);
  } else {
    EXPECT_NEAR(finishedAfter, LoadingUI::LoadingBarAnimSeconds, 1.0 / 60.0 + 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Boot, UpdateSuccessTest, ::testing::Bool());

TEST(Boot, AtlasLoadsStartOnTheFrameAfterUpdateSuccess) {
  // Called from a routine, as the content update calls it: loads started within a frame complete in
  // that frame's asset processing, so a hand-over on the very frame would mean no wait.
  Boot boot(WithoutContent());
  boot.player().Step();
  auto package = boot.ReadyBuiltInPackage();
  auto& driver = boot.player().GetScene().CreateObject("Driver").AddComponent<Component>();
  unsigned long long calledIn = 0;
  auto succeed = [&]() -> Routine {
    co_await NextFrame{};
    calledIn = boot.player().FrameCount();
    boot.launcher().UpdateSuccess(package, true);
  };
  driver.StartRoutine(succeed());
  ASSERT_TRUE(boot.RunUntil(State::HandedOver, 30));
  EXPECT_EQ(boot.player().FrameCount(), calledIn + 1);
}

TEST(Boot, FailedAtlasLoadsStillCountTowardTheNine) {
  ContentFolder content;
  // Three atlases gone from the package: their loads fail, and the game starts all the same.
  auto json = ReadText(content.Path() / "content.json");
  for (const char* name : {"RemoveAds", "DailyBonus", "JourneyUI"}) {
    auto at = json.find("\"Assets/CustomAssets/SpriteAtlas/" + std::string(name) + "\"");
    ASSERT_NE(at, std::string::npos);
    json.replace(at + 1, 6, "Gone__");
  }
  content.Write("content.json", json);
  Boot boot(With([&](BootOptions& o) { o.builtInFolder = content.MakeBuiltInFolder(); }));
  ASSERT_TRUE(boot.RunUntil(State::HandedOver));
  EXPECT_NE(boot.launcher().GameEntryObject(), nullptr);
}

TEST(Boot, ProgressMovesTheBarByTheShareOfBytes) {
  Boot boot(WithoutContent());
  boot.player().Step();
  LoadingUI& ui = *boot.launcher().GetLoadingUi();
  boot.launcher().DownloadProcess(3, 1, 2048, 512);
  EXPECT_FLOAT_EQ(ui.Rect_LoadingBar->anchoredPosition.x, ui.TotalProcessLength() * 0.25f);
  EXPECT_EQ(ui.Txt_Process->text, "25.00%");
}

TEST(Boot, UpdateFailedLogsAnErrorEvenWithDebugOffAndStops) {
  Boot boot(WithoutContent());
  boot.player().Step();
  boot.launcher().UpdateFailed();
  EXPECT_TRUE(boot.log().Has(LogLevel::Error, "更新失败!"));
  EXPECT_EQ(boot.launcher().GetBootState(), State::Stopped);
  // The stopped boot keeps its orientation watch.
  Screen::Turn(ScreenOrientation::LandscapeLeft);
  boot.player().RunFrames(2);
  EXPECT_EQ(HotUpdateCallAotBirdge::CurOrientation, 3);
}

TEST(Boot, RequestPermissionStartsTheNotificationManagerOnlyForAFirstOpenGame) {
  {
    Boot boot(WithoutContent());
    boot.player().RunFrames(30);  // past the splash routine, which asks once
    EXPECT_FALSE(LocalNotificationManager::Instance->IsInitializing());
  }
  Boot boot(With([](BootOptions& o) {
    o.runContent = false;
    o.preferences = [](Preferences& p) { p.SetInt("IsFirstOpenGame", 2); };
  }));
  boot.player().RunFrames(30);
  EXPECT_TRUE(LocalNotificationManager::Instance->IsInitializing());
  EXPECT_TRUE(boot.log().Lines(LogLevel::Error).empty());
  // A second start reaches the manager again, which refuses it.
  boot.launcher().RequestPermission();
  boot.player().RunFrames(2);
  EXPECT_FALSE(boot.log().Lines(LogLevel::Error).empty());
}

}  // namespace

namespace {

TEST(Boot, AMissingScenePieceFailsWithAnErrorNamingIt) {
  TempStore store;
  LogCapture log;
  Player player;
  Screen::UseDevice(DeviceProfile::Phone());
  // A launcher alone: no UI scaler, no event system, no content update.
  player.GetScene().CreateObject("GameLauncher").AddComponent<GameLauncher>();
  player.RunFrames(3);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "the launch scene has no UI scaler")) << testing::PrintToString(log.Lines(LogLevel::Error));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "the launch scene has no LoadingUIRoot"));
}

}  // namespace
