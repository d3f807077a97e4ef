#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>

#include "assets/AssetPackageManager.h"
#include "assets/PackageState.h"
#include "assets/ResourcePackage.h"
#include "engine/ComponentRegistry.h"
#include "engine/DeviceProfile.h"
#include "engine/LocalNotificationManager.h"
#include "engine/Screen.h"
#include "engine/UiEventSystem.h"
#include "engine/UiRect.h"
#include "engine/UiText.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/content/HotUpdateManager.h"
#include "host/launcher/LoadingUI.h"
#include "tests/host/launcher/BootHarness.h"

namespace fs = std::filesystem;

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

// A GameEntry component that notes which atlases the package holds loaded at the moment of the
// hand-over.
struct HandOverSpy : Component {
  static inline std::vector<std::string> atlasesLoaded;
  void Awake() override {
    auto package = AssetPackageManager::FindPackage(HotUpdateManager::AssetBundlePackage);
    atlasesLoaded.clear();
    for (const char* name : GameLauncher::SpriteAtlasNames)
      if (package->State()->IsLoaded(GameLauncher::SpriteAtlasFolder + std::string(name))) atlasesLoaded.push_back(name);
  }
};

// The entry comes with the ninth atlas completion, not the eighth; what the boot loaded stays in the
// package's keeping (a later load finds it without the file) until the package is destroyed.
TEST(Boot, TheEntryComesWithTheNinthAtlasAndWhatTheBootLoadedStaysLoaded) {
  ComponentRegistry::Register<HandOverSpy>("HandOverSpy");
  ContentFolder content;
  content.Write("GameEntry.json", R"({"name": "GameEntry", "components": ["HandOverSpy"]})");
  const fs::path builtIn = content.MakeBuiltInFolder();
  Boot boot(With([&](BootOptions& o) { o.builtInFolder = builtIn; }));
  ASSERT_TRUE(boot.RunUntil(State::HandedOver));
  EXPECT_EQ(HandOverSpy::atlasesLoaded,
            std::vector<std::string>(GameLauncher::SpriteAtlasNames.begin(), GameLauncher::SpriteAtlasNames.end()));

  auto package = AssetPackageManager::FindPackage(HotUpdateManager::AssetBundlePackage);
  std::vector<std::string> kept{GameLauncher::GameEntry};
  for (const char* name : GameLauncher::SpriteAtlasNames) kept.push_back(GameLauncher::SpriteAtlasFolder + std::string(name));
  for (const auto& entry : fs::recursive_directory_iterator(builtIn))
    if (entry.path().extension() == ".bundle") fs::remove(entry.path());
  for (const auto& location : kept) {
    SCOPED_TRACE(location);
    EXPECT_TRUE(package->State()->IsLoaded(location));
    auto again = package->LoadAssetSync(location);
    EXPECT_TRUE(again->Succeeded()) << again->Error();
  }
  auto destroyed = package->DestroyAsync();
  ASSERT_TRUE(boot.player().RunUntil([&] { return destroyed->IsDone(); }, 10));
  for (const auto& location : kept) EXPECT_FALSE(package->State()->IsLoaded(location)) << location;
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
  // Only empty files to fetch: the whole of nothing.
  boot.launcher().DownloadProcess(1, 0, 0, 0);
  EXPECT_FLOAT_EQ(ui.Rect_LoadingBar->anchoredPosition.x, ui.TotalProcessLength());
  EXPECT_EQ(ui.Txt_Process->text, "100.00%");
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

TEST(Boot, RequestPermissionStartsTheNotificationManagerForAnyNonZeroFirstOpenGame) {
  const std::pair<std::optional<int>, bool> cases[] = {
      {std::nullopt, false}, {0, false}, {1, true}, {2, true}, {-1, true}, {INT32_MIN, true}};
  for (const auto& [stored, starts] : cases) {
    SCOPED_TRACE(stored ? std::to_string(*stored) : "absent");
    Boot boot(With([&, stored = stored](BootOptions& o) {
      o.runContent = false;
      if (stored) o.preferences = [v = *stored](Preferences& p) { p.SetInt("IsFirstOpenGame", v); };
    }));
    boot.player().RunFrames(30);  // past the splash routine, which asks once
    EXPECT_EQ(LocalNotificationManager::Instance->IsInitializing(), starts);
    EXPECT_TRUE(boot.log().Lines(LogLevel::Error).empty());
    if (!starts) continue;
    // A second start reaches the manager again, which refuses it.
    boot.launcher().RequestPermission();
    boot.player().RunFrames(2);
    EXPECT_FALSE(boot.log().Lines(LogLevel::Error).empty());
  }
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
